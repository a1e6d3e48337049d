#!/usr/bin/env bash
# Builds the libFuzzer target with clang 14 (with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time.
#   bash tests/fuzz/run.sh BUILD_DIR [SECONDS]     (default 60 s)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?usage: run.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
mkdir -p "$out/fuzz/corpus"
clang++-14 -std=c++17 -O2 -g -ffp-contract=off \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root/include" -I"$root/src" \
  "$root/tests/fuzz/kernel_fuzz.cpp" "$root/src/test/quadrant.cpp" \
  "$root/src/test/quadrant_avx2.cpp" -o "$out/fuzz/kernel_fuzz"
# One job; -max_total_time bounds the run, -max_len the input size; an input
# that shows a difference is saved in BUILD_DIR/fuzz/crash-*.
"$out/fuzz/kernel_fuzz" -max_total_time="$seconds" -max_len=2048 -print_final_stats=1 \
  -artifact_prefix="$out/fuzz/" \
  "$out/fuzz/corpus"
