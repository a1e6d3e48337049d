#!/usr/bin/env bash
# Checks that every C and C++ file of the project (src/, include/,
# tests/cpp/, tests/fuzz/, bench/) is formatted as .clang-format says, with
# clang-format 14. Lists the files that differ, with the changes it wants.
#   tools/check-format.sh [FILE...]       (default: all of them)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/require.sh"
cd "$root"
need_command clang-format-14 clang-format-14
skip_if_missing "the format check"
[ -f .clang-format ] || { echo "no .clang-format at the repository root" >&2; exit 1; }

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(find src include tests/cpp tests/fuzz bench -type f \
    \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) |
    LC_ALL=C sort)
fi
[ ${#files[@]} -gt 0 ] || { echo "no C or C++ files found" >&2; exit 1; }

differ=()
for f in "${files[@]}"; do
  clang-format-14 --style=file --dry-run -Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ ${#differ[@]} -gt 0 ]; then
  out=$(mktemp)
  trap 'rm -f "$out"' EXIT
  for f in "${differ[@]}"; do
    if clang-format-14 --style=file "$f" >"$out" 2>&1; then
      echo "--- $f: clang-format-14 would change it (first lines of the diff):"
      diff -u "$f" "$out" | sed -n '3,40p' || true
    else
      echo "--- $f: clang-format-14 failed:"
      head -n 20 "$out"
    fi
  done
  echo "${#differ[@]} of ${#files[@]} files are not formatted as .clang-format says:" >&2
  printf '  %s\n' "${differ[@]}" >&2
  echo "fix with: clang-format-14 -i ${differ[*]}" >&2
  exit 1
fi
echo "all ${#files[@]} C and C++ files are formatted as .clang-format says"
