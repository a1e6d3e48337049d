# Sourced by the benchmark scripts: install_package NAME installs the R
# package into build/Rlib-NAME from a copy of its files (so that the build
# leaves no objects in the working tree, and objects left there by a build
# in place are not taken along) and sets $lib to that library.
# Runs from the repository root; stops the script if the install fails.
install_package() {
  local copy="build/rpkg-$1"
  lib="build/Rlib-$1"
  rm -rf "$copy" && mkdir -p "$copy/morvane" "$lib"
  tar --exclude='*.o' --exclude='*.so' -cf - DESCRIPTION NAMESPACE R src include \
    $(ls -d data man inst 2>/dev/null) |
    tar -xf - -C "$copy/morvane"
  R CMD INSTALL --no-test-load -l "$lib" "$copy/morvane" >"$copy/install.log" 2>&1 ||
    { cat "$copy/install.log" >&2; exit 1; }
}
