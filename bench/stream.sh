#!/usr/bin/env bash
# R's uniform stream in C++ (src/sweep/stream/) against R's own runif(): the
# jumps and the draws a second of build/morvane_stream_bench, the time to
# derive the polynomial's table again (and that it is the committed one),
# then runif()'s time per deviate for both kinds in R. Not a test: it prints
# figures.
#   bash bench/stream.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target morvane_stream_bench -j "${MORVANE_JOBS:-4}" >/dev/null
build/morvane_stream_bench
# The polynomial's table, derived again (Berlekamp-Massey in Python).
started=$(date +%s%N)
python3 tools/mersenne-polynomial.py | cmp -s - src/sweep/stream/mersenne_polynomial.h ||
  { echo "tools/mersenne-polynomial.py no longer writes the committed table" >&2; exit 1; }
echo "the polynomial derived again by tools/mersenne-polynomial.py:" \
     "$((($(date +%s%N) - started) / 1000000)) ms, the committed table"
Rscript -e '
for (kind in c("Mersenne-Twister", "L\x27Ecuyer-CMRG")) {
  RNGkind(kind); set.seed(1); n <- 1e7
  t <- min(replicate(3, system.time(runif(n))[["elapsed"]]))
  cat(sprintf("R runif(), %s: %.2f ns a deviate\n", kind, t / n * 1e9))
}'
