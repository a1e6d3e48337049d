#!/usr/bin/env bash
# The exact test's enumeration, measured and printed (not a test):
#   1. build/morvane_enumerate_bench: every pattern's values and the
#      counting form at 20, 22, 26 and 30 random locations, on one thread
#      and on every core (or the thread count given), with the patterns
#      left to the kernel;
#   2. bench/enumerate.R: the exact test end to end from R
#      (morvane_test(exact = TRUE), default threads) at 20, 22, 26 and 30
#      locations, its p-values against the R path's at 20 and against
#      every value kept at 22, and the goals as met: or MISSED:.
#   bash bench/enumerate.sh [threads]
# It uses every core for about two minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j 4 --target morvane_enumerate_bench
status=0
build/morvane_enumerate_bench "$@" || status=$?
source bench/install-package.sh
install_package enumerate
echo
Rscript bench/enumerate.R "$lib" || status=$?
exit "$status"
