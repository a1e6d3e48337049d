# A small random survey, and the statistic pair computed in plain R from its
# definition (for comparisons up to rounding, never bit for bit).
make_survey <- function(n, seed) {
  set.seed(seed)
  list(x = runif(n, 100, 200), y = rnorm(n, 50, 10),
       dens1 = rexp(n), dens2 = rexp(n) * rbinom(n, 1, 0.8))
}

reference_statistics <- function(x, y, w1, w2) {
  sumsq <- 0
  maxdev <- 0
  for (o in list(c(1, 1), c(1, -1), c(-1, -1), c(-1, 1))) {
    xs <- o[1] * x
    ys <- o[2] * y
    d <- vapply(seq_along(x), function(i) {
      q <- xs <= xs[i] & ys <= ys[i]
      abs(sum(w1[q]) - sum(w2[q]))
    }, double(1))
    sumsq <- sumsq + sum(d^2) / 4
    maxdev <- maxdev + max(d) / 4
  }
  c(sumsq = sumsq, maxdev = maxdev)
}
