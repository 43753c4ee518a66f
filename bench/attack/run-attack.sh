#!/usr/bin/env bash
# A crowd of hostile clients against the metrics port while one scraper scrapes it, on
# loopback only: does the exporter live, keep serving the scraper, and keep its memory and
# threads bounded; and does a flood of wrong passwords stay cheap?
#
# The exporter runs against the stand-in service (tests/fake_api) with a web configuration
# file that turns on TLS and a password (bcrypt, cost 10), under a memory limit of its own
# where the machine allows one (a cgroup folder of v1's memory controller or of v2 below this
# shell's own cgroup; otherwise the run says why and goes on without).
#
# 1. Quiet: the scraper alone, one scrape every ATTACK_QUIET_INTERVAL s for ATTACK_QUIET s.
# 2. Wrong passwords (unless ATTACK_PASSWORD_CLIENTS=0): that many clients sending wrong
#    passwords for ATTACK_PASSWORD_DURATION s, the scraper as in 1; the exporter's CPU and
#    the scrapes' median against the quiet one.
# 3. The crowd: ATTACK_CLIENTS clients of every kind (bench/attack/attack.py: idle, trickling a
#    head, parking 900 KB of head, wrong passwords, half a TLS handshake) from ATTACK_ADDRESSES
#    loopback addresses from 127.0.0.2 on, for ATTACK_DURATION s, while the scraper on
#    127.0.0.1 scrapes once a second over a kept-alive connection. The exporter's resident
#    set and threads are sampled twice a second. A list such as 200,800 runs waves of that
#    many clients one after another, ATTACK_DURATION s each: fewer than the ceiling on
#    connections lets each misbehaviour go on until a deadline or the memory budget stops it,
#    more makes the server close connections to make room.
# 4. After: how long until the resident set is within 10 MB, and the threads within 10, of
#    what they were before the crowd (at most ATTACK_SETTLE s).
#
# Exit status 0 (PASS) when the exporter lived, at least ATTACK_MIN_SERVED percent of the
# scrapes during the crowd succeeded, their 95th percentile stayed under ATTACK_MAX_P95
# seconds, the resident set under ATTACK_MAX_RSS_MIB and the threads under ATTACK_MAX_THREADS;
# with ATTACK_CHECK_SETTLE=1 also when both came back within ATTACK_SETTLE s, and with
# ATTACK_CHECK_CPU=1 when the wrong passwords cost under ATTACK_MAX_CPU cores and the scrape
# median moved less than 2 ms.
#
# Settings (environment), defaults are the targets' run: ATTACK_CLIENTS (5000),
# ATTACK_DURATION (60), ATTACK_ADDRESSES (50), ATTACK_MEMORY_LIMIT_MIB (128; 0 for none),
# ATTACK_QUIET (15), ATTACK_QUIET_INTERVAL (0.25), ATTACK_PASSWORD_CLIENTS (200),
# ATTACK_PASSWORD_DURATION (30), ATTACK_SETTLE (60), ATTACK_MIN_SERVED (99), ATTACK_MAX_P95
# (1.0), ATTACK_MAX_RSS_MIB (100), ATTACK_MAX_THREADS (300: the 256 connections and the
# exporter's own, about 15), ATTACK_MAX_CPU (0.6), ATTACK_CHECK_SETTLE (1), ATTACK_CHECK_CPU (1),
# EXPORTER (build/estate-exporter), ATTACK_KEEP (0; 1 keeps the run's files and logs).
set -euo pipefail
cd "$(dirname "$0")/../.."

clients="${ATTACK_CLIENTS:-5000}"
duration="${ATTACK_DURATION:-60}"
addresses="${ATTACK_ADDRESSES:-50}"
memory_limit="${ATTACK_MEMORY_LIMIT_MIB:-128}"
quiet="${ATTACK_QUIET:-15}"
quiet_interval="${ATTACK_QUIET_INTERVAL:-0.25}"
password_clients="${ATTACK_PASSWORD_CLIENTS:-200}"
password_duration="${ATTACK_PASSWORD_DURATION:-30}"
settle="${ATTACK_SETTLE:-60}"
min_served="${ATTACK_MIN_SERVED:-99}"
max_p95="${ATTACK_MAX_P95:-1.0}"
max_rss="${ATTACK_MAX_RSS_MIB:-100}"
max_threads="${ATTACK_MAX_THREADS:-300}"
max_cpu="${ATTACK_MAX_CPU:-0.6}"
check_settle="${ATTACK_CHECK_SETTLE:-1}"
check_cpu="${ATTACK_CHECK_CPU:-1}"
exporter="${EXPORTER:-build/estate-exporter}"

for tool in python3 htpasswd openssl; do
  command -v "$tool" >/dev/null || { echo "run-attack: $tool is not installed (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$exporter" ] || { echo "run-attack: no exporter at $exporter (build it first)" >&2; exit 1; }
exporter="$(realpath "$exporter")"
# Each client holds a descriptor; the crowd needs thousands.
ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt $((clients + 256)) ]; then
  echo "run-attack: only $(ulimit -n) descriptors may be open, fewer than $clients clients need" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/run-attack.XXXXXX")"
service_pid=""
exporter_pid=""
sampler_pid=""
cgroup=""
cleanup() {
  local status=$?
  set +e
  [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null && wait "$sampler_pid" 2>/dev/null
  [ -n "$exporter_pid" ] && kill "$exporter_pid" 2>/dev/null && wait "$exporter_pid" 2>/dev/null
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [ -n "$cgroup" ] && rmdir "$cgroup" 2>/dev/null
  [ "${ATTACK_KEEP:-0}" = 1 ] && echo "run-attack: files kept in $work" || rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP

source bench/wait-for.sh

# --- a memory limit for the exporter alone: a cgroup folder below this shell's own ---
memory_note="none (ATTACK_MEMORY_LIMIT_MIB=0)"
make_cgroup() {
  local own folder limit=$((memory_limit << 20))
  own="$(awk -F: '$2 == "memory" { print $3 }' /proc/self/cgroup)"
  if [ -n "$own" ] && [ -w "/sys/fs/cgroup/memory$own" ]; then
    folder="/sys/fs/cgroup/memory$own/estate-attack-$$"
    mkdir "$folder" 2>/dev/null && echo "$limit" >"$folder/memory.limit_in_bytes" 2>/dev/null &&
      { cgroup="$folder"; memory_note="$memory_limit MiB (cgroup v1 $folder)"; return; }
    rmdir "$folder" 2>/dev/null || true
  fi
  own="$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup)"
  local root=/sys/fs/cgroup
  [ -f "$root/cgroup.controllers" ] || root=/sys/fs/cgroup/unified
  if [ -n "$own" ] && [ -w "$root$own" ] && grep -qw memory "$root$own/cgroup.subtree_control" 2>/dev/null; then
    folder="$root$own/estate-attack-$$"
    mkdir "$folder" 2>/dev/null && echo "$limit" >"$folder/memory.max" 2>/dev/null &&
      { cgroup="$folder"; memory_note="$memory_limit MiB (cgroup v2 $folder)"; return; }
    rmdir "$folder" 2>/dev/null || true
  fi
  memory_note="none: this machine gives no writable cgroup memory controller below $(cat /proc/self/cgroup | tr '\n' ' ')"
}
[ "$memory_limit" -gt 0 ] && make_cgroup
cgroup_peak() {
  [ -n "$cgroup" ] || { echo "-"; return; }
  local file="$cgroup/memory.max_usage_in_bytes"
  [ -f "$file" ] || file="$cgroup/memory.peak"
  [ -f "$file" ] && echo "$(($(cat "$file") >> 20)) MiB" || echo "-"
}

# --- TLS and a password for the port ---
bash tests/support/make_tls_files.sh "$work/tls"
hash="$(htpasswd -nbBC 10 prometheus 'scrape pass' | cut -d: -f2)"
cat >"$work/web.yml" <<EOF
tls_server_config:
  cert_file: $work/tls/server.pem
  key_file: $work/tls/server.key
basic_auth_users:
  prometheus: '$hash'
EOF

# --- the stand-in service and a small estate ---
bash tests/fake_api/make_certs.sh "$work/certs"
python3 tests/fake_api/make_scenario.py --tenants 10 --hosts 1 --firewalls 20 --endpoints 20 \
  --client-id attack-client --client-secret attack-secret -o "$work/scenario.json"
python="$(python3 -c 'import sys; print(sys.executable)')"
mkfifo "$work/service-stdin"
"$python" tests/fake_api/server.py --scenario "$work/scenario.json" --certs "$work/certs" \
  --ready "$work/ready.json" <"$work/service-stdin" >"$work/service.log" 2>&1 &
service_pid=$!
exec 9>"$work/service-stdin"
wait_for '[ -s "$work/ready.json" ]' 30 || { echo "run-attack: the stand-in did not start" >&2; exit 1; }
ready() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$work/ready.json" "$1"; }

# --- the exporter, in the cgroup when there is one ---
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])')"
mkdir "$work/run"
(cd "$work/run" && { [ -z "$cgroup" ] || echo "$BASHPID" >"$cgroup/cgroup.procs"; } &&
  exec env -i PATH="$PATH" SOPHOS_ID=attack-client SOPHOS_SECRET=attack-secret \
    SOPHOS_TOKEN_URL="$(ready token_url)" SOPHOS_API_URL="$(ready global_url)" \
    SSL_CERT_FILE="$work/certs/ca.pem" APP_PORT="$port" WEB_CONFIG_FILE="$work/web.yml" LOG_LEVEL=info \
    "$exporter" >"$work/exporter.log" 2>&1 9>&-) &
exporter_pid=$!

scraper=(python3 bench/attack/attack.py scrape --port "$port" --tls --password 'scrape pass'
  --expect 'sophos_firewall_up{')
wait_for '"${scraper[@]}" --interval 1 --duration 0.5 --out "$work/probe.json" 2>/dev/null &&
  grep -q "\"ok\": true" "$work/probe.json"' 60 ||
  { echo "run-attack: the page never showed the estate" >&2; cat "$work/exporter.log" >&2; exit 1; }

status_field() { awk -v f="$1:" '$1 == f { print $2 }' "/proc/$exporter_pid/status" 2>/dev/null || echo 0; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$exporter_pid/stat"; }
alive() { kill -0 "$exporter_pid" 2>/dev/null && [ "$(status_field State)" != Z ]; }
summary() {  # scrape file -> "count ok p50 p95 max" (seconds)
  python3 - "$1" <<'EOF'
import json, sys
s = json.load(open(sys.argv[1]))
t = sorted(x["seconds"] for x in s)
q = lambda p: t[min(len(t) - 1, int(p * len(t)))] if t else 0
print(len(s), sum(1 for x in s if x["ok"]), "%.4f %.4f %.4f" % (q(0.5), q(0.95), t[-1] if t else 0))
EOF
}

# --- 1. quiet ---
"${scraper[@]}" --interval "$quiet_interval" --duration "$quiet" --out "$work/quiet.json"
read -r quiet_count quiet_ok quiet_p50 quiet_p95 quiet_max < <(summary "$work/quiet.json")

# --- 2. wrong passwords alone ---
password_cpu="-"
password_p50="-"
if [ "$password_clients" -gt 0 ]; then
  ticks_before="$(cpu_ticks)"
  started="$(date +%s.%N)"
  python3 bench/attack/attack.py crowd --port "$port" --tls --clients "$password_clients" --kinds password \
    --duration "$password_duration" --addresses "$addresses" --out "$work/passwords.json" &
  crowd_pid=$!
  "${scraper[@]}" --interval "$quiet_interval" --duration "$password_duration" --out "$work/password-scrapes.json"
  wait "$crowd_pid"
  ticks_after="$(cpu_ticks)"
  ended="$(date +%s.%N)"
  password_cpu="$(python3 -c "import os,sys; print('%.3f' % ((int(sys.argv[2]) - int(sys.argv[1])) / os.sysconf('SC_CLK_TCK') / (float(sys.argv[4]) - float(sys.argv[3]))))" \
    "$ticks_before" "$ticks_after" "$started" "$ended")"
  read -r _ password_ok password_p50 password_p95 _ < <(summary "$work/password-scrapes.json")
  sleep 3
fi

# --- 3. the crowd, in waves one after another ---
rss_before="$(status_field VmRSS)"
threads_before="$(status_field Threads)"
(while alive; do echo "$(date +%s.%N) $(status_field VmRSS) $(status_field Threads)" >>"$work/samples.txt"; sleep 0.5; done) &
sampler_pid=$!
read -ra waves <<<"${clients//,/ }"
attack_started="$(date +%s.%N)"
ticks_before="$(cpu_ticks)"
"${scraper[@]}" --interval 1 --duration $((duration * ${#waves[@]})) --out "$work/scrapes.json" &
scraper_pid=$!
for wave in "${!waves[@]}"; do
  python3 bench/attack/attack.py crowd --port "$port" --tls --clients "${waves[$wave]}" --duration "$duration" \
    --addresses "$addresses" --out "$work/crowd-$wave.json"
done
wait "$scraper_pid"
ticks_after="$(cpu_ticks 2>/dev/null || echo "$ticks_before")"
attack_ended="$(date +%s.%N)"
crowd_cpu="$(python3 -c "import os,sys; print('%.2f' % ((int(sys.argv[2]) - int(sys.argv[1])) / os.sysconf('SC_CLK_TCK') / (float(sys.argv[4]) - float(sys.argv[3]))))" \
  "$ticks_before" "$ticks_after" "$attack_started" "$attack_ended")"
read -r count ok p50 p95 max < <(summary "$work/scrapes.json")
during="$(awk -v a="$attack_started" -v b="$attack_ended" '$1 >= a && $1 <= b { if ($2 > r) r = $2; if ($3 > t) t = $3 }
  END { print r + 0, t + 0 }' "$work/samples.txt")"
rss_peak="${during% *}"
threads_peak="${during#* }"

# --- 4. after ---
settled="no (still $(status_field VmRSS) KiB and $(status_field Threads) threads after ${settle}s)"
for ((second = 0; second <= settle; second++)); do
  alive || break
  rss="$(status_field VmRSS)"
  threads="$(status_field Threads)"
  if [ $((rss - rss_before)) -le 10000 ] && [ $((threads - threads_before)) -le 10 ]; then
    settled="yes, ${second}s after the crowd left ($((rss >> 10)) MiB, $threads threads)"
    break
  fi
  sleep 1
done
alive && lived=yes || lived=no
crashes="$(grep -c '^\[FTAL\]' "$work/exporter.log" || true)"

served_percent="$(python3 -c "import sys; print('%.2f' % (100.0 * int(sys.argv[2]) / max(1, int(sys.argv[1]))))" "$count" "$ok")"
echo
echo "run-attack: exporter memory limit: $memory_note"
echo "run-attack: quiet: $quiet_count scrapes, $quiet_ok served, median ${quiet_p50}s, p95 ${quiet_p95}s"
if [ "$password_clients" -gt 0 ]; then
  echo "run-attack: $password_clients clients sending wrong passwords for ${password_duration}s: exporter CPU $password_cpu cores," \
    "scrapes $password_ok served, median ${password_p50}s (quiet ${quiet_p50}s), p95 ${password_p95}s"
  echo "run-attack: their answers: $(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['password'])" "$work/passwords.json")"
fi
for wave in "${!waves[@]}"; do
  echo "run-attack: wave $((wave + 1)): ${waves[$wave]} hostile clients from $addresses addresses for ${duration}s:"
  python3 -c "
import json, sys
for kind, s in sorted(json.load(open(sys.argv[1])).items()):
    print('run-attack:   %-9s %s' % (kind, s))" "$work/crowd-$wave.json"
done
echo "run-attack: scraper during the crowd: $count scrapes, $ok served ($served_percent %), median ${p50}s, p95 ${p95}s, max ${max}s," \
  "$(grep -o '"reconnected": true' "$work/scrapes.json" | wc -l) on a new connection"
python3 -c "
import json, sys
for s in json.load(open(sys.argv[1])):
    if not s['ok'] or s['reconnected']:
        print('run-attack:   scrape at %ss: %s' % (s['at'], s))" "$work/scrapes.json"
echo "run-attack: exporter CPU during the crowd: $crowd_cpu cores"
echo "run-attack: resident set before $((rss_before >> 10)) MiB, peak $((rss_peak >> 10)) MiB; cgroup peak $(cgroup_peak);" \
  "threads before $threads_before, peak $threads_peak"
echo "run-attack: back to before: $settled"
echo "run-attack: exporter alive: $lived, fatal lines: $crashes"

verdict=PASS
fail() { echo "run-attack: FAIL: $*"; verdict=FAIL; }
[ "$lived" = yes ] || fail "the exporter died"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) >= float(sys.argv[2]) else 1)" "$served_percent" "$min_served" ||
  fail "only $served_percent % of the scrapes were served"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) < float(sys.argv[2]) else 1)" "$p95" "$max_p95" ||
  fail "the scrapes' p95 was ${p95}s"
[ "$rss_peak" -lt $((max_rss << 10)) ] || fail "the resident set reached $((rss_peak >> 10)) MiB"
[ "$threads_peak" -lt "$max_threads" ] || fail "the exporter reached $threads_peak threads"
if [ "$check_settle" = 1 ]; then
  case "$settled" in yes*) ;; *) fail "memory or threads did not come back: $settled" ;; esac
fi
if [ "$check_cpu" = 1 ] && [ "$password_clients" -gt 0 ]; then
  python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) < float(sys.argv[2]) else 1)" "$password_cpu" "$max_cpu" ||
    fail "wrong passwords cost $password_cpu cores"
  python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) - float(sys.argv[2]) < 0.002 else 1)" "$password_p50" "$quiet_p50" ||
    fail "the scrape median moved from ${quiet_p50}s to ${password_p50}s under wrong passwords"
fi
echo "run-attack: $verdict"
[ "$verdict" = PASS ]
