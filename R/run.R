# A test's permutations, from start to end: the algorithm's entry is looked
# up and its run made (algorithm_run(): one plan and one set of observed
# statistics for the whole run), one evaluation timed, the chunks sized
# (schedule.R) and the run announced if long, then run in this session
# (serial.R) or on the workers of the user's future plan (workers.R), under
# one progress bar (progress.R).
#
# On an error or an interrupt no result is returned and .Random.seed is put
# back as it was before the call (removed if there was none); an interrupt
# first says, in a message of class morvane_interrupted, how many
# permutations had been completed, and then goes on as an interrupt.
#
# Returns the run's values (new_run() in serial.R): observed statistics,
# one row of permutation values per permutation, the sizes of the native
# calls.
#
# A run expected to take less than parallel_seconds in-process stays
# in-process under any plan (the workers would cost more than they save).
# `chosen` says whether the user chose the algorithm (for the
# announcement); `per_eval`, when given, replaces the timing. In this
# session the run uses `threads` native threads; on workers, each worker's
# own (default_threads() there). `exchange` is what the permutations
# exchange (exchange.R); `shape` what the memory check reads of the survey
# (axis_counts()).
run_test <- function(x, y, dens1, dens2, nperm, progress = FALSE,
                     algorithm = algorithm_names[[1L]], chosen = TRUE,
                     parallel_seconds = schedule$parallel_seconds,
                     worker_chunk_seconds = schedule$worker_chunk_seconds,
                     announce_seconds = schedule$announce_seconds,
                     per_eval = NULL, threads = 1L,
                     exchange = "proportions", shape = NULL) {
  load_rng_state()
  algo <- algorithm(algorithm)
  threads <- check_memory(length(x), nperm, algo, threads = threads, shape = shape)
  with_rng_kept_on_failure({
    run <- algorithm_run(algorithm,
                         algo$inputs(x, y, dens1, dens2, exchange, threads),
                         threads)
    workers <- if (rng_transferable()) future_workers() else 1
    if (is.null(per_eval)) per_eval <- algo$seconds_per_eval(run)
    sizes <- chunk_sizes(nperm, per_eval, workers, parallel_seconds,
                         worker_chunk_seconds, launch_costs(),
                         nominal = algo$nominal_seconds(length(x)))
    parallel <- length(sizes) >= 2L
    announce_run(length(x), nperm,
                 if (chosen) algo$label else paste(algo$label, "by default"),
                 run_seconds(algo, length(x), sizes, workers, threads),
                 workers, sizes,
                 if (chosen) announce_seconds else
                   min(announce_seconds, algo$announce_by_default),
                 advice = if (!chosen) {
                   algorithm_advice(algo, length(x), nperm, workers, threads)
                 })
    bar <- progress_bar(progress, nperm)
    on.exit(bar$close(), add = TRUE)
    withCallingHandlers(
      if (parallel) {
        chunks_on_workers(run, sizes, per_eval = per_eval, workers = workers,
                        bar = bar)
      } else {
        algo$serial(run, nperm, per_eval, bar)
      },
      interrupt = function(cond) {
        bar$close()
        message(interrupted("morvane_test()", bar$done(), nperm,
                            parallel = parallel))
      }
    )
  })
}

# What announce_run() adds when the user left the algorithm `algo` to the
# default: the time the algorithm its entry advises would take on the same
# n locations, threads and workers (run_seconds(), as its own run would
# announce it, its chunks sized from the model's evaluation), or NULL.
algorithm_advice <- function(algo, n, nperm, workers, threads = 1L) {
  if (is.null(algo$advise)) return(NULL)
  function() {
    other <- algorithm(algo$advise)
    advise_algorithm(other$name, advised_seconds(other, n, nperm, workers,
                                                 threads), other$bound)
  }
}

# The seconds a run of algorithm `algo` would take on n locations, as the
# advice quotes it: chunked for `workers` from the run-time model's
# evaluation on one thread (or the nominal one, on a plan slow to launch).
advised_seconds <- function(algo, n, nperm, workers, threads) {
  per_eval <- model_evaluation(schedule$run_model[[algo$name]], n)
  sizes <- chunk_sizes(nperm, per_eval, workers, launch = launch_costs(),
                       nominal = algo$nominal_seconds(n))
  run_seconds(algo, n, sizes, workers, threads)
}

# The message of class morvane_interrupted that a run interrupted after
# `done` of `total` says before it goes on as an interrupt: `caller` says
# which function (morvane_test(), morvane_pairs()), `unit` what was counted
# and `field` the field that holds `total` beside `completed`; `returned`
# what is not returned. `parallel` adds what becomes of the chunks already
# on workers.
interrupted <- function(caller, done, total, unit = "permutations",
                        field = "nperm", returned = "result",
                        parallel = FALSE) {
  fields <- list(message = paste0(
    caller, " interrupted after ", done, " of ", total, " ", unit, "; no ",
    returned, " is returned and .Random.seed is as it was before the call",
    if (parallel) paste0(" (chunks already running on workers finish in ",
                         "the background and their values are dropped)"),
    "\n"), call = NULL, completed = done)
  fields[[field]] <- total
  structure(class = c("morvane_interrupted", "message", "condition"), fields)
}
