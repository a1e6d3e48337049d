#!/usr/bin/env bash
# Installs the Debian packages that the project needs and that are missing.
#   tools/deps.sh example   what the main job needs (R and the package's imports)
#   tools/deps.sh slurm     a single-node Slurm and munge (tools/slurm.sh)
#   tools/deps.sh all       what every test needs as well
# Runs apt-get only when something is missing, so a ready machine is untouched.
set -euo pipefail
what=${1:-all}

example=(r-base-dev r-cran-parallelly)
slurm=(slurm-wlm slurm-client slurmctld slurmd munge)
# For the tests: the build and GoogleTest; the package check (with the
# packages it suggests, since R CMD check needs every one: vdiffr for the
# plot snapshots, knitr, rmarkdown and pandoc to build the vignette, qpdf for
# --as-cran's check of inst/doc, sf and tibble for the data the tests pass,
# units and sp for the spatial inputs the tests pass (a units vector counts
# as numbers; an sp object gets the conversion to an sf layer), terra for
# the rasters the tests, an example and the vignette pass,
# generics for tidy() and glance(), ggplot2 for autoplot(), future for the runs on future workers,
# progressr for progress); Slurm, munge and future.batchtools (the runs on
# a single-node Slurm, tests/slurm); clang 14 and its libFuzzer runtime (fuzz,
# no-FMA); the arm64 cross toolchain, its C library and qemu-user-static
# (arm64 under qemu-aarch64-static, the CPU without AVX2 under
# qemu-x86_64-static); clang-format 14 (formatting).
all=("${example[@]}" cmake make g++ binutils libgtest-dev libbenchmark-dev
     r-cran-testthat r-cran-roxygen2 r-cran-vdiffr r-cran-knitr
     r-cran-rmarkdown pandoc qpdf r-cran-sf r-cran-tibble r-cran-units
     r-cran-sp r-cran-terra r-cran-generics r-cran-ggplot2 r-cran-future r-cran-progressr
     "${slurm[@]}" r-cran-future.batchtools
     clang-14 libclang-rt-14-dev
     g++-aarch64-linux-gnu binutils-aarch64-linux-gnu libc6-arm64-cross
     qemu-user-static googletest clang-format-14)

case $what in
  example) wanted=("${example[@]}") ;;
  slurm) wanted=("${slurm[@]}") ;;
  all) wanted=("${all[@]}") ;;
  *) echo "usage: tools/deps.sh example|slurm|all" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  # No pipe into grep -q: under pipefail, a writer killed by SIGPIPE when
  # grep stops early would count an installed package as missing.
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null) || status=
  grep -q 'install ok installed' <<<"$status" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "these Debian packages are missing and installing them needs root:" >&2
  echo "  apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# No package may start its service while it installs (munge, slurmctld and
# slurmd would start with the system's configuration; tools/slurm.sh starts
# its own): policy-rc.d forbids it for the install, and goes afterwards.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  trap 'rm -f "$policy"' EXIT
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
