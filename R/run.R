# Every call of the native library, and the chunked runs of permutations.
#
# morvane_ draws random numbers only in its permutations, and its element 0
# depends only on the data, so calls on fresh copies of the coordinates
# (.C copies them) with nperm = chunk size, one after the other, give the
# same arrays bit for bit as one call with the whole nperm. Between chunks R
# can update a progress bar and act on Ctrl-C, and R's generator state is
# always the one stored after the last completed permutation.
#
# Each chunk costs one extra evaluation (its element 0, thrown away after the
# first chunk). Chunks hold at least min_chunk = 25 permutations, which keeps
# that extra work under 4%; beyond that they are sized from the measured
# time per evaluation to take about chunk_seconds, so Ctrl-C answers within
# about a second.
#
# When one evaluation takes longer than slow_eval (a chunk of min_chunk
# would keep Ctrl-C waiting for more than chunk_seconds: surveys of several
# thousand locations), the remaining permutations run one at a time (see
# one_at_a_time()), which costs no extra evaluation at all and gives the
# same bits.
#
# Returns the nperm + 1 values of each statistic (element 1 observed) and
# the size of every native run, in order (1 for each one-at-a-time step).
# `bar` (see progress_bar()) is told of every permutation done.
run_permutations <- function(x, y, dens1, dens2, nperm, progress = FALSE,
                             min_chunk = 25L, chunk_seconds = 0.5,
                             slow_eval = chunk_seconds / min_chunk,
                             bar = progress_bar(progress, nperm)) {
  load_rng_state()
  run <- list(sumsq = double(nperm + 1L), maxdev = double(nperm + 1L),
              chunks = integer(0))
  on.exit(bar$close())
  done <- 0L
  chunk <- next_chunk(nperm, min_chunk, min_chunk)
  repeat {
    started <- elapsed()
    r <- native_test(x, y, dens1, dens2, chunk)
    if (done == 0L) {
      run$sumsq[1L] <- r$sumsq[1L]
      run$maxdev[1L] <- r$maxdev[1L]
    }
    run <- store_permutations(run, done, r$sumsq[-1L], r$maxdev[-1L], chunk)
    done <- done + chunk
    if (done >= nperm) break
    allow_interrupt()
    per_eval <- (elapsed() - started) / (chunk + 1L)
    remaining <- nperm - done
    bar$update(done, left = per_eval * remaining)
    if (per_eval > slow_eval) {
      rest <- one_at_a_time(r$x, r$y, dens1, dens2, remaining,
                            step = function(k) bar$update(done + k))
      run <- store_permutations(run, done, rest$sumsq, rest$maxdev,
                                rep(1L, remaining))
      done <- nperm
      break
    }
    chunk <- next_chunk(remaining, chunk_for(per_eval, remaining, chunk_seconds),
                        min_chunk)
  }
  bar$update(done)
  run
}

# RNGkind() loads .Random.seed and checks it without drawing, so a corrupt
# seed raises its error here in R. Inside the native call that error would
# jump straight through the library and leak its work arrays.
load_rng_state <- function() invisible(RNGkind())

# One native run of the whole test with `chunk` permutations. Returns the
# arrays of .C(): sumsq and maxdev of chunk + 1 values, and x, y rescaled.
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

# Puts the values of permutations done + 1 ... into the run (after the
# observed value in element 1) and records the sizes of the native runs.
store_permutations <- function(run, done, sumsq, maxdev, sizes) {
  at <- done + 1L + seq_along(sumsq)
  run$sumsq[at] <- sumsq
  run$maxdev[at] <- maxdev
  run$chunks <- c(run$chunks, sizes)
  run
}

# The size of the next chunk: `size`, but at least min_chunk and at most
# what remains; a remainder smaller than min_chunk is folded into this chunk.
next_chunk <- function(remaining, size, min_chunk) {
  size <- min(remaining, max(min_chunk, size))
  as.integer(if (remaining - size < min_chunk) remaining else size)
}

# Permutations that take about chunk_seconds. A chunk of 25 small
# evaluations can finish within the timer's resolution; count it as a
# microsecond per evaluation then.
chunk_for <- function(per_eval, remaining, chunk_seconds) {
  floor(min(chunk_seconds / max(per_eval, 1e-6), remaining))
}

elapsed <- function() proc.time()[["elapsed"]]

# R acts on a pending Ctrl-C only where it checks for interrupts, which a
# byte-compiled loop around .C() reaches a few times per chunk at most;
# Sys.sleep() checks.
allow_interrupt <- function() Sys.sleep(0)

# Progress of a run, shown only when `progress` is TRUE and only once the run
# is expected to take more than two more seconds, with the time it is
# expected to take still. update(done, left) reports the permutations done so
# far and the seconds expected to remain; without `left`, these come from
# the rate since the bar was made. done() is the count last reported, shown()
# whether the bar is on screen. close() may be called more than once.
#
# Through progressr when the user has chosen how progressr reports (global
# handlers on, or handlers() set): the time left goes in each update's
# message, which handlers such as "cli" and "progress" show. Otherwise a
# text bar in the style of txtProgressBar(style = 3), with the time left
# after it: progressr's default handler, a txtProgressBar, shows no messages.
progress_bar <- function(progress, nperm) {
  if (progress && progressr_chosen()) {
    progressr_bar(nperm)
  } else {
    text_bar(progress, nperm)
  }
}

progressr_chosen <- function() {
  requireNamespace("progressr", quietly = TRUE) &&
    (isTRUE(progressr::handlers(global = NA)) ||
       !is.null(getOption("progressr.handlers")))
}

# The seconds left: as given, or from the rate since `since`.
seconds_left <- function(left, done, nperm, since) {
  if (!is.na(left)) return(max(left, 0))
  if (done <= 0) return(NA_real_)
  (elapsed() - since) / done * (nperm - done)
}

time_left_text <- function(left) {
  if (is.na(left)) "" else if (left < 1) "finishing" else
    paste("about", format_duration(left), "left")
}

text_bar <- function(progress, nperm, file = stdout()) {
  since <- elapsed()
  done_so_far <- 0
  shown <- FALSE
  closed <- FALSE
  draw <- function(done, left) {
    text <- time_left_text(left)
    width <- max(10L, getOption("width") - 30L)
    filled <- floor(width * done / nperm)
    cat(sprintf("\r  |%s%s| %3d%% %-22s", strrep("=", filled),
                strrep(" ", width - filled), floor(100 * done / nperm), text),
        file = file)
    utils::flush.console()
  }
  list(
    update = function(done, left = NA_real_) {
      done_so_far <<- done
      left <- seconds_left(left, done, nperm, since)
      if (progress && !shown && !closed && isTRUE(left > 2)) shown <<- TRUE
      if (shown && !closed) draw(done, if (done >= nperm) NA_real_ else left)
    },
    done = function() done_so_far,
    shown = function() shown && !closed,
    close = function() {
      if (shown && !closed) cat("\n", file = file)
      closed <<- TRUE
    }
  )
}

# A progressr progressor signals how many permutations each update adds; it
# finishes by itself at nperm, and close() finishes a run that stopped early.
progressr_bar <- function(nperm) {
  p <- NULL
  since <- elapsed()
  done_so_far <- 0
  shown <- 0
  closed <- FALSE
  list(
    update = function(done, left = NA_real_) {
      done_so_far <<- done
      left <- seconds_left(left, done, nperm, since)
      if (is.null(p) && !closed && isTRUE(left > 2)) {
        p <<- progressr::progressor(steps = nperm, on_exit = FALSE,
                                    enable = TRUE)
      }
      if (!is.null(p) && !closed && (done > shown || done < nperm)) {
        p(amount = max(done - shown, 0),
          message = if (done < nperm) time_left_text(left) else "")
        shown <<- max(shown, done)
      }
    },
    done = function() done_so_far,
    shown = function() !is.null(p) && !closed,
    close = function() {
      if (!is.null(p) && !closed && shown < nperm) p(type = "finish")
      closed <<- TRUE
    }
  )
}

# progressr shows progress only to handlers that are listening: the user's
# global ones (progressr::handlers(global = TRUE)) or a with_progress()
# around the call. When the user asked for progress and chose handlers but
# did not make them global, the run listens itself, with those handlers.
with_progress_shown <- function(progress, expr) {
  if (progress && progressr_chosen() &&
      !isTRUE(progressr::handlers(global = NA))) {
    progressr::with_progress(expr, enable = TRUE)
  } else {
    expr
  }
}

# Permutations one by one, through permuteobs_ and teststat_: exactly the two
# calls morvane_ makes for each permutation, on the coordinates morvane_
# rescaled (xr, yr) and with the proportions formed here as morvane_ forms
# them in src/test/driver.cpp (each total added in index order, then one
# division per location), so the values are the same bits as morvane_'s.
# step(k) runs after the k-th permutation.
one_at_a_time <- function(xr, yr, dens1, dens2, count, step = function(k) NULL) {
  n <- length(xr)
  prop1 <- dens1 / ordered_sum(dens1)
  prop2 <- dens2 / ordered_sum(dens2)
  sumsq <- double(count)
  maxdev <- double(count)
  for (k in seq_len(count)) {
    p <- .C(C_permuteobs, prop1, prop2, n, perm1 = double(n), perm2 = double(n))
    s <- .C(C_teststat, xr, yr, n, p$perm1, p$perm2, sumsq = double(1),
            maxdev = double(1))
    sumsq[k] <- s$sumsq
    maxdev[k] <- s$maxdev
    step(k)
    allow_interrupt()
  }
  list(sumsq = sumsq, maxdev = maxdev)
}

# Adds in index order from 0, as the library does (sum() adds in long double).
ordered_sum <- function(v) {
  s <- 0
  for (e in v) s <- s + e
  s
}

# ---- Runs on the workers of a future plan --------------------------------
#
# The permutations of a run depend on nothing but the data and the stream of
# uniform deviates they draw, n per permutation in order. So the master can
# find the generator state at the start of any chunk of permutations by
# drawing, itself, the n * (permutations before it) deviates that come first;
# a worker given that state and the data computes the chunk's values, bit
# for bit, as one serial run would. The master ends on the state after the
# last chunk and leaves it in .Random.seed, as the serial run does.
#
# The package never sets a plan; it follows future::plan(). With the
# sequential plan, a single worker, or future not installed, run_test() is
# run_permutations() and nothing else.

# What morvane_test() calls, for either algorithm. The time of one
# evaluation is estimated first (estimate_eval_seconds(), or for the sweep
# its observed statistics, timed). Under a plan with several workers, a run
# expected to take less than parallel_seconds in-process stays in-process
# (the workers would cost more than they save), any other is split by
# plan_chunks() and sent to the workers. A generator supplied by the user
# through user_unif_rand keeps its state outside .Random.seed, where no
# worker can be given it, so such runs stay in-process as well.
#
# A run expected to take more than announce_seconds is announced first
# (announce_run()); `chosen` says whether the user chose the algorithm.
#
# On an error or an interrupt no result is returned and .Random.seed is put
# back as it was before the call (removed if there was none); an interrupt
# first says, in a message of class morvane_interrupted, how many
# permutations had been completed, and then goes on as an interrupt.
run_test <- function(x, y, dens1, dens2, nperm, progress = FALSE,
                     algorithm = "pairs", chosen = TRUE,
                     parallel_seconds = 0.5, chunk_seconds = 0.1,
                     announce_seconds = 60) {
  load_rng_state()
  env <- globalenv()
  had_seed <- exists(".Random.seed", envir = env, inherits = FALSE)
  before <- if (had_seed) env$.Random.seed
  finished <- FALSE
  on.exit(if (!finished) {
    if (had_seed) set_rng_state(before) else
      suppressWarnings(rm(".Random.seed", envir = env))
  })

  workers <- plan_workers()
  if (workers >= 2 && RNGkind()[[1L]] == "user-supplied") workers <- 1
  timing <- time_algorithm(x, y, dens1, dens2, algorithm)
  sizes <- plan_chunks(nperm, timing$per_eval, workers, parallel_seconds,
                       chunk_seconds)
  announce_run(x, y, dens1, dens2, nperm, algorithm, chosen, timing$per_eval,
               workers, sizes, announce_seconds)

  bar <- progress_bar(progress, nperm)
  on.exit(bar$close(), add = TRUE, after = FALSE)
  run <- withCallingHandlers(
    if (length(sizes) >= 2L) {
      run_in_parallel(x, y, dens1, dens2, sizes, per_eval = timing$per_eval,
                      workers = workers, algorithm = algorithm,
                      observed = timing$observed, bar = bar)
    } else if (algorithm == "sweep") {
      run_sweep(x, y, dens1, dens2, nperm, observed = timing$observed,
                per_eval = timing$per_eval, bar = bar)
    } else {
      run_permutations(x, y, dens1, dens2, nperm, bar = bar)
    },
    interrupt = function(cond) {
      bar$close()
      message(interrupted(bar$done(), nperm, parallel = length(sizes) >= 2L))
    }
  )
  finished <- TRUE
  run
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

# The seconds per evaluation of `algorithm` on this survey, and for the
# sweep its observed statistics, which a run then needs not compute again:
# the sweep is timed on the whole survey, a plan and one evaluation, of
# which an evaluation in a run of chunks takes about 0.6 (measured from 10^3
# to 10^6 locations).
time_algorithm <- function(x, y, dens1, dens2, algorithm) {
  if (algorithm != "sweep") {
    return(list(per_eval = estimate_eval_seconds(x, y), observed = NULL))
  }
  inputs <- sweep_inputs(x, y, dens1, dens2)
  started <- Sys.time()
  observed <- sweep_statistic(inputs$x, inputs$y, inputs$prop1, inputs$prop2)
  list(per_eval = 0.6 * as.double(Sys.time() - started, units = "secs"),
       observed = observed)
}

# The wall-clock seconds of a run whose evaluations take per_eval each, in
# chunks of the given sizes on `workers` workers (one chunk: in-process).
# Each chunk evaluates once more than its permutations (the observed
# statistics, or the sweep's plan); chunks go out in waves of `workers`.
expected_seconds <- function(per_eval, sizes, workers) {
  if (length(sizes) < 2L) return(per_eval * (sum(sizes) + 1))
  waves <- ceiling(length(sizes) / min(workers, length(sizes)))
  per_eval * (max(sizes) + 1) * waves
}

# One message before a run expected to take more than `limit` seconds: how
# long, on how many workers. When the user left the algorithm to its
# default, the pair loop, it says how long the sweep would take as well
# (advise_algorithm()).
announce_run <- function(x, y, dens1, dens2, nperm, algorithm, chosen,
                         per_eval, workers, sizes, limit = 60) {
  seconds <- expected_seconds(per_eval, sizes, workers)
  if (seconds <= limit) return(invisible(NULL))
  where <- if (length(sizes) >= 2L) {
    sprintf(" on %d workers of the future plan",
            as.integer(min(workers, length(sizes))))
  } else ""
  text <- sprintf(
    "This test is expected to take about %s (%s, %d locations, %d permutations%s).",
    format_duration(seconds),
    if (algorithm == "sweep") "the sweep" else "the pair loop",
    length(x), nperm, where)
  if (!chosen && algorithm == "pairs") {
    sweep <- time_algorithm(x, y, dens1, dens2, "sweep")$per_eval
    sweep_sizes <- plan_chunks(nperm, sweep, workers)
    text <- paste(text, advise_algorithm(
      expected_seconds(sweep, sweep_sizes, workers)))
  }
  message(text)
  invisible(NULL)
}

# The time of one evaluation of the statistic on all n locations, from one
# evaluation on at most `sample` of them: the pair loop does 4 n^2
# comparisons, so the time grows with n^2 (measured here, 512 locations
# predict n = 1000 ... 20000 within about 10%). The observed statistics
# themselves are computed in the master while the workers run; computing
# them first, to time them, would hold up every worker for that long.
estimate_eval_seconds <- function(x, y, sample = 512L) {
  m <- min(length(x), sample)
  xs <- x[seq_len(m)]
  ys <- y[seq_len(m)]
  w <- rep(1 / m, m)
  # The fastest of three, since a single short timing can catch the
  # process descheduled.
  best <- Inf
  for (i in 1:3) {
    started <- Sys.time()
    .C(C_teststat, xs, ys, as.integer(m), w, w, sumsq = double(1),
       maxdev = double(1))
    best <- min(best, as.double(Sys.time() - started, units = "secs"))
  }
  best * (length(x) / m)^2
}

# The number of workers of the user's plan; 1 when future is not installed.
# Without future loaded and no plan named in the option or environment
# variable that future reads when it loads, the plan can only be
# sequential, so future is not loaded for nothing.
plan_workers <- function() {
  if (!isNamespaceLoaded("future") && is.null(getOption("future.plan")) &&
      !nzchar(Sys.getenv("R_FUTURE_PLAN"))) {
    return(1)
  }
  if (!requireNamespace("future", quietly = TRUE)) {
    return(1)
  }
  future::nbrOfWorkers()
}

# The permutations of each chunk for a run on `workers` workers, or nperm
# alone when the run should stay in-process. per_eval is the time of one
# evaluation (observed or permutation: they cost the same).
#
# Each chunk is one native run and repeats the observed statistics once, so
# every chunk costs one evaluation more than its permutations; and sending it
# to a worker costs some milliseconds in the master. Hence as many chunks as
# there are workers, but none shorter than chunk_seconds; a run has at most
# nperm chunks, and on a plan with unbounded workers (some schedulers) none
# smaller than min_chunk. When every worker would get more than
# balance_chunk permutations taking more than balance_seconds, each gets
# several chunks instead of one: the workers that finish first take the
# chunks that remain, which keeps a worker slowed by other work on its
# machine from holding up the run, at the cost of at most 1 / balance_chunk
# extra evaluations. Sizes differ by at most one, larger first.
plan_chunks <- function(nperm, per_eval, workers, parallel_seconds = 0.5,
                        chunk_seconds = 0.1, min_chunk = 25L,
                        balance_chunk = 50L, balance_seconds = 5) {
  # A timing within the clock's resolution counts as a nanosecond.
  per_eval <- max(per_eval, 1e-9)
  serial <- per_eval * (nperm + 1)
  if (workers < 2 || nperm < 2L || serial < parallel_seconds) {
    return(as.integer(nperm))
  }
  count <- min(nperm, max(1, floor(serial / chunk_seconds)))
  if (is.finite(workers)) {
    count <- min(count, workers)
    if (count == workers) {
      share <- nperm / workers
      count <- workers * max(1, floor(min(share / balance_chunk,
                                          share * per_eval / balance_seconds)))
    }
  } else {
    count <- min(count, max(1, nperm %/% min_chunk))
  }
  if (count < 2) {
    return(as.integer(nperm))
  }
  split_evenly(nperm, count)
}

split_evenly <- function(total, count) {
  as.integer(total %/% count + (seq_len(count) <= total %% count))
}

# The permutations in chunks of (about) the given sizes on the plan's
# workers, with either algorithm; returns what run_permutations() returns.
# On success .Random.seed is the state after the last permutation; on an
# error or an interrupt it is put back as it was, and no result is returned.
#
# With per_eval (the time of one evaluation) and no more chunks than
# workers, the sizes are adjusted as the chunks are launched, so that all
# finish together (see launch_chunks()). The observed statistics are
# computed here while the workers run, unless they are given (the sweep's,
# from timing it). While the bar is on screen the master looks at the
# futures every few tenths of a second, at most a hundredth of the expected
# time, to count down the time left; otherwise it just waits for them.
run_in_parallel <- function(x, y, dens1, dens2, sizes, progress = FALSE,
                            per_eval = NULL, workers = length(sizes),
                            algorithm = "pairs", observed = NULL,
                            bar = progress_bar(progress, sum(sizes))) {
  start <- master_start_state()
  finished <- FALSE
  on.exit(if (!finished) set_rng_state(start))
  nperm <- sum(sizes)
  on.exit(bar$close(), add = TRUE)
  expected <- if (!is.null(per_eval)) expected_seconds(per_eval, sizes, workers)
  if (!is.null(expected)) bar$update(0, left = expected)
  began <- elapsed()

  survey <- chunk_survey(x, y, dens1, dens2, algorithm)
  # Forked workers (multicore) inherit this handler and see their own
  # report before future relays it here: only the master counts. Chunks of
  # an earlier run that was interrupted report when future collects them,
  # which can be during this run: only this run's chunks count.
  master <- Sys.getpid()
  counted <- logical(length(sizes))
  done <- 0
  count_chunk <- function(cond) {
    if (Sys.getpid() == master && identical(cond$run, survey$run) &&
        !counted[[cond$index]]) {
      counted[[cond$index]] <<- TRUE
      done <<- done + cond$size
      bar$update(done)
    }
  }
  spread <- !is.null(per_eval) && length(sizes) <= workers
  launched <- on_workers(launch_chunks(survey, sizes, if (spread) per_eval),
                         count_chunk)
  if (is.null(observed)) {
    observed <- if (algorithm == "sweep") {
      sweep_statistic(survey$x, survey$y, survey$prop1, survey$prop2)
    } else {
      r <- native_test(x, y, dens1, dens2, 0L)
      c(r$sumsq[1L], r$maxdev[1L])
    }
  }
  values <- on_workers({
    if (bar$shown()) {
      interval <- min(0.25, max(0.01, expected / 100))
      while (!all(vapply(launched$futures, future::resolved, logical(1)))) {
        if (done == 0) {
          bar$update(0, left = expected - (elapsed() - began))
        } else {
          bar$update(done)
        }
        Sys.sleep(interval)
      }
    }
    future::value(launched$futures)
  }, count_chunk)

  sizes <- launched$sizes
  got <- vapply(values, function(v) length(v$sumsq), integer(1))
  if (!identical(got, sizes)) {
    fail("the workers returned ", sum(got), " permutation values for ",
         nperm, " permutations; no result is returned")
  }
  run <- list(
    sumsq = c(observed[[1L]], unlist(lapply(values, `[[`, "sumsq"))),
    maxdev = c(observed[[2L]], unlist(lapply(values, `[[`, "maxdev"))),
    chunks = sizes
  )
  set_rng_state(launched$end)
  finished <- TRUE
  bar$update(nperm)
  run
}

# What a worker needs of the survey: for the pair loop the coordinates and
# densities as morvane_ takes them, for the sweep the rescaled coordinates
# and the proportions of sweep_inputs(); the master's version of morvane,
# and a label of the run for the reports of its chunks.
chunk_survey <- function(x, y, dens1, dens2, algorithm) {
  data <- if (algorithm == "sweep") {
    sweep_inputs(x, y, dens1, dens2)
  } else {
    list(x = x, y = y, dens1 = dens1, dens2 = dens2)
  }
  c(data, algorithm = algorithm,
    version = as.character(utils::packageVersion("morvane")),
    run = run_label())
}

# A label of this run, different from every earlier one of this session
# (its process and the clock to the microsecond); it draws no random number.
run_label <- function() {
  paste(Sys.getpid(), format(as.double(Sys.time()), nsmall = 6))
}

# Evaluates expr (launching or collecting futures) with the workers' reports
# of finished chunks going to `report`, which counts each chunk once
# whatever a plan relays. A failure on any worker becomes one error,
# with the cause; when future itself lost a worker (it stopped, was killed
# or ran out of memory), the plan has to be set again to get a new one.
on_workers <- function(expr, report) {
  tryCatch(
    withCallingHandlers(expr, morvane_chunk_done = report),
    error = function(e) {
      fail("the permutations could not be completed on the workers of the ",
           "future plan, so no result is returned: ", conditionMessage(e),
           if (inherits(e, "FutureError")) {
             paste0(" (if a worker has stopped, set the plan again with ",
                    "future::plan() to start new workers)")
           })
    }
  )
}

# Launches one future per chunk; returns the futures, the sizes launched and
# the generator state after the last chunk.
#
# Before launching chunk j the master's stream is at the start of chunk j;
# the launch takes that state along, and the master then draws the chunk's
# deviates (skip_deviates()) while the workers already compute. future()
# waits for a free worker when all are busy, so workers that finish early
# take the chunks that remain. The state is put back after each launch in
# case the plan's machinery draws from the master's stream.
#
# Each launch takes the master some milliseconds, so with one chunk per
# worker the later chunks start later. Given per_eval, each chunk is sized
# when it is launched so that all end together: with R permutations left
# for m chunks launched `gap` seconds apart, the next one gets
# R / m + (m - 1) * gap / (2 * per_eval), gap being measured over the
# launches so far (first_gap before the first).
launch_chunks <- function(survey, sizes, per_eval = NULL, first_gap = 0.01) {
  n <- length(survey$x)
  count <- length(sizes)
  futures <- vector("list", count)
  remaining <- sum(sizes)
  began <- Sys.time()
  for (j in seq_len(count)) {
    if (!is.null(per_eval)) {
      gap <- if (j == 1L) first_gap else
        as.double(Sys.time() - began, units = "secs") / (j - 1L)
      sizes[[j]] <- staggered_size(remaining, count - j + 1L, gap, per_eval)
    }
    state <- current_rng_state()
    futures[[j]] <- launch_chunk(list(index = j, size = sizes[[j]],
                                      state = state), survey)
    set_rng_state(state)
    skip_deviates(as.double(n) * sizes[[j]])
    remaining <- remaining - sizes[[j]]
  }
  list(futures = futures, sizes = sizes, end = current_rng_state())
}

staggered_size <- function(remaining, m, gap, per_eval) {
  size <- round(remaining / m + (m - 1) * gap / (2 * max(per_eval, 1e-9)))
  as.integer(min(max(size, 1), remaining - (m - 1)))
}

# One future for one chunk. The chunk and the survey travel inside the
# future's expression, not as globals: future sends every global to a
# worker as a call of its own before the future starts, and on a socket
# cluster each such call can cost tens of milliseconds (about 45 ms here,
# against about 12 ms for a whole launch without globals), while the
# expression goes in the one message that launches the future.
launch_chunk <- function(chunk, survey) {
  launch_future(bquote(asNamespace("morvane")$run_chunk(.(chunk), .(survey))),
                paste0("morvane-", chunk$index))
}

# One future evaluating `expr` (a call into morvane's namespace that carries
# its data), with no globals and no seed of future's own: the worker sets
# the generator state it is given (from_state()).
launch_future <- function(expr, label) {
  future::future(expr, substitute = FALSE, globals = FALSE,
                 packages = "morvane", seed = FALSE, label = label)
}

# The master's generator state before work goes to the workers, after
# checking .Random.seed (load_rng_state()). A session with no .Random.seed
# yet gets one from the clock, as its first draw would.
master_start_state <- function() {
  load_rng_state()
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    set.seed(NULL)
  }
  current_rng_state()
}

# Draws `count` deviates from R's stream: runif() takes one deviate from
# unif_rand() for each value, as the library's permuteobs_ does for each
# location. It would draw again only for a value of exactly 0 or 1, which
# R's own generators never return (a generator supplied by the user never
# gets here, see run_test()). Drawing in blocks keeps the memory bounded
# for any n * nperm; the state does not depend on how the draws are grouped,
# since R stores the whole state in .Random.seed between calls.
skip_deviates <- function(count, block = 65536) {
  while (count > 0) {
    m <- min(count, block)
    stats::runif(m)
    count <- count - m
  }
}

current_rng_state <- function() get(".Random.seed", envir = globalenv())

set_rng_state <- function(state) {
  env <- globalenv()
  env$.Random.seed <- state
}

# One chunk on a worker. A Ctrl-C at a terminal reaches every process of
# its group, so local workers get it too; a worker that acted on it would
# drop its chunk without answering (parallel's worker loop does that) and
# the plan would wait for that answer for ever. So the worker holds
# interrupts back until its chunk is done and then lets a pending one go:
# only the master answers Ctrl-C, and the next run finds every worker free
# once the chunks it was running have finished. The report of a finished
# chunk waits until no interrupt is pending: future sends it to the master
# at once, and a pending interrupt breaks that.
run_chunk <- function(chunk, survey) {
  values <- NULL
  tryCatch({
    values <- suspendInterrupts(chunk_values(chunk, survey))
    allow_interrupt()
  }, interrupt = function(cond) NULL)
  signalCondition(structure(
    class = c("morvane_chunk_done", "immediateCondition", "condition"),
    list(message = "", call = NULL, run = survey$run, index = chunk$index,
         size = chunk$size)
  ))
  values
}

# The library's morvane_ (or the sweep's chunk runner) runs the chunk's
# permutations from the chunk's start state, and only their values travel
# back.
chunk_values <- function(chunk, survey) {
  from_state(chunk$state, survey$version, {
    if (identical(survey$algorithm, "sweep")) {
      r <- sweep_chunk(survey$x, survey$y, survey$prop1, survey$prop2,
                       chunk$size)
      list(sumsq = r$sumsq, maxdev = r$maxdev)
    } else {
      r <- native_test(survey$x, survey$y, survey$dens1, survey$dens2,
                       chunk$size)
      list(sumsq = r$sumsq[-1L], maxdev = r$maxdev[-1L])
    }
  })
}

# Evaluates expr on a worker with `state` in .Random.seed, after checking
# that the worker has the master's version of morvane. The worker's own
# .Random.seed is put back afterwards, so future sees no random numbers
# drawn by the future (it would warn) and whatever else runs on the worker
# is not disturbed.
from_state <- function(state, version, expr) {
  here <- as.character(utils::packageVersion("morvane"))
  if (!identical(here, version)) {
    stop("this worker has morvane ", here, " but the master has ",
         version, "; install the same version on every worker",
         call. = FALSE)
  }
  env <- globalenv()
  had_seed <- exists(".Random.seed", envir = env, inherits = FALSE)
  if (had_seed) own_seed <- env$.Random.seed
  on.exit(if (had_seed) set_rng_state(own_seed) else
    rm(".Random.seed", envir = env))
  set_rng_state(state)
  load_rng_state()
  expr
}
