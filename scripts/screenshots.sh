#!/usr/bin/env bash
# Makes the pictures of docs/demos.md: runs each demo window on a virtual display (Xvfb) against
# tavro-engine, lets it connect, send its message and receive the echo, and saves a picture of the
# window into docs/screenshots/. demo_screenshot does the clicking; the demo programs themselves
# read nothing from outside.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
build=${TAVRO_DEMO_BUILD:-build/plain}  # another build directory, if you have one
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja
cmake --build "$build" --target demo_screenshot tavro-engine

# The windows connect to the address in their description: 127.0.0.1:9334.
host=127.0.0.1
port=9334
answers() { (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; }
if answers; then
  echo "Port $port already answers; stop what listens there first, so the pictures show a fresh engine." >&2
  exit 1
fi

log="$build/screenshots-engine.log"
"$build/engine/tavro-engine" --listen "$host:$port" >"$log" 2>&1 &
engine_pid=$!
trap 'kill "$engine_pid" 2>/dev/null || true; wait "$engine_pid" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
for _ in $(seq 50); do answers && break; sleep 0.1; done
answers || { echo "tavro-engine does not answer on $host:$port (see $log)." >&2; exit 1; }

mkdir -p docs/screenshots
shoot() {
  local program=$1 window=$2
  local picture="docs/screenshots/$program.png"
  echo "$program -> $picture"
  # A fixed size and depth, so the pictures come out the same on every machine.
  env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
    "$build/demo_screenshot/demo_screenshot" "$window" "$picture"
}
shoot SmsDemoUnicode unicode
shoot SmsDemoAnsi ansi
ls -l docs/screenshots/*.png
