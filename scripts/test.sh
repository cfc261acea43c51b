#!/usr/bin/env bash
# Builds everything and runs the whole test suite three times: a plain build, then under
# AddressSanitizer with UndefinedBehaviorSanitizer, then under ThreadSanitizer.
# TAVRO_TEST_BUILDS limits which of "plain asan tsan" run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
builds=${TAVRO_TEST_BUILDS:-"plain asan tsan"}
status=0

run() {
  local name=$1 sanitize=$2 exclude=$3
  local dir=build/test-$name
  echo "==== $name build ===="
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_SANITIZE="$sanitize" \
        -DTAVRO_BUILD_BENCH=$([ "$name" = plain ] && echo ON || echo OFF) >/dev/null
  cmake --build "$dir" -j "$jobs"
  local args=(--test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600)
  [ -n "$exclude" ] && args+=(-LE "$exclude")
  if ! QT_QPA_PLATFORM=offscreen ctest "${args[@]}"; then
    echo "==== $name build: tests FAILED ====" >&2
    status=1
  fi
}

for b in $builds; do
  case $b in
    plain) run plain "" "" ;;
    asan)  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
             run asan "address,undefined" "" ;;
    # Qt itself is not built with ThreadSanitizer; its GUI tests run in the other two builds.
    tsan)  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run tsan "thread" "gui" ;;
    *) echo "unknown build '$b'" >&2; exit 2 ;;
  esac
done

if [ $status -ne 0 ]; then
  echo "Some tests failed: see the output above." >&2
fi
exit $status
