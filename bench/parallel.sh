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
# Install the R package from a copy of its files, so that the build leaves
# no objects in the working tree.
pkg="$build/rpkg-parallel/morvane"
rm -rf "$build/rpkg-parallel" && mkdir -p "$pkg" "$build/Rlib-parallel"
tar -cf - DESCRIPTION NAMESPACE R src include $(ls -d data man 2>/dev/null) | tar -xf - -C "$pkg"
R CMD INSTALL --no-test-load -l "$build/Rlib-parallel" "$pkg" >"$build/rpkg-parallel/install.log" 2>&1 ||
  { cat "$build/rpkg-parallel/install.log" >&2; exit 1; }
Rscript bench/parallel.R "$build/Rlib-parallel" "$@"
