# The run-time estimates that morvane_test()'s messages give, against the
# measured times (not a test: timings belong in a benchmark), for
# bench/estimates.sh:
#   Rscript bench/estimates.R LIB [THREADS ...]
# For each size and thread count, each algorithm runs as a user who left
# `algorithm` out would see it announced (run_test() with the announcement
# forced): its own estimate and its advice of what the other algorithm
# would take. The time measured is the whole run (run_test(): the plan, the
# observed statistics and the permutations), which the estimate predicts;
# a run expected to take under reps_below seconds runs three times and the
# median counts. The pair loop runs where it is expected to take under
# pairs_limit seconds; beyond, only its estimate is printed. Rows whose
# ratio estimate / measured falls outside 0.7 .. 1.3 are flagged. At the
# end, the constants of schedule$run_model (R/schedule.R) that fit these
# runs best, to paste there, and the ratios they would give.
#   Rscript bench/estimates.R LIB --fit FILE ...   # fit runs written before
args <- commandArgs(TRUE)
library(morvane, lib.loc = args[1])
fit_files <- if (length(args) >= 2 && args[2] == "--fit") args[-(1:2)]
threads <- if (length(args) >= 2 && is.null(fit_files)) args[-1] else c("1", "default")
ns <- asNamespace("morvane")
sizes <- list(c(n = 1000, nperm = 99), c(n = 1000, nperm = 999),
              c(n = 3000, nperm = 99), c(n = 3000, nperm = 999),
              c(n = 10000, nperm = 19), c(n = 10000, nperm = 99),
              c(n = 10000, nperm = 999), c(n = 30000, nperm = 99),
              c(n = 30000, nperm = 999), c(n = 1e5, nperm = 99),
              c(n = 1e5, nperm = 999), c(n = 1e6, nperm = 99),
              c(n = 1e6, nperm = 999), c(n = 1e7, nperm = 19))
pairs_limit <- 20
reps_below <- 3
low <- 0.7
high <- 1.3

cat("load before:", readLines("/proc/loadavg"), "\n")
seconds_said <- function(text, pattern) {
  m <- regmatches(text, regexec(paste0(pattern, " about ([0-9.,]+ (s|min|h|days))"), text))[[1]]
  if (length(m) == 0L) NA_character_ else m[2]
}
# One announced run: what its message said (its own estimate and the
# advice, as printed) and the seconds of the whole run.
announced <- function(d, nperm, algorithm, threads) {
  said <- NULL
  started <- proc.time()[["elapsed"]]
  withCallingHandlers(
    ns$run_test(d$x, d$y, d$dens1, d$dens2, as.integer(nperm),
                algorithm = algorithm, chosen = FALSE, announce_seconds = -1,
                threads = threads),
    message = function(m) {
      said <<- conditionMessage(m)
      invokeRestart("muffleMessage")
    })
  list(measured = proc.time()[["elapsed"]] - started,
       estimate = seconds_said(said, "expected to take"),
       advice = seconds_said(said, "would take"))
}
other_of <- function(a) setdiff(c("pairs", "sweep"), a)

rows <- list()
if (is.null(fit_files)) cat(sprintf("%-7s %-9s %-5s %-6s %9s %9s %9s %6s | %9s %6s\n", "threads", "n", "nperm",
            "algo", "estimate", "measured", "fastest", "ratio", "advice", "ratio"))
for (t in if (is.null(fit_files)) threads) {
  th <- if (t == "default") ns$default_threads() else as.integer(t)
  for (size in sizes) {
    n <- size[["n"]]
    nperm <- size[["nperm"]]
    set.seed(1)
    d <- list(x = runif(n), y = runif(n), dens1 = rexp(n), dens2 = rexp(n) * (1 + runif(n)))
    estimate <- function(a) ns$run_seconds(ns$algorithm(a), n, nperm, 1, th)
    runs <- list()
    for (a in c("sweep", "pairs")) {
      if (a == "pairs" && estimate(a) > pairs_limit) next
      reps <- if (estimate(a) < reps_below) 3L else 1L
      got <- lapply(seq_len(reps), function(i) announced(d, nperm, a, th))
      runs[[a]] <- list(measured = median(vapply(got, `[[`, 0, "measured")),
                        fastest = min(vapply(got, `[[`, 0, "measured")),
                        said = got[[1]])
    }
    for (a in c("sweep", "pairs")) {
      b <- other_of(a)
      own <- estimate(a)
      advice <- ns$advised_seconds(ns$algorithm(b), n, nperm, 1, th)
      r <- runs[[a]]
      # The message must print the model's figures: the run's own and, as
      # advice, the other's as its own run would announce it.
      if (!is.null(r) && (!identical(r$said$estimate, ns$format_duration(own)) ||
                          !identical(r$said$advice, ns$format_duration(advice)) ||
                          !isTRUE(all.equal(advice, estimate(b))))) {
        cat("  the message said", r$said$estimate, "and", r$said$advice, "\n")
      }
      ratio <- if (is.null(r)) NA else own / r$measured
      advice_ratio <- if (is.null(runs[[b]])) NA else advice / runs[[b]]$measured
      flag <- if (any(!is.na(c(ratio, advice_ratio)) &
                      (c(ratio, advice_ratio) < low | c(ratio, advice_ratio) > high),
                      na.rm = TRUE)) "  <- outside 0.7-1.3" else ""
      cat(sprintf("%-7s %-9s %-5d %-6s %9.3g %9s %9s %6s | %9.3g %6s%s\n", t,
                  format(n, scientific = FALSE), as.integer(nperm), a, own,
                  if (is.null(r)) "not run" else sprintf("%.3g", r$measured),
                  if (is.null(r)) "" else sprintf("%.3g", r$fastest),
                  if (is.null(r)) "" else sprintf("%.2f", ratio), advice,
                  if (is.na(advice_ratio)) "" else sprintf("%.2f", advice_ratio), flag))
      if (!is.null(r)) {
        rows[[length(rows) + 1L]] <- data.frame(
          algo = a, n = n, nperm = nperm, threads = th, measured = r$measured,
          load = as.double(strsplit(readLines("/proc/loadavg"), " ")[[1]][1]))
      }
    }
  }
}

# ---- The constants that fit these runs ---------------------------------------
if (is.null(fit_files)) {
  cat("load after:", readLines("/proc/loadavg"), "\n\n")
  rows <- do.call(rbind, rows)
  runs_file <- file.path(dirname(args[1]), "estimates-runs.csv")
  utils::write.csv(rows, runs_file, row.names = FALSE)
  cat("The runs (with the load average when each ended) are in", runs_file, "\n")
} else {
  rows <- do.call(rbind, lapply(fit_files, utils::read.csv))
}
model_of <- function(m, r) {
  algo <- ns$algorithm(r$algo[[1L]])
  vapply(seq_len(nrow(r)), function(i) {
    ns$model_seconds(m, r$n[i], algo$rounds(r$n[i], r$nperm[i], r$threads[i]) + 1,
                     r$threads[i])
  }, 0)
}
# The constants that are not zero (a zero is a term the algorithm has not:
# the pair loop's plan) that make log(estimate / measured) least, in the
# pseudo-Huber loss (squares within about 15%, absolute values beyond, so
# that a run that another process on the machine held up counts little),
# in logs so that they stay positive, held weakly to the current ones where
# the runs say little of a constant (a thread's floor when one thread ran).
fit_model <- function(m0, r) {
  free <- names(m0)[m0 > 0]
  start <- log(m0[free])
  loss <- function(p) {
    m <- m0
    m[free] <- exp(p)
    e <- log(model_of(m, r) / r$measured) / 0.15
    sum(sqrt(1 + e^2) - 1) + 1e-3 * sum((p - start)^2)
  }
  p <- optim(start, loss, control = list(maxit = 4000))$par
  p <- optim(p, loss, method = "BFGS")$par
  m <- m0
  m[free] <- exp(p)
  m
}
cat("The constants of schedule$run_model (R/schedule.R) that fit these runs:\n")
for (a in unique(rows$algo)) {
  r <- rows[rows$algo == a, ]
  m0 <- ns$schedule$run_model[[a]]
  m <- fit_model(m0, r)
  now <- model_of(m0, r) / r$measured
  fitted <- model_of(m, r) / r$measured
  cat(sprintf("    %s = c(%s),\n", a,
              paste(sprintf("%s = %s", names(m), signif(m, 3)), collapse = ", ")))
  cat(sprintf("      (%d runs: ratio now %.2f .. %.2f, %d outside %.1f-%.1f; fitted %.2f .. %.2f, %d outside)\n",
              nrow(r), min(now), max(now), sum(now < low | now > high), low, high,
              min(fitted), max(fitted), sum(fitted < low | fitted > high)))
  out <- fitted < low | fitted > high
  if (any(out)) {
    cat(sprintf("        outside when fitted: %s\n", paste(sprintf(
      "n = %g, nperm = %d, %d threads: %.2f", r$n[out], r$nperm[out],
      r$threads[out], fitted[out]), collapse = "; ")))
  }
}
