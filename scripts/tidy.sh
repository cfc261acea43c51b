#!/usr/bin/env bash
# Runs clang-tidy with the project's .clang-tidy over the folders that are clean of its findings and
# fails, naming each one, on any finding there. scripts/test.sh runs it after the plain build.
#   bash scripts/tidy.sh                   the clean folders below
#   bash scripts/tidy.sh FOLDER...         those folders instead (driver, engine/web, tests/cli, ...)
#   bash scripts/tidy.sh --all             every folder
#   -j N                                   N clang-tidy processes at a time (default: every core)
# Each finding is shown once, then a count per check and per folder. It reads the compile database
# of the plain build (build/test-plain), configuring it and generating the Qt sources (moc, uic)
# when they are missing; it compiles nothing else of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

# The folders with no finding left. A folder joins once its findings are fixed (or, where a check
# is wrong about a line, marked NOLINT(check) with the reason beside it), so that nothing new
# comes in there.
clean=(
  hex platform envelope messagetext tavroclient component smpp qtloop
  engine demo_common demo_unicode demo_ansi demo_screenshot cli commandline
  fuzz bench/common
)

jobs=$(nproc)
folders=()
while [ $# -gt 0 ]; do
  case $1 in
    -j) jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --all)
      mapfile -t folders < <(git ls-files '*.cpp' '*.h' | cut -d/ -f1 | grep -v '\.' | sort -u)
      shift ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "tidy: unknown option '$1' (see --help)" >&2; exit 2 ;;
    *) folders+=("${1%/}"); shift ;;
  esac
done
[ ${#folders[@]} -ne 0 ] || folders=("${clean[@]}")
for f in "${folders[@]}"; do
  [ -d "$f" ] || { echo "tidy: no folder '$f'" >&2; exit 2; }
done

for tool in clang-tidy run-clang-tidy python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "tidy: $tool is missing; install the Debian package clang-tidy (bash scripts/deps.sh)" >&2
    exit 2
  fi
done

build=build/test-plain
cmake --preset plain >/dev/null
# The Qt sources include what moc and uic make from them (CMake builds the libraries those steps
# wait for first; after a plain build there is nothing to do).
mapfile -t autogen < <(ninja -C "$build" -t targets all | sed -n 's/^\([A-Za-z0-9_]*_autogen\): phony$/\1/p')
if [ ${#autogen[@]} -ne 0 ] && ! cmake --build "$build" -j "$jobs" --target "${autogen[@]}" >"$build/tidy-autogen.log" 2>&1; then
  cat "$build/tidy-autogen.log" >&2
  echo "tidy: the Qt sources' moc and uic steps failed (above)" >&2
  exit 1
fi

exec python3 scripts/tidy-findings.py --root . --build "$build" --jobs "$jobs" "${folders[@]}"
