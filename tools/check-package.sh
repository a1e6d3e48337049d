#!/usr/bin/env bash
# Builds the R package, checks it as CRAN would (without the network) and runs
# its testthat tests on the installed package.
#   tools/check-package.sh [scratch folder, default build/package-check]
# Fails unless R CMD check reports 0 errors and 0 warnings. Prints the check's
# status lines and a line "package: N passed, N failed, N skipped".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/package-check}
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# No network here: skip the incoming checks that ask CRAN, check file
# timestamps against the local clock instead of a time server, and point R
# at an empty local repository (the dependency-cycle check would download
# CRAN's index). Everything else runs as --as-cran.
# A UTF-8 session, whatever the caller's locale: the package's encoding is
# UTF-8, and in an ASCII session R CMD check tries to switch to en_US.UTF-8
# (absent on a bare Debian) and warns. C.UTF-8 is always there.
export LC_ALL=C.UTF-8
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_SYSTEM_CLOCK_=false
export _R_CHECK_FORCE_SUGGESTS_=true
mkdir -p repo/src/contrib
: > repo/src/contrib/PACKAGES
echo "options(repos = c(local = 'file://$work/repo'))" > Rprofile
export R_PROFILE_USER=$work/Rprofile
export R_LIBS_USER=/nonexistent

# R CMD build copies the folder it is given, build trees included: built from
# the root, it would read build/ while the tests running beside it (the r
# tier, Slurm's package copy) write and delete there, and fail when a file
# went between its listing and its copy. It builds a copy of the sources
# instead, as the r tier installs one.
mkdir -p src/morvane
tar -C "$root" --exclude=./.git --exclude='./build*' --exclude=./Rlib \
  --exclude='./morvane.Rcheck' --exclude='*.o' --exclude='*.so' -cf - . | tar -C src/morvane -xf -
R CMD build src/morvane > build.log 2>&1 || {
  cat build.log >&2
  echo "R CMD build failed" >&2
  exit 1
}
tarball=$(ls morvane_*.tar.gz)
status=0
R CMD check --as-cran --no-manual "$tarball" > check.log 2>&1 || status=$?

# The status lines: every check that is not OK, and the closing summary.
grep -E '\.\.\. (NOTE|WARNING|ERROR)|^Status:' check.log || true
if [ "$status" -ne 0 ] || ! grep -q '^Status:' check.log ||
   grep -qE '^Status:.*(ERROR|WARNING)' check.log; then
  cat check.log >&2
  for f in morvane.Rcheck/00install.out morvane.Rcheck/tests/testthat.Rout.fail; do
    [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
  done
  echo "R CMD check found errors or warnings" >&2
  exit 1
fi
sed -n '/^\* checking .*NOTE$/,/^\* /p' check.log | grep -v '^\* .* OK$' || true
# Two NOTEs are expected (the top-level include/, and no routine registration
# in morvane.so: CONTRIBUTING.md says why); any other is a fault to fix, but
# for CRAN's incoming checks, which judge a submission's metadata (such as a
# Date field more than a month old) rather than the code.
unexpected=$(grep -E '\.\.\. NOTE$' check.log |
  grep -vE '^\* checking (top-level files|compiled code|CRAN incoming feasibility) \.\.\. NOTE$' || true)
if [ -n "$unexpected" ]; then
  echo "R CMD check gave NOTEs beyond the two expected ones:" >&2
  echo "$unexpected" >&2
  exit 1
fi

# The installed package's exports (both libraries), then its tests on the
# copy that R CMD check installed.
bash "$root/tools/check-exports.sh" morvane.Rcheck/morvane/libs/morvane.so
bash "$root/tools/check-exports.sh" morvane.Rcheck/morvane/libs/morvane_sweep.so
R_LIBS=$work/morvane.Rcheck Rscript --vanilla "$root/tools/run-testthat.R" \
  "$root/tests/testthat" package --installed
