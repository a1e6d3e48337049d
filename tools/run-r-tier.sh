#!/usr/bin/env bash
# The r tier: installs the package into the build tree and runs its testthat
# suite (tests/testthat/) on that copy, leaving out test-parallel.R, the long
# runs on workers (the package test of the full tier runs it, with the rest).
#   tools/run-r-tier.sh [BUILD_DIR, default build]
# R's build compiles in the package's src/, so the package is copied first,
# to BUILD_DIR/r-package, and installed from there into BUILD_DIR/Rlib: the
# worktree's src/ gets no objects, and a package check running beside this
# sees none. Prints "r: N passed, N failed, N skipped" and the time taken.
# Then checks that README.md is README.Rmd knitted with this copy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
started=$(date +%s%N)
copy=$build/r-package
lib=$build/Rlib
rm -rf "$copy" "$lib"
mkdir -p "$copy" "$lib"
# What R's build reads: no build trees, no version control.
tar -C "$root" --exclude=./.git --exclude='./build*' --exclude=./Rlib \
  --exclude='./morvane.Rcheck' --exclude='*.o' --exclude='*.so' -cf - . | tar -C "$copy" -xf -

export LC_ALL=C.UTF-8
export R_LIBS_USER=/nonexistent
log=$build/r-install.log
if ! MAKEFLAGS="-j${MORVANE_JOBS:-$(nproc)}" R CMD INSTALL --no-test-load --library="$lib" \
       "$copy" >"$log" 2>&1; then
  cat "$log" >&2
  echo "R CMD INSTALL failed" >&2
  exit 1
fi
installed_ms=$((($(date +%s%N) - started) / 1000000))

status=0
R_LIBS=$lib Rscript --vanilla "$root/tools/run-testthat.R" "$root/tests/testthat" r \
  --installed --exclude parallel || status=$?
# The README's printed results are the package's: knitting README.Rmd with
# this copy must give README.md as committed.
bash "$root/tools/check-readme.sh" "$lib" || status=$?
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
printf 'r tier: installed in %d.%03d s, %d.%03d s in all\n' \
  $((installed_ms / 1000)) $((installed_ms % 1000)) $((elapsed_ms / 1000)) $((elapsed_ms % 1000))
exit "$status"
