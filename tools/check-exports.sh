#!/usr/bin/env bash
# Checks that a built morvane library exports exactly the eight routines and
# no other code symbol of its own.
set -euo pipefail
lib=${1:?usage: check-exports.sh path/to/morvane.so}
expected='dcumulative_
morvane_
normrnd_
permuteobs_
rndend_
rndstart_
teststat_
unifrnd_'
got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwVviDdBbRr]$/ {print $3}' | LC_ALL=C sort)
if [ "$got" != "$expected" ]; then
  echo "exported symbols of $lib differ from the eight routines:" >&2
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got") >&2 || true
  exit 1
fi
echo "$lib exports exactly the eight routines"
