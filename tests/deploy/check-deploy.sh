#!/usr/bin/env bash
# Checks what operators install: the Prometheus configuration and alerting rules with
# promtool, and the systemd unit with systemd-analyze when systemd is available.
# Usage: check-deploy.sh <deploy-dir> <exporter-binary>
set -euo pipefail
deploy=$1
binary=$2

promtool check config "$deploy/prometheus.yml"
promtool check rules "$deploy/estate-exporter-alerts.yml"

if command -v systemd-analyze >/dev/null 2>&1; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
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
