# The sweep: the statistic in O(n log n) per evaluation, from the package's
# second library, morvane_sweep (src/sweep/), for surveys too large for the
# pair loop. Its .Call routines are registered when R loads it.
#
# A sweep run tests the same exchanges as the pair loop: from the same
# .Random.seed it draws the same deviates (one per location and permutation,
# through R's unif_rand, with permuteobs_'s exchange rule and
# renormalisation), on the coordinates and proportions that morvane_ forms,
# and leaves R's generator in the same state. Its statistics differ from the
# pair loop's only by rounding, within (n + 1) * 2^-51 (src/sweep/sweep.h).
#
# Everything a chunk needs is a plain vector, so a chunk can run in another R
# process: set that chunk's .Random.seed, then call sweep_chunk() with the
# vectors sweep_inputs() made. Each chunk sorts the locations again (the
# "plan"), which costs about as much as one evaluation.

#' @useDynLib morvane_sweep, .registration = TRUE, .fixes = "C_"
NULL

# The routines are called through their registered addresses (C_name$address,
# the same routines): R CMD check's foreign-function check takes the first
# library a package loads for its only one, and would report calls through
# the second library's symbol objects as calls into another package.

# The rescaled coordinates and the proportions, the same bits as morvane_
# forms them in src/test/driver.cpp: the coordinates as library_rescaled()
# (R/coordinates.R) mirrors the driver's rescaling; each total added in
# index order (ordered_sum() in run.R), then one division per location. A
# change there must be made here.
sweep_inputs <- function(x, y, dens1, dens2) {
  list(x = library_rescaled(x), y = library_rescaled(y),
       prop1 = dens1 / ordered_sum(dens1), prop2 = dens2 / ordered_sum(dens2))
}

# c(sumsq, maxdev) of weights w1, w2 at the locations (x, y), all doubles of
# one length.
sweep_statistic <- function(x, y, w1, w2) .Call(C_sweep_statistic$address, x, y, w1, w2)

# The chunk runner: `count` permutations of prop1, prop2 at the rescaled
# coordinates x, y (all from sweep_inputs()), drawn from R's generator as
# permuteobs_ draws them, in order. Returns list(sumsq, maxdev), `count`
# values each. Ctrl-C acts between chunks, not inside one.
sweep_chunk <- function(x, y, prop1, prop2, count) {
  .Call(C_sweep_permutations$address, x, y, prop1, prop2, as.integer(count))
}

# The whole run, in chunks of about chunk_seconds each (the progress bar and
# Ctrl-C act between them). Returns what run_permutations() returns: the
# nperm + 1 values of each statistic (element 1 observed) and the size of
# every chunk.
#
# `observed` and `per_eval`, when given, are the observed statistics and the
# seconds per evaluation that run_test() found when it timed the sweep.
run_sweep <- function(x, y, dens1, dens2, nperm, progress = FALSE,
                      chunk_seconds = 2, observed = NULL, per_eval = NULL,
                      bar = progress_bar(progress, nperm)) {
  load_rng_state()
  inputs <- sweep_inputs(x, y, dens1, dens2)
  if (is.null(observed)) {
    started <- elapsed()
    observed <- sweep_statistic(inputs$x, inputs$y, inputs$prop1, inputs$prop2)
    # A plan and one evaluation.
    per_eval <- (elapsed() - started) / 2
  }
  run <- list(sumsq = c(observed[1L], double(nperm)),
              maxdev = c(observed[2L], double(nperm)), chunks = integer(0))
  on.exit(bar$close())
  done <- 0L
  while (done < nperm) {
    size <- sweep_chunk_size(per_eval, nperm - done, chunk_seconds)
    started <- elapsed()
    r <- sweep_chunk(inputs$x, inputs$y, inputs$prop1, inputs$prop2, size)
    run <- store_permutations(run, done, r$sumsq, r$maxdev, size)
    done <- done + size
    # The chunk's plan counted as one more evaluation.
    per_eval <- (elapsed() - started) / (size + 1L)
    if (done < nperm) {
      allow_interrupt()
      bar$update(done, left = per_eval * (nperm - done))
    }
  }
  bar$update(done)
  run
}

# Permutations that, with the chunk's plan, take about chunk_seconds: at
# least one, at most what remains. A chunk of small evaluations can finish
# within the timer's resolution; count a microsecond per evaluation then.
sweep_chunk_size <- function(per_eval, remaining, chunk_seconds) {
  size <- floor(chunk_seconds / max(per_eval, 1e-6)) - 1
  as.integer(min(remaining, max(1, size)))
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

# The sentence that, in the announcement of a long pair run the user left to
# the default (announce_run() in run.R), says what the sweep would take.
advise_algorithm <- function(sweep_seconds) {
  sprintf(paste0(
    "algorithm = \"sweep\" would take about %s, with statistics equal to ",
    "the pair loop's within (n + 1) * 2^-51 (see ?morvane_test). Give ",
    "'algorithm' to choose."), format_duration(sweep_seconds))
}

format_duration <- function(seconds) {
  units <- c(s = 1, min = 60, h = 3600, days = 86400)
  unit <- names(units)[max(1L, findInterval(seconds, c(0, 90, 5400, 172800)))]
  value <- seconds / units[[unit]]
  paste(format(signif(value, 2), scientific = FALSE), unit)
}
