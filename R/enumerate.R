# The exact test's 2^n exchange patterns enumerated in the sweep library
# (src/sweep/enumerate/) on its threads: each pattern's proportions by the
# library's exchange body, its statistics by teststat_'s kernel, the bits a
# random run that draws the pattern gives it. Up to enumerate_keep_locations
# the run keeps every pattern's values (the result's perm.* fields, the
# histograms); beyond, only the number of patterns as extreme as the observed
# values, for each statistic and tail, counted as count_extreme() counts the
# values (the allowance, sqrt(sumsq / n), NaN as extreme): the values of 2^30
# patterns would take 16 GB.

# The most locations whose values a run keeps. 2^20 patterns are 16 MB of
# values, which the p-values and the result copy a few times
# (mark_undefined_permutations(), sqrt(perm / n), the result's two vectors);
# at 22 locations that copying alone takes most of a second, while counting
# 2^22 patterns takes a tenth of one.
enumerate_keep_locations <- 20L

# The patterns of one call: a fraction of a second's work on a few threads,
# so that the bar moves and Ctrl-C is answered between calls as well as
# within.
enumerate_block <- function(n, keep) 2^min(n, if (keep) 18L else 24L)

# The exact run of a survey (coordinates as run_survey() hands them to the
# library) on `threads` threads. With `keep`, the observed statistics and a
# row of statistics per pattern, in pattern order, in the form of a random
# run (new_run()). Without, the observed statistics, `perm` NULL and
# `counts`, a 2 x 2 matrix of the patterns as extreme as the observed
# values (rows by statistic, columns by alternative). `bar`
# (progress_bar()) is told of the patterns done after each call.
enumerate_run <- function(x, y, dens1, dens2, threads,
                          keep = length(x) <= enumerate_keep_locations,
                          bar = progress_bar(FALSE, 1), exchange = "proportions") {
  n <- length(x)
  xr <- library_rescaled(x)
  yr <- library_rescaled(y)
  prop1 <- library_proportions(dens1)
  prop2 <- library_proportions(dens2)
  count <- 2^n
  # teststat_'s bits through .Call, which takes the +Inf coordinates of an
  # axis with no range (a transect), as the library's own rescaling gives.
  observed <- pair_loop_statistic(xr, yr, prop1, prop2)
  run <- store_observed(new_run(if (keep) count else 0), observed)
  if (!keep) {
    run$perm <- NULL
    run$counts <- matrix(0, length(native_statistics), length(alternatives),
                         dimnames = list(native_statistics, alternatives))
  }
  # The patterns exchange what the exchange hands them (exchange.R): the
  # proportions, or the ratio exchange's inputs; the observed statistics
  # above are the proportions'.
  swapped <- exchange_inputs(prop1, prop2, exchange)
  if (is.null(swapped)) swapped <- list(prop1 = prop1, prop2 = prop2)
  on.exit(bar$close())
  started <- elapsed()
  block <- enumerate_block(n, keep)
  from <- 0
  while (from < count) {
    size <- min(block, count - from)
    r <- exact_patterns(xr, yr, swapped$prop1, swapped$prop2, threads, keep, observed,
                        tie_allowance(n), from, size)
    if (keep) {
      run <- store_permutations(run, from, r, integer(0))
    } else {
      run$counts <- run$counts + r
    }
    from <- from + size
    bar$update(from, left = (elapsed() - started) / from * (count - from))
  }
  run
}
