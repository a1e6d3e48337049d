# The run-time estimates that morvane_test()'s messages give, against the
# measured times (not a test: timings belong in a benchmark), for
# bench/estimates.sh:
#   Rscript bench/estimates.R LIB [THREADS ...]
# For each size and thread count, each algorithm runs as a user who left
# `algorithm` out would see it announced (run_test() with the announcement
# forced): its own estimate and its advice of what the other algorithm
# would take. The time measured is from the message to the end of the run,
# the time the message predicts. The pair loop is run where it takes under
# about a minute; beyond, only its estimate is printed.
args <- commandArgs(TRUE)
library(morvane, lib.loc = args[1])
threads <- if (length(args) >= 2) args[-1] else c("1", "default")
ns <- asNamespace("morvane")
sizes <- list(c(n = 1000, nperm = 999), c(n = 3000, nperm = 999),
              c(n = 10000, nperm = 99), c(n = 30000, nperm = 19),
              c(n = 1e5, nperm = 99), c(n = 1e6, nperm = 99),
              c(n = 1e7, nperm = 19))
seconds_of <- function(text, pattern) {
  m <- regmatches(text, regexec(paste0(pattern, " about ([0-9.]+) (s|min|h|days)"), text))[[1]]
  if (length(m) == 0L) return(NA_real_)
  as.double(m[2]) * c(s = 1, min = 60, h = 3600, days = 86400)[[m[3]]]
}
# One announced run: list(estimate = its own, advice = the other's, measured).
announced <- function(d, nperm, algorithm, threads) {
  said <- NULL
  from <- NA_real_
  withCallingHandlers(
    ns$run_test(d$x, d$y, d$dens1, d$dens2, as.integer(nperm),
                algorithm = algorithm, chosen = FALSE, announce_seconds = -1,
                threads = threads),
    message = function(m) {
      said <<- conditionMessage(m)
      from <<- proc.time()[["elapsed"]]
      invokeRestart("muffleMessage")
    })
  list(estimate = seconds_of(said, "expected to take"),
       advice = seconds_of(said, "would take"),
       measured = proc.time()[["elapsed"]] - from)
}
cat(sprintf("%-8s %-9s %-6s %-7s %10s %10s %6s | %10s %10s\n", "threads", "n",
            "nperm", "algo", "estimate", "measured", "ratio", "advice on", "other"))
for (t in threads) {
  th <- if (t == "default") ns$default_threads() else as.integer(t)
  for (size in sizes) {
    n <- size[["n"]]
    nperm <- size[["nperm"]]
    set.seed(1)
    d <- list(x = runif(n), y = runif(n), dens1 = rexp(n), dens2 = rexp(n) * (1 + runif(n)))
    pairs_nominal <- ns$algorithm("pairs")$nominal_seconds(n) * (nperm + 1) / th
    rows <- list(sweep = announced(d, nperm, "sweep", th))
    if (pairs_nominal < 60) rows$pairs <- announced(d, nperm, "pairs", th)
    for (a in names(rows)) {
      r <- rows[[a]]
      other <- setdiff(c("pairs", "sweep"), a)
      cat(sprintf("%-8s %-9s %-6d %-7s %10.3g %10.3g %6.2f | %10.3g %10s\n", t,
                  format(n, scientific = FALSE), as.integer(nperm), a,
                  r$estimate, r$measured, r$estimate / r$measured, r$advice,
                  if (is.null(rows[[other]])) "not run" else
                    sprintf("%.2f", r$advice / rows[[other]]$measured)))
    }
  }
}
