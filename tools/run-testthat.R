# Runs the testthat tests of one folder and prints one closing line,
#   LABEL: N passed, N failed, N skipped
# (expectations passed; expectations failed plus tests stopped by an error;
# tests skipped), then exits with status 1 if anything failed.
#
#   Rscript tools/run-testthat.R DIR LABEL [--installed]
#
# --installed runs the tests on the installed morvane package, the copy
# found first on R's library path (set R_LIBS to choose it), as R CMD check
# runs them. Without it the files run as plain test scripts: the host tests
# load the library themselves. tests/host/run.R sources this file and calls
# run_testthat() directly.
run_testthat <- function(dir, label, installed = FALSE) {
  library(testthat)
  results <- if (installed) {
    test_dir(dir, package = "morvane", load_package = "installed",
             reporter = "summary", stop_on_failure = FALSE)
  } else {
    test_dir(dir, reporter = "summary", stop_on_failure = FALSE)
  }
  results <- as.data.frame(results)
  failed <- sum(results$failed) + sum(results$error)
  cat(sprintf("%s: %d passed, %d failed, %d skipped\n", label,
              sum(results$passed), failed, sum(results$skipped)))
  quit(status = if (failed > 0) 1L else 0L)
}

# Run as a script (not sourced): take the folder and label from the command
# line.
if (sys.nframe() == 0L) {
  args <- commandArgs(trailingOnly = TRUE)
  installed <- "--installed" %in% args
  args <- setdiff(args, "--installed")
  if (length(args) != 2L) {
    stop("usage: Rscript run-testthat.R DIR LABEL [--installed]")
  }
  run_testthat(args[[1L]], args[[2L]], installed = installed)
}
