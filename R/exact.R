# The exact test: every one of the 2^n exchange patterns of n locations
# evaluated once, instead of nperm random ones. No random number is drawn,
# so R's generator is neither read nor changed.
#
# The patterns are enumerated natively on the threads (enumerate.R): each
# pattern's proportions by the library's exchange body, its statistics by
# teststat_'s kernel, at the coordinates morvane_ rescales with the
# proportions morvane_ forms, so a pattern that a random run draws gets, here,
# the bits that run gives it. exact_run_in_r() below does the same in R, one
# .C() call of teststat_ per pattern (8.6 microseconds a pattern): the
# reference the tests hold the native runs to.

# The most locations an exact test takes: 2^30 patterns, counted, took
# 13-19 s on 15 threads of the machine the README names (bench/enumerate.sh),
# about 1e-7 s a pattern on one thread and less than twice that for each of
# 15 threads at once; each further location doubles that. The estimate of
# a refusal takes 2e-7 s a pattern for each thread.
exact_max_locations <- 30L
exact_seconds_per_pattern <- 2e-7

# The exact run of a survey (coordinates as run_survey() hands them to the
# library) on `threads` threads: enumerate_run()'s, values kept up to
# enumerate_keep_locations, counts beyond. `bar` (progress_bar()) is told
# of the patterns done. The caller checks the size (check_exact_size()).
exact_run <- function(x, y, dens1, dens2, threads = default_threads(),
                      bar = progress_bar(FALSE, 1), exchange = "proportions") {
  enumerate_run(x, y, dens1, dens2, threads = threads,
                keep = length(x) <= enumerate_keep_locations, bar = bar,
                exchange = exchange)
}

# The patterns exact_run_in_r() forms at a time: 2^14 patterns of at most
# 30 locations, a few megabytes for the four matrices of a block.
exact_block <- 2^14

# Whether print() should say that the exact test is available for a Monte
# Carlo result of n locations and nperm permutations: when the 2^n patterns
# are few beside nperm, or few enough to take well under a second.
exact_suggested <- function(n, nperm) {
  n <= exact_max_locations && 2^n <= max(10 * nperm, 2^16)
}

# Stops before an exact test too large to run in about a minute.
check_exact_size <- function(n, threads = default_threads()) {
  if (n > exact_max_locations) {
    fail("'exact = TRUE' evaluates all 2^n exchange patterns of the n ",
         "locations: with ", n, " locations that is 2^", n, " = ",
         format(2^n, big.mark = ",", scientific = FALSE),
         " patterns, about ",
         format_duration(2^n * exact_seconds_per_pattern / threads),
         " on ", threads, " thread", if (threads > 1L) "s",
         "; it is offered for up to ", exact_max_locations, " locations. ",
         "Leave 'exact' out and give 'nperm' for a Monte Carlo test")
  }
  invisible(n)
}

# The algorithm of an exact test: the one the exact test runs on. A user
# who chose another (its entry's `exact` is FALSE) is told, in a message,
# that this one runs instead, so that a result never claims an algorithm
# it did not use and the call still gives its test.
check_exact_algorithm <- function(name, chosen) {
  exact <- exact_algorithm()
  if (chosen && !algorithm(name)$exact) {
    message("exact = TRUE evaluates every exchange pattern with ",
            algorithm(exact)$label, " (algorithm = \"", exact, "\"; at most ",
            exact_max_locations, " locations, where it is the faster): ",
            "algorithm = \"", name, "\" is not used")
  }
  exact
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

# The exact run in R, values kept: the observed statistics and one row of
# statistics per exchange pattern, in pattern order, in the form of a random
# run (new_run()), the bits exact_run() keeps. `bar` (progress_bar()) is
# told of the patterns done after each block. `exchange` is what the
# patterns exchange (exchange_inputs(): the ratio exchange's inputs, or the
# proportions themselves); the observed statistics are the proportions'.
exact_run_in_r <- function(x, y, dens1, dens2, bar = progress_bar(FALSE, 1),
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
    # them in a random run), and teststat_ is not called on them.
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
