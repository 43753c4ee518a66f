# Sourced by the checks of scripts/demo: they set `root`, `binary` and `work` first, and their
# exit trap ends $demo_pid. start_demo runs the demo on the binary already built, its output in
# $work/demo.out, and returns once it has printed its banner; fail ends the check with that
# output.
demo_pid=""

fail() {
  echo "FAILED: $*" >&2
  echo "--- the demo's output:" >&2
  cat "$work/demo.out" >&2
  exit 1
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_demo NAME=VALUE...: the demo with these variables besides the built binary's.
start_demo() {
  # Emptied here, not only by the demo's redirection, which comes later: the banner of a demo
  # run before must not pass for this one's.
  : >"$work/demo.out"
  env DEMO_SKIP_BUILD=1 BUILD="$(dirname "$binary")" "$@" "$root/scripts/demo" >"$work/demo.out" 2>&1 &
  demo_pid=$!
  for _ in $(seq 600); do
    grep -q '^  Ctrl-C stops' "$work/demo.out" && return 0
    kill -0 "$demo_pid" 2>/dev/null || fail "the demo ended"
    sleep 0.1
  done
  fail "the demo did not start within 60 s"
}

# stop_demo: Ctrl-C's signal, and the wait for the demo to clean up.
stop_demo() {
  kill -TERM "$demo_pid" 2>/dev/null || fail "the demo ended before it was stopped"
  wait "$demo_pid" 2>/dev/null || true
  demo_pid=""
}
