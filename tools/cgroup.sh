# Sourced by the checks that run R in a cgroup of its own (check-memory-limit.sh,
# check-pids-limit.sh): new_cgroup CONTROLLER NAME makes the cgroup NAME
# under the one this shell is in, in version 2 when the controller is there,
# else in version 1's hierarchy of that controller, and sets `cg` to its
# folder and `cgroup_version` to 1 or 2. It removes the cgroup on exit (the
# caller's EXIT trap must call remove_cgroup if it sets its own). Skips
# (exit 77; under MORVANE_REQUIRE_ALL=1 it fails) without root or a writable
# cgroup file system. Needs require.sh sourced and `check` set to the
# caller's name.

skip() {
  echo "$check: skipped, $1" >&2
  if require_all; then exit 1; fi
  exit 77
}

remove_cgroup() { rmdir "$cg" 2>/dev/null || true; }

new_cgroup() {
  local controller=$1 name=$2 v2_mount v1_mount own parent
  [ "$(id -u)" -eq 0 ] || skip "it needs root to make a cgroup"
  v2_mount=$(awk '$9 == "cgroup2" { print $5; exit }' /proc/self/mountinfo)
  v1_mount=$(awk -v c="$controller" '$9 == "cgroup" && $NF ~ "(^|,)" c "(,|$)" { print $5; exit }' \
    /proc/self/mountinfo)
  if [ -n "$v2_mount" ] && grep -qw "$controller" "$v2_mount/cgroup.controllers" 2>/dev/null; then
    own=$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup)
    parent=$v2_mount$own
    # A version 2 cgroup holding processes may not have children with
    # controllers; the new cgroup goes beside this shell's, under its parent.
    if [ -n "$(cat "$parent/cgroup.procs" 2>/dev/null)" ]; then parent=$(dirname "$parent"); fi
    grep -qw "$controller" "$parent/cgroup.subtree_control" 2>/dev/null ||
      echo "+$controller" >"$parent/cgroup.subtree_control" 2>/dev/null || true
    cgroup_version=2
  elif [ -n "$v1_mount" ]; then
    own=$(awk -F: -v c="$controller" '$2 ~ "(^|,)" c "(,|$)" { print $3 }' /proc/self/cgroup)
    parent=$v1_mount$own
    cgroup_version=1
  else
    skip "this machine has no cgroup $controller controller"
  fi
  cg=$parent/$name
  mkdir "$cg" 2>/dev/null || skip "cannot make a cgroup under $parent"
  trap remove_cgroup EXIT
}
