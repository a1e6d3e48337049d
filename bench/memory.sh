#!/usr/bin/env bash
# The memory check's estimate against the peak memory runs add
# (bench/memory.R): the sweep on random locations and on a grid at 10^5,
# 10^6 and 10^7 on 1, 4 and 15 threads, with the threads drawing and with
# R's thread drawing, nperm 9 and 999; the pair loop at 3000 locations. Each
# case in a fresh R process. Not a test; prints every figure side by side.
#   bash bench/memory.sh [quick | pairs]   # quick: 10^5 and 10^6 only; pairs:
#                                          # the pair loop alone
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/install-package.sh
install_package memory
Rscript bench/memory.R "$lib" "$@"
