#!/usr/bin/env bash
# Runs one fuzz target for FUZZ_SECONDS (default 4) from its committed corpus.
# New inputs go to a scratch folder in the build tree, never into the repo;
# a crash, leak, sanitizer report or time-out fails the run and leaves the
# input as <build>/fuzz/work/artifacts/<name>-crash-... to add to the corpus
# once fixed.
# Usage: run.sh TARGET CORPUS WORKDIR
set -euo pipefail
target=$1 corpus=$2 work=$3
name=$(basename "$target")
seconds=${FUZZ_SECONDS:-4}
# Each run starts from the committed corpus alone, so its time stays what
# FUZZ_SECONDS says however often it ran before.
rm -rf "$work/new"
mkdir -p "$work/new" "$work/../artifacts"
# Reports with function names and lines when a symbolizer is at hand.
for s in /usr/lib/llvm-16/bin/llvm-symbolizer /usr/bin/llvm-symbolizer; do
  if [ -x "$s" ] && [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then export ASAN_SYMBOLIZER_PATH=$s; fi
done
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/../artifacts/$name-" "$work/new" "$corpus"
