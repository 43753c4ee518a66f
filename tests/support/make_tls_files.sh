#!/usr/bin/env bash
# Makes throw-away certificates for tests of a TLS metrics port, in <directory>:
#   ca.pem                    the authority that signed everything below but stranger.*
#   server.pem, server.key    the port's certificate (localhost, 127.0.0.1, ::1) and key
#   server2.pem, server2.key  a second one from the same authority, for rotation
#   client.pem, client.key    a client certificate from ca.pem
#   other-ca.pem              another authority
#   stranger.pem, stranger.key  a client certificate from other-ca.pem
#   encrypted.key             server.key under the passphrase "secret"
#   unrelated.key             a key that belongs to no certificate
#
# Usage: make_tls_files.sh <directory>
# Safe to run from several processes at once: the files are made in a private directory and
# moved into place in one step; an existing complete set is left alone.
set -euo pipefail

target="${1:?usage: make_tls_files.sh <directory>}"
if [ -f "$target/unrelated.key" ]; then
  exit 0
fi
mkdir -p "$(dirname "$target")"
work="$(mktemp -d "${target}.tmp.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

key() { openssl ecparam -name prime256v1 -genkey -noout -out "$1" 2>/dev/null; }

authority() {  # name, common name
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -sha256 -days 3650 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out "$1.pem" 2>/dev/null
}

signed() {  # name, authority, common name, extensions
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$3" -out "$1.csr" 2>/dev/null
  printf '%s\n' "$4" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 3650 -sha256 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

server_ext='basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1'
client_ext='basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=clientAuth'

authority ca "estate-exporter test CA"
authority other-ca "another test CA"
signed server ca localhost "$server_ext"
signed server2 ca localhost "$server_ext"
signed client ca prometheus "$client_ext"
signed stranger other-ca prometheus "$client_ext"
openssl ec -in server.key -aes256 -passout pass:secret -out encrypted.key 2>/dev/null
key unrelated.key
rm -f ca.key other-ca.key ./*.srl

# Another process may have finished first; either complete set will do.
if mv -T "$work" "$target" 2>/dev/null; then
  trap - EXIT
fi
