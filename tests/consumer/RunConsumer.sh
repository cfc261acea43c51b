#!/usr/bin/env bash
# Configures and builds one consumer project, then runs its echo_check against a tavro-engine of
# its own on a free loopback port.
#
#   RunConsumer.sh SOURCE_DIR BUILD_DIR ENGINE [cmake configure arguments...]
set -euo pipefail
source "$(dirname "$0")/../support/StartEngine.sh"
source_dir=$1 build_dir=$2 engine=$3
shift 3

rm -rf "$build_dir"
mkdir -p "$build_dir"
if ! cmake -S "$source_dir" -B "$build_dir" "$@" >"$build_dir/configure.log" 2>&1; then
  cat "$build_dir/configure.log" >&2
  echo "the consumer project $source_dir does not configure (above)" >&2
  exit 1
fi
if ! cmake --build "$build_dir" --target echo_check -j 4 >"$build_dir/build.log" 2>&1; then
  cat "$build_dir/build.log" >&2
  echo "the consumer project $source_dir does not build (above)" >&2
  exit 1
fi

# The driver reads the program's ANSI code page through this function, which the program
# exports with no linker option of its own (the driver refers to it); without it the driver
# falls back to Windows-1252 whatever the program chose.
if ! nm -D --defined-only "$build_dir/echo_check" | grep -qw tavro_ansi_code_page; then
  echo "echo_check does not export tavro_ansi_code_page: the driver would not see its code page" >&2
  exit 1
fi

start_engine "$engine" "$build_dir/engine.log"
timeout 60 "$build_dir/echo_check" 127.0.0.1 "$engine_port"
