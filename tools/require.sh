# Sourced by the test scripts that need tools a contributor's machine may
# lack. A script declares each tool, then calls skip_if_missing:
#   need_command COMMAND PACKAGE       COMMAND must be on PATH
#   need_file FILE PACKAGE WHAT        FILE (WHAT, e.g. a runtime) must exist
#   skip_if_missing TEST               returns if nothing was missing
# If something is missing, skip_if_missing prints a banner naming each tool
# and its Debian package and exits 77, which CTest reports as skipped. Under
# MORVANE_REQUIRE_ALL=1 (CI) nothing may be skipped: it exits 1 instead.

missing_tools=()
missing_packages=()

require_all() { [ -n "${MORVANE_REQUIRE_ALL:-}" ] && [ "${MORVANE_REQUIRE_ALL}" != 0 ]; }

need_command() {  # COMMAND PACKAGE
  command -v "$1" >/dev/null 2>&1 && return 0
  missing_tools+=("$1 (Debian package $2)")
  missing_packages+=("$2")
}

need_file() {  # FILE PACKAGE WHAT
  [ -e "$1" ] && return 0
  missing_tools+=("$3, $1 (Debian package $2)")
  missing_packages+=("$2")
}

skip_if_missing() {  # TEST
  [ ${#missing_tools[@]} -eq 0 ] && return 0
  local tool packages
  packages=$(printf '%s\n' "${missing_packages[@]}" | sort -u | tr '\n' ' ')
  {
    echo "########################################################################"
    if require_all; then
      echo "FAILED, could not run: $1 (MORVANE_REQUIRE_ALL=1 allows no skipped test). Missing:"
    else
      echo "SKIPPED, NOT run: $1. Missing:"
    fi
    for tool in "${missing_tools[@]}"; do echo "  - $tool"; done
    echo "Install with: apt-get install ${packages% }   (or: bash tools/deps.sh all)"
    echo "########################################################################"
  } >&2
  if require_all; then exit 1; fi
  exit 77
}
