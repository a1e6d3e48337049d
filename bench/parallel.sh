#!/usr/bin/env bash
# Installs the R package and runs bench/parallel.R: morvane_test() end to end,
# sequential against plan(multisession, workers = k) for k = 2, 4, 8 and every
# core, at n = 1000, 3000 and 10000, against the machine's k-way capacity.
#   bash bench/parallel.sh [reps [k ...]]
# Not part of the tests: timings belong in a benchmark, not in CI. It takes
# some minutes and uses every core: run it on an otherwise quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
source bench/install-package.sh
install_package parallel
Rscript bench/parallel.R "$lib" "$@"
