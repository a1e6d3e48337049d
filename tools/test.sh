#!/usr/bin/env bash
# Runs every test: installs what is missing, builds build/morvane.so and the
# test programs with CMake, and runs them all with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh all

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
status=0
ctest --test-dir build --output-on-failure -j "$jobs" | tee build/ctest-summary.log ||
  status=$?

# The R test runners print "N passed, N failed" lines; repeat them here, then
# CTest's own closing line.
echo
grep -hE '^[a-z-]+: [0-9]+ passed, [0-9]+ failed' build/Testing/Temporary/LastTest.log || true
grep -E 'tests passed, [0-9]+ tests failed out of' build/ctest-summary.log || true
exit "$status"
