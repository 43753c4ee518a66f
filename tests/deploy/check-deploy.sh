#!/usr/bin/env bash
# Checks what operators install: the Prometheus configurations and alerting rules with
# promtool (the rules' unit tests too), the example web configuration file with the exporter
# itself, and the systemd unit with systemd-analyze when systemd is available.
# Usage: check-deploy.sh <deploy-dir> <exporter-binary>
set -euo pipefail
deploy=$1
binary=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

promtool check config "$deploy/prometheus.yml"
promtool check rules "$deploy/estate-exporter-alerts.yml"

# The secured scrape job; promtool only looks for the files it names, so empty ones stand in.
mkdir -p "$work/prometheus"
touch "$work/prometheus/"{exporter-ca.pem,prometheus.pem,prometheus.key,password}
sed "s|/etc/prometheus/estate-exporter|$work/prometheus|g" "$deploy/prometheus-secure.yml" > "$work/prometheus-secure.yml"
cp "$deploy/estate-exporter-alerts.yml" "$work/"
promtool check config "$work/prometheus-secure.yml"

# The alerting rules against series made up for each case: when they fire and what they say.
cp "$(dirname "$0")/estate-exporter-alerts.test.yml" "$work/"
(cd "$work" && promtool test rules estate-exporter-alerts.test.yml)

# The example web configuration, with throw-away files in place of the ones it names: the
# exporter must get past it to the login, which fails here on a closed port.
mkdir -p "$work/tls"
openssl ecparam -name prime256v1 -genkey -noout -out "$work/tls/exporter.key" 2>/dev/null
openssl req -x509 -new -key "$work/tls/exporter.key" -subj /CN=localhost -days 1 -out "$work/tls/exporter.pem" 2>/dev/null
cp "$work/tls/exporter.pem" "$work/tls/clients-ca.pem"
sed "s|/etc/estate-exporter/tls|$work/tls|g" "$deploy/web-config.yml" > "$work/web-config.yml"
if out=$(cd "$work" && env -i SOPHOS_ID=id SOPHOS_SECRET=secret SOPHOS_TOKEN_URL=http://127.0.0.1:1/token \
      WEB_CONFIG_FILE="$work/web-config.yml" "$binary" 2>&1); then
  echo "the exporter should have stopped at the login: $out"
  exit 1
fi
if echo "$out" | grep -q 'web configuration' || ! echo "$out" | grep -q '^\[FTAL\]'; then
  echo "web-config.yml: $out"
  exit 1
fi
echo "web-config.yml: OK"

if command -v systemd-analyze >/dev/null 2>&1; then
  # The unit names the installed path; point it at the binary just built.
  sed "s|^ExecStart=.*|ExecStart=$binary|" "$deploy/estate-exporter.service" > "$work/estate-exporter.service"
  out=$(systemd-analyze verify "$work/estate-exporter.service" 2>&1) || { echo "$out"; exit 1; }
  # Warnings about the host (no running systemd in a container) are not the unit's fault.
  if echo "$out" | grep -v -E 'Failed to (connect|open)|System has not been booted|^$' | grep -q .; then
    echo "$out"
    exit 1
  fi
  echo "systemd unit: OK"
else
  echo "systemd-analyze not available: unit not checked"
fi
