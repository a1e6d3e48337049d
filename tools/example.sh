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
trap 'rm -f "$log"' EXIT
# --preclean: R's build tracks no header dependencies, so objects left by an
# earlier install could be stale.
if ! R CMD INSTALL --preclean -l Rlib . > "$log" 2>&1; then
  cat "$log" >&2
  echo "R CMD INSTALL failed" >&2
  exit 1
fi
echo "installed morvane into Rlib/"
R_LIBS=$PWD/Rlib Rscript --vanilla inst/example/mites.R morvane-example.png
