# Every call of the package's two native libraries, and the R copies of the
# library's arithmetic that must give its bits.
#
# morvane.so (src/test/, src/random/) holds the eight routines of the
# bit-exact test; NAMESPACE binds them by name for .C(). morvane_sweep.so
# (src/sweep/) computes the same statistics in O(n log n) and registers its
# .Call routines when R loads it.
#
# Where R mirrors the library (library_rescaled(), library_proportions(),
# library_exchanged()),
# the library's source says so too: a change on one side must be made on the
# other, and tests/testthat/test-sweep.R holds the two to the same bits.

#' @useDynLib morvane, C_morvane = morvane_, C_teststat = teststat_, C_dcumulative = dcumulative_, C_permuteobs = permuteobs_, C_rndstart = rndstart_, C_rndend = rndend_, C_unifrnd = unifrnd_, C_normrnd = normrnd_
#' @useDynLib morvane_sweep, .registration = TRUE, .fixes = "C_"
NULL

# The statistics the routines of both libraries compute, in the order they
# return them; every wrapper below names them so (statistics.R reads them
# by name).
native_statistics <- c("sumsq", "maxdev")

# ---- The bit-exact library ------------------------------------------------

# One run of the whole test with `chunk` permutations (morvane_). Returns
# the arrays of .C(): sumsq and maxdev of chunk + 1 values (element 1
# observed), and x, y as the library rescaled them.
native_test <- function(x, y, dens1, dens2, chunk) {
  r <- .C(C_morvane, x = x, y = y, dens1 = dens1, dens2 = dens2,
          n = length(x), nperm = as.integer(chunk),
          sumsq = double(chunk + 1L), maxdev = double(chunk + 1L))
  if (is.nan(r$sumsq[1L])) {
    # The library marks every element NaN when it cannot obtain its work
    # arrays; validated data never give a NaN observed statistic.
    stop("the native routine could not obtain memory for ", length(x),
         " locations", call. = FALSE)
  }
  r
}

# c(sumsq, maxdev) of weights w1, w2 at the locations (x, y) (teststat_).
# The coordinates may be infinite: morvane_ rescales an axis on which every
# location has the same value to +Inf (0 + shift over a range of 0), and
# teststat_ compares those as ties, as it does inside morvane_.
native_statistic <- function(x, y, w1, w2) {
  r <- .C(C_teststat, x, y, length(x), w1, w2, sumsq = double(1),
          maxdev = double(1), NAOK = TRUE)
  unlist(r[native_statistics])
}

# One random exchange of two populations' proportions (permuteobs_), drawn
# from R's generator: list(perm1, perm2).
native_exchange <- function(prop1, prop2) {
  n <- length(prop1)
  r <- .C(C_permuteobs, prop1, prop2, n, perm1 = double(n), perm2 = double(n))
  list(perm1 = r$perm1, perm2 = r$perm2)
}

# ---- The library's arithmetic, in R ---------------------------------------

# The shift and the running extremes' start values of morvane_ in
# src/test/driver.cpp.
library_shift <- 0x1.cd2b2ap-54  # (double)1e-16f, bits 0x3C9CD2B2A0000000
library_start <- 0x1.08b2a2p+83  # (double)1e25f, bits 0x45208B2A20000000

# The coordinates as morvane_ rescales them, the same bits: the extremes
# start at +-library_start and are replaced only by strictly more extreme
# values (as min() and max() do: the first of equal values), then each
# coordinate is rounded after the subtraction, the addition and the
# division, in that order.
library_rescaled <- function(v) {
  lo <- min(library_start, v)
  hi <- max(-library_start, v)
  ((v - lo) + library_shift) / (hi - lo)
}

# The proportions as morvane_ forms them: the total added in index order
# from 0 (sum() adds in long double, which can differ in the last bit), then
# one division per location. ordered_sum() adds natively, one double
# addition after another, as R's loop `for (e in v) s <- s + e` would, in
# a hundredth of its time.
library_proportions <- function(dens) dens / ordered_sum(dens)

ordered_sum <- function(v) .Call(C_ordered_sum$address, as.double(v))

# The proportions of the exchanges given by `exchanged` (an n x m logical
# matrix, a column per pattern), as permuteobs_ forms them
# (src/random/exchange.h): at each exchanged location the two populations'
# proportions trade places; perm1 is then divided by its total S, added in
# index order from 0, and perm2 by T = 2 - S, or by its own total in index
# order where |T| < 2^-2 (there 2 - S keeps too few correct bits;
# exchange.h derives the threshold). Returns list(perm1, perm2), n x m
# matrices. Vectorised over the patterns: each column's sums are the
# library's, one addition per location in index order, and each division is
# one IEEE division, so the bits are the same. The exact test (exact.R)
# forms its patterns with it.
library_exchanged <- function(prop1, prop2, exchanged) {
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

# The coordinates handed to the library. morvane_ maps each coordinate to
# ((v - min) + shift) / range with the fixed shift above. On a range near
# 1e-16 or below, the shift swamps the distances and rounds distinct
# coordinates to one value: a survey measured in light years would collapse
# to a few points, or one, and give p = 1. The statistic depends on the
# coordinates only through their order and ties, so multiplying them by a
# power of two (exact: only the exponent changes) changes no comparison the
# data make; it only keeps the shift from adding ties of its own.
#
# So: `v` itself when the library's rescaling keeps every distinct
# coordinate distinct, which is the case for any survey in ordinary units;
# otherwise, on a range below 1, v times the power of two that brings its
# range into [1, 2). Coordinates that still round to one value lie closer
# together than about 1e-16 of the range (rounding noise, such as a rotation
# leaves in coordinates that were equal): they count as equal, as
# ?morvane_test says.
# `kept`, where the caller's checks learnt it (check_axes()), saves sorting
# v again; NA or NULL: found here.
library_coordinates <- function(v, kept = NA) {
  if (length(kept) != 1L || is.na(kept)) kept <- rescaling_keeps(v)
  if (kept) return(v)
  span <- max(v) - min(v)
  if (span > 0 && span < 1) v <- times_power_of_two(v, range_exponent(span))
  v
}

# Whether library_rescaled() keeps every distinct value of v distinct.
rescaling_keeps <- function(v) {
  ties <- axis_ties(v)
  if (is.null(ties)) return(length(unique(library_rescaled(v))) == length(unique(v)))
  ties[["rescaled"]] == ties[["distinct"]]
}

# The k for which span * 2^k lies in [1, 2). log2() may be off by one near a
# power of two; the loops settle it.
range_exponent <- function(span) {
  k <- -floor(log2(span))
  while (times_power_of_two(span, k) >= 2) k <- k - 1
  while (times_power_of_two(span, k) < 1) k <- k + 1
  k
}

# v * 2^k for k up to 2 * 1023, in two exact steps: 2^k alone would overflow
# for the ranges of subnormal coordinates.
times_power_of_two <- function(v, k) {
  first <- min(k, 1000)
  v * 2^first * 2^(k - first)
}

# ---- The sweep library ----------------------------------------------------
#
# The routines are called through their registered addresses (C_name$address,
# the same routines): R CMD check's foreign-function check takes the first
# library a package loads for its only one, and would report calls through
# the second library's symbol objects as calls into another package.

# The rescaled coordinates and the proportions, the same bits as morvane_
# forms them, so that a sweep run tests the pair loop's exchanges: formed
# natively on `threads` threads (library_inputs in src/sweep/init.cpp, the
# arithmetic of library_rescaled() and library_proportions()), or by those
# two where a value is not finite.
sweep_inputs <- function(x, y, dens1, dens2, threads = 1L) {
  inputs <- .Call(C_library_inputs$address, as.double(x), as.double(y),
                  as.double(dens1), as.double(dens2), library_start,
                  library_shift, as.integer(threads))
  if (!is.null(inputs)) return(inputs)
  list(x = library_rescaled(x), y = library_rescaled(y),
       prop1 = library_proportions(dens1), prop2 = library_proportions(dens2))
}

# c(sumsq, maxdev) of weights w1, w2 at the locations (x, y), all doubles of
# one length.
sweep_statistic <- function(x, y, w1, w2) {
  stats::setNames(.Call(C_sweep_statistic$address, x, y, w1, w2),
                  native_statistics)
}

# `count` permutations of prop1, prop2 at the rescaled coordinates x, y (all
# from sweep_inputs()), drawn from R's generator as permuteobs_ draws them,
# in order. Returns list(sumsq, maxdev), `count` values each. Ctrl-C acts
# between calls, not inside one.
sweep_chunk <- function(x, y, prop1, prop2, count) {
  .Call(C_sweep_permutations$address, x, y, prop1, prop2, as.integer(count))
}

# ---- Runs on threads ------------------------------------------------------
#
# sweep_run() and pair_loop_run() evaluate permutations on `threads` threads of
# the sweep library. Given `seed`, the integers of .Random.seed, the threads
# draw R's stream themselves for Mersenne-Twister and L'Ecuyer-CMRG
# (src/sweep/stream/), and `seed` of the result is .Random.seed after the
# run; for any other kind, or with `seed` NULL, R's own thread draws from
# R's generator while they evaluate (and `seed` of the result is NULL).
# Either way the draws are permuteobs_'s, in order: the same bits for every
# thread count, and the generator where as many calls of permuteobs_ leave
# it. They answer Ctrl-C
# within a few hundredths of a second: the threads are stopped and joined,
# and the interrupt goes on from here (raise_interrupt()).

# The batched sweep's plan of the rescaled coordinates x, y, sorted on
# `threads` threads (the same plan on any number): made once per test, for
# the observed statistics and every chunk of permutations. An external
# pointer, valid in this session only.
sweep_plan <- function(x, y, threads = 1L) {
  .Call(C_sweep_plan$address, x, y, as.integer(threads))
}

# c(sumsq, maxdev) of weights w1, w2 at the planned locations on `threads`
# threads: the bits of sweep_statistic().
sweep_plan_statistic <- function(plan, w1, w2, threads = 1L) {
  unlist(threaded_values(.Call(C_sweep_plan_statistic$address, plan, w1, w2,
                               as.integer(threads))))
}

# c(sumsq, maxdev) of weights w1, w2 at (x, y) by the pair loop on
# `threads` threads: teststat_'s bits (native_statistic()).
pair_loop_statistic <- function(x, y, w1, w2, threads = 1L) {
  unlist(threaded_values(.Call(C_pairs_statistic$address, x, y, w1, w2,
                               as.integer(threads))))
}

# `count` permutations of prop1, prop2 at the planned locations:
# list(sumsq, maxdev, seed), the bits of sweep_chunk() on the same
# coordinates.
sweep_run <- function(plan, prop1, prop2, count, threads, seed = NULL) {
  threaded_values(.Call(C_sweep_run$address, plan, prop1, prop2,
                        as.integer(count), as.integer(threads), seed),
                  "seed")
}

# The permutations sweep_run() evaluates in one round on `threads` threads:
# a chunk of fewer costs as much.
sweep_round <- function(plan, threads) {
  .Call(C_sweep_round$address, plan, as.integer(threads))
}

# The same for a survey of n locations, without its plan (the run-time
# model's rounds): the lanes of this CPU's kernels, from a plan of two
# locations, times the threads where each thread evaluates a batch of its
# own, in surveys of up to sweep_batch_per_thread locations on several
# threads (kBatchPerThreadUpTo in src/sweep/threads/sweep_runs.cpp; a test
# holds the two to the same sizes).
sweep_batch_per_thread <- 2^16
sweep_round_size <- function(n, threads) {
  lanes <- sweep_round(sweep_plan(c(0, 1), c(0, 1)), 1L)
  if (threads > 1L && n <= sweep_batch_per_thread) lanes * threads else lanes
}

# `count` permutations by the pair loop at the coordinates morvane_
# rescaled (xr, yr) with the proportions it forms: list(sumsq, maxdev,
# seed), the bits of morvane_'s permutations.
pair_loop_run <- function(xr, yr, prop1, prop2, count, threads, seed = NULL) {
  threaded_values(.Call(C_pairs_run$address, xr, yr, prop1, prop2,
                        as.integer(count), as.integer(threads), seed),
                  "seed")
}

# What a run of n locations will hold natively, in bytes, from the sizes
# the sweep library allocates (run_footprint in src/sweep/init.cpp): the
# sweep's plan of a survey with `columns` distinct x and `ranks` distinct y
# while it is made (plan_making) and once made (plan), the sweep's observed
# statistic and its run on `threads` threads, the threaded pair loop's
# statistic and run; `stream` TRUE where the threads are handed R's stream
# to draw. `banded` is 1 where the sweep's plan takes the banded form.
# Counts not known (NULL or NA) are taken as n: every value distinct.
native_footprint <- function(n, columns = n, ranks = n, threads = 1L, stream = FALSE) {
  if (length(columns) != 1L || is.na(columns)) columns <- n
  if (length(ranks) != 1L || is.na(ranks)) ranks <- n
  .Call(C_run_footprint$address, as.double(n), as.double(columns),
        as.double(ranks), as.integer(threads), isTRUE(stream))
}

# Exchange patterns of the exact test at the rescaled coordinates xr, yr,
# with the proportions morvane_ forms, on `threads` threads
# (src/sweep/enumerate/): `count` of them from `from` (whole numbers, from
# + count <= 2^n). With `keep`, list(sumsq, maxdev) of patterns from ...
# from + count - 1 (pattern j exchanges location i when bit i - 1 of j is
# set). Without, of the Gray code's ranks from ... from + count - 1 (ranges
# that cover 0 ... 2^n - 1 cover every pattern once), the patterns as
# extreme as `observed` (c(sumsq, maxdev)) up to `allowance`, as
# count_extreme() counts them: a 2 x 2 matrix, rows sumsq and maxdev,
# columns greater and less.
exact_patterns <- function(xr, yr, prop1, prop2, threads, keep, observed,
                           allowance, from, count) {
  r <- .Call(C_exact_enumerate$address, xr, yr, prop1, prop2,
             as.integer(threads), keep, as.double(observed),
             as.double(allowance), as.double(from), as.double(count))
  if (r$interrupted) raise_interrupt()
  if (keep) r[native_statistics] else r$counts
}

# The statistics of a threaded run (and the fields named in `keep`), or the
# interrupt that stopped it.
threaded_values <- function(r, keep = NULL) {
  if (r$interrupted) raise_interrupt()
  r[c(native_statistics, keep)]
}

# Goes on with a Ctrl-C that a native run answered by stopping: handlers of
# interrupts see it as they see any interrupt, and without one it ends the
# computation as an interrupt does, back at the top level.
raise_interrupt <- function() {
  signalCondition(structure(class = c("interrupt", "condition"),
                            list(message = "", call = NULL)))
  invokeRestart("abort")
}

# Draws and drops `count` uniform deviates from R's generator, natively (a
# loop of runif() calls costs several times as much per deviate).
skip_draws <- function(count) {
  invisible(.Call(C_skip_draws$address, as.double(count)))
}

# R's uniform stream reproduced natively (src/sweep/stream/): from the
# integers of a .Random.seed, `skip` deviates skipped (by a jump, in
# milliseconds for any count up to 2^63) and `count` drawn: list(deviates,
# seed), what runif(count) after runif(skip) would give and the .Random.seed
# R would hold then; NULL for a generator it does not reproduce (every kind
# but Mersenne-Twister and L'Ecuyer-CMRG). R's generator is left as it is.
stream_draws <- function(seed, skip, count) {
  .Call(C_stream_draws$address, seed, as.double(skip), as.double(count))
}

# What the checks ask of every value of the numeric vector v, from one
# native pass on `threads` threads: c(nonfinite, negative, nonzero, least,
# greatest, least_positive, whole), the numbers of values that are NA, NaN
# or infinite, below 0 and other than 0, the least and greatest values (NaN
# passed over), the least above 0 (Inf if none), and 1 when every value is
# a whole number and none negative, else 0.
value_summary <- function(v, threads = 1L) {
  .Call(C_value_summary$address, as.double(v), as.integer(threads))
}

# What the checks need to know of the coordinates v, from one native sort
# of them on `threads` threads instead of unique() and sort() in R:
# c(distinct, rescaled, near), the number of distinct values (-0 and 0
# one, as unique() counts them), of values library_rescaled() leaves
# distinct, and of neighbouring distinct values less than `near_below`
# apart (as sum(diff(sort(unique(v))) < near_below)); NULL when a value is
# not finite. The same counts on any number of threads.
axis_ties <- function(v, near_below = 0, threads = 1L) {
  .Call(C_axis_ties$address, as.double(v), as.double(near_below),
        library_start, library_shift, as.integer(threads))
}

# The rows (indices, ascending) of the numeric columns (a list of vectors
# of one length) that may repeat another row in every column, from a native
# sort of a digest of each row on `threads` threads: every row that does
# (-0 and 0 one value, and every NaN one, as duplicated() or more so), and
# rarely one whose digest another shares; the caller compares them in full.
repeated_rows <- function(columns, threads = 1L) {
  .Call(C_repeated_rows$address, lapply(columns, as.double),
        as.integer(threads))
}

# Each location's root mean square over the four orientations of the
# difference between the two populations' cumulative proportions (for the
# map), in O(n log n); their squares add up to sumsq. For display: exact up
# to the rounding of the weights, the mean square and its root, not the pair
# loop's bits.
sweep_differences <- function(x, y, dens1, dens2) {
  .Call(C_sweep_differences$address, as.double(x), as.double(y),
        as.double(dens1) / sum(dens1), as.double(dens2) / sum(dens2))
}
