#!/usr/bin/env bash
# Builds a libFuzzer target with clang 14 (with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for a bounded time.
#   bash tests/fuzz/run.sh [--werror] BUILD_DIR [SECONDS [TARGET]]
# SECONDS defaults to 60. TARGET is "kernel" (the default: kernel_fuzz.cpp,
# the pair-loop kernels against the straightforward loop) or "sweep"
# (sweep_fuzz.cpp, the sweep against teststat_). Each links the sources CMake
# lists in BUILD_DIR/sources/: statistic.txt, and for the sweep also
# sweep_core.txt. Each keeps its corpus in BUILD_DIR/fuzz/TARGET-corpus.
# It compiles with -Wall -Wextra, and
# --werror (CMake's MORVANE_WERROR) makes warnings errors. Without clang 14
# and its libFuzzer runtime the test is skipped (tools/require.sh), or fails
# under MORVANE_REQUIRE_ALL=1.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/require.sh"
warnings=(-Wall -Wextra)
if [ "${1:-}" = --werror ]; then
  warnings+=(-Werror)
  shift
fi
out=${1:?usage: run.sh [--werror] BUILD_DIR [SECONDS [TARGET]]}
seconds=${2:-60}
target=${3:-kernel}
case $target in
  kernel) lists=(statistic) ;;
  sweep) lists=(statistic sweep_core) ;;
  *) echo "unknown fuzz target '$target' (kernel or sweep)" >&2; exit 2 ;;
esac

need_command clang++-14 clang-14
if command -v clang++-14 >/dev/null; then
  runtime=$(clang++-14 -print-runtime-dir)
  need_file "$runtime/libclang_rt.fuzzer-x86_64.a" libclang-rt-14-dev "the libFuzzer runtime"
  need_file "$runtime/libclang_rt.asan-x86_64.a" libclang-rt-14-dev "the AddressSanitizer runtime"
fi
skip_if_missing "the fuzz test"

sources=()
for name in "${lists[@]}"; do
  list=$out/sources/$name.txt
  [ -f "$list" ] || { echo "no $list (run cmake first)" >&2; exit 1; }
  mapfile -t -O "${#sources[@]}" sources < <(sed -e '/^$/d' -e "s|^|$root/|" "$list")
done
corpus=$out/fuzz/$target-corpus
mkdir -p "$corpus"
clang++-14 -std=c++17 -O2 -g -ffp-contract=off "${warnings[@]}" \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root/include" -I"$root/src" \
  "$root/tests/fuzz/${target}_fuzz.cpp" "${sources[@]}" -o "$out/fuzz/${target}_fuzz"
# One job; -max_total_time bounds the run, -max_len the input size; an input
# that shows a difference is saved in BUILD_DIR/fuzz/TARGET-crash-*.
# libFuzzer exits with 77 on a failure unless told otherwise, which CTest
# would report as a skipped test: -error_exitcode=1 makes it a failure.
"$out/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=2048 -print_final_stats=1 \
  -error_exitcode=1 \
  -artifact_prefix="$out/fuzz/$target-" \
  "$corpus"
