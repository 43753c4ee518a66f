#!/usr/bin/env bash
# Checks what operators install: the Prometheus configurations and alerting rules with
# promtool (the rules' unit tests too), the example web configuration file with the exporter
# itself, and the systemd unit with systemd-analyze when systemd is available. The Kubernetes
# manifests have check-kubernetes.sh.
# Usage: check-deploy.sh <deploy-dir> <exporter-binary>
set -euo pipefail
deploy=$1
binary=$2
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

promtool check config "$deploy/prometheus.yml"
promtool check rules "$deploy/estate-exporter-alerts.yml"

# The secured scrape job as shipped, and with the client certificate it names in comments;
# promtool looks for the certificate and key files, so empty ones stand in.
promtool check config "$deploy/prometheus-secure.yml"
mkdir -p "$work/prometheus"
touch "$work/prometheus/"{exporter-ca.pem,prometheus.pem,prometheus.key,password}
sed -e "s|/etc/prometheus/estate-exporter|$work/prometheus|g" -e 's/^\( *\)# \(cert_file\|key_file\):/\1\2:/' \
  "$deploy/prometheus-secure.yml" > "$work/prometheus-secure.yml"
grep -q '^ *cert_file:' "$work/prometheus-secure.yml" || { echo "prometheus-secure.yml: no client certificate to try"; exit 1; }
cp "$deploy/estate-exporter-alerts.yml" "$work/"
promtool check config "$work/prometheus-secure.yml"

# The alerting rules against series made up for each case: when they fire and what they say.
cp "$here/estate-exporter-alerts.test.yml" "$work/"
(cd "$work" && promtool test rules estate-exporter-alerts.test.yml)

# The example web configuration, with throw-away files in place of the ones it names, as
# shipped and with the client certificates of its comments.
mkdir -p "$work/tls"
openssl ecparam -name prime256v1 -genkey -noout -out "$work/tls/exporter.key" 2>/dev/null
openssl req -x509 -new -key "$work/tls/exporter.key" -subj /CN=localhost -days 1 -out "$work/tls/exporter.pem" 2>/dev/null
cp "$work/tls/exporter.pem" "$work/tls/clients-ca.pem"
sed "s|/etc/estate-exporter/tls|$work/tls|g" "$deploy/web-config.yml" > "$work/web-config.yml"
"$here/web-config-accepted.sh" "$binary" "$work/web-config.yml"
sed 's/^\( *\)# \(client_auth_type\|client_ca_file\):/\1\2:/' "$work/web-config.yml" > "$work/web-config-client-certificates.yml"
grep -q '^ *client_ca_file:' "$work/web-config-client-certificates.yml" || { echo "web-config.yml: no client certificates to try"; exit 1; }
"$here/web-config-accepted.sh" "$binary" "$work/web-config-client-certificates.yml"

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
