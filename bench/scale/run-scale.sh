#!/usr/bin/env bash
# Runs the exporter against a large estate served by the stand-in service and reports its
# memory, the CPU and wall time of one sweep, the connections it opened per host, and the
# time of a full scrape.
#
#   bench/scale/run-scale.sh            (or: make bench-scale)
#   DELAY=0.25 CONCURRENCY=16 bench/scale/run-scale.sh
#
# The estate: 1,000 tenants on 4 regional hosts, 100,000 endpoints (every field, about 2 KB
# of JSON each) and 20,000 firewalls; every call of the service answers after 20 ms.
# Settings through the environment: BUILD (build dir, default build), TENANTS, HOSTS,
# ENDPOINTS, FIREWALLS, DELAY (seconds per call), CONCURRENCY (the exporter's
# SWEEP_CONCURRENCY, default 1), SCRAPES, EXPORTER (the binary to run), EXTRA_METRICS (the
# exporter's, default none: EXTRA_METRICS=posture measures the posture families),
# UNHEALTHY (the share of endpoints not in good health, from 0 to 1; default 0.2), SWEEPS and
# CHURN (below), PAGES (a path prefix: the text page after each sweep is kept in
# PAGES-sweepN.txt, to compare the pages of two builds). Other settings of the exporter
# (UNHEALTHY_ENDPOINTS_PER_TENANT...) pass through the environment.
# The scenario is kept in $BUILD/bench-scale and made again only when its arguments or its
# generator change.
#
# The exporter's first sweep starts 10 s after it starts; the script waits for it, then
# scrapes the page with bench/scale/measure.py (Python's http.client, one keep-alive
# connection, timed from the request to the last byte of the body).
#
# SWEEPS=N (default 1) measures the exporter as it runs on: the first sweep's figures (its
# time, CPU, peak and memory) are reported as with one, the page is scraped once in text and
# once gzip-compressed after each sweep before the Nth, as a scraper would (so each collector
# keeps a gathering to compare the next one with), and the timed scrapes, the page and the
# memory after them follow the Nth sweep; the lines of what follows sweep N name it (with
# N > 2, one line also gives the memory after each earlier sweep's one scrape). Sweeps
# come 90 s after the end of the one before: SWEEPS=2 of the default estate takes about three
# minutes more.
# CHURN=K (default none) makes the stand-in change one field of every Kth firewall (its
# connection) and endpoint (its health) of each tenant in every other listing of them (the
# 2nd, 4th, ... sweep), so that later sweeps store a little changed data; the scenario stays
# as it is.
#
#   SWEEPS=2 SCRAPES=30 EXTRA_METRICS=posture bench/scale/run-scale.sh
#   SWEEPS=3 CHURN=100 bench/scale/run-scale.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=${BUILD:-build}
tenants=${TENANTS:-1000}
hosts=${HOSTS:-4}
endpoints=${ENDPOINTS:-100000}
firewalls=${FIREWALLS:-20000}
delay=${DELAY:-0.02}
concurrency=${CONCURRENCY:-1}
scrapes=${SCRAPES:-100}
sweeps=${SWEEPS:-1}
churn=${CHURN:-}
unhealthy=${UNHEALTHY:-}
exporter_bin=${EXPORTER:-$build/estate-exporter}

if [ ! -x "$exporter_bin" ]; then make build BUILD="$build"; fi

mkdir -p "$build/bench-scale"
data=$(cd "$build/bench-scale" && pwd)
client_id=bench-client
client_secret=bench-secret
args=(--scale --tenants "$tenants" --hosts "$hosts" --endpoints "$endpoints" --firewalls "$firewalls"
      --page-size 500 --delay "$delay" --client-id "$client_id" --client-secret "$client_secret")
if [ -n "$unhealthy" ]; then args+=(--unhealthy "$unhealthy"); fi
stamp="$(sha1sum tests/fake_api/make_scenario.py | cut -c1-40) ${args[*]}"
if [ ! -f "$data/scenario.json" ] || [ "$(cat "$data/scenario.stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "generating the scenario (${args[*]})..."
  python3 tests/fake_api/make_scenario.py "${args[@]}" -o "$data/scenario.json.tmp"
  mv "$data/scenario.json.tmp" "$data/scenario.json"
  echo "$stamp" >"$data/scenario.stamp"
fi
tests/fake_api/make_certs.sh "$data/certs" >/dev/null

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

echo "starting the stand-in service..."
churn_args=()
if [ -n "$churn" ]; then churn_args=(--churn "$churn"); fi
python3 tests/fake_api/server.py --scenario "$data/scenario.json" --certs "$data/certs" --ready "$work/ready.json" \
  --record "$work/record.jsonl" --no-stdin-watch "${churn_args[@]}" </dev/null >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 1200); do
  [ -f "$work/ready.json" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$work/server.log"; exit 1; }
  sleep 0.5
done
[ -f "$work/ready.json" ] || { echo "the stand-in service did not start"; exit 1; }
read -r token_url global_url < <(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r["token_url"], r["global_url"])' "$work/ready.json")
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

extra=${EXTRA_METRICS:-}
echo "starting the exporter on port $port (SWEEP_CONCURRENCY=$concurrency, EXTRA_METRICS=$extra, ${delay} s per call)..."
SOPHOS_ID="$client_id" SOPHOS_SECRET="$client_secret" SOPHOS_TOKEN_URL="$token_url" SOPHOS_API_URL="$global_url" \
  SSL_CERT_FILE="$data/certs/ca.pem" APP_PORT="$port" LOG_LEVEL=debug SWEEP_CONCURRENCY="$concurrency" \
  EXTRA_METRICS="$extra" "$exporter_bin" </dev/null >"$work/exporter.log" 2>&1 &
exporter=$!
pids+=("$exporter")

if [ "$sweeps" = 1 ]; then
  echo "waiting for the first sweep (it starts 10 s after the exporter)..."
else
  echo "waiting for the first sweep (it starts 10 s after the exporter), then for sweep $sweeps (90 s after the one before)${churn:+ (every ${churn}th record changed in even sweeps)}..."
fi
if ! python3 bench/scale/measure.py --pid "$exporter" --log "$work/exporter.log" --port "$port" --scrapes "$scrapes" \
  --record "$work/record.jsonl" --sweeps "$sweeps" ${PAGES:+--save-pages "$PAGES"}; then
  tail -20 "$work/exporter.log"
  exit 1
fi
grep -c "level=error\|ERROR" "$work/exporter.log" | sed 's/^/exporter error lines: /' || true
