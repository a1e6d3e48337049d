# r_level.R: the whole test through R, morvane_test() against what an R user
# would otherwise write: the same two statistics in vectorised pure R
# (outer() comparisons, one matrix product per orientation and permutation),
# drawing the same random numbers. Checks that the two agree, prints both
# times and the ratio, then the project's goals for the R level as met or
# MISSED. A missed goal fails nothing; the exit status is non-zero only when
# the two disagree.
#   Rscript bench/r_level.R LIB_DIR [n] [nperm]   (LIB_DIR: where morvane is installed)
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1L) args[[1L]] else "build/Rlib-bench"
n <- if (length(args) >= 2L) as.integer(args[[2L]]) else 500L
nperm <- if (length(args) >= 3L) as.integer(args[[3L]]) else 999L
library(morvane, lib.loc = lib)

set.seed(1)
x <- runif(n)
y <- runif(n)
dens1 <- rexp(n)
dens2 <- rexp(n) * (1 + x)  # population 2 leans towards large x

# The statistics in vectorised R. Coordinates are rescaled as the library
# does, with its shift (double)1e-16f; proportions are exchanged where the
# uniform deviate exceeds 0.5 and renormalised by S and 2 - S (by the second
# population's own total when |2 - S| < 2^-2, as the library does).
pure_r_test <- function(x, y, dens1, dens2, nperm) {
  eps <- 1.0000000168623835e-16
  x <- ((x - min(x)) + eps) / (max(x) - min(x))
  y <- ((y - min(y)) + eps) / (max(y) - min(y))
  p1 <- dens1 / sum(dens1)
  p2 <- dens2 / sum(dens2)
  # counts[[o]][i, j] is 1 when location j counts for location i.
  counts <- list(outer(x, x, ">=") & outer(y, y, ">="),
                 outer(x, x, ">=") & outer(y, y, "<="),
                 outer(x, x, "<=") & outer(y, y, "<="),
                 outer(x, x, "<=") & outer(y, y, ">="))
  counts <- lapply(counts, function(m) m + 0)
  stat <- function(w1, w2) {
    w <- cbind(w1, w2)
    s <- vapply(counts, function(m) {
      f <- m %*% w
      d <- abs(f[, 1L] - f[, 2L])
      c(sum(d * d), max(d))
    }, double(2))
    rowMeans(s)
  }
  out <- matrix(0, nperm + 1L, 2L)
  out[1L, ] <- stat(p1, p2)
  for (k in seq_len(nperm)) {
    swap <- runif(length(p1)) > 0.5
    q1 <- ifelse(swap, p2, p1)
    q2 <- ifelse(swap, p1, p2)
    s <- sum(q1)
    t <- 2 - s
    if (abs(t) < 2^-2) t <- sum(q2)
    out[k + 1L, ] <- stat(q1 / s, q2 / t)
  }
  out
}

set.seed(2)
t_lib <- system.time(res <- morvane_test(x, y, dens1, dens2, nperm = nperm))[["elapsed"]]
set.seed(2)
t_r <- system.time(ref <- pure_r_test(x, y, dens1, dens2, nperm))[["elapsed"]]

lib_stats <- cbind(c(res$statistic, res$perm.sumsq), c(res$maxdev, res$perm.maxdev))
agree <- isTRUE(all.equal(unname(lib_stats), ref, tolerance = 1e-10))
cat(sprintf("R level, n = %d, nperm = %d\n", n, nperm))
cat(sprintf("  morvane_test():          %8.3f s\n", t_lib))
cat(sprintf("  vectorised pure R:       %8.3f s\n", t_r))
cat(sprintf("  ratio:                   %8.1fx\n", t_r / t_lib))
cat(sprintf("  statistics agree (1e-10 relative; BLAS sums in its own order): %s\n",
            if (agree) "yes" else "NO"))

# The project's goals for the whole test through R, at n = 500 and
# nperm = 999, each with its reason.
report <- function(goal, figure, measured, met, reason) {
  tag <- if (!measured) "NOT MEASURED:" else if (met) "met:" else "MISSED:"
  cat(sprintf("%s %s; %s\n    why: %s\n", tag, goal,
              if (measured) figure else "run at n = 500, nperm = 999", reason))
}
at_goal_size <- n == 500L && nperm == 999L
cat("performance goals, R level:\n")
report("morvane_test() at n = 500, nperm = 999 in under 1 s",
       sprintf("measured %.3f s", t_lib), at_goal_size, t_lib < 1,
       paste("500 locations is a large field survey and 999 permutations resolve a",
             "p-value to 0.001; at that size trying variants of an analysis should stay",
             "interactive"))
report("at n = 500, nperm = 999, at least 5x faster than vectorised pure R",
       sprintf("measured %.1fx", t_r / t_lib), at_goal_size, t_r / t_lib >= 5,
       paste("what an R user would write instead takes a few lines; the native library",
             "must be clearly faster to be worth installing and maintaining"))

# The map's per-location differences (plot(type = "map")), at the largest
# survey the plots are sized for.
set.seed(3)
big <- 1e5L
t_map <- system.time(morvane:::sweep_differences(runif(big), runif(big),
                                                 rexp(big), rexp(big)))
t_map <- t_map[["elapsed"]]
cat(sprintf("map differences, n = %d random locations: %.2f s\n", big, t_map))
report("the map's differences at 10^5 locations in under 5 s",
       sprintf("measured %.2f s", t_map), TRUE, t_map < 5,
       paste("a map is drawn again and again while a figure is prepared; the",
             "definition's n^2 pair tests would take hours at that size"))

if (!agree) {
  cat("FAILED: morvane_test() and vectorised pure R give different statistics\n")
  quit(status = 1L)
}
