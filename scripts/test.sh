#!/usr/bin/env bash
# Checks the format, builds everything and runs the whole test suite three times: a plain build, then under
# AddressSanitizer with UndefinedBehaviorSanitizer, then under ThreadSanitizer (without the GUI
# tests: Qt is not built with it). After the plain build, clang-tidy checks the folders that are
# clean of its findings (scripts/tidy.sh). Last, the driver built without its SQLite and Redis
# receipt stores, with only the test of that (about 30 s from nothing).
# TAVRO_TEST_BUILDS limits which of "plain tidy asan tsan no-stores" run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

# Every C++ file in the project's one format, before anything is built.
bash scripts/check-format.sh

jobs=$(nproc)
builds=${TAVRO_TEST_BUILDS:-"plain tidy asan tsan no-stores"}
status=0

# The configurations are CMakePresets.json's: build/test-plain, build/test-asan, build/test-tsan,
# build/test-no-stores (whose build preset builds only the driver and its test).
run() {
  local name=$1
  echo "==== $name build ===="
  cmake --preset "$name" >/dev/null
  cmake --build --preset "$name" -j "$jobs"
  if ! ctest --preset "$name" -j "$jobs"; then
    echo "==== $name build: tests FAILED ====" >&2
    status=1
  fi
}

for b in $builds; do
  case $b in
    plain|asan|tsan|no-stores) run "$b" ;;
    tidy)
      echo "==== clang-tidy ===="
      if ! bash scripts/tidy.sh -j "$jobs"; then
        echo "==== clang-tidy: findings (or a file it could not read) ====" >&2
        status=1
      fi
      ;;
    *) echo "unknown build '$b'" >&2; exit 2 ;;
  esac
done

if [ $status -ne 0 ]; then
  echo "Some tests failed: see the output above." >&2
fi
exit $status
