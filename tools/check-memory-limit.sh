#!/usr/bin/env bash
# A session in a cgroup of its own limited to 1.5 GB, as systemd-run -p
# MemoryMax, Slurm's task/cgroup or a container make one: a sweep of 10^7
# locations, which needs more, must stop before it starts with an R error
# that names the limit, and the session must live on (not be killed by the
# system, exit 137); a run whose 1024 threads do not fit goes on with the
# most that do.
#   tools/check-memory-limit.sh LIBRARY   the library holding the package
# Makes the cgroup under the one this shell is in (cgroup version 2 when
# the memory controller is there, else version 1's memory hierarchy) and
# removes it afterwards. Needs root and a writable cgroup file system: where
# there is none it skips (exit 77; under MORVANE_REQUIRE_ALL=1 it fails).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/require.sh"
lib=$1

check=check-memory-limit
source "$root/tools/cgroup.sh"
new_cgroup memory "morvane-check-$$"
limit_file=memory.max
if [ "$cgroup_version" = 1 ]; then limit_file=memory.limit_in_bytes; fi
echo 1500000000 >"$cg/$limit_file" || skip "cannot set $cg/$limit_file"

out=$(mktemp)
trap 'rm -f "$out"; remove_cgroup' EXIT
status=0
bash -c "echo \$\$ >'$cg/cgroup.procs' && exec env R_LIBS='$lib' Rscript --vanilla -e '
  set.seed(1)
  n <- 1e7
  r <- tryCatch(morvane::morvane_test(runif(n), runif(n), rexp(n), rexp(n),
                                      nperm = 99, algorithm = \"sweep\"),
                error = function(e) conditionMessage(e))
  cat(r, \"\n\")
  stopifnot(is.character(r))
  # Small surveys give each thread a scratch of its own: 1024 of them do
  # not fit, fewer do, and the run goes on with the most that fit.
  m <- 65536
  said <- character()
  s <- withCallingHandlers(
    morvane::morvane_test(runif(m), runif(m), rexp(m), rexp(m), nperm = 9,
                          algorithm = \"sweep\", threads = 1024, progress = FALSE),
    message = function(c) {
      said <<- c(said, conditionMessage(c))
      invokeRestart(\"muffleMessage\")
    })
  cat(said, \"\n\")
  stopifnot(inherits(s, \"htest\"))'" >"$out" 2>&1 || status=$?
cat "$out"
if [ "$status" -ne 0 ]; then
  echo "check-memory-limit: the session ended with status $status (137: killed by the system)" >&2
  exit 1
fi
if ! grep -q "remain under the cgroup memory limit of 1.5 GB" "$out"; then
  echo "check-memory-limit: the run was not refused with a message naming the cgroup limit" >&2
  exit 1
fi
if ! grep -q "this run uses [0-9]* threads instead of 1024" "$out"; then
  echo "check-memory-limit: the run whose threads did not fit did not go on with fewer" >&2
  exit 1
fi
echo "check-memory-limit: refused before it started, naming the limit; ran on fewer threads where only they did not fit"
