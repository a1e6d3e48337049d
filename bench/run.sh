#!/usr/bin/env bash
# Builds and runs every benchmark in one go and prints the ratios:
#   1. teststat_ (shipped kernel vs straightforward kernel, random and grid
#      locations, n = 10 ... 8000) and morvane_ end to end (Google Benchmark);
#   2. the R-level test, morvane_test() vs vectorised pure R, at n = 500.
#   bash bench/run.sh [Google Benchmark flags]
# Each part then prints the project's performance goals, each with its reason,
# as met or MISSED. Timings depend on the machine and its load, so a missed
# goal fails nothing; the exit status is non-zero only when something breaks:
# a build or install fails, or a result differs (the shipped teststat_ from
# its definition, morvane_test() from pure R).
# Not part of the tests: timings belong in a benchmark, not in CI.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target morvane_bench
log="$build/bench.log"
status=0
"$build/morvane_bench" --benchmark_color=false "$@" | tee "$log" || status=$?

source bench/install-package.sh
install_package bench
echo
Rscript bench/r_level.R "$lib" 500 999 | tee -a "$log" || status=$?

echo
echo "performance goals missed: $(grep -c '^MISSED:' "$log" || true) (listed above; they fail nothing)"
if [ "$status" -ne 0 ]; then
  echo "FAILED: a result differs (see RESULT MISMATCH or FAILED above)"
fi
exit "$status"
