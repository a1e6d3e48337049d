# The draws on the threads against R's thread drawing, side by side in one
# run (not a test: timings belong in a benchmark), for bench/draws.sh:
#   Rscript bench/draws.R LIB [--before=LIB2] [PART ...]
# PART: per-permutation (the time per permutation of the sweep at 10^6
# random locations on 1, 2, 4, 8 and 15 threads, with and without the
# threads' own draws, from the difference of runs of 19 and 199
# permutations on one plan), fixed (the time before the first permutation
# at 10^6 and 10^7 random locations, by stage: morvane_test() with
# nperm = 9, each in an R process of its own), whole (morvane_test() at
# 10^6 x 999 and 10^7 x 999 on the default threads, with both ways of
# drawing, each in an R process of its own, with its peak memory). Equal
# digests say the results and .Random.seed are the same bits. With
# --before, the fixed and whole parts run the package installed in LIB2
# too (an earlier version), side by side.
args <- commandArgs(TRUE)
lib <- args[1]
before <- sub("^--before=", "", grep("^--before=", args[-1], value = TRUE))
parts <- grep("^--", args[-1], value = TRUE, invert = TRUE)
if (length(parts) == 0) parts <- c("per-permutation", "fixed", "whole")
libs <- c(this = lib, if (length(before) == 1) c(before = before))
library(morvane, lib.loc = lib)

survey <- function(n) {
  set.seed(1)
  list(x = runif(n), y = runif(n), dens1 = rexp(n), dens2 = rexp(n))
}
digest <- function(v) {
  bits <- writeBin(as.double(unlist(v)), raw())
  sprintf("%08x", sum(as.integer(bits) * seq_along(bits)) %% 2^31)
}
ways <- c(R = FALSE, threads = TRUE)
load <- function() paste("load", paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3],
                                        collapse = " "))

# What a child process runs: one morvane_test() on the survey of n random
# locations, printing one line of name=value pairs (seconds from the call,
# the peak memory of the process, the digest); with `stages`, the time at
# which each stage of the run began and ended.
child <- function(lib, n, nperm, thread_draws, stages) {
  sprintf('
    library(morvane, lib.loc = "%s")
    set.seed(1)
    n <- %g
    d <- list(x = runif(n), y = runif(n), dens1 = rexp(n), dens2 = rexp(n))
    options(morvane.thread_draws = %s)
    ns <- asNamespace("morvane")
    at <- new.env()
    if (%s) {
      for (f in c("new_survey", "algorithm_run", "run_plan", "run_observed",
                  "sweep_run")) {
        suppressMessages(trace(f, where = ns, print = FALSE,
              tracer = bquote(if (is.null(at[[.(paste0(f, ".in"))]]))
                assign(.(paste0(f, ".in")), Sys.time(), envir = at)),
              exit = bquote(if (is.null(at[[.(paste0(f, ".out"))]]))
                assign(.(paste0(f, ".out")), Sys.time(), envir = at))))
      }
    }
    set.seed(5)
    t0 <- Sys.time()
    r <- suppressMessages(morvane_test(d$x, d$y, d$dens1, d$dens2, nperm = %d,
                                       algorithm = "sweep", progress = FALSE))
    t1 <- Sys.time()
    s <- function(key) as.double(difftime(at[[key]], t0, units = "secs"))
    hwm <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
    bits <- writeBin(as.double(unlist(list(r[c("perm.sumsq", "perm.maxdev")], .Random.seed))), raw())
    cat(sprintf("seconds=%%.3f peak_mb=%%.0f digest=%%08x", as.double(t1 - t0, units = "secs"),
                as.double(gsub("[^0-9]", "", hwm)) / 1024,
                as.integer(sum(as.integer(bits) * seq_along(bits)) %%%% 2^31)))
    if (%s) cat(sprintf(" checks=%%.3f inputs=%%.3f plan=%%.3f observed=%%.3f first=%%.3f",
                        s("new_survey.out"), s("algorithm_run.out") - s("algorithm_run.in"),
                        s("run_plan.out") - s("run_plan.in"),
                        s("run_observed.out") - s("run_observed.in") -
                          (s("run_plan.out") - s("run_plan.in")),
                        s("sweep_run.in")))
    cat("\\n")
  ', lib, n, thread_draws, stages, nperm, stages)
}
run_child <- function(lib, n, nperm, thread_draws = TRUE, stages = FALSE) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("-e", shQuote(child(lib, n, nperm, thread_draws, stages))), stdout = TRUE)
  fields <- strsplit(strsplit(tail(out, 1), " ")[[1]], "=")
  stats::setNames(vapply(fields, `[`, "", 2), vapply(fields, `[`, "", 1))
}

if ("per-permutation" %in% parts) {
  d <- survey(1e6)
  inputs <- morvane:::sweep_inputs(d$x, d$y, d$dens1, d$dens2)
  plan <- morvane:::sweep_plan(inputs$x, inputs$y)
  cat("== the sweep at 10^6 random locations: ms per permutation (199 - 19 permutations),",
      load(), "\n")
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

if ("fixed" %in% parts) {
  for (n in c(1e6, 1e7)) {
    cat(sprintf("== fixed cost at %g random locations (nperm = 9, default threads), s, %s\n",
                n, load()))
    cat(sprintf("%-8s %7s %7s %7s %8s %14s %8s %9s\n", "package", "checks", "inputs", "plan",
                "observed", "first perm at", "in all", "digest"))
    for (round in 1:2) {
      for (name in names(libs)) {
        r <- run_child(libs[[name]], n, 9L, stages = TRUE)
        cat(sprintf("%-8s %7s %7s %7s %8s %14s %8s %9s\n", name, r[["checks"]], r[["inputs"]],
                    r[["plan"]], r[["observed"]], r[["first"]], r[["seconds"]], r[["digest"]]))
      }
    }
  }
}

if ("whole" %in% parts) {
  for (n in c(1e6, 1e7)) {
    cat(sprintf("== %g random x 999, default threads, %s\n", n, load()))
    for (name in names(libs)) {
      for (way in names(ways)) {
        r <- run_child(libs[[name]], n, 999L, ways[[way]])
        cat(sprintf("%-8s %-7s draw: %7s s  peak %5s MB  digest %s\n", name, way,
                    r[["seconds"]], r[["peak_mb"]], r[["digest"]]))
      }
    }
  }
}
