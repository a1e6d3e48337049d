#!/usr/bin/env bash
# The estimates of the messages before a run against the measured times,
# for both algorithms at 10^3 to 10^7 locations and 19 to 999
# permutations, on one thread and on the default threads
# (bench/estimates.R; about five minutes, every core for some of it). Each
# row: the run's own estimate, the whole run's time (the median of three
# for short runs, and the fastest), their ratio, flagged outside 0.7-1.3;
# then the estimate its advice gives for the other algorithm and its ratio
# to that algorithm's measured time. Last, the constants of the run-time
# model (schedule$run_model in R/schedule.R) that fit the runs best.
#   bash bench/estimates.sh [THREADS ...]   # default: 1 default
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/install-package.sh
install_package estimates
Rscript bench/estimates.R "$lib" "$@"
