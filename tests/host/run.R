# Runs the tests through the real R host: they dyn.load the library that the
# CMake build made and call its routines with .C, as R users do.
#   Rscript tests/host/run.R build/morvane.so
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: Rscript run.R path/to/morvane.so")
Sys.setenv(MORVANE_LIB = normalizePath(args[[1L]], mustWork = TRUE))
here <- dirname(normalizePath(sub("^--file=", "",
  grep("^--file=", commandArgs(FALSE), value = TRUE)[[1L]])))

source(file.path(here, "..", "..", "tools", "run-testthat.R"))
run_testthat(here, "host")
