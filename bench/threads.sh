#!/usr/bin/env bash
# The threaded runs, end to end through morvane_test(), every figure printed
# side by side in one run (not a test: timings belong in a benchmark):
#   1. the pair loop at n = 3000, nperm = 999 on k = 1, 2, 4, 8 threads,
#      against the machine's k-way capacity: k independent R processes,
#      each running the same test on one thread at the same time (virtual
#      cores share physical ones, so k cores are not k times one);
#   2. the sweep at n = 10^6 and 10^7 (a grid, and random locations),
#      nperm = 999, on 1 thread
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
    run pairs 3000 999 "$k" | tee "$lib/threaded.txt"
    # Each process reports its own run's seconds (R's start-up left out);
    # the slowest of them gives the capacity.
    for j in $(seq "$k"); do run pairs 3000 999 1 "$j" & done > "$lib/capacity.txt"
    wait
    cat "$lib/threaded.txt" "$lib/capacity.txt" | awk -v k="$k" '
      { for (i = 1; i < NF; i++) if ($(i + 1) == "s") t = $i + 0 }
      NR == 1 { threaded = t; next }
      t > worst { worst = t }
      END { printf "    %d independent processes, one thread each: slowest %.2f s;" \
                   " %d threads reach %.0f%% of that capacity\n",
                   k, worst, k, 100 * worst / (k * threaded) }' 
  done
fi
if [ "$what" = sweep ] || [ "$what" = all ]; then
  echo "== the sweep, nperm = 999"
  for n in 1000000 10000000; do
    for layout in grid random; do
      timed sweep "$n" 999 1 1 "$layout"
      timed sweep "$n" 999 default 1 "$layout"
    done
  done
fi
