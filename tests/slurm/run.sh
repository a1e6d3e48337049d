#!/usr/bin/env bash
# The runs on a real scheduler: a single-node Slurm on this machine
# (tools/slurm.sh), morvane installed into a library the jobs see, and the
# testthat tests in this folder run against it through future.batchtools.
#   bash tests/slurm/run.sh BUILD_DIR
# Prints "slurm: N passed, N failed, N skipped", then stops the daemons,
# whatever happened, and fails if any of them is still running. Needs root
# (the daemons run as root); without it, or without Slurm, munge or
# future.batchtools, it skips (fails under MORVANE_REQUIRE_ALL=1).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
source "$root/tools/require.sh"
need_command slurmctld slurmctld
need_command slurmd slurmd
need_command sbatch slurm-client
need_command munged munge
need_file "$(Rscript -e 'cat(system.file(package = "future.batchtools"))')" \
  r-cran-future.batchtools "the R package future.batchtools"
if [ "$(id -u)" -ne 0 ]; then
  missing_tools+=("root, to run Slurm's daemons (run the tests as root)")
  missing_packages+=(slurm-wlm)
fi
skip_if_missing slurm
started=$(date +%s%N)

# A cluster of its own, on ports of its own, so that a cluster started by
# hand or by bench/slurm.sh is left alone.
export MORVANE_SLURM_DIR=$build/slurm
export MORVANE_SLURM_PORT=${MORVANE_SLURM_PORT:-6827}
export SLURM_CONF=$MORVANE_SLURM_DIR/slurm.conf
# batchtools asks squeue for the jobs of $USER, which CI's root shell lacks.
export USER=${USER:-$(id -un)}

# The package, from a copy (R's build leaves objects in src/), into a
# library the jobs are given through the template's R_LIBS.
copy=$build/slurm-package
lib=$build/Rlib-slurm
rm -rf "$copy" "$lib"
mkdir -p "$copy" "$lib"
tar -C "$root" --exclude=./.git --exclude='./build*' --exclude=./Rlib \
  --exclude=./.future --exclude='*.o' --exclude='*.so' -cf - . | tar -C "$copy" -xf -
export LC_ALL=C.UTF-8
export R_LIBS_USER=/nonexistent
if ! MAKEFLAGS="-j${MORVANE_JOBS:-$(nproc)}" R CMD INSTALL --no-test-load \
       --library="$lib" "$copy" >"$build/slurm-install.log" 2>&1; then
  cat "$build/slurm-install.log" >&2
  echo "R CMD INSTALL failed" >&2
  exit 1
fi
installed_ms=$((($(date +%s%N) - started) / 1000000))

# Stops the daemons and checks that nothing is left: neither a PID they
# recorded nor any process whose command line names the cluster's folder
# (the daemons) or the jobs' (their R sessions).
stop_slurm() {
  local pids pid proc cmd left=()
  pids=$(cat "$MORVANE_SLURM_DIR"/*.pid 2>/dev/null || true)
  bash "$root/tools/slurm.sh" stop >/dev/null || true
  for pid in $pids; do
    [ -d "/proc/$pid" ] && left+=("$pid")
  done
  for proc in /proc/[0-9]*; do
    cmd=$(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null) || continue
    if [[ $cmd == *"$MORVANE_SLURM_DIR/"* || $cmd == *"$work/"* ]]; then
      left+=("${proc#/proc/} ($cmd)")
    fi
  done
  if [ ${#left[@]} -gt 0 ]; then
    echo "slurm: still running after tools/slurm.sh stop: ${left[*]}" >&2
    return 1
  fi
}
# batchtools keeps each future's registry under the working directory.
work=$build/slurm-work
rm -rf "$work" && mkdir -p "$work"
trap 'stop_slurm' EXIT
bash "$root/tools/slurm.sh" start
status=0
(cd "$work" && R_LIBS=$lib MORVANE_TEST_LIB=$lib Rscript --vanilla -e "
  source('$root/tools/run-testthat.R')
  run_testthat('$root/tests/slurm', 'slurm', installed = TRUE)") || status=$?
trap - EXIT
stop_slurm || status=1
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
printf 'slurm: installed in %d.%03d s, %d.%03d s in all\n' \
  $((installed_ms / 1000)) $((installed_ms % 1000)) $((elapsed_ms / 1000)) $((elapsed_ms % 1000))
exit "$status"
