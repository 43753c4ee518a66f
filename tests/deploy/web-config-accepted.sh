#!/usr/bin/env bash
# Passes when the exporter accepts a web configuration file: it gets past reading it (and every
# file it names) to the login, which fails here on a closed port.
# Usage: web-config-accepted.sh <exporter-binary> <web-config-file>
set -euo pipefail
binary=$(readlink -f "$1")
config=$2
if out=$(cd "$(dirname "$config")" && env -i SOPHOS_ID=id SOPHOS_SECRET=secret \
      SOPHOS_TOKEN_URL=http://127.0.0.1:1/token WEB_CONFIG_FILE="$config" "$binary" 2>&1); then
  echo "$config: the exporter should have stopped at the login: $out"
  exit 1
fi
if echo "$out" | grep -q 'web configuration' || ! echo "$out" | grep -q '^\[FTAL\]'; then
  echo "$config: $out"
  exit 1
fi
echo "$config: OK"
