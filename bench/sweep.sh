#!/usr/bin/env bash
# Builds and runs the sweep's benchmarks and prints every figure:
#   1. one evaluation by the sweep against one by teststat_, side by side,
#      n = 1000 ... 100000, and a whole sweep test at n = 10^6 with
#      nperm = 99 in C++, with its peak memory (build/morvane_sweep_bench);
#   2. morvane_test() end to end with both algorithms at n = 20000,
#      nperm = 19 (bench/sweep.R compare);
#   3. morvane_test(algorithm = "sweep") at n = 10^6, nperm = 99, with the R
#      process's peak memory (bench/sweep.R whole).
#   bash bench/sweep.sh [morvane_sweep_bench flags, e.g. --pairs-at-100000]
# Not part of the tests: timings belong in a benchmark, not in CI. Run it on
# an otherwise quiet machine; it uses one core.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 4 --target morvane_sweep_bench
status=0
"$build/morvane_sweep_bench" "$@" || status=$?

source bench/install-package.sh
install_package sweep
echo
Rscript bench/sweep.R "$lib" compare 20000 19 || status=$?
Rscript bench/sweep.R "$lib" whole 1000000 99 || status=$?
exit "$status"
