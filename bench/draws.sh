#!/usr/bin/env bash
# The threads' own draws against R's thread drawing (bench/draws.R): time
# per permutation by thread count at 10^6 random locations, the fixed cost
# before the first permutation at 10^6 and 10^7 by stage, whole runs of 999
# permutations with their peak memory. Not a test; prints every figure side
# by side. --before=LIB runs the fixed costs and whole runs of the package
# installed in LIB too (an earlier version, e.g. R CMD INSTALL -l LIB of an
# older commit), beside this one's.
#   bash bench/draws.sh [--before=LIB] [per-permutation] [fixed] [whole]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/install-package.sh
install_package draws
Rscript bench/draws.R "$lib" "$@"
