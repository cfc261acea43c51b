#!/usr/bin/env bash
# Shows the system working: builds what is missing, starts tavro-engine on 127.0.0.1:9334 (with
# its web inbox on 127.0.0.1:9335, or a free port, whose address it prints) unless one already
# answers there, and opens SmsDemoUnicode ("scripts/demo.sh ansi": SmsDemoAnsi). The engine it started stops when the
# window closes. Without a display it runs the same session in the terminal with tavro-sms:
# connect, send "Hello world" to the echo number, disconnect.
set -euo pipefail
cd "$(dirname "$0")/.."

program=SmsDemoUnicode
case "${1:-unicode}" in
  unicode) ;;
  ansi) program=SmsDemoAnsi ;;
  -h | --help)
    echo "usage: scripts/demo.sh [unicode|ansi]"
    exit 0
    ;;
  *)
    echo "usage: scripts/demo.sh [unicode|ansi]" >&2
    exit 2
    ;;
esac

bash scripts/deps.sh
build=${TAVRO_DEMO_BUILD:-build/plain}  # another build directory, if you have one
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja
cmake --build "$build" --target SmsDemoUnicode SmsDemoAnsi tavro-sms tavro-engine tavroclient

host=127.0.0.1
port=9334
web_port=9335
answers() { (exec 3<>"/dev/tcp/$host/${1:-$port}") 2>/dev/null; }

engine_pid=
stop_engine() {
  if [ -n "$engine_pid" ]; then
    kill "$engine_pid" 2>/dev/null || true
    wait "$engine_pid" 2>/dev/null || true
  fi
}
trap stop_engine EXIT
trap 'exit 130' INT TERM  # so that the EXIT trap runs on Ctrl+C too

if answers; then
  echo "Using the message engine that already answers on $host:$port."
else
  log="$build/demo-engine.log"
  # The windows need 9334; the inbox can live anywhere, and its address is printed below.
  if answers "$web_port"; then
    echo "Port $web_port is taken, so the web inbox listens on a free port instead."
    web_port=0
  fi
  "$build/engine/tavro-engine" --listen "$host:$port" --web "$host:$web_port" >"$log" 2>&1 &
  engine_pid=$!
  for _ in $(seq 50); do
    answers && break
    if ! kill -0 "$engine_pid" 2>/dev/null; then
      echo "tavro-engine did not start; its output is in $log:" >&2
      cat "$log" >&2
      engine_pid=
      exit 1
    fi
    sleep 0.1
  done
  answers || { echo "tavro-engine does not answer on $host:$port after 5 seconds (see $log)." >&2; exit 1; }
  echo "Started tavro-engine on $host:$port (its log: $log); it stops when the demo ends."
  # The inbox's line follows the listening line at once.
  inbox=
  for _ in $(seq 20); do
    inbox=$(sed -n 's/^web inbox on //p' "$log" | head -1)
    [ -n "$inbox" ] && break
    sleep 0.05
  done
  if [ -n "$inbox" ]; then
    echo "Watch the messages in its web inbox: $inbox"
  else
    echo "Its web inbox's address is in its log, $log."
  fi
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (DISPLAY and WAYLAND_DISPLAY are empty), so the same session runs in the terminal:"
  status=0
  "$build/cli/tavro-sms" send --server "$host" --port "$port" --to +19995550101 --wait-reply --timeout 30 \
    "Hello world" || status=$?
  if [ "$status" -eq 0 ]; then
    echo "The message was delivered and its echo came back."
  fi
  exit "$status"
fi

case $program in
  SmsDemoUnicode) "$build/demo_unicode/SmsDemoUnicode" ;;
  SmsDemoAnsi) "$build/demo_ansi/SmsDemoAnsi" ;;
esac
