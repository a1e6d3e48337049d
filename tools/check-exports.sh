#!/usr/bin/env bash
# Checks that a built library of the package exports exactly what it should
# and no other code symbol of its own:
#   morvane.so        the eight routines (bound by name in NAMESPACE);
#   morvane_sweep.so  R_init_morvane_sweep alone (its .Call routines are
#                     registered when R loads it, and found through that).
#   tools/check-exports.sh path/to/morvane.so | path/to/morvane_sweep.so
set -euo pipefail
lib=${1:?usage: check-exports.sh path/to/morvane.so | path/to/morvane_sweep.so}
case $(basename "$lib") in
  morvane_sweep.so)
    what="its registration function"
    expected='R_init_morvane_sweep' ;;
  morvane.so)
    what="the eight routines"
    expected='dcumulative_
morvane_
normrnd_
permuteobs_
rndend_
rndstart_
teststat_
unifrnd_' ;;
  *) echo "check-exports.sh: no list of exports for $(basename "$lib")" >&2; exit 2 ;;
esac
got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwVviDdBbRr]$/ {print $3}' | LC_ALL=C sort)
if [ "$got" != "$expected" ]; then
  echo "exported symbols of $lib differ from $what:" >&2
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got") >&2 || true
  exit 1
fi
echo "$lib exports exactly $what"
