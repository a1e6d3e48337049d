# The exact test: every one of the 2^n exchange patterns of n locations
# evaluated once, instead of nperm random ones. No random number is drawn,
# so R's generator is neither read nor changed.
#
# Each pattern's proportions are formed exactly as permuteobs_ forms them
# (library_exchanged(), beside the other R mirrors of the library in
# native.R), and its statistics come from teststat_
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

# Stops before an exact test on an algorithm that the user chose and that
# the exact test does not run on (its entry's `exact`), rather than ignore
# it, so that a result never claims an algorithm it did not use.
check_exact_algorithm <- function(name, chosen) {
  if (!chosen || algorithm(name)$exact) return(invisible(NULL))
  fail("'exact = TRUE' evaluates every exchange pattern with ",
       algorithm(exact_algorithm())$label, " (at most ", exact_max_locations,
       " locations, where it is the faster): leave out algorithm = \"", name,
       "\"")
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

# The exact run of a survey (coordinates as run_survey() hands them to the
# library): the observed statistics and one row of statistics per exchange
# pattern, in pattern order, in the form of a random run (new_run()), so
# that statistic_fields() reads both alike. `bar` (progress_bar()) is told
# of the patterns done after each block. `exchange` is what the patterns
# exchange (exchange_inputs(): the ratio exchange's inputs, or the
# proportions themselves); the observed statistics are the proportions'.
exact_run <- function(x, y, dens1, dens2, bar = progress_bar(FALSE, 1),
                      exchange = "proportions") {
  n <- length(x)
  check_exact_size(n)
  xr <- library_rescaled(x)
  yr <- library_rescaled(y)
  prop1 <- library_proportions(dens1)
  prop2 <- library_proportions(dens2)
  count <- 2^n
  run <- new_run(count)
  run <- store_observed(run, native_statistic(xr, yr, prop1, prop2))
  swapped <- exchange_inputs(prop1, prop2, exchange)
  if (is.null(swapped)) swapped <- list(prop1 = prop1, prop2 = prop2)
  on.exit(bar$close())
  started <- elapsed()
  from <- 0
  while (from < count) {
    to <- min(from + exact_block, count)
    p <- library_exchanged(swapped$prop1, swapped$prop2,
                           pattern_bits(n, from, to))
    # A pattern that leaves a population empty divides 0 by 0: its
    # statistics are undefined, NaN (as mark_undefined_permutations() marks
    # them in a random run), and .C() would refuse its NaN weights.
    values <- matrix(NaN, to - from, length(native_statistics),
                     dimnames = list(NULL, native_statistics))
    defined <- which(colSums(is.nan(p$perm1) | is.nan(p$perm2)) == 0)
    for (k in defined) {
      values[k, ] <- native_statistic(xr, yr, p$perm1[, k], p$perm2[, k])
    }
    run <- store_permutations(run, from, values, integer(0))
    from <- to
    rate <- (elapsed() - started) / from
    bar$update(from, left = rate * (count - from))
  }
  run
}
