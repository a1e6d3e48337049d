# Calibration of the quadrant randomisation test: the size of the test
# under true null hypotheses (both statistics, both tails, at 1%, 5% and
# 10%) and its power on three alternatives, for every exchange morvane_test()
# offers (`exchange = "proportions"`, the default, and `"ratio"`). Not a
# test: it prints the tables that ?morvane_test ("The test's size") and the
# vignette quote. It needs the package installed:
#
#   R_LIBS=build/Rlib Rscript bench/calibration.R           reduced run
#   R_LIBS=build/Rlib Rscript bench/calibration.R --full    the full panel
#   ... --exchanges=proportions,ratio --cores=8 --reps=1000 --holdout=no
#
# The reduced run (200 null surveys a cell, n = 10 to 300, 200 surveys an
# alternative) takes a few minutes on 8 cores; --full (1500 and 1000) about
# ten minutes an exchange on 4 cores. First it checks the vectorised copy below against morvane_test()
# itself on a few surveys, for both exchanges and both tails: it stops if a
# p-value differs.
#
# The test is computed here in vectorised R: for fixed locations the
# cumulative proportions of all permutations at once are a matrix product
# A %*% W, with A the 0/1 matrix "location j counts for location i" of one
# quadrant orientation and W the n x B matrix of permuted weights. The
# statistics are the column sums of squares and the column maxima of
# |A %*% (W1 - W2)|, averaged over the four orientations, as the library
# computes them (ties count each other; coordinates rescaled as the library
# rescales them). An exchange is a function(d1, d2, U) of the two
# populations' densities and an n x B matrix of uniform deviates (column b
# holds permutation b's deviates, one per location in index order, as the
# library draws them) that returns list(W1, W2), the permuted weights, each
# column summing to 1. To calibrate the package's own option later, wrap it
# as such a function and add it to `exchanges`; the package's two are
# below (package_exchange()), their inputs from the package itself.

# ---- The statistic, vectorised ---------------------------------------------

rescaled <- function(v) {
  lo <- min(0x1.08b2a2p+83, v)
  hi <- max(-0x1.08b2a2p+83, v)
  ((v - lo) + 0x1.cd2b2ap-54) / (hi - lo)
}

# The four orientations' "j counts for i" matrices (rows i, columns j).
orientations <- function(x, y) {
  x <- rescaled(x)
  y <- rescaled(y)
  lx <- outer(x, x, ">=")  # x[i] >= x[j]
  ly <- outer(y, y, ">=")
  gx <- outer(x, x, "<=")
  gy <- outer(y, y, "<=")
  list(lx & ly, lx & gy, gx & gy, gx & ly) |> lapply(function(a) a * 1)
}

# Statistics of the columns of D = W1 - W2: list(sumsq, maxdev), one value
# per column. Each orientation's differences are formed as t(D) %*% t(a),
# one row per permutation, so that max.col() finds each row's maximum.
statistics <- function(A, D) {
  D <- as.matrix(D)
  s <- m <- numeric(ncol(D))
  for (a in A) {
    G <- abs(crossprod(D, t(a)))
    s <- s + 0.25 * rowSums(G * G)
    j <- max.col(G, ties.method = "first")  # NA for a row holding NaN
    mx <- G[cbind(seq_len(nrow(G)), ifelse(is.na(j), 1L, j))]
    m <- m + 0.25 * ifelse(is.na(j), NaN, mx)
  }
  list(sumsq = s, maxdev = m)
}

# p-values as the package forms them: sumsq compared as sqrt(sumsq / n),
# with the package's allowance for rounding.
p_values <- function(obs, perm, n) {
  allow <- n * 2^-46
  o <- c(sqrt(obs$sumsq / n), obs$maxdev)
  p <- list(sqrt(perm$sumsq / n), perm$maxdev)
  B <- length(p[[1]])
  up <- vapply(1:2, function(k) (1 + sum(is.nan(p[[k]]) | p[[k]] >= o[k] - allow)) / (B + 1), 0)
  lo <- vapply(1:2, function(k) (1 + sum(is.nan(p[[k]]) | p[[k]] <= o[k] + allow)) / (B + 1), 0)
  c(sumsq.greater = up[1], maxdev.greater = up[2], sumsq.less = lo[1], maxdev.less = lo[2])
}

ordered_sum <- function(v) {
  s <- 0
  for (e in v) s <- s + e
  s
}

# One survey through one exchange: the four p-values.
survey_p <- function(s, exchange, B) {
  A <- orientations(s$x, s$y)
  if (inherits(exchange, "p_value_method")) return(exchange(s, A, B))
  n <- length(s$x)
  p1 <- s$d1 / ordered_sum(s$d1)
  p2 <- s$d2 / ordered_sum(s$d2)
  obs <- statistics(A, p1 - p2)
  U <- matrix(runif(n * B), n, B)
  W <- exchange(s$d1, s$d2, U)
  p_values(obs, statistics(A, W$W1 - W$W2), n)
}

# ---- Exchanges ---------------------------------------------------------------

# Column-wise selection: where E, the value of b, else of a (a, b vectors).
select <- function(E, a, b) {
  n <- length(a)
  M <- matrix(a, n, ncol(E))
  M[E] <- matrix(b, n, ncol(E))[E]
  M
}

# The library's exchange: the proportions exchanged where u > 0.5, perm1
# divided by its total S, perm2 by 2 - S.
exchange_library <- function(d1, d2, U) {
  p1 <- d1 / ordered_sum(d1)
  p2 <- d2 / ordered_sum(d2)
  E <- U > 0.5
  P1 <- select(E, p1, p2)
  P2 <- select(E, p2, p1)
  S <- colSums(P1)
  list(W1 = sweep(P1, 2, S, "/"), W2 = sweep(P2, 2, 2 - S, "/"))
}

# Exchange the values a (population 1) and b (population 2) where u > 0.5,
# then divide each population by its own total.
exchange_scaled <- function(a, b, E) {
  P1 <- select(E, a, b)
  P2 <- select(E, b, a)
  list(W1 = sweep(P1, 2, colSums(P1), "/"), W2 = sweep(P2, 2, colSums(P2), "/"))
}

# Weighted median of l with weights w > 0: l sorted ascending (ties in index
# order), the first value whose cumulative weight reaches half the total;
# the mean of it and the next one when the cumulative weight equals half
# exactly. Equal weights give the ordinary median.
weighted_median <- function(l, w) {
  o <- order(l, seq_along(l))
  l <- l[o]
  cw <- cumsum(w[o])
  half <- 0.5 * cw[length(cw)]
  k <- which(cw >= half)[1]
  if (cw[k] == half && k < length(l)) 0.5 * (l[k] + l[k + 1]) else l[k]
}

# The ratio-scaled exchange: population 2's proportions are divided by a
# robust estimate of the ratio of population 2 to population 1, exp(theta)
# with theta the weighted median of log(p2_i) - log(p1_i) over the
# locations where both are positive (weights ((p1_i + p2_i) / 2)^q); then
# the two values are exchanged where u > 0.5 and each population divided by
# its own total. q = 0 is the plain median of the paired log-ratios (the
# robust-ratio exchange); q = 1/4 has the package's weights, without its
# interpolation and its left-out ratios (R/exchange.R). Where no
# location holds both populations there is no ratio to estimate: the
# library's exchange.
exchange_ratio <- function(q) {
  force(q)
  function(d1, d2, U) {
    p1 <- d1 / ordered_sum(d1)
    p2 <- d2 / ordered_sum(d2)
    both <- p1 > 0 & p2 > 0
    if (!any(both)) return(exchange_library(d1, d2, U))
    l <- log(p2[both]) - log(p1[both])
    mass <- 0.5 * (p1[both] + p2[both])
    w <- if (q == 0) rep(1, sum(both)) else if (q == 0.25) sqrt(sqrt(mass)) else mass^q
    exchange_scaled(p1, p2 / exp(weighted_median(l, w)), U > 0.5)
  }
}

# The package's exchanges: the values it hands the library to exchange
# (morvane:::exchange_inputs(), NULL for the default: the proportions
# themselves), exchanged where u > 0.5, perm1 divided by its total S and
# perm2 by 2 - S, or by its own total where |2 - S| < 1/4, as the library
# does (src/random/exchange.h).
package_exchange <- function(name) {
  force(name)
  function(d1, d2, U) {
    p1 <- morvane:::library_proportions(d1)
    p2 <- morvane:::library_proportions(d2)
    e <- morvane:::exchange_inputs(p1, p2, name)
    if (is.null(e)) e <- list(prop1 = p1, prop2 = p2)
    E <- U > 0.5
    P1 <- select(E, e$prop1, e$prop2)
    P2 <- select(E, e$prop2, e$prop1)
    S <- colSums(P1)
    T <- 2 - S
    near <- abs(T) < 0.25
    T[near] <- colSums(P2[, near, drop = FALSE])
    list(W1 = sweep(P1, 2, S, "/"), W2 = sweep(P2, 2, T, "/"))
  }
}

# The exchanges the tables compare: the package's two; the plain
# median of the log-ratios (q = 0, "robust") can be
# added with --exchanges=proportions,ratio,robust.
exchanges <- list(proportions = package_exchange("proportions"),
                  ratio = package_exchange("ratio"),
                  robust = exchange_ratio(0))
default_exchanges <- c("proportions", "ratio")
exchange_names <- c(proportions = "proportions", ratio = "ratio")

# The vectorised copy against morvane_test() on `count` surveys (n from 5
# to 40, panel designs, every third rounded so that coordinates tie), both
# exchanges, both tails (the package refuses "less" with the ratio
# exchange, so there the copy is checked against the exact test's
# definition only through "greater"). Stops at the first p-value that
# differs; returns the number of p-values compared.
check_against_package <- function(count = 12, B = 99) {
  compared <- 0
  for (k in seq_len(count)) {
    set.seed(500 + k)
    n <- sample(5:40, 1)
    s <- panel[[1 + k %% length(panel)]](n)
    if (k %% 3 == 0) { s$x <- round(s$x, 1); s$y <- round(s$y, 1) }
    if (sum(s$d1) == 0 || sum(s$d2) == 0) next
    for (name in default_exchanges) {
      set.seed(k)
      mine <- survey_p(s, exchanges[[name]], B)
      tails <- if (name == "ratio") "greater" else c("greater", "less")
      for (tail in tails) {
        set.seed(k)
        r <- morvane::morvane_test(s$x, s$y, s$d1, s$d2, nperm = B, exchange = name,
                                   alternative = tail, progress = FALSE, threads = 1)
        got <- c(r$p.value, r$maxdev.p.value)
        want <- mine[paste(c("sumsq", "maxdev"), tail, sep = ".")]
        if (!isTRUE(all(got == want))) {
          stop(sprintf("survey %d (n = %d), exchange %s, %s: morvane_test() %s, copy %s",
                       k, n, name, tail, paste(got, collapse = "/"),
                       paste(want, collapse = "/")))
        }
        compared <- compared + 2
      }
    }
  }
  compared
}

# ---- Designs -----------------------------------------------------------------

# A design is function(n) giving list(x, y, d1, d2) drawn under its law.
unif_locations <- function(n) list(x = runif(n), y = runif(n))

iid_design <- function(draw, ratio = 1, locations = unif_locations) {
  force(draw); force(ratio); force(locations)
  function(n) {
    l <- locations(n)
    c(l, list(d1 = draw(n), d2 = ratio * draw(n)))
  }
}

zero_inflated <- function(p0, draw) function(n) ifelse(runif(n) < p0, 0, draw(n))

# Negative binomial counts around a smooth field shared by the two
# populations, population 2 `ratio` times as abundant.
field_design <- function(ratio = 10, size = 1, mu = 5, locations = unif_locations) {
  function(n) {
    l <- locations(n)
    f <- mu * exp(1.2 * sin(2 * pi * l$x) * cos(1.5 * pi * l$y) + 0.8 * l$x)
    c(l, list(d1 = rnbinom(n, size = size, mu = f), d2 = rnbinom(n, size = size, mu = ratio * f)))
  }
}

panel <- list(
  "Poisson(20)" = iid_design(function(n) rpois(n, 20)),
  "NB(mu 5, size 0.5)" = iid_design(function(n) rnbinom(n, size = 0.5, mu = 5)),
  "gamma(0.5)" = iid_design(function(n) rgamma(n, 0.5)),
  "lognormal sdlog 1" = iid_design(function(n) rlnorm(n, 0, 1)),
  "lognormal sdlog 2" = iid_design(function(n) rlnorm(n, 0, 2)),
  "zero-inflated 60%, lognormal 1" = iid_design(zero_inflated(0.6, function(n) rlnorm(n, 0, 1))),
  "lognormal sdlog 2, x10" = iid_design(function(n) rlnorm(n, 0, 2), ratio = 10),
  "NB shared field, x10" = field_design(10)
)

# Locations in clusters (a few parents, offspring around them) and on a
# square grid (ties in both coordinates).
clustered_locations <- function(n) {
  k <- max(2, round(n / 10))
  cx <- runif(k); cy <- runif(k)
  j <- sample(k, n, replace = TRUE)
  list(x = cx[j] + rnorm(n, 0, 0.03), y = cy[j] + rnorm(n, 0, 0.03))
}
grid_locations <- function(n) {
  side <- ceiling(sqrt(n))
  g <- expand.grid(x = seq_len(side), y = seq_len(side))[seq_len(n), ]
  list(x = g$x, y = g$y)
}

holdout <- list(
  "clustered, gamma(0.5)" = iid_design(function(n) rgamma(n, 0.5), locations = clustered_locations),
  "grid, lognormal 1.5" = iid_design(function(n) rlnorm(n, 0, 1.5), locations = grid_locations),
  "NB(mu 2, size 0.2)" = iid_design(function(n) rnbinom(n, size = 0.2, mu = 2)),
  "zero-inflated 80%, Poisson(5)" = iid_design(zero_inflated(0.8, function(n) rpois(n, 5))),
  "gamma(1), x1/10" = iid_design(function(n) rgamma(n, 1), ratio = 0.1),
  "lognormal 1.5, x3" = iid_design(function(n) rlnorm(n, 0, 1.5), ratio = 3),
  "NB shared field, x1/10, grid" = field_design(0.1, size = 2, mu = 30, locations = grid_locations),
  "Poisson(5) and Poisson(50)" = function(n) {
    c(unif_locations(n), list(d1 = rpois(n, 5), d2 = rpois(n, 50)))
  }
)

# Alternatives: both populations scattered around a Gaussian bump (Poisson
# counts of mean 20 at its peak, times lognormal noise sdlog 0.5), population
# 2 changed.
bump <- function(x, y, cx = 0.5, cy = 0.5, sd = 0.25) exp(-((x - cx)^2 + (y - cy)^2) / (2 * sd^2))
alt_design <- function(change) {
  function(n) {
    x <- runif(n); y <- runif(n)
    noise <- function() rlnorm(n, 0, 0.5)
    f1 <- 20 * bump(x, y)
    f2 <- 20 * change(x, y)
    list(x = x, y = y, d1 = rpois(n, f1 * noise()), d2 = rpois(n, f2 * noise()))
  }
}
alternatives <- list(
  "null (bump)" = alt_design(function(x, y) bump(x, y)),
  "shift 15%" = alt_design(function(x, y) bump(x, y, cx = 0.65)),
  "quadrant x3" = alt_design(function(x, y) bump(x, y) * ifelse(x < 0.5 & y < 0.5, 3, 1)),
  "narrower bump" = alt_design(function(x, y) bump(x, y, sd = 0.17))
)

# ---- Runs ----------------------------------------------------------------------

# p-values of `reps` surveys of a design at n locations through each exchange
# (the same surveys and the same deviates for every exchange): an array
# reps x 4 x exchanges. Survey r is drawn from seed + r, so runs can be split
# and repeated.
run_cell <- function(design, n, reps, exchanges, B = 199, seed = 1, cores = 8) {
  one <- function(r) {
    set.seed(seed + r, kind = "Mersenne-Twister")
    repeat {  # the package refuses a population absent everywhere
      s <- design(n)
      if (sum(s$d1) > 0 && sum(s$d2) > 0) break
    }
    state <- .Random.seed
    sapply(exchanges, function(ex) {
      assign(".Random.seed", state, envir = globalenv())
      survey_p(s, ex, B)
    })
  }
  res <- parallel::mclapply(seq_len(reps), one, mc.cores = cores, mc.set.seed = FALSE)
  bad <- vapply(res, inherits, TRUE, "try-error")
  if (any(bad)) stop(res[[which(bad)[1]]])
  simplify2array(res)  # 4 x exchanges x reps
}

# ---- Tables ---------------------------------------------------------------------

# Rejection rate at level alpha of one p-value (name) and exchange.
rate <- function(P, name, exchange, alpha) mean(P[name, exchange, ] <= alpha + 1e-12)

# The size tables of a list of cells (each list(d, n, P)).
print_size <- function(cells, title, exchanges, ns, designs) {
  for (e in exchanges) for (stat in c("sumsq", "maxdev")) for (tail in c("greater", "less")) {
    cat(sprintf("%s: exchange '%s', %s, alternative = \"%s\" (rejection at 1%% / 5%% / 10%%)\n",
                title, e, stat, tail))
    tab <- matrix("", length(designs), length(ns), dimnames = list(designs, paste("n =", ns)))
    for (cell in cells) {
      k <- paste(stat, tail, sep = ".")
      r <- vapply(c(0.01, 0.05, 0.1), function(a) rate(cell$P, k, e, a), 0)
      tab[cell$d, paste("n =", cell$n)] <- sprintf("%.3f/%.3f/%.3f", r[1], r[2], r[3])
    }
    print(noquote(tab))
    cat("\n")
  }
}

# Size-adjusted rejection at alpha: the rejection under the alternative at
# the critical p-value that gives exactly alpha under the matched null,
# interpolated between the two neighbouring p-values.
size_adjusted <- function(p0, pa, alpha = 0.05) {
  g <- sort(unique(c(p0, pa)))
  r0 <- vapply(g, function(c) mean(p0 <= c), 0)
  k <- max(c(0, which(r0 <= alpha)))
  lo <- if (k == 0) 0 else g[k]
  hi <- g[k + 1]
  w <- (alpha - mean(p0 <= lo)) / (mean(p0 <= hi) - mean(p0 <= lo))
  mean(pa <= lo) + w * (mean(pa <= hi) - mean(pa <= lo))
}

print_power <- function(res, exchanges) {
  P0 <- res[["null (bump)"]]
  cat("Power at n = 50, upper tail, 5%: rejection (size-adjusted against the matched null 'null (bump)')\n")
  for (a in setdiff(names(res), "null (bump)")) for (st in c("sumsq.greater", "maxdev.greater")) {
    cat(sprintf("  %-14s %-7s", a, sub(".greater", "", st)),
        paste(vapply(exchanges, function(e) sprintf("%s %.3f (%.3f)", e, rate(res[[a]], st, e, 0.05),
                                                    size_adjusted(P0[st, e, ], res[[a]][st, e, ])), ""),
              collapse = " | "), "\n")
  }
  cat("  matched null", paste(vapply(exchanges, function(e) sprintf("%s %.3f/%.3f", e,
      rate(P0, "sumsq.greater", e, 0.05), rate(P0, "maxdev.greater", e, 0.05)), ""), collapse = " | "), "\n")
}

# The default exchange's 5% rejection in the upper tail by how concentrated
# the survey is (the larger largest share and the smaller effective number
# of locations of its two populations, as morvane_test() records them), over
# the panel's cells of more than 20 locations, and for the limits of the
# note print() adds (morvane:::size_limits). Survey r of a cell is drawn
# again from seed + r, as run_cell() drew it.
print_concentration <- function(cells, designs, seed = 1) {
  rows <- lapply(Filter(function(cell) cell$n > 20, cells), function(cell) {
    m <- t(vapply(seq_len(dim(cell$P)[3]), function(r) {
      set.seed(seed + r, kind = "Mersenne-Twister")
      repeat {
        s <- designs[[cell$d]](cell$n)
        if (sum(s$d1) > 0 && sum(s$d2) > 0) break
      }
      k <- morvane:::concentration(s$d1, s$d2)
      c(max(k$largest.share), min(k$effective.locations))
    }, double(2)))
    p <- cell$P[, "proportions", ]
    data.frame(share = m[, 1], effective = m[, 2],
               sumsq = p["sumsq.greater", ] <= 0.05 + 1e-12,
               maxdev = p["maxdev.greater", ] <= 0.05 + 1e-12)
  })
  D <- do.call(rbind, rows)
  cat("Default exchange, panel, n > 20: 5% rejection (sumsq / maxdev) by concentration
")
  show <- function(label, groups) {
    for (g in levels(groups)) {
      k <- groups == g
      cat(sprintf("  %-22s %-12s %5d surveys  %.3f / %.3f\n", label, g, sum(k),
                  mean(D$sumsq[k]), mean(D$maxdev[k])))
    }
  }
  show("largest share", cut(D$share, c(0, 0.05, 0.1, 0.15, 0.2, 0.3, 1)))
  show("effective locations", cut(D$effective, c(0, 5, 10, 15, 20, 30, 50, Inf)))
  lim <- morvane:::size_limits
  noted <- D$share > lim$largest.share | D$effective < lim$effective.locations
  show(sprintf("share > %g or eff < %g", lim$largest.share, lim$effective.locations),
       factor(ifelse(noted, "noted", "not noted")))
  cat("\n")
}

# What the exchange distribution can give at all. A location the exchange
# leaves as it is (both populations absent, or two equal values to
# exchange) takes no part: with m locations that move there are 2^(m - 1)
# distinct patterns (a pattern and its complement give the same
# statistics), each as likely, so under the null hypothesis the exact
# p-value is k / 2^(m - 1), k = 1, 2, ... equally likely, and a Monte Carlo
# test of B permutations rejects at 5% with probability
# P(Binomial(B, k / 2^(m - 1)) < 0.05 (B + 1)) (the exact test itself at
# most floor(0.05 2^(m - 1)) / 2^(m - 1): nothing for m <= 5).
# Printed for the panel's cells of at most 20 locations, beside the
# rejection the run found: where they agree, the shortfall is the
# discreteness, which no exchange of pairs removes (both populations
# present or absent at a location, most locations move at most).
attainable_size <- function(m, B = 199, alpha = 0.05) {
  counts <- sort(unique(m))
  size <- vapply(counts, function(k) {
    if (k < 1) return(0)
    N <- 2^(k - 1)
    p <- if (N <= 1e5) seq_len(N) / N else (seq_len(1e5) - 0.5) / 1e5
    mean(stats::pbinom(floor(alpha * (B + 1) + 1e-9) - 1, B, p))
  }, 0)
  size[match(m, counts)]
}
print_attainable <- function(cells, designs, exchanges_used, seed = 1) {
  cat("Panel, n <= 20: locations the exchange moves (mean), the 5% size that allows,",
      "and the run's upper-tail 5% rejection (sumsq / maxdev)\n")
  for (cell in Filter(function(cell) cell$n <= 20, cells)) {
    moved <- vapply(seq_len(dim(cell$P)[3]), function(r) {
      set.seed(seed + r, kind = "Mersenne-Twister")
      repeat {
        s <- designs[[cell$d]](cell$n)
        if (sum(s$d1) > 0 && sum(s$d2) > 0) break
      }
      p1 <- morvane:::library_proportions(s$d1)
      p2 <- morvane:::library_proportions(s$d2)
      c(any = sum(p1 > 0 | p2 > 0), vapply(exchanges_used, function(e) {
        x <- morvane:::exchange_inputs(p1, p2, e)
        if (is.null(x)) x <- list(prop1 = p1, prop2 = p2)
        sum(x$prop1 != x$prop2)
      }, 0))
    }, double(1 + length(exchanges_used)))
    cat(sprintf("  %-32s n = %2d  at most %.2f (size %.3f)", cell$d, cell$n,
                mean(moved[1, ]), mean(attainable_size(moved[1, ]))))
    for (k in seq_along(exchanges_used)) {
      e <- exchanges_used[k]
      cat(sprintf(" | %s %.2f (size %.3f; run %.3f / %.3f)", e, mean(moved[k + 1, ]),
                  mean(attainable_size(moved[k + 1, ])),
                  rate(cell$P, "sumsq.greater", e, 0.05), rate(cell$P, "maxdev.greater", e, 0.05)))
    }
    cat("\n")
  }
  cat("\n")
}

# Options: --full (the whole panel, 1500 null surveys a cell, 1000 a power
# cell); --reps=k and --reps-power=k (surveys a cell); --exchanges=a,b
# (names in `exchanges`); --cores=k; --holdout=no.
main <- function(args = commandArgs(trailingOnly = TRUE), exchanges_used = exchanges) {
  full <- "--full" %in% args
  options(width = 200)  # each design on one row, n = 10 ... 300
  opt <- function(name, default) {
    v <- sub(paste0("^--", name, "="), "", grep(paste0("^--", name, "="), args, value = TRUE))
    if (length(v)) v else default
  }
  ex <- exchanges_used[strsplit(opt("exchanges", paste(default_exchanges, collapse = ",")), ",")[[1]]]
  cores <- as.integer(opt("cores", "8"))
  ns <- c(10, 20, 50, 100, 300)
  reps <- as.integer(opt("reps", if (full) 1500 else 200))
  reps_power <- as.integer(opt("reps-power", if (full) 1000 else 200))
  started <- Sys.time()
  cat(sprintf("The vectorised copy equals morvane_test() (morvane %s) on %d p-values\n\n",
              utils::packageVersion("morvane"), check_against_package()))
  cat(sprintf("Calibration: %d null surveys a cell, 199 permutations; Monte Carlo SE at 5%%: %.4f;",
              reps, sqrt(0.05 * 0.95 / reps)),
      "99% band of an exact test at 5%:",
      sprintf("%.3f-%.3f\n\n", 0.05 - 2.576 * sqrt(0.0475 / reps), 0.05 + 2.576 * sqrt(0.0475 / reps)))
  cells_of <- function(designs, seed) {
    cells <- list()
    for (d in names(designs)) for (n in ns) {
      cells[[paste(d, n)]] <- list(d = d, n = n,
                                   P = run_cell(designs[[d]], n, reps, ex, seed = seed, cores = cores))
    }
    cells
  }
  cells <- cells_of(panel, 1)
  print_size(cells, "Panel", names(ex), ns, names(panel))
  if ("proportions" %in% names(ex)) print_concentration(cells, panel)
  package_names <- intersect(names(ex), names(exchange_names))
  if (length(package_names)) print_attainable(cells, panel, package_names)
  if (opt("holdout", "yes") != "no") {
    print_size(cells_of(holdout, 1), "Null designs not in the panel", names(ex), ns, names(holdout))
  }
  res <- lapply(alternatives, function(a) run_cell(a, 50, reps_power, ex, seed = 1e6, cores = cores))
  print_power(res, names(ex))
  cat(sprintf("\n%.0f s in all on %d cores\n",
              as.double(Sys.time() - started, units = "secs"), cores))
}

if (sys.nframe() == 0L) main()
