#!/usr/bin/env bash
# Checks that no fused multiply-add instruction appears in the library's
# machine code, on x86-64 (its AVX2 path included) and on arm64.
#   tools/check-no-fma.sh LIB.so SOURCES    the built library, then every
#                                           source in the file SOURCES (one
#                                           path a line, build/sources/
#                                           library.txt) compiled in
#                                           configurations that fuse
#                                           wherever they may
#   tools/check-no-fma.sh --arm64-objects OBJ...   arm64 objects only
# Each configuration first compiles a canary, an unguarded a * b + c, and
# insists that it does fuse: a configuration that cannot fuse proves nothing.
# A configuration whose compiler is missing is left out, and the check then
# ends as skipped (tools/require.sh), or failed under MORVANE_REQUIRE_ALL=1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/require.sh"
x86_fma='\bv?f(n)?m(add|sub)[0-9a-z]*\b'
arm_fma='\b(fn?madd|fn?msub|fmla|fmls)\b'

# disassembly FILE OBJDUMP: the instructions of FILE, one per line.
fma_lines() {  # OBJDUMP PATTERN FILE
  "$1" -d --no-show-raw-insn "$3" | awk -F'\t' 'NF >= 2 {print $2}' | grep -E "$2" || true
}

failed=0
expect_none() {  # OBJDUMP PATTERN LABEL FILE...
  local od=$1 pat=$2 label=$3 f hits
  shift 3
  for f in "$@"; do
    hits=$(fma_lines "$od" "$pat" "$f")
    if [ -n "$hits" ]; then
      echo "FUSED multiply-add in $f ($label):" >&2
      echo "$hits" | sort | uniq -c >&2
      failed=1
    fi
  done
}

if [ "${1:-}" = --arm64-objects ]; then
  shift
  expect_none aarch64-linux-gnu-objdump "$arm_fma" "arm64" "$@"
  [ $failed -eq 0 ] && echo "no fused multiply-add in the $# arm64 objects"
  exit $failed
fi

usage='usage: check-no-fma.sh LIB.so SOURCES | --arm64-objects OBJ...'
lib=${1:?$usage}
list=${2:?$usage}
mapfile -t sources < <(sed '/^$/d' "$list")
[ ${#sources[@]} -gt 0 ] || { echo "no sources in $list" >&2; exit 1; }
expect_none objdump "$x86_fma" "the built library" "$lib"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rinclude=$(Rscript -e 'cat(R.home("include"))')
# The canary carries the AVX2 kernel's target attribute on x86-64, so it shows
# that a function with that attribute may fuse under the flags given.
cat >"$tmp/canary.cpp" <<'CANARY'
#if defined(__x86_64__)
__attribute__((target("avx2")))
#endif
double canary(double a, double b, double c) { return a * b + c; }
CANARY

need_command clang++-14 clang-14
need_command aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
need_command aarch64-linux-gnu-objdump binutils-aarch64-linux-gnu

configs=0
jobs=${MORVANE_JOBS:-$(nproc)}
check_config() {  # LABEL OBJDUMP PATTERN COMPILER FLAGS...
  local label=$1 od=$2 pat=$3 cxx=$4 src obj
  shift 4
  if ! command -v "$cxx" >/dev/null || ! command -v "$od" >/dev/null; then
    echo "NOT checked (no $cxx or $od): $label" >&2; return
  fi
  configs=$((configs + 1))
  "$cxx" "$@" -c "$tmp/canary.cpp" -o "$tmp/canary.o"
  if [ -z "$(fma_lines "$od" "$pat" "$tmp/canary.o")" ]; then
    echo "$label: the canary did not fuse, so this configuration proves nothing" >&2
    failed=1
  fi
  # The sources compile side by side, up to $jobs at a time: one after
  # another, the sweep library's six configurations took 105 s of a quiet
  # machine, near the test's timeout on a busy one.
  local objs=()
  for src in "${sources[@]}"; do
    obj="$tmp/$configs-$(basename "$src" .cpp).o"
    objs+=("$obj")
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    { "$cxx" "$@" -I"$root/include" -isystem "$rinclude" -c "$root/$src" -o "$obj" ||
        echo "$src" >>"$tmp/not-compiled"; } &
  done
  wait
  if [ -s "$tmp/not-compiled" ]; then
    echo "$label: these sources did not compile:" >&2
    cat "$tmp/not-compiled" >&2
    rm "$tmp/not-compiled"
    failed=1
  fi
  expect_none "$od" "$pat" "$label" "${objs[@]}"
  echo "checked: $label"
}

# R's own flags (-O2, GNU mode, in which GCC fuses by default) on a CPU with
# FMA, so the AVX2 function's target includes FMA; then the most aggressive.
check_config "g++ R flags + -mfma" objdump "$x86_fma" g++ -std=gnu++17 -O2 -fPIC -mfma
check_config "g++ -O3 -march=haswell -ffp-contract=fast" objdump "$x86_fma" \
  g++ -std=gnu++17 -O3 -fPIC -march=haswell -ffp-contract=fast
check_config "clang++-14 R flags + -mfma" objdump "$x86_fma" \
  clang++-14 -std=gnu++17 -O2 -fPIC -mfma
# clang's -ffp-contract=fast ignores the source pragmas; rounded_product holds.
check_config "clang++-14 -O3 -march=haswell -ffp-contract=fast" objdump "$x86_fma" \
  clang++-14 -std=gnu++17 -O3 -fPIC -march=haswell -ffp-contract=fast
check_config "aarch64 g++ R flags" aarch64-linux-gnu-objdump "$arm_fma" \
  aarch64-linux-gnu-g++ -std=gnu++17 -O2 -fPIC
check_config "aarch64 g++ -O3 -mcpu=neoverse-n1 -ffp-contract=fast" \
  aarch64-linux-gnu-objdump "$arm_fma" \
  aarch64-linux-gnu-g++ -std=gnu++17 -O3 -fPIC -mcpu=neoverse-n1 -ffp-contract=fast

[ $failed -eq 0 ] || exit 1
echo "no fused multiply-add in $lib nor in $configs compiler configurations" \
     "(${#sources[@]} sources)"
skip_if_missing "part of the no-FMA check"
