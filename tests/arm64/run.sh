#!/usr/bin/env bash
# Cross-compiles the library's sources and the C++ unit tests (GoogleTest,
# built from Debian's source package with the same cross compiler) for arm64
# and runs them under qemu-aarch64-static. The sources are compiled the way
# R's package build compiles them (-O2 -std=gnu++17, no -f flags): arm64
# compilers fuse multiply-add by default there, so the golden bit patterns
# and the kernel tests passing here prove the in-source guard holds. Then
# checks that no fused multiply-add instruction is in the arm64 objects.
#   bash tests/arm64/run.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:?usage: run.sh BUILD_DIR}/arm64
cxx=aarch64-linux-gnu-g++
gtest=/usr/src/googletest/googletest
rinclude=$(Rscript -e 'cat(R.home("include"))')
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

library=(src/test/quadrant.cpp src/test/quadrant_avx2.cpp src/test/driver.cpp
         src/random/permute.cpp src/random/host_rng.cpp)
tests=(tests/cpp/fake_host.cpp tests/cpp/quadrant_test.cpp tests/cpp/kernel_test.cpp
       tests/cpp/permute_test.cpp tests/cpp/driver_test.cpp)
objects=()
for src in "${library[@]}" "${tests[@]}"; do
  obj="$out/$(echo "$src" | tr / _).o"
  objects+=("$obj")
  $cxx -std=gnu++17 -O2 -DMORVANE_TEST_ALLOCATOR -I"$root/include" -I"$root/src" \
    -I"$root/tests/cpp" -I"$gtest/include" -isystem "$rinclude" \
    -c "$root/$src" -o "$obj" & pids+=($!)
done
finish
$cxx -pthread "${objects[@]}" "$out/gtest.a" -o "$out/morvane_unit_tests"

echo "running the arm64 unit tests under qemu-aarch64-static"
QEMU_LD_PREFIX=/usr/aarch64-linux-gnu qemu-aarch64-static "$out/morvane_unit_tests"

lib_objects=()
for src in "${library[@]}"; do lib_objects+=("$out/$(echo "$src" | tr / _).o"); done
bash "$root/tools/check-no-fma.sh" --arm64-objects "${lib_objects[@]}"
