# For test scripts, sourced: start_engine ENGINE LOG starts that tavro-engine on a free loopback
# port, stops it when the script exits, and sets engine_port; it fails, with the engine's output,
# when the engine does not start listening within 10 seconds.
start_engine() {
  local engine=$1 log=$2
  # Made before the engine starts: the first look at it may come before the shell in the
  # background has opened it, and a failed sed would end a script under set -e.
  : >"$log"
  "$engine" --listen 127.0.0.1:0 >"$log" 2>&1 &
  engine_pid=$!
  trap 'kill "$engine_pid" 2>/dev/null || true; wait "$engine_pid" 2>/dev/null || true' EXIT
  engine_port=
  for _ in $(seq 100); do
    engine_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$log")
    [ -n "$engine_port" ] && return 0
    kill -0 "$engine_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$log" >&2
  echo "tavro-engine ($engine) did not start listening" >&2
  return 1
}
