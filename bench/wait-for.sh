# Sourced by the benchmark scripts.

# Waits up to $2 seconds for the command $1 to succeed; fails when it has not by then.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
