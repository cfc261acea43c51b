#!/usr/bin/env bash
# Runs a command with the driver's receipt store in a fresh SQLite file of its own and prints,
# after the command's output, the largest size its WAL file reached (sampled every 5 ms; the
# WAL only shrinks when a checkpoint truncates it, so the file's size is its high-water mark
# between truncations).
#
#   bench/store/wal-peak.sh build/bench/bench/e2e/bench_e2e --rate 50000 --runs 5
#
# TAVROCLIENT_CONFIG keeps any overrides already set; the store's file goes after them.
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
dir=$(mktemp -d /var/tmp/wal-peak.XXXXXX)
trap 'rm -rf "$dir"' EXIT
file="$dir/receipts.sqlite"
export TAVROCLIENT_CONFIG="${TAVROCLIENT_CONFIG:+$TAVROCLIENT_CONFIG,}receipt_store=sqlite:$file"
"$@" &
pid=$!
peak=0
while kill -0 "$pid" 2>/dev/null; do
  size=$(stat -c %s "$file-wal" 2>/dev/null || echo 0)
  [ "$size" -gt "$peak" ] && peak=$size
  sleep 0.005
done
rc=0
wait "$pid" || rc=$?
echo "wal-peak: $peak bytes ($((peak / 1048576)) MiB) at most in $file-wal"
exit $rc
