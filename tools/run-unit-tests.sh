#!/usr/bin/env bash
# Runs a unit-test binary (GoogleTest) and checks what it skipped. The tests
# skip a kernel the CPU cannot run, with the message "SKIPPED: this CPU
# cannot run the <name> kernel".
#   tools/run-unit-tests.sh BINARY
#       On this CPU. A skipped test passes with a loud note, except under
#       MORVANE_REQUIRE_ALL=1 (CI), where it fails: CI's CPU must run every
#       kernel.
#   tools/run-unit-tests.sh --cpu MODEL BINARY
#       On an emulated x86-64 CPU without AVX2 (qemu-x86_64-static -cpu
#       MODEL: Nehalem, or SandyBridge, which has AVX), so that the dispatcher
#       takes its portable side. Passes only if
#       every test passes but the avx2 kernel's, which must all be skipped
#       with that message: the proof that the CPU had no AVX2.
#       MODEL Haswell has AVX2 and no AVX-512 (as every x86-64 CPU from
#       Haswell to Zen 3): there every test must run and pass, so kernels
#       chosen by a check of the wrong feature die of an illegal
#       instruction.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/require.sh"

cpu=
if [ "${1:-}" = --cpu ]; then
  cpu=${2:?usage: run-unit-tests.sh [--cpu MODEL] BINARY}
  shift 2
fi
binary=${1:?usage: run-unit-tests.sh [--cpu MODEL] BINARY}
run=("$binary")
with_avx2=
case $cpu in Haswell*) with_avx2=1 ;; esac
if [ -n "$cpu" ]; then
  need_command qemu-x86_64-static qemu-user-static
  skip_if_missing "the unit tests on an emulated x86-64 CPU ($cpu)"
  run=(qemu-x86_64-static -cpu "$cpu" "$binary")
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
"${run[@]}" >"$log" 2>&1 || status=$?
cat "$log"
if [ "$status" -ne 0 ]; then
  echo "${run[*]} failed (exit status $status)" >&2
  exit 1
fi

# GoogleTest prints "[  SKIPPED ] Suite.Test (N ms)" once for each skipped test.
skipped=$(grep -cE '^\[  SKIPPED \] .* \([0-9]+ ms\)$' "$log" || true)
avx2_skips=$(grep -c '^SKIPPED: this CPU cannot run the avx2 kernel' "$log" || true)

if [ -n "$with_avx2" ]; then
  if [ "$skipped" -ne 0 ]; then
    echo "under qemu -cpu $cpu, which has AVX2, $skipped tests skipped; all must run" >&2
    exit 1
  fi
  echo "on $cpu (AVX2, no AVX-512): every test ran and passed"
  exit 0
fi
if [ -n "$cpu" ]; then
  if [ "$avx2_skips" -eq 0 ]; then
    echo "under qemu -cpu $cpu the avx2 kernel's tests were not skipped:" \
         "the CPU had AVX2, so the portable side of the dispatch was not shown to run" >&2
    exit 1
  fi
  if [ "$skipped" -ne "$avx2_skips" ]; then
    echo "under qemu -cpu $cpu, $skipped tests skipped, but only $avx2_skips" \
         "of them are the avx2 kernel's; all others must run" >&2
    exit 1
  fi
  echo "on $cpu (no AVX2): the avx2 kernel's $avx2_skips tests skipped, as they must;" \
       "every other test passed, the dispatched kernel's on its portable side"
  exit 0
fi

if [ "$skipped" -gt 0 ]; then
  echo "########################################################################" >&2
  if require_all; then
    echo "FAILED: $skipped unit tests skipped on this CPU; MORVANE_REQUIRE_ALL=1" \
         "needs a CPU that runs every kernel (x86-64 with AVX2):" >&2
  else
    echo "NOTE: $skipped unit tests skipped on this CPU, so what they test is" \
         "NOT tested here:" >&2
  fi
  grep -E '^SKIPPED: ' "$log" | sort | uniq -c >&2
  echo "########################################################################" >&2
  if require_all; then exit 1; fi
fi
