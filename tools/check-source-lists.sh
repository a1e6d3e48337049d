#!/usr/bin/env bash
# Checks that every build follows the lists of sources in CMakeLists.txt:
#  - OBJECTS in src/Makevars (R's build) names exactly the objects of
#    MORVANE_LIBRARY_SOURCES;
#  - every C or C++ source in src/ is in MORVANE_LIBRARY_SOURCES and every
#    one in tests/cpp/ in MORVANE_UNIT_TEST_SOURCES, so none is left out of
#    every build without a word.
#   tools/check-source-lists.sh SOURCES_DIR [MAKEVARS]
# SOURCES_DIR is build/sources, where CMake writes the lists; MAKEVARS
# defaults to src/Makevars.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lists=${1:?usage: check-source-lists.sh SOURCES_DIR [MAKEVARS]}
makevars=${2:-$root/src/Makevars}
for f in "$lists/library.txt" "$lists/unit_tests.txt" "$makevars"; do
  [ -f "$f" ] || { echo "no $f (run cmake first)" >&2; exit 1; }
done

# OBJECTS as make reads it: continuation lines joined, "=", ":=" and "+=".
objects=$(sed -e ':a' -e '/\\$/N; s/\\\n/ /; ta' "$makevars" |
  awk '$1 == "OBJECTS" && $2 ~ /^[:+]?=$/ {
         if ($2 != "+=") list = ""
         for (i = 3; i <= NF; i++) list = list " " $i
       }
       END { print list }' | tr -s ' ' '\n' | sed '/^$/d' | LC_ALL=C sort)
if [ -z "$objects" ]; then
  echo "$makevars sets no OBJECTS: R's build would compile only the sources" \
       "at the top of src/, and every source sits in a subfolder" >&2
  exit 1
fi

# The object R's build makes of each listed source: src/test/a.cpp -> test/a.o.
object_of() { local o=${1#src/}; echo "${o%.*}.o"; }
mk=${makevars#"$root"/}
failed=0
wanted=()
while read -r src; do
  [ -n "$src" ] || continue
  obj=$(object_of "$src")
  wanted+=("$obj")
  if ! grep -qxF "$obj" <<<"$objects"; then
    echo "$src is in MORVANE_LIBRARY_SOURCES in CMakeLists.txt, but its object" \
         "$obj is missing from OBJECTS in $mk: R's build would leave it out" >&2
    failed=1
  fi
done <"$lists/library.txt"
while read -r obj; do
  if ! printf '%s\n' "${wanted[@]}" | grep -qxF "$obj"; then
    echo "$obj is in OBJECTS in $mk, but its source src/${obj%.o}.* is missing" \
         "from MORVANE_LIBRARY_SOURCES in CMakeLists.txt: the CMake build, the" \
         "unit tests and the no-FMA and arm64 checks would leave it out" >&2
    failed=1
  fi
done <<<"$objects"

unlisted() {  # LIST DIR VARIABLE: sources under DIR that LIST leaves out
  local list=$1 dir=$2 var=$3 src
  while read -r src; do
    echo "$src is in no list: add it to $var in CMakeLists.txt" \
         "(and, for a library source, its object to OBJECTS in src/Makevars)" >&2
    failed=1
  done < <(cd "$root" && LC_ALL=C comm -23 \
             <(find "$dir" -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) |
               LC_ALL=C sort) \
             <(LC_ALL=C sort "$list"))
}
unlisted "$lists/library.txt" src MORVANE_LIBRARY_SOURCES
unlisted "$lists/unit_tests.txt" tests/cpp MORVANE_UNIT_TEST_SOURCES

[ $failed -eq 0 ] || exit 1
echo "src/Makevars and CMakeLists.txt list the same $(echo "$objects" | wc -l) library" \
     "sources; every source in src/ and tests/cpp/ is listed"
