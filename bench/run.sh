#!/bin/sh
# Runs every benchmark program of a build folder (made by `make bench`).
set -e
build=${1:-build-bench}
for b in "$build"/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
