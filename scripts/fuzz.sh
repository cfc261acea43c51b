#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build/fuzz and runs one target, or all of them,
# for the given number of seconds each: scripts/fuzz.sh [target|all] [seconds].
# Seeds come from fuzz/corpus/<target>/; new inputs go to build/fuzz/finds/<target>/ and crashes
# to build/fuzz/crashes/<target>/, never into the committed corpus. With "all", up to
# TAVRO_FUZZ_PARALLEL (default 5) targets run at once, one process each.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(pdu_decoder receipt gsm0338 text_parts envelope message_text)
target=${1:-all}
seconds=${2:-60}
parallel=${TAVRO_FUZZ_PARALLEL:-5}
build=build/fuzz

if [ "$target" = all ]; then
  targets=("${all_targets[@]}")
else
  case " ${all_targets[*]} " in
    *" $target "*) targets=("$target") ;;
    *) echo "unknown target '$target'; one of: ${all_targets[*]} all" >&2; exit 2 ;;
  esac
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRO_FUZZ=ON -DTAVRO_SANITIZE=address,undefined \
      -DTAVRO_BUILD_TESTS=OFF -DTAVRO_BUILD_GUI=OFF -DTAVRO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j 8 --target "${targets[@]/#/fuzz_}"

run_one() {
  local t=$1
  local finds=$build/finds/$t crashes=$build/crashes/$t log=$build/logs/$t.log
  mkdir -p "$finds" "$crashes" "$(dirname "$log")"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$crashes/")
  [ -f "fuzz/dict/$t.dict" ] && args+=(-dict="fuzz/dict/$t.dict")
  # The first directory receives new finds; the committed corpus only seeds.
  if "$build/fuzz/fuzz_$t" "${args[@]}" "$finds" "fuzz/corpus/$t" >"$log" 2>&1; then
    echo "$t: ok"
  else
    echo "$t: FAILED, see $log and $crashes/"
    return 1
  fi
}

status=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done

for t in "${targets[@]}"; do
  log=$build/logs/$t.log
  [ -f "$log" ] || continue
  echo "== $t: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1)"
  grep -E '^Done [0-9]+ runs' "$log" | tail -1 || true
done
exit $status
