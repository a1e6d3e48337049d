#!/usr/bin/env bash
# Builds and runs the batched sweep's benchmark (build/morvane_batch_bench):
# one evaluation by the batch (a batch's time over its lanes) against one by
# evaluate(), side by side, at 10^6 and 10^7 random locations and on a grid
# of 10^7, on 1, 2, 4 and 8 threads, with the bytes per location and the
# peak memory. It needs about 5 GB of memory and a few minutes.
#   bash bench/batch.sh [--quick]
# Not part of the tests: timings belong in a benchmark, not in CI. Run it on
# an otherwise quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target morvane_batch_bench
"$build/morvane_batch_bench" "$@"
