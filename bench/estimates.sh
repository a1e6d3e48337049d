#!/usr/bin/env bash
# The estimates of the messages before a run against the measured times,
# for both algorithms at several sizes, on one thread and on the default
# threads (bench/estimates.R; about five minutes, every core for some of
# it). Each row: the run's own estimate, the time measured from its
# message to its end, their ratio; then the estimate its advice gives for
# the other algorithm and its ratio to that algorithm's measured time.
#   bash bench/estimates.sh [THREADS ...]   # default: 1 default
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/install-package.sh
install_package estimates
Rscript bench/estimates.R "$lib" "$@"
