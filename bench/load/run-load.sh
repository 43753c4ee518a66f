#!/usr/bin/env bash
# Load on the metrics page: wrk keeps LOAD_CONNECTIONS connections scraping for LOAD_DURATION
# seconds while the exporter's sweeps keep running against the stand-in service, over an
# inventory of about 10,000 firewall samples plus the endpoint samples of every tenant.
#
# The exporter is the test copy with short periods (a sweep every 0.3 s after the previous
# one, tenants every 2 s), so the refresh tasks write the inventory throughout the run.
#
# Reports requests/s, latency, errors and the exporter's resident set before and after the
# run. "Before" is taken after a warm-up at the same number of connections, so that the
# buffers a scrape keeps for reuse already exist and the inventory has been rewritten by many
# sweeps; the run passes when it has no socket error,
# no answer other than 200, the exporter is still alive with no error line, and the resident
# set after is within LOAD_RSS_TOLERANCE percent of before. Exit status 0 on PASS, 1 on FAIL.
#
# Settings (environment): LOAD_DURATION (30 s), LOAD_CONNECTIONS (200), LOAD_THREADS (2),
# LOAD_WARMUP (30 s), LOAD_TENANTS (50), LOAD_FIREWALLS (200 per tenant), LOAD_ENDPOINTS (20
# per tenant), LOAD_RSS_TOLERANCE (10 percent), LOAD_GZIP (0; 1 asks for gzip like Prometheus),
# EXPORTER (build/tests/integration/estate-exporter-quick).
set -euo pipefail
cd "$(dirname "$0")/../.."

duration="${LOAD_DURATION:-30}"
connections="${LOAD_CONNECTIONS:-200}"
threads="${LOAD_THREADS:-2}"
warmup="${LOAD_WARMUP:-30}"
tenants="${LOAD_TENANTS:-50}"
firewalls="${LOAD_FIREWALLS:-200}"
endpoints="${LOAD_ENDPOINTS:-20}"
tolerance="${LOAD_RSS_TOLERANCE:-10}"
exporter="${EXPORTER:-build/tests/integration/estate-exporter-quick}"
[ "$threads" -le "$connections" ] || threads="$connections"

command -v wrk >/dev/null || { echo "run-load: wrk is not installed (scripts/install-deps)" >&2; exit 1; }
[ -x "$exporter" ] || { echo "run-load: no exporter at $exporter (build it first)" >&2; exit 1; }
exporter="$(realpath "$exporter")"

work="$(mktemp -d "${TMPDIR:-/tmp}/run-load.XXXXXX")"
service_pid=""
exporter_pid=""
# Ends what this script started and keeps the script's own exit status.
cleanup() {
  local status=$?
  set +e
  [ -n "$exporter_pid" ] && kill "$exporter_pid" 2>/dev/null && wait "$exporter_pid" 2>/dev/null
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

source bench/wait-for.sh

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$exporter_pid/status"; }

# --- the stand-in service and its estate ---
bash tests/fake_api/make_certs.sh "$work/certs"
python3 tests/fake_api/make_scenario.py --tenants "$tenants" --hosts 2 --firewalls "$firewalls" \
  --endpoints "$endpoints" --client-id load-client --client-secret load-secret -o "$work/scenario.json"
# The service ends when its standard input closes: the write end is held by this script alone
# (descriptor 9), so the service never outlives it. The interpreter is started directly, not
# through a wrapper that would stand between this script and the service.
python="$(python3 -c 'import sys; print(sys.executable)')"
mkfifo "$work/service-stdin"
"$python" tests/fake_api/server.py --scenario "$work/scenario.json" --certs "$work/certs" \
  --ready "$work/ready.json" <"$work/service-stdin" >"$work/service.log" 2>&1 &
service_pid=$!
exec 9>"$work/service-stdin"
wait_for '[ -s "$work/ready.json" ]' 30 || { echo "run-load: the stand-in did not start" >&2; cat "$work/service.log" >&2; exit 1; }
ready() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$work/ready.json" "$1"; }

# --- the exporter ---
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])')"
mkdir "$work/run"
(cd "$work/run" && exec env -i PATH="$PATH" SOPHOS_ID=load-client SOPHOS_SECRET=load-secret \
  SOPHOS_TOKEN_URL="$(ready token_url)" SOPHOS_API_URL="$(ready global_url)" \
  SSL_CERT_FILE="$work/certs/ca.pem" APP_PORT="$port" LOG_LEVEL=info "$exporter" >"$work/exporter.log" 2>&1 9>&-) &
exporter_pid=$!
url="http://127.0.0.1:$port/metrics"

expected=$((tenants * firewalls + tenants * 8))
samples() { curl -fsS "$url" 2>/dev/null | grep -c '^sophos_' || true; }
if ! wait_for '[ "$(samples)" -ge "$expected" ]' 120; then
  echo "run-load: the page never held the $expected samples of the estate" >&2
  cat "$work/exporter.log" >&2
  exit 1
fi
page_bytes="$(curl -fsS "$url" | wc -c)"

wrk_args=(--latency --timeout 60s -t "$threads" -c "$connections")
[ "${LOAD_GZIP:-0}" = 1 ] && wrk_args+=(-H "Accept-Encoding: gzip")

wrk "${wrk_args[@]}" -d "${warmup}s" "$url" >"$work/warmup.txt"
# Both figures are taken once the scrapes cut off by wrk's end have finished.
sleep 2
rss_before="$(rss_kib)"
# The resident set once a second during the run, to tell growth from a one-off step.
(while kill -0 "$exporter_pid" 2>/dev/null; do rss_kib >>"$work/rss.txt" 2>/dev/null || true; sleep 1; done) &
sampler_pid=$!
wrk "${wrk_args[@]}" -d "${duration}s" "$url" | tee "$work/wrk.txt"
kill "$sampler_pid" 2>/dev/null || true
wait "$sampler_pid" 2>/dev/null || true
sleep 2
alive=yes
kill -0 "$exporter_pid" 2>/dev/null || alive=no
rss_after="$(rss_kib 2>/dev/null || echo 0)"

# --- the figures ---
requests_per_second="$(awk '/^Requests\/sec:/ { print $2 }' "$work/wrk.txt")"
requests="$(awk '/requests in/ { print $1 }' "$work/wrk.txt")"
latency="$(awk '/^ +Latency +[0-9]/ { print "avg " $2 ", stdev " $3 ", max " $4 }' "$work/wrk.txt")"
percentiles="$(awk '/^ +(50|90|99)%/ { printf "p%s %s  ", substr($1, 1, length($1) - 1), $2 }' "$work/wrk.txt")"
non_2xx="$(awk '/Non-2xx or 3xx responses:/ { print $5 }' "$work/wrk.txt")"
non_2xx="${non_2xx:-0}"
socket_errors="$(awk '/Socket errors:/ { gsub(",", ""); print $4 + $6 + $8 + $10 }' "$work/wrk.txt")"
socket_errors="${socket_errors:-0}"
error_lines="$(grep -c '^\[\(ERRO\|FTAL\)\]' "$work/exporter.log" || true)"
limit=$((rss_before + rss_before * tolerance / 100))

echo
echo "run-load: estate of $tenants tenants x $firewalls firewalls, $endpoints endpoints each: $expected sophos samples, page $page_bytes bytes"
echo "run-load: $connections connections, $threads threads, ${duration}s (after ${warmup}s of warm-up)"
echo "run-load: requests $requests, requests/s $requests_per_second"
echo "run-load: latency $latency; $percentiles"
echo "run-load: non-2xx answers $non_2xx, socket errors $socket_errors, exporter alive $alive, error lines $error_lines"
echo "run-load: resident set during the run, MiB, once a second: $(awk '{ printf "%d ", $1 / 1024 }' "$work/rss.txt")"
echo "run-load: resident set before $((rss_before / 1024)) MiB, after $((rss_after / 1024)) MiB (limit $((limit / 1024)) MiB)"

verdict=PASS
[ "$non_2xx" -eq 0 ] && [ "$socket_errors" -eq 0 ] || verdict=FAIL
[ "$alive" = yes ] && [ "$error_lines" -eq 0 ] || verdict=FAIL
[ "$rss_after" -gt 0 ] && [ "$rss_after" -le "$limit" ] || verdict=FAIL
echo "run-load: $verdict"
[ "$verdict" = PASS ]
