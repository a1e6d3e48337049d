# The ways of computing the statistics, as one table (`algorithms`): what
# each entry is called, what it costs (a nominal time per evaluation, the
# memory per location and on its threads), whether the exact test may use
# it, what each needs of the survey, and how it computes: a run's plan of
# the locations and its observed statistics (each made once per run, held
# by the run, algorithm_run()), the time of one evaluation, a chunk of
# permutations on a worker and a whole run in this session. A run looks its
# entry up once (algorithm()); nothing else asks which algorithm it is.
#
# Both draw the same random numbers (one uniform deviate per location and
# permutation, through R's unif_rand, with permuteobs_'s exchange rule), so
# from the same .Random.seed they test the same exchanges and leave the
# generator in the same state. The sweep's statistics differ from the pair
# loop's only by rounding, within (n + 1) * 2^-51 (src/sweep/sweep.h).
#
# Every function of an entry takes the run (algorithm_run()) but inputs(),
# which forms the run's inputs from the survey's four vectors, and
# nominal_seconds(n). Statistics travel by name (native_statistics).

algorithms <- list(
  # morvane_ itself, on the coordinates and densities; on more than one
  # thread, or with an exchange other than the library's, the same kernel
  # and exchange in the sweep library, on the coordinates and proportions
  # as morvane_ forms them (the run's plan).
  pairs = list(
    name = "pairs",
    label = "the pair loop",
    choice = "every pair of locations, the bit-exact statistics",
    method = "",
    # About 4 n^2 comparisons an evaluation (schedule$pairs_seconds).
    nominal_seconds = function(n) schedule$pairs_seconds * as.double(n)^2,
    # The bytes a run holds besides its permutations' statistics, on
    # `threads` threads (memory_parts() in schedule.R). morvane_ on one
    # thread: the copies of the coordinates and densities that .C() hands
    # it and its four work arrays. On more than one thread, or on one where
    # an evaluation is too slow for morvane_ to run it (serial below): R's
    # rescaled coordinates and proportions, and the native run's own (a
    # round's weights and sums, no more than about 80 MB whatever n), from
    # the sizes it allocates (native_footprint()); and what measured runs
    # held beyond (memory_fitted).
    memory = function(n, threads, shape = NULL) {
      n <- as.double(n)
      slow <- schedule$pairs_seconds * n^2 > schedule$serial_chunk_seconds
      if (threads == 1L && !slow) return(64 * n + memory_fitted$pairs_session)
      f <- native_footprint(n, threads = threads, stream = threads_draw_stream())
      32 * n + max(f[["pairs_statistic"]], f[["pairs_run"]]) + memory_fitted$pairs_threads
    },
    exact = TRUE,
    # What a user who left the algorithm to the default is told of, before
    # a long run, and how close the two algorithms' statistics are.
    advise = "sweep",
    bound = "(n + 1) * 2^-51",
    inputs = function(x, y, dens1, dens2, exchange = "proportions",
                      threads = 1L) {
      inputs <- list(x = x, y = y, dens1 = dens1, dens2 = dens2)
      if (uses_ratio(exchange)) {
        inputs$exchanged <- exchange_inputs(library_proportions(dens1),
                                            library_proportions(dens2),
                                            exchange)
      }
      inputs
    },
    plan = function(inputs, threads) {
      list(x = library_rescaled(inputs$x), y = library_rescaled(inputs$y),
           prop1 = library_proportions(inputs$dens1),
           prop2 = library_proportions(inputs$dens2))
    },
    observed = function(run) {
      if (run$threads > 1L) {
        p <- run_plan(run)
        return(pair_loop_statistic(p$x, p$y, p$prop1, p$prop2, run$threads))
      }
      i <- run$inputs
      r <- native_test(i$x, i$y, i$dens1, i$dens2, 0L)
      vapply(r[native_statistics], `[[`, double(1), 1L)
    },
    seconds_per_eval = function(run) {
      estimate_pair_loop_seconds(run$inputs$x, run$inputs$y)
    },
    # The evaluations nperm permutations cost (for the run-time model,
    # run_seconds()): a short round of the threads' pair loop evaluates only
    # its own exchanges.
    rounds = function(n, nperm, threads) as.double(nperm),
    permutations = function(run, count) {
      # morvane_ exchanges the proportions it forms itself: another exchange
      # runs on the threads' pair loop, one thread giving the same bits.
      if (run$threads > 1L || !is.null(run$inputs$exchanged)) {
        p <- exchanged_plan(run)
        return(drawn_on_threads(function(seed) {
          pair_loop_run(p$x, p$y, p$prop1, p$prop2, count, run$threads, seed)
        }))
      }
      i <- run$inputs
      r <- native_test(i$x, i$y, i$dens1, i$dens2, count)
      lapply(r[native_statistics], `[`, -1L)
    },
    serial = function(run, nperm, per_eval, bar) {
      # One thread runs morvane_ itself, unless the run exchanges other
      # values than the proportions morvane_ forms, or one evaluation takes
      # so long that Ctrl-C would wait for it: the threads' run answers
      # between parts of an evaluation.
      if (run$threads > 1L || !is.null(run$inputs$exchanged) ||
          isTRUE(per_eval > schedule$serial_chunk_seconds)) {
        p <- exchanged_plan(run)
        return(session_pair_loop_threads(p, run_observed(run), nperm, per_eval,
                                    bar, run$threads))
      }
      i <- run$inputs
      session_pair_loop(i$x, i$y, i$dens1, i$dens2, nperm, per_eval = per_eval,
                       bar = bar)
    }
  ),
  # The sweep, on the rescaled coordinates and the proportions morvane_
  # forms; its plan is the batched sweep's sort of the locations.
  sweep = list(
    name = "sweep",
    label = "the sweep",
    choice = "n log n, for large surveys",
    method = " (sweep)",
    nominal_seconds = function(n) {
      n <- as.double(n)
      schedule$sweep_seconds * n * log2(max(n, 2))
    },
    # R's rescaled coordinates and proportions (32 bytes a location) and
    # the most the sweep library holds at once, from the sizes it allocates
    # (native_footprint(): the plan of the survey's shape, `shape`, while it
    # is made, or once made with the observed statistic's scratch or the
    # run's), and what measured runs held beyond (memory_fitted).
    memory = function(n, threads, shape = NULL) {
      n <- as.double(n)
      f <- native_footprint(n, shape[["columns"]], shape[["ranks"]], threads,
                            threads_draw_stream())
      native <- max(f[["plan_making"]],
                    f[["plan"]] + max(f[["sweep_statistic"]], f[["sweep_run"]]))
      32 * n + native + memory_fitted$sweep
    },
    exact = FALSE,
    # A run that the default put on the sweep says so, whatever its length,
    # and what the pair loop would take: its bits are not the library's.
    advise = "pairs",
    bound = "(n + 1) * 2^-51",
    announce_by_default = 0,
    inputs = function(x, y, dens1, dens2, exchange = "proportions",
                      threads = 1L) {
      inputs <- sweep_inputs(x, y, dens1, dens2, threads)
      inputs$exchanged <- exchange_inputs(inputs$prop1, inputs$prop2, exchange)
      inputs
    },
    plan = function(inputs, threads) sweep_plan(inputs$x, inputs$y, threads),
    observed = function(run) {
      sweep_plan_statistic(run_plan(run), run$inputs$prop1, run$inputs$prop2,
                           run$threads)
    },
    seconds_per_eval = function(run) {
      # The plan and the observed statistics, which the run keeps; timed
      # with Sys.time(), finer than elapsed() for small surveys.
      started <- Sys.time()
      run_observed(run)
      estimate_sweep_seconds(as.double(Sys.time() - started, units = "secs"),
                             length(run$inputs$x))
    },
    # A batch of lanes exchanges costs as much as a full one, and on several
    # threads a round of a batch per thread as much as a full round: the
    # permutations in whole rounds (sweep_round_size()).
    rounds = function(n, nperm, threads) {
      granule <- sweep_round_size(n, threads)
      granule * ceiling(nperm / granule)
    },
    permutations = function(run, count) {
      e <- exchanged_proportions(run, run$inputs)
      drawn_on_threads(function(seed) {
        sweep_run(run_plan(run), e$prop1, e$prop2, count, run$threads, seed)
      })
    },
    serial = function(run, nperm, per_eval, bar) {
      inputs <- run$inputs
      inputs[c("prop1", "prop2")] <- exchanged_proportions(run, inputs)
      session_sweep(inputs, nperm, per_eval = per_eval, bar = bar,
                threads = run$threads, plan = run_plan(run),
                observed = run_observed(run))
    }
  )
)

# What whole runs held beyond the memory each entry's memory() counts,
# fitted to bench/memory.sh's measurements (the peak resident memory a run
# added to what the process held when the check ran, R's garbage collected),
# in bytes, whatever n, the threads and the form: R's garbage between its
# collections, the threads' stacks, R's small allocations. The sweep's and
# the pair loop's runs on threads make few R allocations; morvane_'s chunks
# in the session each leave .C()'s copies for the collector. With these the
# sweep's estimates fell within 0.98 to 1.23 of the measurements from 10^5
# to 10^7 locations on 1 to 15 threads (CONTRIBUTING.md, Benchmarks).
memory_fitted <- list(sweep = 4e6, pairs_session = 4e6, pairs_threads = 0.5e6)

algorithm_names <- names(algorithms)

# The entry of algorithm `name`.
algorithm <- function(name) {
  entry <- algorithms[[name]]
  if (is.null(entry)) stop("unknown algorithm ", name)
  entry
}

# The algorithm of a run of n locations whose user did not choose one: the
# first of the table (the pair loop, the library's own bits) while its
# nominal evaluation takes at most default_seconds, else the one of least
# nominal cost. It depends on n alone, never on a timing, so identical calls
# choose alike. With default_seconds = 15 ms the pair loop stays up to 4958
# locations: there a test of 999 permutations takes at most about 15 s on
# one core and a second or two on the default threads, which the sweep
# would shorten by seconds at most; beyond, the pair loop grows with n^2
# (about a minute at 10^4 locations on one core, days at 10^7) while the
# sweep takes seconds to minutes.
default_algorithm <- function(n, default_seconds = schedule$default_seconds) {
  cost <- vapply(algorithms, function(entry) entry$nominal_seconds(n), 0)
  if (cost[[1L]] <= default_seconds) return(names(algorithms)[[1L]])
  names(algorithms)[[which.min(cost)]]
}

# The algorithm the exact test runs on: the first whose entry allows it.
exact_algorithm <- function() {
  names(Filter(function(entry) entry$exact, algorithms))[[1L]]
}

# What check_algorithm() offers: each algorithm's description, by name.
algorithm_choices <- function() {
  vapply(algorithms, `[[`, "", "choice")
}

# One run of algorithm `name` on `inputs` (its entry's inputs()) on
# `threads` threads: an environment that makes the plan and the observed
# statistics when first asked for (run_plan(), run_observed()) and keeps
# them for the rest of the run, the timing and every chunk.
algorithm_run <- function(name, inputs, threads = 1L) {
  run <- new.env(parent = emptyenv())
  run$algo <- algorithm(name)
  run$inputs <- inputs
  run$threads <- as.integer(threads)
  run
}

run_plan <- function(run) {
  if (is.null(run$plan)) run$plan <- run$algo$plan(run$inputs, run$threads)
  run$plan
}

# The proportions the run's permutations exchange: those of the run's
# exchange (exchange_inputs(), formed once with the inputs, so that every
# chunk and worker exchanges the same values), or else prop1 and prop2 of
# `props` (the plan's or the inputs'). The observed statistics always come
# from prop1 and prop2 themselves.
exchanged_proportions <- function(run, props) {
  e <- run$inputs$exchanged
  if (is.null(e)) props[c("prop1", "prop2")] else e[c("prop1", "prop2")]
}

# The pair loop's plan with the proportions the permutations exchange.
exchanged_plan <- function(run) {
  p <- run_plan(run)
  p[c("prop1", "prop2")] <- exchanged_proportions(run, p)
  p
}

run_observed <- function(run) {
  if (is.null(run$observed)) run$observed <- run$algo$observed(run)
  run$observed
}

# A worker keeps its last run, so that later chunks of the same run on it
# skip the plan (the run's label, work_label(), tells runs apart). `work`
# holds the run's inputs, the algorithm's name and the label (`run`).
worker_runs <- new.env(parent = emptyenv())

worker_run <- function(work, threads = default_threads()) {
  key <- work$run
  if (!is.null(key) && identical(worker_runs$key, key)) return(worker_runs$run)
  run <- algorithm_run(work$algorithm, work$inputs, threads)
  if (!is.null(key)) {
    worker_runs$key <- key
    worker_runs$run <- run
  }
  run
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
  # The fastest of five, since a short timing can catch the process
  # descheduled (on a busy machine three were not always enough).
  best <- Inf
  for (i in 1:5) {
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
# evaluation in a run takes about a twelfth of that; but no less than the
# run-time model's evaluation on one thread (schedule$run_model), since a
# short timing of a small survey catches too little of the run's work. It
# sizes the chunks; the estimates the messages give are the model's alone.
estimate_sweep_seconds <- function(seconds, n) {
  max(seconds / 12, model_evaluation(schedule$run_model$sweep, n))
}
