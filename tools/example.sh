#!/usr/bin/env bash
# The main job: installs what is missing, installs the R package into the
# project-local library Rlib/, runs the worked analysis on the shipped mite
# survey (inst/example/mites.R), prints the result and writes the plot to
# morvane-example.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh example

mkdir -p Rlib
log=$(mktemp)
copy=$(mktemp -d)
trap 'rm -rf "$log" "$copy"' EXIT
# The install runs on a copy of the sources in a temporary folder, so that
# no object file is left in src/: a later R CMD INSTALL of the folder would
# reuse them (R's build tracks no header dependencies, so they could be
# stale). The copy leaves out the repository's history, the CMake build,
# Rlib/ and any object file.
mkdir "$copy/morvane"
tar -cf - --exclude=./.git --exclude=./build --exclude=./Rlib \
  --exclude='./src/*.o' --exclude='./src/*.so' . | tar -xf - -C "$copy/morvane"
if ! R CMD INSTALL -l Rlib "$copy/morvane" > "$log" 2>&1; then
  cat "$log" >&2
  echo "R CMD INSTALL failed" >&2
  exit 1
fi
echo "installed morvane into Rlib/"
R_LIBS=$PWD/Rlib Rscript --vanilla inst/example/mites.R morvane-example.png
