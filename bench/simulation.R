# simulation.R: how often each test rejects at the 5% level, under the null
# hypothesis and against five kinds of difference, for the guidance in
# ?morvane_test and the vignette. Compares morvane_test()'s two statistics
# with two permutation tests that use the same random exchanges of the two
# populations' proportions (each location exchanged with probability one
# half, then renormalised):
#   energy    the weighted energy distance between the two populations,
#             2 sum p1_i p2_j |s_i - s_j| - sum p1_i p1_j |...| - sum p2 p2 |...|
#   centroid  the distance between the two weighted centroids.
# Layouts: an 8 x 8 grid and 100 uniform random locations on the unit
# square. Counts are Poisson around a mean surface scaled to `mean` per
# location. Every test uses nperm = 199 and rejects when p <= 0.05.
#   Rscript bench/simulation.R LIB_DIR [surveys per design]
# About a minute with 500 surveys. Not part of the tests.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1L) args[[1L]] else "build/Rlib-bench"
surveys <- if (length(args) >= 2L) as.integer(args[[2L]]) else 500L
library(morvane, lib.loc = lib)
nperm <- 199L

layouts <- list(
  grid = as.matrix(expand.grid(x = (1:8 - 0.5) / 8, y = (1:8 - 0.5) / 8)),
  random = local({
    set.seed(100)
    cbind(x = runif(100), y = runif(100))
  })
)

bump <- function(s, centre, sd) {
  exp(-((s[, 1] - centre[1])^2 + (s[, 2] - centre[2])^2) / (2 * sd^2))
}
d <- 0.05 / sqrt(2)  # the diagonal shift moves each centre as far as the x shift
designs <- list(
  null_sparse = list(mean = 2, f1 = function(s) bump(s, c(0.5, 0.5), 0.3),
                     f2 = function(s) bump(s, c(0.5, 0.5), 0.3)),
  null_dense = list(mean = 20, f1 = function(s) bump(s, c(0.5, 0.5), 0.3),
                    f2 = function(s) bump(s, c(0.5, 0.5), 0.3)),
  shift_x = list(mean = 1, f1 = function(s) bump(s, c(0.45, 0.5), 0.25),
                 f2 = function(s) bump(s, c(0.55, 0.5), 0.25)),
  shift_diagonal = list(mean = 1,
                        f1 = function(s) bump(s, c(0.5 - d, 0.5 - d), 0.25),
                        f2 = function(s) bump(s, c(0.5 + d, 0.5 + d), 0.25)),
  hotspot = list(mean = 1, f1 = function(s) bump(s, c(0.5, 0.5), 0.35),
                 f2 = function(s) bump(s, c(0.5, 0.5), 0.35) +
                   3 * bump(s, c(0.75, 0.75), 0.08)),
  spread = list(mean = 1, f1 = function(s) bump(s, c(0.5, 0.5), 0.2),
                f2 = function(s) bump(s, c(0.5, 0.5), 0.35))
)

# p-values of the energy and centroid tests from the same kind of exchange.
comparison_p <- function(s, dens1, dens2, nperm) {
  p1 <- dens1 / sum(dens1)
  p2 <- dens2 / sum(dens2)
  dist <- as.matrix(stats::dist(s))
  swap <- matrix(runif(length(p1) * nperm) > 0.5, ncol = nperm)
  q1 <- cbind(p1, ifelse(swap, p2, p1))
  q2 <- cbind(p2, ifelse(swap, p1, p2))
  q1 <- sweep(q1, 2L, colSums(q1), "/")
  q2 <- sweep(q2, 2L, colSums(q2), "/")
  energy <- 2 * colSums(q1 * (dist %*% q2)) - colSums(q1 * (dist %*% q1)) -
    colSums(q2 * (dist %*% q2))
  centroid <- sqrt(colSums((t(s) %*% q1 - t(s) %*% q2)^2))
  tol <- 1e-12
  c(energy = mean(energy >= energy[1] - tol),
    centroid = mean(centroid >= centroid[1] - tol))
}

one_design <- function(s, design, seed) {
  set.seed(seed)
  m1 <- design$f1(s)
  m2 <- design$f2(s)
  m1 <- design$mean * m1 / mean(m1)
  m2 <- design$mean * m2 / mean(m2)
  reject <- matrix(NA, surveys, 4L,
                   dimnames = list(NULL, c("sumsq", "maxdev", "energy",
                                           "centroid")))
  for (k in seq_len(surveys)) {
    repeat {
      dens1 <- rpois(nrow(s), m1)
      dens2 <- rpois(nrow(s), m2)
      if (sum(dens1) > 0 && sum(dens2) > 0) break
    }
    res <- morvane_test(s[, 1], s[, 2], dens1, dens2, nperm = nperm)
    p <- c(res$p.value, res$maxdev.p.value,
           comparison_p(s, dens1, dens2, nperm))
    reject[k, ] <- p <= 0.05
  }
  colMeans(reject)
}

started <- proc.time()[["elapsed"]]
rows <- list()
seed <- 1L
for (layout in names(layouts)) {
  for (name in names(designs)) {
    rate <- one_design(layouts[[layout]], designs[[name]], seed)
    seed <- seed + 1L
    rows[[length(rows) + 1L]] <- data.frame(layout = layout, design = name,
                                            t(rate), check.names = FALSE)
  }
}
table <- do.call(rbind, rows)
cat(sprintf("Rejection rates at the 5%% level, %d surveys per row, nperm = %d", surveys, nperm),
    sprintf("(a rate near 0.05 has a standard error of about %.3f; near 0.5, %.3f)",
            sqrt(0.05 * 0.95 / surveys), sqrt(0.25 / surveys)),
    sep = "\n")
print(table, digits = 3, row.names = FALSE)
cat(sprintf("took %.0f s\n", proc.time()[["elapsed"]] - started))
