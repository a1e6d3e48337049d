# The draws on the threads against R's thread drawing, side by side in one
# run (not a test: timings belong in a benchmark), for bench/draws.sh:
#   Rscript bench/draws.R LIB [PART ...]
# PART: per-permutation (the time per permutation of the sweep at 10^6
# random locations on 1, 2, 4, 8 and 15 threads, with and without the
# threads' own draws, from the difference of runs of 19 and 199
# permutations on one plan), fixed (the time before the first permutation
# at 10^6 and 10^7 random locations: morvane_test() with nperm = 9, and
# where Rprof finds it), whole (morvane_test() at 10^6 x 999 and 10^7 x 999
# on the default threads, with both ways of drawing). Equal digests say the
# results and .Random.seed are the same bits.
args <- commandArgs(TRUE)
library(morvane, lib.loc = args[1])
parts <- if (length(args) > 1) args[-1] else c("per-permutation", "fixed", "whole")

survey <- function(n) {
  set.seed(1)
  list(x = runif(n), y = runif(n), dens1 = rexp(n), dens2 = rexp(n))
}
digest <- function(v) {
  bits <- writeBin(as.double(unlist(v)), raw())
  sprintf("%08x", sum(as.integer(bits) * seq_along(bits)) %% 2^31)
}
ways <- c(R = FALSE, threads = TRUE)

if ("per-permutation" %in% parts) {
  d <- survey(1e6)
  inputs <- morvane:::sweep_inputs(d$x, d$y, d$dens1, d$dens2)
  plan <- morvane:::sweep_plan(inputs$x, inputs$y)
  cat("== the sweep at 10^6 random locations: ms per permutation (199 - 19 permutations)\n")
  cat(sprintf("%8s %12s %12s %8s\n", "threads", "R draws", "threads draw", "ratio"))
  for (threads in c(1L, 2L, 4L, 8L, 15L)) {
    ms <- c()
    digests <- c()
    for (way in names(ways)) {
      options(morvane.thread_draws = ways[[way]])
      timed <- function(count) {
        set.seed(3)
        t <- system.time(r <- morvane:::drawn_on_threads(function(seed) {
          morvane:::sweep_run(plan, inputs$prop1, inputs$prop2, count, threads, seed)
        }))[["elapsed"]]
        list(t = t, digest = digest(list(r, .Random.seed)))
      }
      short <- timed(19L)
      long <- timed(199L)
      ms[[way]] <- (long$t - short$t) / 180 * 1000
      digests[[way]] <- long$digest
    }
    cat(sprintf("%8d %12.2f %12.2f %7.2fx  %s\n", threads, ms[["R"]], ms[["threads"]],
                ms[["R"]] / ms[["threads"]],
                if (identical(digests[["R"]], digests[["threads"]])) "same bits" else "BITS DIFFER"))
  }
}

run_test <- function(d, nperm, thread_draws) {
  options(morvane.thread_draws = thread_draws)
  set.seed(5)
  t <- system.time(r <- morvane_test(d$x, d$y, d$dens1, d$dens2, nperm = nperm,
                                     algorithm = "sweep", progress = FALSE))
  list(seconds = t[["elapsed"]], digest = digest(list(r[c("perm.sumsq", "perm.maxdev")],
                                                      .Random.seed)))
}

if ("fixed" %in% parts) {
  for (n in c(1e6, 1e7)) {
    d <- survey(n)
    cat(sprintf("== fixed cost at %g random locations (nperm = 9, default threads)\n", n))
    file <- tempfile()
    Rprof(file, interval = 0.01)
    r <- run_test(d, 9, TRUE)
    Rprof(NULL)
    cat(sprintf("  morvane_test(): %.2f s\n", r$seconds))
    # Where the time goes: the functions that spend it themselves (a
    # native call's time is its R caller's), and the chain above them.
    top <- summaryRprof(file)$by.self
    print(utils::head(top[, c("self.time", "total.time")], 10))
  }
}

if ("whole" %in% parts) {
  for (n in c(1e6, 1e7)) {
    d <- survey(n)
    for (way in names(ways)) {
      r <- run_test(d, 999, ways[[way]])
      cat(sprintf("== %g random x 999, default threads, %-7s draw: %6.2f s  digest %s\n",
                  n, way, r$seconds, r$digest))
    }
  }
}
