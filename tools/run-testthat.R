# Runs the testthat tests of one folder and prints one closing line,
#   LABEL: N passed, N failed, N skipped
# (expectations passed; expectations failed plus tests stopped by an error;
# tests skipped), then exits with status 1 if anything failed.
#
#   Rscript tools/run-testthat.R DIR LABEL [--installed] [--exclude NAME]...
#
# --installed runs the tests on the installed morvane package, the copy
# found first on R's library path (set R_LIBS to choose it), as R CMD check
# runs them. Without it the files run as plain test scripts: the host tests
# load the library themselves. --exclude NAME leaves the file test-NAME.R out
# of the run (a line before the closing one names it); its tests are not run,
# so they count as neither passed nor skipped. tests/host/run.R sources this
# file and calls run_testthat() directly.
run_testthat <- function(dir, label, installed = FALSE, exclude = character()) {
  library(testthat)
  # test_dir() matches `filter` against the names without "test-" and ".R"
  # and hands `invert` on to grepl().
  filter <- if (length(exclude) > 0L) {
    paste0("^(", paste(exclude, collapse = "|"), ")$")
  }
  results <- if (installed) {
    test_dir(dir, filter = filter, invert = length(exclude) > 0L,
             package = "morvane", load_package = "installed",
             reporter = "summary", stop_on_failure = FALSE)
  } else {
    test_dir(dir, filter = filter, invert = length(exclude) > 0L,
             reporter = "summary", stop_on_failure = FALSE)
  }
  results <- as.data.frame(results)
  failed <- sum(results$failed) + sum(results$error)
  if (length(exclude) > 0L) {
    cat(sprintf("%s: left out %s\n", label,
                paste0("test-", exclude, ".R", collapse = ", ")))
  }
  cat(sprintf("%s: %d passed, %d failed, %d skipped\n", label,
              sum(results$passed), failed, sum(results$skipped)))
  quit(status = if (failed > 0) 1L else 0L)
}

# Run as a script (not sourced): take the folder and label from the command
# line.
if (sys.nframe() == 0L) {
  usage <- "usage: Rscript run-testthat.R DIR LABEL [--installed] [--exclude NAME]..."
  args <- commandArgs(trailingOnly = TRUE)
  installed <- "--installed" %in% args
  args <- setdiff(args, "--installed")
  exclude <- character()
  while (length(at <- match("--exclude", args, nomatch = 0L)) && at > 0L) {
    if (at == length(args)) stop(usage)
    exclude <- c(exclude, args[[at + 1L]])
    args <- args[-c(at, at + 1L)]
  }
  if (length(args) != 2L) stop(usage)
  run_testthat(args[[1L]], args[[2L]], installed = installed, exclude = exclude)
}
