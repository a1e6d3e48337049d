# Runs on the workers of the user's future plan.
#
# The permutations of a run depend on nothing but the data and the stream of
# uniform deviates they draw, n per permutation in order. So the master can
# find the generator state at the start of any piece of work by drawing,
# itself, the deviates the work before it consumes; a worker given that
# state and the data computes the piece, bit for bit, as one serial run
# would. The master ends on the state after the last piece and leaves it in
# .Random.seed, as the serial run does. Pieces are the chunks of
# permutations of one test (chunks_on_workers()) or groups of whole tests
# (morvane_pairs(), tests_on_workers()); both go out through
# launch_in_stream().
#
# The package never sets a plan; it follows future::plan(). With the
# sequential plan, a single worker, or future not installed, everything runs
# in the session.

# The number of workers of the user's plan; 1 when future is not installed.
# Without future loaded and no plan named in the option or environment
# variable that future reads when it loads, the plan can only be
# sequential, so future is not loaded for nothing.
future_workers <- function() {
  if (!isNamespaceLoaded("future") && is.null(getOption("future.plan")) &&
      !nzchar(Sys.getenv("R_FUTURE_PLAN"))) {
    return(1)
  }
  if (!requireNamespace("future", quietly = TRUE)) {
    return(1)
  }
  future::nbrOfWorkers()
}

# Launches `count` futures in order: job(j) gives the j-th as list(expr, draws,
# label), where expr(state) is the future's expression given the generator
# state at the job's start and `draws` the deviates the job consumes.
# Before launching job j the master's stream is at its start; the launch
# takes that state along, and the master then draws the job's deviates while
# the workers already compute. future() waits for a free worker when all are
# busy, so workers that finish early take the jobs that remain. The state is
# put back after each launch in case the plan's machinery draws from the
# master's stream. check(futures) runs before each launch with the futures
# launched so far (check_scheduler_jobs() on a scheduler's plan). Returns
# the futures and the state after the last job.
launch_in_stream <- function(count, job, check = function(futures) NULL) {
  futures <- vector("list", count)
  for (j in seq_len(count)) {
    check(futures[seq_len(j - 1L)])
    state <- current_rng_state()
    next_job <- job(j)
    futures[[j]] <- launch_future(next_job$expr(state), next_job$label)
    set_rng_state(state)
    skip_deviates(next_job$draws)
  }
  list(futures = futures, end = current_rng_state())
}

# Stops before anything is submitted when the plan is a scheduler's through
# future.batchtools (Slurm, SGE, Torque, LSF, OpenLava: its template plans)
# and the environment variable USER is empty: batchtools asks the scheduler
# for the jobs of $USER, finds none, and takes every job for lost, which
# would end the run with an error about expired futures once the jobs had
# been submitted.
check_scheduler_user <- function(strategy = next_strategy(),
                                 user = Sys.getenv("USER")) {
  if (inherits(strategy, "batchtools_template") && !nzchar(user)) {
    fail("the future plan submits jobs through future.batchtools, which ",
         "looks them up by the user that the environment variable USER ",
         "names, and USER is not set: set it before the run, e.g. ",
         "Sys.setenv(USER = Sys.info()[[\"user\"]])")
  }
  invisible(NULL)
}

# One future evaluating `expr` (a call into morvane's namespace that carries
# its data), with no globals and no seed of future's own: the worker sets
# the generator state it is given. The data travel inside the expression,
# not as globals: future sends every global to a worker as a call of its own
# before the future starts, and on a socket cluster each such call can cost
# tens of milliseconds (about 45 ms here, against about 12 ms for a whole
# launch without globals), while the expression goes in the one message that
# launches the future.
launch_future <- function(expr, label) {
  future::future(expr, substitute = FALSE, globals = FALSE,
                 packages = "morvane", seed = FALSE, label = label)
}

# Evaluates expr (launching or collecting futures) with the workers' reports
# of finished chunks going to `report`, which counts each chunk once
# whatever a plan relays. A failure on any worker becomes one error,
# with the cause and what to do: a worker that cannot load morvane needs it
# installed where its R looks (future.batchtools reports that as an error
# of its own, which would otherwise get the next hint); when future itself
# lost a worker (it stopped, was killed or ran out of memory), the plan has
# to be set again to get a new one. A time limit of the session
# (setTimeLimit()) reached while the master waits is no failure of the
# workers: it goes on as R's own error.
on_workers <- function(expr, report = function(cond) NULL) {
  tryCatch(
    withCallingHandlers(expr, morvane_chunk_done = report),
    error = function(e) {
      cause <- conditionMessage(e)
      if (cause %in% time_limit_messages()) stop(e)
      fail("the permutations could not be completed on the workers of the ",
           "future plan, so no result is returned: ", cause,
           if (grepl("(no package called|Failed to load packages:).{0,3}morvane",
                     cause)) {
             paste0(" (install morvane where the workers' R finds it: on a ",
                    "scheduler, in a library that the job template names ",
                    "in R_LIBS, as system.file(\"batchtools\", ",
                    "\"slurm.tmpl\", package = \"morvane\") does)")
           } else if (inherits(e, "FutureError") && !is.null(launch_costs())) {
             paste0(" (a job ended without its result: the scheduler's ",
                    "record of the job, or its log, says why)")
           } else if (inherits(e, "FutureError")) {
             paste0(" (if a worker has stopped, set the plan again with ",
                    "future::plan() to start new workers)")
           })
    }
  )
}

# The messages of R's errors for a time limit reached, as this session
# words them.
time_limit_messages <- function() {
  gettext(c("reached elapsed time limit", "reached CPU time limit",
            "reached session elapsed time limit", "reached session CPU time limit"),
          domain = "R")
}

# What every piece of work carries besides its data: the master's version of
# morvane, and a label of the run, different from every earlier one of this
# session (its process and the clock to the microsecond; it draws no random
# number), for the reports of its chunks.
work_label <- function() {
  list(version = package_version_string(),
       run = paste(Sys.getpid(), format(as.double(Sys.time()), nsmall = 6)))
}

# On a worker: stops unless it has the master's version of morvane.
check_worker_version <- function(version) {
  here <- package_version_string()
  if (!identical(here, version)) {
    stop("this worker has morvane ", here, " but the master has ",
         version, "; install the same version on every worker",
         call. = FALSE)
  }
}

# Stops the run when a job of the launched `futures` has ended on Slurm
# without its result (cancelled with scancel, past its time or memory
# limit, its node lost): batchtools would take a minute or more to call
# the job lost (it waits for a result file that never comes), and would
# meanwhile submit the jobs that remain. Asks squeue once for the states
# of the run's jobs; on another plan, or without squeue, it checks
# nothing.
check_scheduler_jobs <- function(futures, strategy = next_strategy()) {
  if (!inherits(strategy, "batchtools_slurm") || length(futures) == 0L) {
    return(invisible(NULL))
  }
  ids <- vapply(futures, slurm_job_id, "")
  states <- slurm_job_states(ids[!is.na(ids)])
  ended <- which(states[ids] %in% slurm_ended_states)
  if (length(ended) == 0L) return(invisible(NULL))
  j <- ended[[1L]]
  fail("Slurm job ", ids[[j]], " (job ", j, " of this run) ended as ",
       states[[ids[[j]]]], " before returning its permutations (scancel, ",
       "a time or memory limit of the job, or its node lost); no more ",
       "jobs are submitted")
}

# Slurm's states of a job that has ended without completing.
slurm_ended_states <- c("CANCELLED", "FAILED", "TIMEOUT", "NODE_FAIL",
                        "PREEMPTED", "OUT_OF_MEMORY", "BOOT_FAIL", "DEADLINE")

# The Slurm job id of a future of future.batchtools (its registry's
# batch.id for the future's job), NA before it is submitted.
slurm_job_id <- function(f) {
  status <- tryCatch(f$config$reg$status, error = function(e) NULL)
  id <- if (!is.null(status)) status$batch.id[match(f$config$jobid, status$job.id)]
  if (length(id) != 1L || is.na(id)) NA_character_ else as.character(id)
}

# The state of each of the jobs `ids` that Slurm still knows (squeue in
# every state: a job stays known for some minutes after it ends), by job
# id; `lines`, squeue's output, for the tests.
slurm_job_states <- function(ids, lines = NULL) {
  if (length(ids) == 0L) return(character(0))
  if (is.null(lines)) {
    lines <- tryCatch(suppressWarnings(system2(
      "squeue", c("-h", "-t", "all", "-o", "'%i %T'", "-j", paste(ids, collapse = ",")),
      stdout = TRUE, stderr = FALSE)), error = function(e) character(0))
  }
  fields <- strsplit(trimws(grep("^ *[0-9]+ [A-Z_]+ *$", lines, value = TRUE)), " ")
  stats::setNames(vapply(fields, `[[`, "", 2L), vapply(fields, `[[`, "", 1L))
}

# ---- The chunks of one test -----------------------------------------------

# The permutations of `run` (algorithm_run(), with its inputs) in chunks
# of (about) the given sizes on the plan's workers; returns the run's
# values as session_pair_loop() does. On success .Random.seed is the state
# after the last permutation; on an error or an interrupt it is put back as
# it was, and no result is returned.
#
# With per_eval (the time of one evaluation) and no more chunks than
# workers, on a plan that is quick to launch, the sizes are adjusted as the
# chunks are launched, so that all finish together (staggered_size()). The
# observed statistics (the run's, run_observed()) are computed here while
# the workers run. While the bar is on screen the master looks at the
# futures every few tenths of a second, at most a hundredth of the
# expected time, to count down the time left; otherwise it just waits.
chunks_on_workers <- function(run, sizes, progress = FALSE, per_eval = NULL,
                            workers = length(sizes),
                            bar = progress_bar(progress, sum(sizes))) {
  with_rng_kept_on_failure({
    check_scheduler_user()
    master_start_state()
    nperm <- sum(sizes)
    on.exit(bar$close())
    expected <- if (!is.null(per_eval)) expected_seconds(per_eval, sizes, workers)
    if (!is.null(expected)) bar$update(0, left = expected)
    work <- c(list(inputs = run$inputs, algorithm = run$algo$name), work_label())
    counter <- chunk_counter(work$run, length(sizes), bar)
    slow <- !is.null(launch_costs())
    spread <- !is.null(per_eval) && length(sizes) <= workers && !slow
    launched <- on_workers(launch_chunks(work, sizes, if (spread) per_eval),
                           counter$report)
    values <- store_observed(new_run(nperm), run_observed(run))
    chunks <- on_workers(collect_chunks(launched$futures, bar, counter,
                                        expected, slow), counter$report)
    got <- vapply(chunks, function(v) length(v[[1L]]), integer(1))
    if (!identical(got, launched$sizes)) {
      fail("the workers returned ", sum(got), " permutation values for ",
           nperm, " permutations; no result is returned")
    }
    done <- c(0L, cumsum(got))
    for (j in seq_along(chunks)) {
      values <- store_permutations(values, done[j], chunks[[j]], got[j])
    }
    set_rng_state(launched$end)
    bar$update(nperm)
    values
  })
}

# Counts finished chunks for the bar. Forked workers (multicore) inherit the
# handler and see their own report before future relays it here: only the
# master counts. Chunks of an earlier run that was interrupted report when
# future collects them, which can be during this run: only this run's
# chunks count.
chunk_counter <- function(run, count, bar) {
  master <- Sys.getpid()
  counted <- logical(count)
  done <- 0
  list(
    report = function(cond) {
      if (Sys.getpid() == master && identical(cond$run, run) &&
          !counted[[cond$index]]) {
        counted[[cond$index]] <<- TRUE
        done <<- done + cond$size
        bar$update(done)
      }
    },
    done = function() done
  )
}

# The chunks' values, in order, counting the time left down on the bar
# while none has finished. On a plan that is slow to launch, asking whether
# a future is resolved can cost a query of the scheduler (squeue, for
# future.batchtools' Slurm plan) per future, so the master looks only every
# slow_poll_seconds, and then also for jobs the scheduler ended
# (check_scheduler_jobs()), bar or no bar.
collect_chunks <- function(futures, bar, counter, expected, slow = FALSE) {
  began <- elapsed()
  look <- function() {
    if (bar$shown() && counter$done() == 0) {
      bar$update(0, left = expected - (elapsed() - began))
    } else if (bar$shown()) {
      bar$update(counter$done())
    }
    if (slow) check_scheduler_jobs(futures)
  }
  if (slow) {
    await_futures(futures, schedule$slow_poll_seconds, look)
  } else if (bar$shown()) {
    await_futures(futures, min(0.25, max(0.01, expected / 100)), look)
  }
  future::value(futures)
}

# Waits until every one of `futures` is resolved, calling look() every
# `interval` seconds until then.
await_futures <- function(futures, interval, look) {
  while (!all(vapply(futures, future::resolved, logical(1)))) {
    look()
    Sys.sleep(interval)
  }
}

# One future per chunk; returns the futures, the sizes launched and the
# generator state after the last chunk. Given per_eval, each chunk is sized
# when it is launched, the gap between launches being measured over the
# launches so far.
launch_chunks <- function(work, sizes, per_eval = NULL) {
  n <- length(work$inputs$x)
  count <- length(sizes)
  remaining <- sum(sizes)
  began <- Sys.time()
  job <- function(j) {
    if (!is.null(per_eval)) {
      gap <- if (j == 1L) schedule$first_launch_gap else
        as.double(Sys.time() - began, units = "secs") / (j - 1L)
      sizes[[j]] <<- staggered_size(remaining, count - j + 1L, gap, per_eval)
    }
    remaining <<- remaining - sizes[[j]]
    chunk <- list(index = j, size = sizes[[j]])
    list(expr = function(state) {
      bquote(asNamespace("morvane")$worker_chunk(.(c(chunk, state = list(state))),
                                              .(work)))
    }, draws = as.double(n) * sizes[[j]], label = paste0("morvane-", j))
  }
  launched <- launch_in_stream(count, job, check_scheduler_jobs)
  c(launched, list(sizes = sizes))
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
worker_chunk <- function(chunk, work) {
  values <- NULL
  tryCatch({
    values <- suspendInterrupts(chunk_values(chunk, work))
    allow_interrupt()
  }, interrupt = function(cond) NULL)
  signalCondition(structure(
    class = c("morvane_chunk_done", "immediateCondition", "condition"),
    list(message = "", call = NULL, run = work$run, index = chunk$index,
         size = chunk$size)
  ))
  values
}

# The chunk's permutations from its start state, on the worker's threads
# (default_threads() there) and its run of this work (worker_run()); only
# their values travel back.
chunk_values <- function(chunk, work) {
  check_worker_version(work$version)
  run <- worker_run(work)
  with_rng_state(chunk$state, run$algo$permutations(run, chunk$size))
}
