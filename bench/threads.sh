#!/usr/bin/env bash
# The threaded runs, end to end through morvane_test(), every figure printed
# side by side in one run (not a test: timings belong in a benchmark):
#   1. the pair loop at n = 3000, nperm = 999 on k = 1, 2, 4, 8 threads,
#      against the machine's k-way capacity: k independent R processes,
#      each running the same test on one thread at the same time (virtual
#      cores share physical ones, so k cores are not k times one);
#   2. the sweep at n = 10^6 and 10^7 (a grid), nperm = 999, on 1 thread
#      and on the default threads (the cores R may use), with the process's peak
#      memory;
#   equal digests say the results and .Random.seed are the same bits.
#   bash bench/threads.sh [pairs|sweep|all]
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
source bench/install-package.sh
install_package threads
run() { Rscript bench/threads.R "$lib" "$@"; }
timed() {
  /usr/bin/time -f "    peak memory %M kB" Rscript bench/threads.R "$lib" "$@"
}

if [ "$what" = pairs ] || [ "$what" = all ]; then
  echo "== the pair loop, n = 3000, nperm = 999"
  for k in 1 2 4 8; do
    run pairs 3000 999 "$k"
    started=$(date +%s%N)
    for j in $(seq "$k"); do run pairs 3000 999 1 "$j" >/dev/null & done
    wait
    ended=$(date +%s%N)
    echo "    $k independent processes on one thread each:" \
         "$(awk -v t=$((ended - started)) 'BEGIN { printf "%.2f", t / 1e9 }') s" \
         "(capacity: $k x 999 permutations in that time)"
  done
fi
if [ "$what" = sweep ] || [ "$what" = all ]; then
  echo "== the sweep, nperm = 999"
  for n in 1000000 10000000; do
    timed sweep "$n" 999 1
    timed sweep "$n" 999 default
  done
fi
