#!/usr/bin/env bash
# Fails when README.md is not what knitting README.Rmd gives: the README's
# printed results come from running it, so a change to what the package
# prints shows up here until the README is knitted again
# (Rscript tools/knit-readme.R).
#   tools/check-readme.sh LIBRARY   the library holding the installed package
# The figures are knitted too, but not compared: their pixels depend on the
# fonts of the machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib=$1
source "$root/tools/require.sh"
if ! R_LIBS=$lib Rscript -e 'quit(status = !requireNamespace("knitr", quietly = TRUE))'; then
  echo "check-readme: skipped, R's knitr package is missing (Debian package r-cran-knitr)" >&2
  if require_all; then exit 1; fi
  exit 0
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! R_LIBS=$lib Rscript --vanilla "$root/tools/knit-readme.R" "$out" >"$out/knit.log" 2>&1; then
  cat "$out/knit.log" >&2
  echo "README.Rmd did not knit" >&2
  exit 1
fi
if ! diff -u "$root/README.md" "$out/README.md"; then
  echo "README.md differs from what README.Rmd knits to (above: - committed, + knitted);" \
       "run Rscript tools/knit-readme.R and commit README.md and man/figures/" >&2
  exit 1
fi
echo "README.md is README.Rmd knitted"
