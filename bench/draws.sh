#!/usr/bin/env bash
# The threads' own draws against R's thread drawing (bench/draws.R): time
# per permutation by thread count at 10^6 random locations, the fixed cost
# before the first permutation at 10^6 and 10^7, whole runs of 999
# permutations. Not a test; prints every figure side by side.
#   bash bench/draws.sh [per-permutation] [fixed] [whole]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/install-package.sh
install_package draws
Rscript bench/draws.R "$lib" "$@"
