# Permutation p-values: the allowance for rounding, the count of permutation
# values at least as large as the observed one, and how a p-value is shown.

# The allowance for rounding when a permutation value is compared with the
# observed one, on the scale of a cumulative difference: each difference is
# off by less than about n * 2^-49 (the sums of up to n proportions and two
# renormalisations), and this is eight times that.
tie_allowance <- function(n) n * 2^-46

# The alternatives: "greater", large statistics count against the null
# hypothesis (the populations differ more than random exchange makes them);
# "less", small ones do (they are more alike than random exchange makes
# them).
alternatives <- c("greater", "less")

# (1 + #{perm as extreme as obs}) / (nperm + 1), "as extreme" up to the
# allowance in the direction of `alternative`.
permutation_p_value <- function(perm, obs, allowance, rms_n = NULL,
                                alternative = "greater") {
  (1 + count_extreme(perm, obs, allowance, rms_n, alternative)) /
    (length(perm) + 1)
}

# The exact p-value over every exchange pattern (exact.R): `perm` holds the
# statistic of each of the 2^n patterns, the unexchanged one among them, so
# the observed pattern is counted once, as one of the patterns, and the
# p-value is the share of patterns as extreme as the data.
exact_p_value <- function(perm, obs, allowance, rms_n = NULL,
                          alternative = "greater") {
  count_extreme(perm, obs, allowance, rms_n, alternative) / length(perm)
}

# The Monte Carlo uncertainty of a p-value. The permutations are independent
# random exchange patterns, so the number k of them at least as large as the
# observed statistic is binomial with nperm trials and probability p, the
# p-value that all 2^n exchange patterns would give; the interval is the
# exact (Clopper-Pearson) one for p. It covers p with probability at least
# `level` for every p, including k = 0, which strong differences give and
# where normal approximations collapse to a point, and it contains the
# reported (1 + k) / (nperm + 1). nperm = 0 says nothing: [0, 1].
p_value_interval <- function(perm, obs, allowance, rms_n = NULL, level = 0.95,
                             alternative = "greater") {
  interval_from_count(count_extreme(perm, obs, allowance, rms_n, alternative),
                      length(perm), level)
}

# An exact p-value carries no Monte Carlo uncertainty: its interval is the
# point itself, at level 1.
exact_interval <- function(p) structure(c(p, p), conf.level = 1)

interval_from_count <- function(k, nperm, level = 0.95) {
  tail <- (1 - level) / 2
  lower <- if (k == 0) 0 else stats::qbeta(tail, k, nperm - k + 1)
  upper <- if (k == nperm) 1 else stats::qbeta(1 - tail, k + 1, nperm - k)
  structure(c(lower, upper), conf.level = level)
}

# Permutation values at least as large as obs, up to the allowance. sumsq
# (give rms_n = n) is compared as its root mean square difference
# sqrt(sumsq / n), whose rounding error is bounded like one difference's.
# NaN values count as extreme, which can only make a p-value larger.
count_at_least <- function(perm, obs, allowance, rms_n = NULL) {
  if (!is.null(rms_n)) {
    perm <- sqrt(perm / rms_n)
    obs <- sqrt(obs / rms_n)
  }
  sum(is.nan(perm) | perm >= obs - allowance)
}

# Permutation values at most as large as obs, up to the same allowance on
# the same scales; NaN values count as extreme here too, so that an
# undefined permutation makes either p-value larger, never smaller.
count_at_most <- function(perm, obs, allowance, rms_n = NULL) {
  if (!is.null(rms_n)) {
    perm <- sqrt(perm / rms_n)
    obs <- sqrt(obs / rms_n)
  }
  sum(is.nan(perm) | perm <= obs + allowance)
}

# Permutation values as extreme as obs in the direction of `alternative`.
count_extreme <- function(perm, obs, allowance, rms_n = NULL,
                          alternative = "greater") {
  switch(alternative,
         greater = count_at_least(perm, obs, allowance, rms_n),
         less = count_at_most(perm, obs, allowance, rms_n),
         stop("unknown alternative ", alternative))
}

# A permutation p-value is a multiple of 1 / (nperm + 1); show it exactly.
format_p <- function(p, nperm) {
  paste("=", format(round(p, ceiling(log10(nperm + 1)) + 1L), scientific = FALSE))
}

# The bounds of an interval as print() and summary() show them: each to two
# significant digits, rounded outwards, so the interval shown is never
# narrower than the one computed, and never in scientific notation.
format_bounds <- function(ci) {
  outward <- function(v, round) {
    if (v <= 0 || v >= 1) return(v)
    unit <- 10^(floor(log10(v)) - 1)
    round(v / unit + if (identical(round, floor)) 1e-9 else -1e-9) * unit
  }
  shown <- c(outward(ci[1L], floor), outward(ci[2L], ceiling))
  trimws(vapply(shown, formatC, "", format = "fg", digits = 2))
}

format_interval <- function(ci) {
  shown <- format_bounds(ci)
  paste0("[", shown[1L], ", ", shown[2L], "]")
}
