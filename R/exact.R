# The exact test: every one of the 2^n exchange patterns of n locations
# evaluated once, instead of nperm random ones. No random number is drawn,
# so R's generator is neither read nor changed.
#
# Each pattern's proportions are formed exactly as permuteobs_ forms them
# (src/random/exchange.h), and its statistics come from teststat_
# (native_statistic()) at the coordinates morvane_ rescales
# (library_rescaled()), with the proportions morvane_ forms
# (library_proportions()): a pattern that a random run draws gets, here, the
# bits that run gives it. The patterns are formed in blocks, vectorised over
# the patterns of a block; teststat_ is called once per pattern.

# The most locations an exact test takes: 2^22 patterns took 36 s, 8.6
# microseconds a pattern, most of it the call of teststat_ through .C(), on
# the machine the README names (bench/tails.R measures it). 23 would take
# over a minute, and each further location doubles that.
exact_max_locations <- 22L
exact_seconds_per_pattern <- 9e-6

# The patterns formed at a time: 2^14 patterns of up to 22 locations, a few
# megabytes for the four matrices of a block.
exact_block <- 2^14

# Whether print() should say that the exact test is available for a Monte
# Carlo result of n locations and nperm permutations: when the 2^n patterns
# are few beside nperm, or few enough to take well under a second.
exact_suggested <- function(n, nperm) {
  n <= exact_max_locations && 2^n <= max(10 * nperm, 2^16)
}

# Stops before an exact test too large to run in about a minute.
check_exact_size <- function(n) {
  if (n > exact_max_locations) {
    fail("'exact = TRUE' evaluates all 2^n exchange patterns of the n ",
         "locations: with ", n, " locations that is 2^", n, " = ",
         format(2^n, big.mark = ",", scientific = FALSE),
         " patterns, about ",
         format_duration(2^n * exact_seconds_per_pattern),
         "; it is offered for up to ", exact_max_locations, " locations. ",
         "Leave 'exact' out and give 'nperm' for a Monte Carlo test")
  }
  invisible(n)
}

# The exchange indicators of patterns `from` ... `to` - 1 (numbered from 0)
# of n locations, as an n x (to - from) logical matrix, one column per
# pattern: location i is exchanged in pattern j when bit i - 1 of j is set.
# Pattern 0 exchanges nothing, pattern 2^n - 1 everything.
pattern_bits <- function(n, from, to) {
  j <- seq(from, to - 1)
  bits <- vapply(seq_len(n), function(i) (j %/% 2^(i - 1)) %% 2 == 1,
                 logical(length(j)))
  if (length(j) == 1L) bits <- matrix(bits, nrow = 1L)
  t(bits)
}

# The proportions of the exchanges given by `exchanged` (an n x m logical
# matrix, a column per pattern), as permuteobs_ forms them: at each
# exchanged location the two populations' proportions trade places; perm1
# is then divided by its total S, added in index order from 0, and perm2 by
# T = 2 - S, or by its own total in index order where |T| < 2^-2 (there
# 2 - S keeps too few correct bits; exchange.h derives the threshold).
# Returns list(perm1, perm2), n x m matrices. Vectorised over the patterns:
# each column's sums are the library's, one addition per location in index
# order, and each division is one IEEE division, so the bits are the same.
exchanged_proportions <- function(prop1, prop2, exchanged) {
  n <- length(prop1)
  m <- ncol(exchanged)
  p1 <- matrix(prop1, n, m)
  p2 <- matrix(prop2, n, m)
  first <- ifelse(exchanged, p2, p1)
  second <- ifelse(exchanged, p1, p2)
  s <- numeric(m)
  for (i in seq_len(n)) s <- s + first[i, ]
  t <- 2 - s
  direct <- t < 0x1p-2 & t > -0x1p-2
  if (any(direct)) {
    own <- numeric(sum(direct))
    for (i in seq_len(n)) own <- own + second[i, direct]
    t[direct] <- own
  }
  list(perm1 = first / rep(s, each = n), perm2 = second / rep(t, each = n))
}

# The exact run of a survey (coordinates as test_survey() hands them to the
# library): the observed statistics and one row of statistics per exchange
# pattern, in pattern order, in the form of a random run (new_run()), so
# that statistic_fields() reads both alike. `bar` (progress_bar()) is told
# of the patterns done after each block.
exact_run <- function(x, y, dens1, dens2, bar = progress_bar(FALSE, 1)) {
  n <- length(x)
  check_exact_size(n)
  xr <- library_rescaled(x)
  yr <- library_rescaled(y)
  prop1 <- library_proportions(dens1)
  prop2 <- library_proportions(dens2)
  count <- 2^n
  run <- new_run(count)
  run <- store_observed(run, as.list(native_statistic(xr, yr, prop1, prop2)))
  on.exit(bar$close())
  started <- elapsed()
  from <- 0
  while (from < count) {
    to <- min(from + exact_block, count)
    p <- exchanged_proportions(prop1, prop2, pattern_bits(n, from, to))
    # A pattern that leaves a population empty divides 0 by 0: its
    # statistics are undefined, NaN (as mark_undefined_permutations() marks
    # them in a random run), and .C() would refuse its NaN weights.
    values <- matrix(NaN, to - from, 2L)
    defined <- which(colSums(is.nan(p$perm1) | is.nan(p$perm2)) == 0)
    for (k in defined) {
      values[k, ] <- native_statistic(xr, yr, p$perm1[, k], p$perm2[, k])
    }
    run$perm[from + seq_len(to - from), ] <- values
    from <- to
    rate <- (elapsed() - started) / from
    bar$update(from, left = rate * (count - from))
  }
  run
}
