#!/usr/bin/env bash
# Checks that every build follows the lists of sources in CMakeLists.txt:
#  - OBJECTS in src/Makevars (R's build of morvane.so) names exactly the
#    objects of MORVANE_LIBRARY_SOURCES, and SWEEP_OBJECTS (R's build of
#    morvane_sweep.so) exactly those of MORVANE_SWEEP_SOURCES;
#  - every C or C++ source in src/ is in one of those two lists and every one
#    in tests/cpp/ in MORVANE_UNIT_TEST_SOURCES, so none is left out of every
#    build without a word.
#   tools/check-source-lists.sh SOURCES_DIR [MAKEVARS]
# SOURCES_DIR is build/sources, where CMake writes the lists; MAKEVARS
# defaults to src/Makevars.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lists=${1:?usage: check-source-lists.sh SOURCES_DIR [MAKEVARS]}
makevars=${2:-$root/src/Makevars}
for f in "$lists/library.txt" "$lists/sweep.txt" "$lists/unit_tests.txt" "$makevars"; do
  [ -f "$f" ] || { echo "no $f (run cmake first)" >&2; exit 1; }
done
mk=${makevars#"$root"/}
failed=0

# A make variable as make reads it: continuation lines joined, "=", ":=" and
# "+=".
make_list() {  # VARIABLE
  sed -e ':a' -e '/\\$/N; s/\\\n/ /; ta' "$makevars" |
    awk -v var="$1" '$1 == var && $2 ~ /^[:+]?=$/ {
           if ($2 != "+=") list = ""
           for (i = 3; i <= NF; i++) list = list " " $i
         }
         END { print list }' | tr -s ' ' '\n' | sed '/^$/d' | LC_ALL=C sort
}

# The object R's build makes of each listed source: src/test/a.cpp -> test/a.o.
object_of() { local o=${1#src/}; echo "${o%.*}.o"; }

# LIST (a file of sources), the CMake variable it comes from, the Makevars
# variable that must name the same objects, and the library they make.
same_objects() {  # LIST CMAKE_VARIABLE MAKE_VARIABLE LIBRARY
  local list=$1 cmake_var=$2 make_var=$3 library=$4 objects src obj wanted_list before=$failed
  local wanted=()
  objects=$(make_list "$make_var")
  if [ -z "$objects" ]; then
    echo "$mk sets no $make_var: R's build would not make $library from the sources" \
         "in the subfolders of src/" >&2
    failed=1
    return
  fi
  while read -r src; do
    [ -n "$src" ] || continue
    obj=$(object_of "$src")
    wanted+=("$obj")
    if ! grep -qxF -- "$obj" <<<"$objects"; then
      echo "$src is in $cmake_var in CMakeLists.txt, but its object $obj is missing" \
           "from $make_var in $mk: R's build would leave it out of $library" >&2
      failed=1
    fi
  done <"$list"
  # A here-string, not a pipe into grep -q: under pipefail, grep stopping at
  # its first match could kill the writer with SIGPIPE and fail the test.
  wanted_list=$(printf '%s\n' "${wanted[@]}")
  while read -r obj; do
    if ! grep -qxF -- "$obj" <<<"$wanted_list"; then
      echo "$obj is in $make_var in $mk, but its source src/${obj%.o}.* is missing" \
           "from $cmake_var in CMakeLists.txt: the CMake build, the unit tests and the" \
           "no-FMA and arm64 checks would leave it out" >&2
      failed=1
    fi
  done <<<"$objects"
  [ "$failed" = "$before" ] || return 0
  echo "$mk ($make_var) and CMakeLists.txt ($cmake_var) list the same" \
       "$(wc -l <<<"$objects") sources of $library"
}
same_objects "$lists/library.txt" MORVANE_LIBRARY_SOURCES OBJECTS morvane.so
same_objects "$lists/sweep.txt" MORVANE_SWEEP_SOURCES SWEEP_OBJECTS morvane_sweep.so

unlisted() {  # DIR WHAT, then the lists: sources under DIR that no list holds
  local dir=$1 what=$2 src
  shift 2
  while read -r src; do
    echo "$src is in no list: add it to $what in CMakeLists.txt" >&2
    failed=1
  done < <(cd "$root" && LC_ALL=C comm -23 \
             <(find "$dir" -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' \) |
               LC_ALL=C sort) \
             <(cat "$@" | sed '/^$/d' | LC_ALL=C sort -u))
}
unlisted src "MORVANE_LIBRARY_SOURCES (with its object in OBJECTS in src/Makevars) or
  MORVANE_SWEEP_SOURCES (with its object in SWEEP_OBJECTS)" \
  "$lists/library.txt" "$lists/sweep.txt"
unlisted tests/cpp MORVANE_UNIT_TEST_SOURCES "$lists/unit_tests.txt"

[ $failed -eq 0 ] || exit 1
echo "every source in src/ and tests/cpp/ is listed"
