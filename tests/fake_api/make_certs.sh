#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate for the stand-in API
# service: ca.pem (to trust), server.pem and server.key (for the service).
# The server certificate names localhost, 127.0.0.1, ::1 and a few test names that tests
# map onto the loopback address.
#
# Usage: make_certs.sh <directory>
# Safe to run from several processes at once: the files are made in a private directory
# and moved into place in one step; an existing complete set is left alone.
set -euo pipefail

target="${1:?usage: make_certs.sh <directory>}"
if [ -f "$target/ca.pem" ] && [ -f "$target/server.pem" ] && [ -f "$target/server.key" ]; then
  exit 0
fi
mkdir -p "$(dirname "$target")"
work="$(mktemp -d "${target}.tmp.XXXXXX")"
trap 'rm -rf "$work"' EXIT

cd "$work"
openssl ecparam -name prime256v1 -genkey -noout -out ca.key 2>/dev/null
openssl req -x509 -new -key ca.key -sha256 -days 3650 -subj "/CN=estate-exporter test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out ca.pem 2>/dev/null
openssl ecparam -name prime256v1 -genkey -noout -out server.key 2>/dev/null
openssl req -new -key server.key -subj "/CN=localhost" -out server.csr 2>/dev/null
cat > server.ext <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1,DNS:api.example.test,DNS:eu.api.example.test,DNS:elsewhere.example.test,DNS:id.example.test
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -sha256 \
  -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl ca.key

# Another process may have finished first; either complete set will do.
if mv -T "$work" "$target" 2>/dev/null; then
  trap - EXIT
fi
