# parallel.R: morvane_test() end to end, sequential against
# plan(multisession, workers = k), measured against what k processes can do
# on this machine at all.
#
# For each survey size and k it measures, side by side in one run:
#   - the sequential run (in a separate R process under the default
#     sequential plan, since changing the plan in this one would stop its
#     workers) and the run on k workers (started beforehand: the time to
#     launch workers is the plan's, not the test's), and checks that the two
#     results and the generator states after them are identical;
#   - the k-way capacity: k independent processes (forks), each running the
#     native test on the same survey with a k-th of the permutations, all
#     at once; capacity = k * (time of one such run alone) / (time until all
#     k have finished). It is what k processes can give the test on this
#     machine at this moment: virtual cores that share physical ones, and
#     other work on the machine, keep it below k.
# Each figure is the median of `reps` rounds (default 3), and a round
# measures all three one after the other, so that all see the same load.
# It prints the times, the speed-up and the speed-up as a share of the
# capacity, then the goals as met or MISSED. Timings depend on the machine
# and its load, so a missed goal fails nothing; the exit status is non-zero
# only when a parallel result or the generator state after it differs from
# the sequential run's.
#   Rscript bench/parallel.R LIB_DIR [reps [k ...]]
# (LIB_DIR: where morvane is installed; k defaults to 2, 4, 8 and every core.)
# Needs future; Linux or macOS (the capacity runs fork). bench/parallel.sh
# installs the package and runs it.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1L) args[[1L]] else "build/Rlib-bench"
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages({
  library(morvane)
  library(future)
})
cores <- parallelly::availableCores()
reps <- if (length(args) >= 2L) as.integer(args[[2L]]) else 3L
ks <- if (length(args) >= 3L) as.integer(args[-(1:2)]) else unique(c(2L, 4L, 8L, cores))
surveys <- list(c(n = 1000, nperm = 999), c(n = 3000, nperm = 999),
                c(n = 10000, nperm = 199))

make_survey <- function(n) {
  set.seed(n)
  x <- runif(n)
  list(x = x, y = runif(n), dens1 = rexp(n), dens2 = rexp(n) * (1 + x))
}

timed_test <- function(sv, nperm) {
  set.seed(42)
  started <- Sys.time()
  res <- morvane::morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = nperm,
                               progress = FALSE)
  list(time = as.double(Sys.time() - started, units = "secs"), res = res,
       seed = .Random.seed)
}

# The sequential runs: one R process of its own, which never sets a plan.
serial <- parallel::makePSOCKcluster(1L)
invisible(parallel::clusterCall(serial, function(lib) {
  .libPaths(c(lib, .libPaths()))
  loadNamespace("morvane")
  NULL
}, lib))
serial_test <- function(sv, nperm) {
  parallel::clusterCall(serial, timed_test, sv, nperm)[[1L]]
}

# Starts and ends of k forks that each run the native test with `perms`
# permutations.
kernel_span <- function(sv, perms, k) {
  times <- parallel::mclapply(seq_len(k), function(i) {
    started <- as.double(Sys.time())
    morvane:::native_test(sv$x, sv$y, sv$dens1, sv$dens2, perms)
    c(started, as.double(Sys.time()))
  }, mc.cores = k, mc.preschedule = TRUE)
  times <- do.call(rbind, times)
  max(times[, 2L]) - min(times[, 1L])
}

capacity <- function(sv, perms, k) {
  k * kernel_span(sv, perms, 1L) / kernel_span(sv, perms, k)
}

cpu <- sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
cat(sprintf("machine: %s, %d virtual cores; load average %s\n", cpu, cores,
            paste(readLines("/proc/loadavg"), collapse = "")))
cat(sprintf("R %s, future %s, parallelly %s; medians of %d rounds\n",
            getRversion(), packageVersion("future"), packageVersion("parallelly"),
            reps))
cat(sprintf("\n%6s %6s %4s %9s %9s %8s %9s %6s %s\n", "n", "nperm", "k",
            "seq [s]", "par [s]", "speed-up", "capacity", "share", "identical"))
all_identical <- TRUE
rows <- NULL
for (s in surveys) {
  n <- s[["n"]]
  nperm <- s[["nperm"]]
  sv <- make_survey(n)
  for (k in ks) {
    plan(multisession, workers = k)
    # Start the workers and load the package on them.
    invisible(value(lapply(seq_len(k), function(i) {
      future(NULL, packages = "morvane")
    })))
    t_seq <- t_par <- cap <- double(reps)
    same <- TRUE
    for (r in seq_len(reps)) {
      seq_run <- serial_test(sv, nperm)
      par_run <- timed_test(sv, nperm)
      cap[r] <- capacity(sv, ceiling(nperm / k), k)
      t_seq[r] <- seq_run$time
      t_par[r] <- par_run$time
      same <- same && identical(par_run$res, seq_run$res) &&
        identical(par_run$seed, seq_run$seed)
    }
    plan(sequential)
    all_identical <- all_identical && same
    speedup <- median(t_seq) / median(t_par)
    cat(sprintf("%6d %6d %4d %9.3f %9.3f %7.2fx %8.2fx %5.0f%% %s\n", n, nperm,
                k, median(t_seq), median(t_par), speedup, median(cap),
                100 * speedup / median(cap), if (same) "yes" else "NO"))
    rows <- rbind(rows, data.frame(n = n, nperm = nperm, k = k,
                                   speedup = speedup, share = speedup / median(cap),
                                   slowdown = median(t_par) / median(t_seq)))
  }
}
plan(sequential)
parallel::stopCluster(serial)

# The goals of the parallel runs, each with its reason.
report <- function(goal, row, met, figure, reason) {
  tag <- if (is.null(row) || nrow(row) == 0L) "NOT MEASURED:" else if (met) "met:" else "MISSED:"
  cat(sprintf("%s %s; %s\n    why: %s\n", tag, goal, figure, reason))
}
share_goal <- function(n, nperm, k, target, reason) {
  row <- rows[rows$n == n & rows$nperm == nperm & rows$k == k, ]
  measured <- nrow(row) == 1L
  report(sprintf("at n = %d, nperm = %d, %d workers: speed-up at least %.0f%% of the %d-way capacity",
                 n, nperm, k, 100 * target, k),
         row, measured && row$share >= target,
         if (measured) sprintf("measured %.0f%% (%.2fx)", 100 * row$share, row$speedup) else
           "run with k = 8", reason)
}
cat("\nperformance goals, runs on future workers:\n")
share_goal(10000, 199, 8, 0.85,
           "a survey of thousands of locations should use the machine's cores as well as separate processes would")
share_goal(3000, 999, 8, 0.75,
           "shorter chunks (about 0.7 s per worker) still pay for their launches")
worst <- rows[which.max(rows$slowdown), ]
report("no parallel run more than about 10% slower than sequential once its workers are up",
       worst, worst$slowdown <= 1.1,
       sprintf("slowest: %.2fx the sequential time at n = %d, k = %d",
               worst$slowdown, worst$n, worst$k),
       "a plan the user set must never make a run notably slower")
report("results and .Random.seed after each run identical to the sequential run's",
       rows, all_identical, if (all_identical) "identical in every round" else "RESULT MISMATCH",
       "the same bits under any plan")
if (!all_identical) quit(status = 1L)
