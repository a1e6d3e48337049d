#!/usr/bin/env bash
# The README's install, as an ordinary user would run it on a fresh Debian
# machine: the shell commands of its "Install" section, taken from README.md
# itself, run by a user without administrator rights and with a new home
# (so no personal library exists yet), on a copy of this repository; then
# that user loads the package and runs the worked analysis.
#   tools/check-user-install.sh
# Needs root, to run the commands as another user: a plain user's run skips
# (exit 77; under MORVANE_REQUIRE_ALL=1 it fails).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/require.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "check-user-install: needs root to run the install as an ordinary user" >&2
  if require_all; then exit 1; fi
  exit 77
fi
user=morvane-user
id "$user" >/dev/null 2>&1 || useradd --no-create-home --shell /bin/bash "$user"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/src/morvane" "$work/run"
tar -C "$root" --exclude=./.git --exclude='./build*' --exclude=./Rlib \
  --exclude='./morvane.Rcheck' --exclude='*.o' --exclude='*.so' -cf - . |
  tar -C "$work/src/morvane" -xf -

# The first ```sh block after "## Install", with the repository's path put in.
awk '/^## Install/ { on = 1 } on && /^```sh$/ { inblock = 1; next }
     inblock && /^```$/ { exit } inblock { print }' "$root/README.md" |
  sed "s|path/to/morvane|$work/src/morvane|g" >"$work/install.sh"
if ! grep -q 'R CMD INSTALL' "$work/install.sh"; then
  echo "check-user-install: no install commands found in README.md's Install section" >&2
  exit 1
fi
cat >"$work/run/use.R" <<'RSCRIPT'
library(morvane)
set.seed(2024)
res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                    data = mites, nperm = 999)
stopifnot(identical(res$p.value, 0.036))
cat("installed in", find.package("morvane"), "\n")
RSCRIPT
chown -R "$user" "$work"

as_user() {
  runuser -u "$user" -- env -i HOME="$work/home" USER="$user" PATH=/usr/bin:/bin \
    LANG=C.UTF-8 bash -c "$1"
}
echo "as $user, in a new home:"
sed 's/^/  /' "$work/install.sh"
if ! as_user "cd '$work/run' && set -e && . '$work/install.sh'" >"$work/log" 2>&1; then
  cat "$work/log" >&2
  echo "check-user-install: the README's install failed for an ordinary user" >&2
  exit 1
fi
if ! as_user "cd '$work/run' && Rscript --vanilla use.R" >"$work/log" 2>&1; then
  cat "$work/log" >&2
  echo "check-user-install: the installed package did not run the worked analysis" >&2
  exit 1
fi
cat "$work/log"
