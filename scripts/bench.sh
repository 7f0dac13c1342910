#!/usr/bin/env bash
# Runs every benchmark built in the build folder given as $1.
set -euo pipefail
BUILD_DIR=${1:-build}
cmake --build "$BUILD_DIR" --target all_benches >/dev/null
found=0
while IFS= read -r b; do
  found=1
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done < <(find "$BUILD_DIR" -type f -name '*_bench' -perm -u+x | sort)
[ "$found" = 1 ] || echo "bench: no benchmarks built"
