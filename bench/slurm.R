# slurm.R: morvane_test() end to end on a Slurm cluster through
# future.batchtools, against a sequential run in this session.
#
# Each round times, one after the other so that all see the same load:
#   - sequential: this session, plan(sequential);
#   - defaults: plan(batchtools_slurm) with future.batchtools' and
#     batchtools' defaults, given only the shipped template (which hands the
#     jobs this session's R libraries);
#   - recommended: the settings the README recommends (workers, a low
#     future.wait.interval, a short scheduler.latency).
# It checks that each result and .Random.seed after it are identical to the
# sequential run's, and counts the jobs each run submitted (Slurm's next
# job id before and after). Prints the medians of `reps` rounds and the
# goals as met or MISSED; timings depend on the machine and its load, so a
# missed goal fails nothing, and the exit status is non-zero only when a
# result or generator state differs.
#   Rscript bench/slurm.R LIB_DIR [reps [n nperm]]
# Needs a running Slurm whose clients find it (SLURM_CONF), USER set, and
# morvane installed in LIB_DIR; bench/slurm.sh provides all three.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1L) normalizePath(args[[1L]]) else stop(
  "usage: Rscript bench/slurm.R LIB_DIR [reps [n nperm]]")
.libPaths(c(lib, .libPaths()))
reps <- if (length(args) >= 2L) as.integer(args[[2L]]) else 1L
n <- if (length(args) >= 3L) as.integer(args[[3L]]) else 10000L
nperm <- if (length(args) >= 4L) as.integer(args[[4L]]) else 999L
suppressPackageStartupMessages({
  library(morvane)
  library(future)
  library(future.batchtools)
})
# batchtools keeps each future's registry under the working directory.
work <- tempfile("morvane-slurm-bench")
dir.create(work)
setwd(work)

template <- system.file("batchtools", "slurm.tmpl", package = "morvane")
cpus <- parallelly::availableCores()
settings <- list(
  defaults = list(options = list(),
                  plan = list(batchtools_slurm, template = template)),
  recommended = list(options = list(future.wait.interval = 0.01),
                     plan = list(batchtools_slurm, template = template,
                                 workers = cpus, scheduler.latency = 0.1,
                                 resources = list(ncpus = 1, memory = 2000,
                                                  walltime = 3600)))
)

set.seed(n)
x <- runif(n)
sv <- list(x = x, y = runif(n), dens1 = rexp(n), dens2 = rexp(n) * (1 + x))

next_job_id <- function() {
  line <- grep("NEXT_JOB_ID", system2("scontrol", c("show", "config"),
                                      stdout = TRUE), value = TRUE)
  as.integer(sub(".*= *", "", line))
}

# threads: the session's own threads (NULL: every core); the jobs use their
# own, one each here.
timed_test <- function(threads = NULL) {
  set.seed(42)
  first <- next_job_id()
  started <- Sys.time()
  res <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = nperm,
                      progress = FALSE, threads = threads)
  time <- as.double(Sys.time() - started, units = "secs")
  list(time = time, res = res, seed = .Random.seed,
       jobs = next_job_id() - first)
}

under <- function(setting, expr) {
  old <- options(setting$options)
  on.exit(options(old), add = TRUE)
  do.call(future::plan, setting$plan)
  on.exit(future::plan(future::sequential), add = TRUE)
  expr
}

# "sequential": the session on one thread; "session threads": on every
# core, without a plan.
times <- matrix(NA_real_, reps, 2L + length(settings),
                dimnames = list(NULL, c("sequential", "session threads",
                                        names(settings))))
jobs <- times
same <- TRUE
for (r in seq_len(reps)) {
  future::plan(future::sequential)
  want <- timed_test(threads = 1)
  times[r, "sequential"] <- want$time
  jobs[r, "sequential"] <- want$jobs
  on_threads <- timed_test()
  times[r, "session threads"] <- on_threads$time
  jobs[r, "session threads"] <- on_threads$jobs
  if (!identical(on_threads$res, want$res) || !identical(on_threads$seed, want$seed)) {
    cat(sprintf("MISMATCH: round %d, session threads\n", r))
    same <- FALSE
  }
  for (s in names(settings)) {
    got <- under(settings[[s]], timed_test())
    times[r, s] <- got$time
    jobs[r, s] <- got$jobs
    ok <- identical(got$res, want$res) && identical(got$seed, want$seed)
    if (!ok) {
      cat(sprintf("MISMATCH: round %d, %s: the result or .Random.seed differs from the sequential run's\n", r, s))
      same <- FALSE
    }
  }
  cat(sprintf("round %d: %s\n", r, paste(sprintf(
    "%s %.1f s (%d jobs)", colnames(times), times[r, ], jobs[r, ]),
    collapse = ", ")))
}

med <- apply(times, 2L, stats::median)
cat(sprintf("\nmorvane_test(), n = %d, nperm = %d, Slurm %s on %d CPUs, medians of %d round%s:\n",
            n, nperm, sub("^slurm ", "", system2("sinfo", "--version",
                                                  stdout = TRUE)),
            cpus, reps, if (reps == 1L) "" else "s"))
cat("| plan | jobs | time | against sequential |\n|---|---:|---:|---:|\n")
for (s in colnames(times)) {
  cat(sprintf("| %s | %s | %.1f s | %.2f |\n", s,
              paste(unique(jobs[, s]), collapse = ", "), med[[s]],
              med[[s]] / med[["sequential"]]))
}
cat(sprintf("every result and .Random.seed identical to the sequential run's: %s\n",
            if (same) "yes" else "NO"))
goal <- function(ok, text) cat(if (ok) "met: " else "MISSED: ", text, "\n", sep = "")
goal(med[["defaults"]] <= 0.5 * med[["sequential"]],
     "future.batchtools' defaults take at most half the sequential time")
goal(med[["recommended"]] < med[["defaults"]],
     "the README's settings are faster than the defaults")
goal(all(apply(jobs, 2L, function(j) length(unique(j)) == 1L)),
     "identical calls submit the same number of jobs")
quit(status = if (same) 0L else 1L)
