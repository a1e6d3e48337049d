# A test's permutations, from start to end: the algorithm is looked up, one
# evaluation timed, the run planned (schedule.R) and announced if long, then
# run in this session (serial.R) or on the workers of the user's future plan
# (workers.R), under one progress bar (progress.R).
#
# On an error or an interrupt no result is returned and .Random.seed is put
# back as it was before the call (removed if there was none); an interrupt
# first says, in a message of class morvane_interrupted, how many
# permutations had been completed, and then goes on as an interrupt.
#
# Returns the run (new_run() in serial.R): observed statistics, one row of
# permutation values per permutation, the sizes of the native calls.
#
# A run expected to take less than parallel_seconds in-process stays
# in-process under any plan (the workers would cost more than they save).
# `chosen` says whether the user chose the algorithm (for the
# announcement); `per_eval`, when given, replaces the timing. In this
# session the run uses `threads` native threads; on workers, each worker's
# own (default_threads() there).
run_test <- function(x, y, dens1, dens2, nperm, progress = FALSE,
                     algorithm = "pairs", chosen = TRUE,
                     parallel_seconds = schedule$parallel_seconds,
                     worker_chunk_seconds = schedule$worker_chunk_seconds,
                     announce_seconds = schedule$announce_seconds,
                     per_eval = NULL, threads = 1L) {
  load_rng_state()
  check_memory(length(x), nperm, algorithm)
  with_rng_kept_on_failure({
    algo <- algorithm(algorithm, threads)
    data <- list(x = x, y = y, dens1 = dens1, dens2 = dens2)
    inputs <- do.call(algo$inputs, data)
    workers <- if (rng_transferable()) plan_workers() else 1
    if (is.null(per_eval)) per_eval <- algo$seconds_per_eval(inputs)
    sizes <- plan_chunks(nperm, per_eval, workers, parallel_seconds,
                         worker_chunk_seconds, plan_launch(), length(x),
                         algo$name)
    parallel <- length(sizes) >= 2L
    announce_run(data, nperm, algo, chosen,
                 if (parallel) per_eval else session_per_eval(per_eval, threads, length(x)),
                 workers, sizes, announce_seconds)
    bar <- progress_bar(progress, nperm)
    on.exit(bar$close(), add = TRUE)
    withCallingHandlers(
      if (parallel) {
        run_in_parallel(x, y, dens1, dens2, sizes, per_eval = per_eval,
                        workers = workers, algorithm = algo$name, bar = bar)
      } else {
        algo$serial(inputs, nperm, per_eval, bar, threads)
      },
      interrupt = function(cond) {
        bar$close()
        message(interrupted(bar$done(), nperm, parallel))
      }
    )
  })
}

# The time of one permutation in this session: the evaluations share the
# threads, while R's own thread draws one deviate per location (about
# draw_seconds each here), which no thread count makes faster.
draw_seconds <- 6e-9
session_per_eval <- function(per_eval, threads, n) {
  max(per_eval / threads, n * draw_seconds)
}

interrupted <- function(done, nperm, parallel) {
  structure(class = c("morvane_interrupted", "message", "condition"), list(
    message = paste0(
      "morvane_test() interrupted after ", done, " of ", nperm,
      " permutations; no result is returned and .Random.seed is as it was ",
      "before the call",
      if (parallel) paste0(" (chunks already running on workers finish in ",
                           "the background and their values are dropped)"),
      "\n"),
    call = NULL, completed = done, nperm = nperm))
}
