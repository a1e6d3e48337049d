# The two ways of computing the statistics, as one table: what each needs of
# the survey, how long one evaluation takes (on one thread), the observed
# statistics, a chunk of permutations on a worker (on the worker's own
# threads) and a whole run in this session on `threads` threads. A run looks its algorithm up once (algorithm()); nothing
# else asks which algorithm it is.
#
# Both draw the same random numbers (one uniform deviate per location and
# permutation, through R's unif_rand, with permuteobs_'s exchange rule), so
# from the same .Random.seed they test the same exchanges and leave the
# generator in the same state. The sweep's statistics differ from the pair
# loop's only by rounding, within (n + 1) * 2^-51 (src/sweep/sweep.h).

algorithm_names <- c("pairs", "sweep")

algorithm <- function(name, threads = 1L) {
  switch(name, pairs = pair_loop(), sweep = sweep_algorithm(threads),
         stop("unknown algorithm ", name))
}

# The pair loop: morvane_ itself, on the coordinates and densities; on more
# than one thread, the same kernel and exchange in the sweep library.
pair_loop <- function() {
  list(
    name = "pairs",
    label = "the pair loop",
    method = "",
    inputs = function(x, y, dens1, dens2) {
      list(x = x, y = y, dens1 = dens1, dens2 = dens2)
    },
    seconds_per_eval = function(inputs) {
      estimate_pair_loop_seconds(inputs$x, inputs$y)
    },
    observed = function(inputs) {
      r <- native_test(inputs$x, inputs$y, inputs$dens1, inputs$dens2, 0L)
      c(r$sumsq[1L], r$maxdev[1L])
    },
    permutations = function(inputs, count, threads = default_threads()) {
      if (threads > 1L) {
        r <- native_test(inputs$x, inputs$y, inputs$dens1, inputs$dens2, 0L)
        return(pairs_run(r$x, r$y, library_proportions(inputs$dens1),
                         library_proportions(inputs$dens2), count, threads))
      }
      r <- native_test(inputs$x, inputs$y, inputs$dens1, inputs$dens2, count)
      list(sumsq = r$sumsq[-1L], maxdev = r$maxdev[-1L])
    },
    serial = function(inputs, nperm, per_eval, bar, threads = 1L) {
      # One thread runs morvane_ itself, unless one evaluation takes so
      # long that Ctrl-C would wait for it: the threads' run answers
      # between parts of an evaluation.
      if (threads > 1L || isTRUE(per_eval > schedule$serial_chunk_seconds)) {
        return(run_pairs_on_threads(inputs, nperm, per_eval, bar, threads))
      }
      run_permutations(inputs$x, inputs$y, inputs$dens1, inputs$dens2, nperm,
                       per_eval = per_eval, bar = bar)
    }
  )
}

# The sweep, on the rescaled coordinates and the proportions morvane_ forms.
# A run looks it up once, so the plan of the locations that the timing
# makes, and the observed statistics it computes (on `threads` threads),
# serve the whole run.
sweep_algorithm <- function(threads = 1L) {
  made <- new.env(parent = emptyenv())
  planned <- function(inputs) {
    if (is.null(made$plan)) made$plan <- sweep_plan(inputs$x, inputs$y)
    made$plan
  }
  observed <- function(inputs) {
    if (is.null(made$observed)) {
      made$observed <- sweep_plan_statistic(planned(inputs), inputs$prop1,
                                            inputs$prop2, threads)
    }
    made$observed
  }
  list(
    name = "sweep",
    label = "the sweep",
    method = " (sweep)",
    inputs = sweep_inputs,
    seconds_per_eval = function(inputs) {
      # Sys.time(), finer than elapsed() for small surveys.
      started <- Sys.time()
      observed(inputs)
      estimate_sweep_seconds(as.double(Sys.time() - started, units = "secs"))
    },
    observed = observed,
    permutations = function(inputs, count, threads = default_threads()) {
      sweep_run(cached_plan(inputs), inputs$prop1, inputs$prop2, count, threads)
    },
    serial = function(inputs, nperm, per_eval, bar, threads = 1L) {
      run_sweep(inputs, nperm, per_eval = per_eval, bar = bar,
                threads = threads, plan = planned(inputs),
                observed = observed(inputs))
    }
  )
}

# The time of one evaluation of the pair loop on all n locations, from one
# evaluation on at most `sample` of them: the pair loop does 4 n^2
# comparisons, so the time grows with n^2 (measured here, 512 locations
# predict n = 1000 ... 20000 within about 10%). Timing the whole survey
# would hold up a parallel run's workers for one evaluation.
estimate_pair_loop_seconds <- function(x, y, sample = 512L) {
  m <- min(length(x), sample)
  xs <- x[seq_len(m)]
  ys <- y[seq_len(m)]
  w <- rep(1 / m, m)
  # The fastest of three, since a single short timing can catch the
  # process descheduled.
  best <- Inf
  for (i in 1:3) {
    started <- Sys.time()
    native_statistic(xs, ys, w, w)
    best <- min(best, as.double(Sys.time() - started, units = "secs"))
  }
  best * (length(x) / m)^2
}

# The time of one evaluation of the sweep in a run on one thread, from the
# time of the plan and the observed statistics on the whole survey
# (`seconds`): the observed statistics take about one pass over the
# locations, and one such pass evaluates a batch of permutations, so an
# evaluation in a run takes about a twentieth of that (measured: 1/24 at
# 10^6 locations, 1/21 at 10^7).
estimate_sweep_seconds <- function(seconds) seconds / 20
