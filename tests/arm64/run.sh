#!/usr/bin/env bash
# Cross-compiles the library's sources and the C++ unit tests (GoogleTest,
# built from Debian's source package with the same cross compiler) for arm64
# and runs them under qemu-aarch64-static. The sources are compiled the way
# R's package build compiles them (-O2 -std=gnu++17, no -f flags): arm64
# compilers fuse multiply-add by default there, so the golden bit patterns
# and the kernel tests passing here prove the in-source guard holds. Then
# checks that no fused multiply-add instruction is in the arm64 objects.
#   bash tests/arm64/run.sh [--werror] BUILD_DIR
# The sources are those CMake lists in BUILD_DIR/sources/ (library.txt, the
# sweep's sweep_tested.txt, unit_tests.txt). Ours compile with -Wall -Wextra, and --werror (CMake's
# MORVANE_WERROR) makes their warnings errors. R's headers are taken from
# MORVANE_R_INCLUDE_DIR, else asked of R. A missing cross toolchain or qemu
# skips the test (tools/require.sh), or fails it under MORVANE_REQUIRE_ALL=1.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tools/require.sh"
warnings=(-Wall -Wextra)
if [ "${1:-}" = --werror ]; then
  warnings+=(-Werror)
  shift
fi
build=${1:?usage: run.sh [--werror] BUILD_DIR}
out=$build/arm64
cxx=aarch64-linux-gnu-g++
gtest=/usr/src/googletest/googletest
need_command "$cxx" g++-aarch64-linux-gnu
need_command aarch64-linux-gnu-ar binutils-aarch64-linux-gnu
need_command aarch64-linux-gnu-objdump binutils-aarch64-linux-gnu
need_command qemu-aarch64-static qemu-user-static
need_file "$gtest/src/gtest-all.cc" googletest "GoogleTest's sources"
need_file /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1 libc6-arm64-cross \
  "the arm64 C library qemu runs the tests with"
skip_if_missing "the arm64 test"

rinclude=${MORVANE_R_INCLUDE_DIR:-$(Rscript -e 'cat(R.home("include"))')}
for f in "$build/sources/library.txt" "$build/sources/sweep_tested.txt" \
         "$build/sources/unit_tests.txt"; do
  [ -f "$f" ] || { echo "no $f (run cmake first)" >&2; exit 1; }
done
mapfile -t library < <(sed '/^$/d' "$build/sources/library.txt" "$build/sources/sweep_tested.txt")
mapfile -t tests < <(sed '/^$/d' "$build/sources/unit_tests.txt")
mkdir -p "$out"

# GoogleTest once per build directory; it does not change with our sources.
# Compiles run in parallel; each is waited for by its id, so any failure stops
# the script.
pids=()
finish() { for p in "${pids[@]}"; do wait "$p"; done; pids=(); }
if [ ! -f "$out/gtest.a" ]; then
  $cxx -std=gnu++17 -O1 -pthread -I"$gtest/include" -I"$gtest" \
    -c "$gtest/src/gtest-all.cc" -o "$out/gtest-all.o" & pids+=($!)
  $cxx -std=gnu++17 -O1 -pthread -I"$gtest/include" \
    -c "$gtest/src/gtest_main.cc" -o "$out/gtest_main.o" & pids+=($!)
  finish
  aarch64-linux-gnu-ar rcs "$out/gtest.a" "$out/gtest-all.o" "$out/gtest_main.o"
fi

objects=()
for src in "${library[@]}" "${tests[@]}"; do
  obj="$out/$(echo "$src" | tr / _).o"
  objects+=("$obj")
  $cxx -std=gnu++17 -O2 "${warnings[@]}" -DMORVANE_TEST_ALLOCATOR -I"$root/include" \
    -I"$root/src" -I"$root/tests/cpp" -isystem "$gtest/include" -isystem "$rinclude" \
    -c "$root/$src" -o "$obj" & pids+=($!)
done
finish
$cxx -pthread "${objects[@]}" "$out/gtest.a" -o "$out/morvane_unit_tests"

echo "running the arm64 unit tests under qemu-aarch64-static"
QEMU_LD_PREFIX=/usr/aarch64-linux-gnu qemu-aarch64-static "$out/morvane_unit_tests"

lib_objects=()
for src in "${library[@]}"; do lib_objects+=("$out/$(echo "$src" | tr / _).o"); done
bash "$root/tools/check-no-fma.sh" --arm64-objects "${lib_objects[@]}"
