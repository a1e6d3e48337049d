# tails.R: figures behind alternative = "less" and exact = TRUE, printed,
# not tested (the figures go in ?morvane_test and the README).
#   1. Calibration of "less": how often it rejects at the 5% level on
#      surveys where the null hypothesis holds (the two populations'
#      densities at each location drawn from one distribution, so that
#      exchanging them changes nothing in law), 400 surveys per design,
#      nperm = 199; "greater" on the same surveys beside it. A regular
#      mosaic (a chequerboard) for the other side: its p-values under both.
#   2. The exact p-value against the Monte Carlo interval of a run of 9999
#      permutations: 20 surveys of 12 locations, one seed each.
#   3. The time of an exact test at 12 to 22 locations, and of one call of
#      the library's statistic from R.
#   Rscript bench/tails.R [LIB_DIR] [surveys per design]
# About two minutes, most of it the exact test at 22 locations.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1L) args[[1L]] else "build/Rlib"
surveys <- if (length(args) >= 2L) as.integer(args[[2L]]) else 400L
library(morvane, lib.loc = lib)
ns <- asNamespace("morvane")

# ---- 1. Calibration of "less" --------------------------------------------

designs <- list(
  # 50 uniform random locations; gamma densities (no ties between the two).
  continuous = function() {
    n <- 50L
    list(x = runif(n), y = runif(n), dens1 = rgamma(n, 2), dens2 = rgamma(n, 2))
  },
  # An 8 x 8 grid; sparse Poisson counts around one hump (many zeros, many
  # locations where the two counts are equal and exchanging changes nothing).
  sparse_counts = function() {
    g <- expand.grid(x = (1:8 - 0.5) / 8, y = (1:8 - 0.5) / 8)
    hump <- exp(-((g$x - 0.5)^2 + (g$y - 0.5)^2) / (2 * 0.3^2))
    mu <- 2 * hump / mean(hump)  # a mean of 2 per location
    repeat {
      d1 <- rpois(64, mu)
      d2 <- rpois(64, mu)
      if (sum(d1) > 0 && sum(d2) > 0) break
    }
    list(x = g$x, y = g$y, dens1 = d1, dens2 = d2)
  }
)

nperm <- 199L
cat(sprintf("1. Rejection at the 5%% level under the null hypothesis, %d surveys per design, nperm = %d\n",
            surveys, nperm))
cat(sprintf("%-14s %-8s %8s %8s   %s\n", "design", "tail", "sumsq", "maxdev",
            "(binomial standard error about 0.011)"))
set.seed(20261225)
calibration <- list()
for (name in names(designs)) {
  p <- matrix(NA_real_, surveys, 4L,
              dimnames = list(NULL, c("less.sumsq", "less.maxdev",
                                      "greater.sumsq", "greater.maxdev")))
  for (k in seq_len(surveys)) {
    s <- designs[[name]]()
    for (alt in c("less", "greater")) {
      r <- suppressWarnings(morvane_test(s$x, s$y, s$dens1, s$dens2,
                                         nperm = nperm, alternative = alt,
                                         progress = FALSE))
      p[k, paste0(alt, ".sumsq")] <- r$p.value
      p[k, paste0(alt, ".maxdev")] <- r$maxdev.p.value
    }
  }
  rate <- colMeans(p <= 0.05)
  calibration[[name]] <- rate
  for (alt in c("less", "greater")) {
    cat(sprintf("%-14s %-8s %8.3f %8.3f\n", name, alt,
                rate[[paste0(alt, ".sumsq")]], rate[[paste0(alt, ".maxdev")]]))
  }
}
less_rates <- unlist(lapply(calibration, function(r) r[c("less.sumsq", "less.maxdev")]))
cat(sprintf("goal: every rejection rate of \"less\" within 0.03-0.07: %s\n",
            if (all(less_rates >= 0.03 & less_rates <= 0.07)) "met" else "MISSED"))

cells <- expand.grid(x = 1:8, y = 1:8)
black <- (cells$x + cells$y) %% 2
for (alt in c("less", "greater")) {
  set.seed(1)
  r <- morvane_test(cells$x, cells$y, black, 1 - black, nperm = 999,
                    alternative = alt, progress = FALSE)
  cat(sprintf("chequerboard 8 x 8, nperm = 999, %-7s: sumsq p = %.4f, maxdev p = %.4f\n",
              alt, r$p.value, r$maxdev.p.value))
}

# ---- 2. Exact against Monte Carlo ------------------------------------------

cat("\n2. Exact p-value inside the 95% Monte Carlo interval of 9999 permutations, 20 surveys of 12 locations\n")
inside <- c(sumsq = 0L, maxdev = 0L)
for (seed in 1:20) {
  set.seed(seed)
  n <- 12L
  s <- list(x = runif(n), y = runif(n), dens1 = rexp(n),
            dens2 = rexp(n) * rbinom(n, 1, 0.8))
  ex <- morvane_test(s$x, s$y, s$dens1, s$dens2, exact = TRUE, progress = FALSE)
  mc <- morvane_test(s$x, s$y, s$dens1, s$dens2, nperm = 9999, progress = FALSE)
  ok <- c(sumsq = mc$p.value.interval[1] <= ex$p.value &&
            ex$p.value <= mc$p.value.interval[2],
          maxdev = mc$maxdev.p.value.interval[1] <= ex$maxdev.p.value &&
            ex$maxdev.p.value <= mc$maxdev.p.value.interval[2])
  inside <- inside + ok
  cat(sprintf("seed %2d: sumsq exact %.5f, MC %.4f [%.4f, %.4f]%s; maxdev exact %.5f, MC %.4f [%.4f, %.4f]%s\n",
              seed, ex$p.value, mc$p.value, mc$p.value.interval[1],
              mc$p.value.interval[2], if (ok[["sumsq"]]) "" else " OUTSIDE",
              ex$maxdev.p.value, mc$maxdev.p.value,
              mc$maxdev.p.value.interval[1], mc$maxdev.p.value.interval[2],
              if (ok[["maxdev"]]) "" else " OUTSIDE"))
}
cat(sprintf("inside: sumsq %d of 20, maxdev %d of 20\n", inside[["sumsq"]],
            inside[["maxdev"]]))
cat(sprintf("goal: at least 19 of 20 for each statistic: %s\n",
            if (all(inside >= 19L)) "met" else "MISSED"))

# ---- 3. Time of the exact test ----------------------------------------------

cat("\n3. Time of an exact test (one core)\n")
set.seed(3)
n <- 20L
xr <- ns$library_rescaled(runif(n))
yr <- ns$library_rescaled(runif(n))
w <- rep(1 / n, n)
calls <- 20000L
started <- proc.time()[["elapsed"]]
for (k in seq_len(calls)) ns$native_statistic(xr, yr, w, w)
per_call <- (proc.time()[["elapsed"]] - started) / calls
cat(sprintf("one call of teststat_ through native_statistic() at n = 20: %.2f microseconds\n",
            per_call * 1e6))
for (n in c(12L, 16L, 20L, 22L)) {
  set.seed(n)
  s <- list(x = runif(n), y = runif(n), dens1 = rexp(n), dens2 = rexp(n))
  t <- system.time(morvane_test(s$x, s$y, s$dens1, s$dens2, exact = TRUE,
                                progress = FALSE))[["elapsed"]]
  cat(sprintf("n = %2d: 2^%d = %8d patterns, %7.2f s, %.2f microseconds a pattern\n",
              n, n, 2^n, t, t / 2^n * 1e6))
  if (n == 22L) {
    cat(sprintf("goal: the largest exact test (n = 22) within about a minute: %s\n",
                if (t <= 60) "met" else "MISSED"))
  }
}
