# Permutation p-values: the allowance for rounding, the count of permutation
# values at least as large as the observed one, and how a p-value is shown.

# The allowance for rounding when a permutation value is compared with the
# observed one, on the scale of a cumulative difference: each difference is
# off by less than about n * 2^-49 (the sums of up to n proportions and two
# renormalisations), and this is eight times that.
tie_allowance <- function(n) n * 2^-46

# (1 + #{perm >= obs}) / (nperm + 1), "at least" up to the allowance.
permutation_p_value <- function(perm, obs, allowance, rms_n = NULL) {
  (1 + count_at_least(perm, obs, allowance, rms_n)) / (length(perm) + 1)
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

# A permutation that leaves one population empty (possible only when the two
# populations share no location and the exchange moves every location where
# one of them was found) has proportions 0 / 0 and no defined statistic. The
# library's sumsq comes out NaN, but its maxdev 0, since its running maximum
# passes over NaN differences; counted as it stands, the same permutation
# would be extreme for one statistic and not for the other. Both are marked
# NaN, so both p-values count it as at least as extreme (the conservative
# choice). Validated data give a NaN sumsq in no other way.
mark_empty_permutations <- function(perm_sumsq, perm_maxdev) {
  perm_maxdev[is.nan(perm_sumsq)] <- NaN
  perm_maxdev
}

# A permutation p-value is a multiple of 1 / (nperm + 1); show it exactly.
format_p <- function(p, nperm) {
  paste("=", format(round(p, ceiling(log10(nperm + 1)) + 1L), scientific = FALSE))
}
