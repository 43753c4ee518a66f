#!/usr/bin/env bash
# `DEMO_ACCOUNT=<kind> make demo` for each kind of account, on the binary just built: the demo
# comes up and says whose credentials the stand-in describes, in plain English ("an
# organization's", not "a organization's").
# Usage: check-demo-accounts.sh <source-dir> <exporter-binary>
set -euo pipefail
root=$1
binary=$2
work=$(mktemp -d)
. "$(dirname "$0")/demo-support.sh"
cleanup() {
  if [ -n "$demo_pid" ]; then
    kill -TERM "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

for case in "partner:a partner's" "organization:an organization's" "tenant:a tenant's"; do
  account=${case%%:*}
  expected=${case#*:}
  start_demo DEMO_ACCOUNT="$account" DEMO_PORT="$(free_port)" DEMO_TENANTS=2
  line=$(grep '^  Account:' "$work/demo.out")
  [ "$line" = "  Account:       $expected credentials (DEMO_ACCOUNT)" ] ||
    fail "DEMO_ACCOUNT=$account: '$line' does not say \"$expected credentials\""
  stop_demo
  echo "DEMO_ACCOUNT=$account: $line"
done
