# The exchanges a test can make under the null hypothesis, and how far each
# population's mass is concentrated in a few locations (what the size of
# the default exchange depends on).
#
# "proportions", the library's exchange (src/random/exchange.h), exchanges
# the two populations' proportions location by location and renormalises.
# The observed proportions are already each density divided by its own
# total, so every exchanged pattern is renormalised twice and the observed
# one once: the permutation distribution comes out too narrow, most where a
# few locations hold much of a total, and the upper tail rejects a true
# null too often (?morvane_test, "The test's size").
#
# "ratio" divides population 2 by a robust estimate K of the ratio of its
# proportions to population 1's, exchanges the values location by location
# and divides each population by its own total. K is the weighted median
# of the ratios p2_i / p1_i over the locations where both are present, each
# weighted by the fourth root of its mean proportion, interpolated between
# the two ratios whose weights straddle the middle; where the mass is
# spread evenly each such location's own K is moved part of the way
# towards the median of the others (location_ratios() says why;
# bench/calibration.R measures the size and the power). It needs no native
# code: the library's exchange, given the inputs a / h and b / h below in
# place of prop1 and prop2, divides each population by its own total (see
# ratio_inputs()). Every run hands the library these inputs (algorithms.R:
# the pair loop on threads, the sweep, chunks on workers; exact.R), so all
# paths exchange the same values.

# The exchanges, each with what an error of a bad `exchange` says of it.
exchange_choices <- c(
  proportions = "each population's proportions, the default",
  ratio = paste("the densities, population 2 divided by a robust estimate of",
                "the ratio of the two populations' abundances")
)

# The checked `exchange` (one of exchange_choices' names, a prefix allowed;
# the vector of them is its default) for a test of the checked
# `alternative`. The ratio exchange's lower tail is not calibrated, so it is
# refused with alternative = "less".
check_exchange <- function(exchange, alternative = "greater") {
  choices <- names(exchange_choices)
  if (identical(exchange, choices)) return(choices[[1L]])
  hit <- if (is.character(exchange) && length(exchange) == 1L &&
             !is.na(exchange) && nzchar(exchange)) {
    choices[startsWith(choices, exchange)]
  }
  if (length(hit) != 1L) {
    fail("'exchange' must be ", paste0('"', choices, '" (', exchange_choices,
                                       ")", collapse = " or "))
  }
  if (hit == "ratio" && identical(alternative, "less")) {
    fail("exchange = \"ratio\" holds the size of alternative = \"greater\" ",
         "only: its lower tail is not calibrated (it rejects up to 8% of ",
         "true null hypotheses at the 5% level); use the default exchange ",
         "for alternative = \"less\" (it is conservative there). See ",
         "\"The test's size\" in ?morvane_test")
  }
  hit
}

# The proportions a run of `exchange` hands the library to exchange, from
# the proportions prop1, prop2 as morvane_ forms them
# (library_proportions()): NULL for the library's exchange (the run
# exchanges prop1 and prop2 themselves), else list(prop1, prop2). The
# observed statistics stay those of prop1 and prop2.
exchange_inputs <- function(prop1, prop2, exchange = "proportions") {
  if (!uses_ratio(exchange)) return(NULL)
  ratio_inputs(prop1, prop2)
}

# Whether a run of `exchange` exchanges other values than the proportions.
uses_ratio <- function(exchange) identical(exchange, "ratio")

# The ratio exchange's inputs: a = prop1 and b = prop2 / K_i (K_i from
# location_ratios() at the locations where both are present, its K
# elsewhere), both divided by h = (sum(a) + sum(b)) / 2, sums in index
# order. Only IEEE divisions, additions, products and square roots, so the
# same bits on every platform. With no location holding both populations
# there is no ratio to estimate: prop1 and prop2 unchanged, the library's
# exchange.
#
# a / h and b / h hold 2 together, so the library's exchange divides perm1
# by its total S and perm2 by 2 - S: perm2's own total up to rounding. The
# inputs' total differs from 2 by h's rounding (two sums of n terms and a
# halving, below about n * 2^-53 relative) and each division's (2^-53
# each), S by its own n - 1 additions; together 2 - S is within about
# n * 2^-51 of perm2's exact total, the bound exchange.h derives for the
# library's own inputs (whose totals are 1 up to n * 2^-53 each), so the
# same budget holds: below n * 2^-49 on a cumulative difference while
# |2 - S| >= 2^-2, and below that the library divides perm2 by its own
# total. The identity pattern thus gives prop1 and prop2 back within the
# tie allowance n * 2^-46, as the library's exchange does.
ratio_inputs <- function(prop1, prop2) {
  both <- which(prop1 > 0 & prop2 > 0)
  if (length(both) == 0L) return(list(prop1 = prop1, prop2 = prop2))
  k <- location_ratios(prop1[both], prop2[both], evenness(prop1, prop2))
  # Only ratios of proportions beyond 2^1000 or so (densities of one
  # population spanning 300 orders of magnitude) overflow; there too the
  # library's exchange.
  if (!all(is.finite(k$own)) || any(k$own <= 0)) {
    return(list(prop1 = prop1, prop2 = prop2))
  }
  b <- prop2 / k$ratio
  b[both] <- prop2[both] / k$own
  h <- (ordered_sum(prop1) + ordered_sum(b)) / 2
  list(prop1 = prop1 / h, prop2 = b / h)
}

# How evenly the two populations' mass is spread: n_e / n, with n_e =
# 1 / sum(pbar^2) the effective number of locations of the mean
# proportions pbar = (p1 + p2) / 2 (1 when every location holds as much,
# 1 / n when one holds all), the sum in index order.
evenness <- function(p1, p2) {
  pbar <- 0.5 * (p1 + p2)
  1 / (length(p1) * ordered_sum(pbar * pbar))
}

# The ratio K, and each location's own K_i, from the proportions p1, p2 > 0
# of the m locations where both are present and the survey's evenness():
# list(ratio = K, own = K_i in the order of p1).
#
# K is the weighted median of r = p2 / p1 (weights
# sqrt(sqrt(0.5 * (p1 + p2))), the fourth root of the mean proportion),
# interpolated: the ratios sorted ascending, ties in index order, each
# placed at the centre of its weight (the cumulative weight, added in
# sorted order, less half its own), and K read off linearly between the
# two ratios whose centres straddle half the total weight. A plain median
# is one of the ratios, and the location holding it then has b = a and is
# never exchanged: with many zeros at ten locations, where a few locations
# hold both populations, that one location fewer halves the exchange
# distribution's patterns again.
#
# A ratio estimated from the data follows the data's own ratio of totals,
# and where the mass is spread evenly (light-tailed densities) it follows
# it closely: the exchange then narrows the permutation distribution much
# as the library's exchange does, by about 1 / n, and at ten locations
# of Poisson counts the upper tail rejected 6% to 7.5% at 5%. Each
# location's own K_i = K + lambda (K_(-i) - K), with K_(-i) the same
# interpolated median of the other locations, widens it back; lambda =
# 0.35 e^8, e the evenness, is about 0.3 for light tails (e near 1) and
# vanishes as the mass concentrates (gamma, lognormal and overdispersed
# counts at ten locations: e mostly 0.45 to 0.7, lambda below 0.03), where
# the median is nearly free of the totals and leaving a location out only
# adds noise. Scouted at 10 and 20 locations,
# confirmed on the whole panel and the held-out designs (bench/calibration.R).
location_ratios <- function(p1, p2, even) {
  r <- p2 / p1
  o <- order(r, seq_along(r))
  r <- r[o]
  w <- sqrt(sqrt(0.5 * (p1[o] + p2[o])))
  m <- length(r)
  reached <- ordered_cumsum(w)
  # The centres increase with the cumulative weight; cummax() holds them
  # nondecreasing whatever the rounding, which findInterval() and the
  # searches of left_out_ratios() rely on.
  centre <- cummax(reached - 0.5 * w)
  total <- reached[m]
  ratio <- interpolated_ratio(r, centre, 0.5 * total)
  own <- rep(ratio, m)
  e2 <- even * even
  e4 <- e2 * e2
  lambda <- 0.35 * (e4 * e4)
  if (m >= 2L && lambda > 0) {
    own[o] <- ratio + lambda * (left_out_ratios(r, w, centre, total) - ratio)
  }
  list(ratio = ratio, own = own)
}

# The interpolated median of the others, for each sorted location s: the
# others keep their centres below s, those above s move down by w[s], and
# half the total becomes half of total - w[s]. j, the number of the others
# whose centres are at or below it, is counted in two searches (the
# centres below s; those above, shifted, by bisection: rounding keeps them
# nondecreasing), and the value is read off between the others' j-th and
# (j + 1)-th ratios as interpolated_ratio() reads it.
left_out_ratios <- function(r, w, centre, total) {
  m <- length(r)
  s <- seq_len(m)
  half <- 0.5 * (total - w)
  below <- pmin(s - 1L, findInterval(half, centre))
  lo <- s
  hi <- rep(m, m)
  while (any(lo < hi)) {
    mid <- (lo + hi + 1L) %/% 2L
    ok <- centre[mid] - w <= half
    lo <- ifelse(ok, mid, lo)
    hi <- ifelse(ok, hi, mid - 1L)
  }
  j <- below + (lo - s)
  # The others' j-th and (j + 1)-th locations, and their centres.
  at <- function(k) k + (k >= s)
  shifted <- function(k) ifelse(k > s, centre[k] - w, centre[k])
  first <- at(pmax(j, 1L))
  second <- at(pmin(j + 1L, m - 1L))
  t <- (half - shifted(first)) / (shifted(second) - shifted(first))
  value <- r[first] + t * (r[second] - r[first])
  value[j < 1L] <- r[at(1L)][j < 1L]
  value[j >= m - 1L] <- r[at(m - 1L)][j >= m - 1L]
  value
}

# The value at `half` of the sorted ratios r placed at the nondecreasing
# centres `centre`: linear between the last centre at or below half and
# the next (one ratio: itself).
interpolated_ratio <- function(r, centre, half) {
  j <- findInterval(half, centre)
  if (j < 1L) return(r[1L])
  if (j >= length(r)) return(r[length(r)])
  t <- (half - centre[j]) / (centre[j + 1L] - centre[j])
  r[j] + t * (r[j + 1L] - r[j])
}

# Cumulative sums added one at a time in order from 0 (cumsum() adds in
# long double, which can differ in the last bit).
ordered_cumsum <- function(v) {
  out <- numeric(length(v))
  s <- 0
  for (i in seq_along(v)) {
    s <- s + v[i]
    out[i] <- s
  }
  out
}

# ---- How concentrated each population is ----------------------------------

# Each population's largest single-location share and its effective
# number of locations, 1 / sum(p^2) (n when the mass is spread evenly, 1
# when one location holds all of it): list(largest.share,
# effective.locations), each c(dens1, dens2).
concentration <- function(dens1, dens2) {
  shares <- list(dens1 = dens1 / sum(dens1), dens2 = dens2 / sum(dens2))
  list(largest.share = vapply(shares, max, double(1)),
       effective.locations = vapply(shares, function(p) 1 / sum(p * p),
                                    double(1)))
}

# Where the default exchange is liberal (bench/calibration.R --full, which
# prints these figures): at most 20 locations (at n = 10 and 20 most of
# the panel's designs rejected 6% to 13% of true nulls at 5%), or a
# population with one location holding more than a fifth of it or fewer
# than 15 effective locations. Over the panel's 36000 surveys of 50 to 300
# locations, the third beyond either limit rejected 8.6% (sumsq) and 9.1%
# (maxdev) at 5%, the others 5.5% and 5.3%. By largest share: 5.2% to 5.7%
# up to 0.15, 5.6% to 6.7% in 0.15-0.3, 11% to 13% above 0.3; by
# effective locations: 15% to 18% below 5, 7% to 8% in 5-10, 6.1% to 6.2%
# in 10-15, 5% to 6.4% above 15.
size_limits <- list(locations = 20, largest.share = 0.2,
                    effective.locations = 15)

# The note print() and summary() add to a result of the default exchange
# whose survey is in that range, or NULL.
size_note <- function(x, limits = size_limits) {
  if (!identical(result_exchange(x), "proportions") ||
      is.null(x$largest.share)) return(NULL)
  n <- nrow(x$locations)
  share <- max(x$largest.share)
  effective <- min(x$effective.locations)
  why <- c(if (n <= limits$locations) paste0(n, " locations"),
           if (share > limits$largest.share) {
             paste0("one location holds ", round(100 * share),
                    "% of a population")
           },
           if (effective < limits$effective.locations) {
             paste0("a population has ", format(effective, digits = 3),
                    " effective locations")
           })
  if (length(why) == 0L) return(NULL)
  paste0("note: ", paste(why, collapse = ", "), ": on such surveys the ",
         "default exchange rejects too many true null hypotheses (up to 14% ",
         "at the 5% level); exchange = \"ratio\" holds the level (see ",
         "\"The test's size\" in ?morvane_test)")
}

# The exchange of a result (results made before the option had none).
result_exchange <- function(x) {
  if (is.null(x$exchange)) "proportions" else x$exchange
}
