#!/usr/bin/env bash
# Runs the tests: installs what is missing (tools/deps.sh), builds
# build/morvane.so and the test programs with CMake, and runs them with CTest.
#   bash tools/test.sh         every test, tiers fast, r and full, with warnings
#                              as errors (MORVANE_WERROR=ON): what CI runs
#   bash tools/test.sh fast    the inner loop, ctest -L fast: unit tests (also
#                              under ASan/UBSan), exports, tests through R,
#                              source lists, formatting; seconds after a build
#   bash tools/test.sh r       the package installed into build/Rlib and its
#                              testthat tests (tests/testthat/) on that copy,
#                              test-parallel.R left out, and the check that
#                              the R files call only downwards (ctest -L r);
#                              well under a minute. The full run runs it too, so
#                              CI proves the inner loop's own script; its
#                              package test runs every test file again, on
#                              the copy R CMD check installs.
# Environment:
#   MORVANE_REQUIRE_ALL=1   as in CI: nothing may skip. A test whose tools are
#                           missing fails instead of skipping, and this script
#                           fails if CTest, GoogleTest or testthat skipped any.
#   MORVANE_WERROR=ON|OFF   overrides the -Werror choice above (the fast and r
#                           tiers otherwise keep what the build directory has,
#                           OFF in a new one; MORVANE_REQUIRE_ALL=1 forces ON).
#   MORVANE_JOBS=N          parallel build and test jobs (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/require.sh

tier=${1:-full}
case $tier in
  fast) labels=(-L '^fast$') ;;
  r) labels=(-L '^r$') ;;
  full) labels=() ;;
  *) echo "usage: tools/test.sh [fast|r|full]" >&2; exit 2 ;;
esac

if ! bash tools/deps.sh all; then
  if require_all; then exit 1; fi
  echo "tools/deps.sh could not install everything: tests that need what is missing" \
       "will be skipped, or the build will fail" >&2
fi

werror=()
if require_all; then
  werror=(-DMORVANE_WERROR=ON)
elif [ -n "${MORVANE_WERROR:-}" ]; then
  werror=(-DMORVANE_WERROR="$MORVANE_WERROR")
elif [ "$tier" = full ]; then
  werror=(-DMORVANE_WERROR=ON)
fi

jobs=${MORVANE_JOBS:-$(nproc)}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "${werror[@]}"
cmake --build build -j "$jobs"
status=0
started=$(date +%s%N)
ctest --test-dir build --output-on-failure -j "$jobs" "${labels[@]}" |
  tee build/ctest-summary.log || status=$?
elapsed_ms=$((($(date +%s%N) - started) / 1000000))

# The R test runners print "N passed, N failed" lines (and the files a run
# left out, and how long the r tier took); repeat them here, then CTest's own
# closing line.
echo
grep -hE '^[a-z-]+: ([0-9]+ passed, [0-9]+ failed|left out )|^r tier: ' \
  build/Testing/Temporary/LastTest.log || true
grep -E 'tests passed, [0-9]+ tests failed out of' build/ctest-summary.log || true
printf 'ctest (%s tier) took %d.%03d s\n' "$tier" $((elapsed_ms / 1000)) $((elapsed_ms % 1000))

# CTest shows no output of a test that skipped or passed: repeat why a test
# skipped, and which unit tests skipped inside a passing run.
why=$(sed -n -e '/^SKIPPED, NOT run: /,/^Install with: /p' \
             -e '/^NOTE: [0-9]* unit tests skipped/,/^####/p' \
        build/Testing/Temporary/LastTest.log | grep -v '^####' || true)
if [ -n "$why" ] || grep -q 'The following tests did not run' build/ctest-summary.log; then
  echo
  echo "SKIPPED: not everything was tested here."
  sed -n '/^The following tests did not run/,/^$/p' build/ctest-summary.log
  if [ -n "$why" ]; then echo "$why"; fi
fi

# CI skips nothing. The scripts and run-unit-tests.sh already fail rather
# than skip under MORVANE_REQUIRE_ALL=1; this catches any other way a test
# could have been left out.
if require_all; then
  if grep -qE 'The following tests did not run|\*\*\*Skipped|Not Run' build/ctest-summary.log; then
    echo "MORVANE_REQUIRE_ALL=1: CTest skipped tests (listed above), and nothing may skip" >&2
    status=1
  fi
  if grep -hE '^[a-z-]+: [0-9]+ passed, [0-9]+ failed, [1-9][0-9]* skipped' \
       build/Testing/Temporary/LastTest.log; then
    echo "MORVANE_REQUIRE_ALL=1: the R tests above skipped some, and nothing may skip" >&2
    status=1
  fi
fi
exit "$status"
