# Runs in this R session, in chunks of permutations: a progress bar moves
# and Ctrl-C acts between them, and R's generator state is always the one
# stored after the last completed permutation.
#
# morvane_ draws random numbers only in its permutations, and its element 0
# depends only on the data, so calls on fresh copies of the coordinates
# (native_test() passes copies) with nperm = chunk size, one after the other, give the
# same arrays bit for bit as one call with the whole nperm. The sweep's chunk
# runner draws as morvane_ does, so its chunks do the same.

# A run's values (see statistics.R): the observed statistics, and a matrix
# of nperm rows, one per permutation, with a column per statistic, both by
# the statistics' names; `chunks` records the size of every native call, in
# order.
new_run <- function(nperm) {
  list(observed = stats::setNames(rep(NA_real_, length(statistic_names)),
                                  statistic_names),
       perm = matrix(NA_real_, nperm, length(statistic_names),
                     dimnames = list(NULL, statistic_names)),
       chunks = integer(0))
}

# Puts the values of permutations done + 1 ... (a list with a vector per
# native statistic, by name, or a matrix with a column each) into the run,
# with the statistics computed from them (statistic_columns()), and records
# the sizes of the native calls.
store_permutations <- function(run, done, values, sizes) {
  values <- statistic_columns(values)
  count <- nrow(values)
  if (count > 0L) run$perm[done + seq_len(count), ] <- values
  run$chunks <- c(run$chunks, as.integer(sizes))
  run
}

# The observed statistics (a value per native statistic, by name).
store_observed <- function(run, values) {
  run$observed[] <- statistic_columns(values)[1L, ]
  run
}

# R acts on a pending Ctrl-C only where it checks for interrupts, which a
# byte-compiled loop around a native call reaches a few times per chunk at most;
# Sys.sleep() checks.
allow_interrupt <- function() Sys.sleep(0)

# The pair loop in this session. Chunks hold at least min_chunk
# permutations; beyond that they are sized from the time per evaluation to
# take about chunk_seconds. When one evaluation takes longer than slow_eval
# (a chunk of min_chunk would keep Ctrl-C waiting for more than
# chunk_seconds: surveys of several thousand locations), the permutations
# run one at a time (one_at_a_time()), which costs no extra evaluation at
# all and gives the same bits. `bar` (see progress_bar()) is told of every
# permutation done.
#
# per_eval, when given, is the estimated time of one evaluation: the first
# chunk is sized from it, and a survey that slow goes one at a time from the
# start, after a call for the observed statistics alone (a chunk of 0), so
# Ctrl-C answers within about chunk_seconds or one evaluation, whichever is
# longer, from the start. Without it the first chunk holds min_chunk
# permutations and later ones follow the time measured.
session_pair_loop <- function(x, y, dens1, dens2, nperm, progress = FALSE,
                             min_chunk = schedule$min_chunk,
                             chunk_seconds = schedule$serial_chunk_seconds,
                             slow_eval = chunk_seconds / min_chunk,
                             per_eval = NULL,
                             bar = progress_bar(progress, nperm)) {
  load_rng_state()
  run <- new_run(nperm)
  on.exit(bar$close())
  if (!is.null(per_eval)) bar$update(0, left = per_eval * (nperm + 1))
  done <- 0L
  chunk <- first_chunk(nperm, per_eval, min_chunk, chunk_seconds, slow_eval)
  repeat {
    started <- elapsed()
    r <- native_test(x, y, dens1, dens2, chunk)
    values <- r[native_statistics]
    if (done == 0L) run <- store_observed(run, lapply(values, `[`, 1L))
    run <- store_permutations(run, done, lapply(values, `[`, -1L), chunk)
    done <- done + chunk
    if (done >= nperm) break
    allow_interrupt()
    per_eval <- (elapsed() - started) / (chunk + 1L)
    remaining <- nperm - done
    bar$update(done, left = per_eval * remaining)
    if (per_eval > slow_eval) {
      rest <- one_at_a_time(r$x, r$y, dens1, dens2, remaining,
                            step = function(k) bar$update(done + k))
      run <- store_permutations(run, done, rest, rep(1L, remaining))
      done <- nperm
      break
    }
    chunk <- next_chunk(remaining, chunk_for(per_eval, remaining, chunk_seconds),
                        min_chunk)
  }
  bar$update(done)
  run
}

# The size of the pair loop's first in-process chunk (see session_pair_loop()).
first_chunk <- function(nperm, per_eval, min_chunk, chunk_seconds, slow_eval) {
  if (is.null(per_eval)) return(next_chunk(nperm, min_chunk, min_chunk))
  if (per_eval > slow_eval) return(0L)
  next_chunk(nperm, chunk_for(per_eval, nperm, chunk_seconds), min_chunk)
}

# Permutations one by one, through permuteobs_ and teststat_: exactly the two
# calls morvane_ makes for each permutation, on the coordinates morvane_
# rescaled (xr, yr) and with the proportions formed as morvane_ forms them
# (library_proportions()), so the values are the same bits as morvane_'s.
# step(k) runs after the k-th permutation.
# Returns a matrix with a column per native statistic.
one_at_a_time <- function(xr, yr, dens1, dens2, count, step = function(k) NULL) {
  prop1 <- library_proportions(dens1)
  prop2 <- library_proportions(dens2)
  values <- matrix(NA_real_, count, length(native_statistics),
                   dimnames = list(NULL, native_statistics))
  for (k in seq_len(count)) {
    p <- native_exchange(prop1, prop2)
    values[k, ] <- native_statistic(xr, yr, p$perm1, p$perm2)
    step(k)
    allow_interrupt()
  }
  values
}

# ---- On threads ---------------------------------------------------------
#
# The sweep, and the pair loop on more than one thread, run their
# permutations on native threads (sweep_run(), pair_loop_run()), in chunks of
# about chunk_seconds so that the bar moves; the native calls answer Ctrl-C
# themselves. `observed` holds the observed statistics (a value per native
# statistic, by name); chunk(size) runs the next
# `size` permutations; per_eval, the estimated time of one evaluation on
# the threads, sizes the first chunk. Chunks are whole multiples of
# `granule` permutations (the last excepted): the threads evaluate the
# permutations in rounds of up to that many, and a short round costs as
# much as a full one. Within a chunk R's thread draws a round while the
# threads evaluate the one before, but the first round's draws and the last
# round's evaluation overlap nothing, so a chunk holds at least `rounds`
# rounds.
session_chunks <- function(nperm, observed, chunk, per_eval, bar,
                          chunk_seconds = schedule$sweep_chunk_seconds,
                          granule = 1L, rounds = chunk_rounds) {
  run <- store_observed(new_run(nperm), observed)
  done <- 0L
  while (done < nperm) {
    size <- granule_chunk(per_eval, nperm - done, chunk_seconds, granule,
                          rounds)
    started <- elapsed()
    run <- store_permutations(run, done, chunk(size), size)
    done <- done + size
    per_eval <- (elapsed() - started) / size
    if (done < nperm) {
      allow_interrupt()
      bar$update(done, left = per_eval * (nperm - done))
    }
  }
  bar$update(done)
  run
}

# About chunk_seconds of permutations, a whole number of granules (at least
# `rounds`), at most what remains.
granule_chunk <- function(per_eval, remaining, chunk_seconds, granule,
                          rounds = chunk_rounds) {
  size <- floor(chunk_seconds / max(per_eval, schedule$clock_floor))
  size <- granule * max(rounds, ceiling(size / granule))
  as.integer(min(remaining, size))
}
chunk_rounds <- 8

# The permutations a round of the threaded pair loop holds, at most.
pair_loop_round <- 16L

# The sweep in this session, on the inputs of sweep_inputs(), with the
# run's plan of the locations (sweep_plan()) and its observed statistics,
# which the run made once (algorithms.R). per_eval, the estimated time of
# one evaluation, sizes the first chunk (0: as many as chunk_seconds allows
# at the clock's resolution); later chunks follow the time measured.
session_sweep <- function(inputs, nperm, plan, observed, progress = FALSE,
                      chunk_seconds = schedule$sweep_chunk_seconds,
                      per_eval = 0, bar = progress_bar(progress, nperm),
                      threads = default_threads(), granule = NULL,
                      rounds = chunk_rounds) {
  load_rng_state()
  on.exit(bar$close())
  if (is.null(granule)) granule <- sweep_round(plan, threads)
  session_chunks(nperm, observed, function(size) {
    drawn_on_threads(function(seed) {
      sweep_run(plan, inputs$prop1, inputs$prop2, size, threads, seed)
    })
  }, session_per_eval(per_eval, threads, length(inputs$x)), bar, chunk_seconds,
  granule, rounds)
}

# The pair loop on `threads` threads in this session, on the coordinates
# and proportions as morvane_ forms them (`plan`: x and y as
# library_rescaled() gives them, prop1 and prop2 as library_proportions()
# does) with the run's observed statistics: the bits of morvane_'s.
session_pair_loop_threads <- function(plan, observed, nperm, per_eval, bar,
                                 threads) {
  load_rng_state()
  on.exit(bar$close())
  session_chunks(nperm, observed, function(size) {
    drawn_on_threads(function(seed) {
      pair_loop_run(plan$x, plan$y, plan$prop1, plan$prop2, size, threads,
                    seed)
    })
  }, session_per_eval(per_eval, threads, length(plan$x)), bar,
  granule = pair_loop_round)
}

# The threads a run uses unless told: the cores this R process may use, as
# parallelly::availableCores() counts them (it respects R CMD check's limit,
# cgroups, a scheduler's allocation and the workers of a future plan).
default_threads <- function() {
  cores <- tryCatch(parallelly::availableCores(), error = function(e) 1L)
  max(1L, as.integer(cores[[1L]]))
}

# The threads of a run given the user's checked `threads` (check_threads():
# NULL for the default).
run_threads <- function(threads) {
  if (is.null(threads)) default_threads() else threads
}
