#!/usr/bin/env bash
# R's uniform stream in C++ (src/sweep/stream/) against R's own runif(): the
# jumps and the draws a second of build/morvane_stream_bench, then runif()'s
# time per deviate for both kinds in R. Not a test: it prints figures.
#   bash bench/stream.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target morvane_stream_bench -j "${MORVANE_JOBS:-4}" >/dev/null
build/morvane_stream_bench
Rscript -e '
for (kind in c("Mersenne-Twister", "L\x27Ecuyer-CMRG")) {
  RNGkind(kind); set.seed(1); n <- 1e7
  t <- min(replicate(3, system.time(runif(n))[["elapsed"]]))
  cat(sprintf("R runif(), %s: %.2f ns a deviate\n", kind, t / n * 1e9))
}'
