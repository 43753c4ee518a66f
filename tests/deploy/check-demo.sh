#!/usr/bin/env bash
# `DEMO_SECURE=1 make demo` as a newcomer runs it, on the binary just built: the page listens on
# the loopback address only, the clients' trust folder holds the authority's certificate alone,
# and a real Prometheus run on the configuration that the demo writes scrapes the page over TLS
# with the password. Ctrl-C's signal then removes everything the demo made.
# Usage: check-demo.sh <source-dir> <exporter-binary>
set -euo pipefail
root=$1
binary=$2
work=$(mktemp -d)
prometheus_pid=""
. "$(dirname "$0")/demo-support.sh"
cleanup() {
  for pid in $prometheus_pid $demo_pid; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in $prometheus_pid $demo_pid; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

port=$(free_port)
start_demo DEMO_SECURE=1 DEMO_PORT="$port" DEMO_TENANTS=3

config=$(sed -n 's/^  Prometheus: *\([^ ]*\) has a scrape job.*/\1/p' "$work/demo.out")
[ -f "$config" ] || fail "the demo names no Prometheus configuration"
demo_work=$(dirname "$config")

listening=$(ss -Hltn "sport = :$port" | awk '{print $4}')
[ "$listening" = "127.0.0.1:$port" ] || fail "the page listens on '$listening', not on 127.0.0.1:$port alone"
[ "$(ls -A "$demo_work/trust")" = ca.pem ] || fail "the trust folder holds $(ls -A "$demo_work/trust")"
[ "$(ls -A "$demo_work/page-tls" | tr '\n' ' ')" = "server.key server.pem " ] ||
  fail "the page's folder holds $(ls -A "$demo_work/page-tls")"

promtool check config "$config" || fail "promtool refuses $config"

# The demo's job, scraped every second instead of every 15 s so that the check takes seconds.
sed 's/^  scrape_interval: .*/  scrape_interval: 1s/' "$config" >"$work/prometheus.yml"
web_port=$(free_port)
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$web_port" --log.level=warn >"$work/prometheus.log" 2>&1 &
prometheus_pid=$!
up=""
for _ in $(seq 300); do
  up=$(curl -fsS "http://127.0.0.1:$web_port/api/v1/query" --data-urlencode 'query=up{job="sophos-estate"}' 2>/dev/null |
    python3 -c 'import json,sys; r=json.load(sys.stdin)["data"]["result"]; print(r[0]["value"][1] if r else "")' 2>/dev/null) || true
  [ "$up" = 1 ] && break
  sleep 0.1
done
if [ "$up" != 1 ]; then
  curl -fsS "http://127.0.0.1:$web_port/api/v1/targets" >&2 || cat "$work/prometheus.log" >&2
  fail "Prometheus on the demo's configuration did not scrape the page (up: '$up')"
fi
echo "Prometheus scraped the secured demo page with the demo's job"

stop_demo
[ ! -e "$demo_work" ] || fail "the demo left $demo_work behind"
