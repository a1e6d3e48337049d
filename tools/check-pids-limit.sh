#!/usr/bin/env bash
# A session in a cgroup of its own that may hold only 8 tasks (processes and
# threads), as a container or a login limit makes one: a threaded run asking
# for more threads than that must go on with the threads that started, warn
# that the system refused the others, and give the bits of a run on one
# thread, with either algorithm and in the exact test.
#   tools/check-pids-limit.sh LIBRARY   the library holding the package
# Makes the cgroup under the one this shell is in (cgroup version 2 when
# the pids controller is there, else version 1's pids hierarchy) and removes
# it afterwards. Needs root and a writable cgroup file system: where there
# is none it skips (exit 77; under MORVANE_REQUIRE_ALL=1 it fails).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/require.sh"
lib=$1

check=check-pids-limit
source "$root/tools/cgroup.sh"
new_cgroup pids "morvane-pids-$$"
echo 8 >"$cg/pids.max" || skip "cannot set $cg/pids.max"

out=$(mktemp)
trap 'rm -f "$out"; remove_cgroup' EXIT
status=0
bash -c "echo \$\$ >'$cg/cgroup.procs' && exec env R_LIBS='$lib' Rscript --vanilla -e '
  set.seed(1)
  n <- 3000
  x <- runif(n); y <- runif(n); a <- rexp(n); b <- rexp(n)
  for (algorithm in c(\"sweep\", \"pairs\")) {
    set.seed(2)
    one <- morvane::morvane_test(x, y, a, b, nperm = 99, algorithm = algorithm,
                                 threads = 1, progress = FALSE)
    set.seed(2)
    said <- character()
    many <- withCallingHandlers(
      morvane::morvane_test(x, y, a, b, nperm = 99, algorithm = algorithm,
                            threads = 15, progress = FALSE),
      warning = function(w) {
        said <<- c(said, conditionMessage(w))
        invokeRestart(\"muffleWarning\")
      })
    cat(algorithm, \": \", said, \"\n\", sep = \"\")
    stopifnot(any(grepl(\"could start only [0-9]+ of the 15 threads asked for\", said)),
              identical(one\$perm.sumsq, many\$perm.sumsq),
              identical(one\$perm.maxdev, many\$perm.maxdev))
  }
  # The exact test enumerates its patterns on threads of the same kind.
  m <- 16
  one <- morvane::morvane_test(x[1:m], y[1:m], a[1:m], b[1:m], exact = TRUE,
                               threads = 1, progress = FALSE)
  said <- character()
  many <- withCallingHandlers(
    morvane::morvane_test(x[1:m], y[1:m], a[1:m], b[1:m], exact = TRUE,
                          threads = 15, progress = FALSE),
    warning = function(w) {
      said <<- c(said, conditionMessage(w))
      invokeRestart(\"muffleWarning\")
    })
  cat(\"exact: \", said, \"\n\", sep = \"\")
  stopifnot(any(grepl(\"could start only [0-9]+ of the 15 threads asked for\", said)),
            identical(one\$perm.sumsq, many\$perm.sumsq),
            identical(one\$perm.maxdev, many\$perm.maxdev))
  cat(\"every run completed\n\")'" >"$out" 2>&1 || status=$?
cat "$out"
if [ "$status" -ne 0 ]; then
  echo "check-pids-limit: the runs failed in a cgroup of 8 tasks (status $status)" >&2
  exit 1
fi
echo "check-pids-limit: both algorithms and the exact test ran on the threads that started, with the warning"
