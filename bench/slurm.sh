#!/usr/bin/env bash
# morvane_test() on a single-node Slurm on this machine through
# future.batchtools, against a sequential run: starts Slurm (tools/slurm.sh),
# installs the package and runs bench/slurm.R, then stops the daemons it
# started.
#   bash bench/slurm.sh [reps [n nperm]]     default: 1 round, n = 10000,
#                                            nperm = 999
# Not part of the tests: timings belong in a benchmark. Needs root (Slurm's
# daemons); it uses every core for some minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
source bench/install-package.sh
install_package slurm

export MORVANE_SLURM_DIR=${MORVANE_SLURM_DIR:-/tmp/morvane-slurm-bench}
export SLURM_CONF=$MORVANE_SLURM_DIR/slurm.conf
# batchtools asks squeue for the jobs of $USER, which a root shell may lack.
export USER=${USER:-$(id -un)}
bash tools/slurm.sh start
trap 'bash tools/slurm.sh stop' EXIT
Rscript bench/slurm.R "$lib" "$@"
