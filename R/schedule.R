# Scheduling a run: how its permutations are cut into chunks (in this
# session and on workers), how long it is expected to take, and the message
# before a long run. Every threshold is named here, once.
#
# A chunk is one native call. Between chunks R can update a progress bar and
# act on Ctrl-C; each chunk costs one extra evaluation (the pair loop's
# observed statistics, or the sweep's sort of the locations), so chunks are
# made large enough for that to cost a few percent at most.

schedule <- list(
  # In-process chunks of the pair loop: about this long, so Ctrl-C answers
  # within about a second; at least min_chunk permutations each (the extra
  # evaluation then costs under 4%), unless one evaluation takes so long
  # that min_chunk of them would exceed serial_chunk_seconds, when the rest
  # run one at a time.
  serial_chunk_seconds = 0.5,
  min_chunk = 25L,
  # In-process chunks of the sweep, each of which sorts the locations again.
  sweep_chunk_seconds = 2,
  # A run expected to take less than this stays in the session even under a
  # parallel plan: the workers would cost more than they save.
  parallel_seconds = 0.5,
  # No chunk sent to a worker is expected to take less than this.
  worker_chunk_seconds = 0.1,
  # When every worker would get more than balance_chunk permutations taking
  # more than balance_seconds, each gets several chunks.
  balance_chunk = 50L,
  balance_seconds = 5,
  # Before the first launch, the gap between launches is taken to be this.
  first_launch_gap = 0.01,
  # The nominal cost of one evaluation, for plans that are slow to launch
  # (slow_plans below): the pair loop takes about pairs_seconds * n^2
  # (60.9 ms at n = 10000 on one AMD EPYC core, the README's benchmark
  # table), the sweep about sweep_seconds * n * log2(n) (0.64 ms at 10^4,
  # 15 ms at 10^5, 0.28 s at 10^6 on the same core; the constant is near
  # the larger sizes, the only ones long enough to be worth a scheduler).
  pairs_seconds = 6.1e-10,
  sweep_seconds = 1e-8,
  # The run-time model of each algorithm (model_seconds()): the one
  # estimate of a run in the session, from n, nperm and the threads alone,
  # which every message quotes (run_seconds()). A run of n locations and
  # E evaluations (nperm rounded up to whole rounds by the entry's
  # rounds(), and the observed statistics) on t threads takes
  #   fixed + fixed_thread * (t - 1) + location * n + plan * n * log2(n) / s
  #     + E * (e / s + floor * (t > 1)),  s = t / (1 + kappa * (t - 1)),
  # one evaluation on one thread taking e = n2 * n^2 + nlogn * n * log2(n)
  # + n1 * n. fixed and fixed_thread: the run's checks (the memory it may
  # take), its native calls and the threads' start; location and plan:
  # R's copies of the inputs and the plan's sort (on the run's threads),
  # made once; kappa: what each further thread gives less than a whole one
  # (shared caches and memory bandwidth, a round waiting for its slowest
  # thread); floor: what
  # a permutation costs on several threads however small the survey (a
  # round's hand-over to the threads; the pair loop folds every block's
  # sums on one thread). A zero is a term the algorithm has not.
  #
  # Fitted by bench/estimates.sh, which times whole runs of both
  # algorithms at 10^3 to 10^7 random locations and 19 to 999 permutations
  # on one thread and on the default threads, and prints the constants
  # that fit them best (the log of estimate / measured made least, in a
  # loss that counts runs held up by other work on the machine little,
  # over the constants that are not zero), to paste here. These were
  # fitted on the 15-vCPU AMD EPYC (AVX2) of the README's figures, on a
  # quiet machine (load average about 1); refit them after a change to
  # the native code's speed.
  run_model = list(
    pairs = c(fixed = 4.44e-3, fixed_thread = 5.4e-5, location = 4.19e-7,
              plan = 0, n2 = 5.91e-10, nlogn = 0, n1 = 0, kappa = 6.6e-4,
              floor = 2.5e-5),
    sweep = c(fixed = 4.49e-3, fixed_thread = 2.2e-4, location = 4.32e-8,
              plan = 1.85e-8, n2 = 0, nlogn = 8.3e-12, n1 = 3.34e-8,
              kappa = 0.0359, floor = 2.78e-8)
  ),
  # When the user leaves the algorithm out, the pair loop runs while its
  # nominal evaluation takes at most this (default_algorithm(), in
  # algorithms.R: up to 4958 locations).
  default_seconds = 0.015,
  # While a bar is shown, a run on a plan slow to launch looks at its
  # futures this often.
  slow_poll_seconds = 1,
  # A run expected to take longer is announced.
  announce_seconds = 60,
  # A timing within the clock's resolution counts as this per evaluation.
  clock_floor = 1e-6
)

# The size of the next in-process chunk of the pair loop: `size`, but at
# least min_chunk and at most what remains; a remainder smaller than
# min_chunk is folded into this chunk.
next_chunk <- function(remaining, size, min_chunk) {
  size <- min(remaining, max(min_chunk, size))
  as.integer(if (remaining - size < min_chunk) remaining else size)
}

# Permutations that take about chunk_seconds.
chunk_for <- function(per_eval, remaining, chunk_seconds) {
  floor(min(chunk_seconds / max(per_eval, schedule$clock_floor), remaining))
}

# The permutations of each chunk for a run on `workers` workers, or nperm
# alone when the run should stay in-process. per_eval is the time of one
# evaluation (observed or permutation: they cost the same).
#
# Every chunk costs one evaluation more than its permutations, and sending it
# to a worker costs some milliseconds in the master. Hence as many chunks as
# there are workers, but none shorter than worker_chunk_seconds; a run has
# at most nperm chunks, and on a plan with unbounded workers (some
# schedulers) none smaller than min_chunk. When every worker would get more than
# balance_chunk permutations taking more than balance_seconds, each gets
# several chunks instead of one: the workers that finish first take the
# chunks that remain, which keeps a worker slowed by other work on its
# machine from holding up the run, at the cost of at most 1 / balance_chunk
# extra evaluations. Sizes differ by at most one, larger first.
#
# On a plan that is slow to launch (`launch`, from launch_costs()) the chunks
# are slow_launch_chunks(), planned from `nominal`, the nominal seconds of an
# evaluation (the algorithm's nominal_seconds(n), algorithms.R), not from
# per_eval.
chunk_sizes <- function(nperm, per_eval, workers,
                        parallel_seconds = schedule$parallel_seconds,
                        worker_chunk_seconds = schedule$worker_chunk_seconds,
                        launch = NULL, nominal = NULL) {
  if (!is.null(launch)) {
    return(slow_launch_chunks(nperm, nominal, workers, launch, parallel_seconds))
  }
  per_eval <- max(per_eval, schedule$clock_floor)
  serial <- per_eval * (nperm + 1)
  if (workers < 2 || nperm < 2L || serial < parallel_seconds) {
    return(as.integer(nperm))
  }
  count <- min(nperm, max(1, floor(serial / worker_chunk_seconds)))
  if (is.finite(workers)) {
    count <- min(count, workers)
    if (count == workers) {
      share <- nperm / workers
      count <- workers * max(1, floor(min(
        share / schedule$balance_chunk,
        share * per_eval / schedule$balance_seconds)))
    }
  } else {
    count <- min(count, max(1, nperm %/% schedule$min_chunk))
  }
  if (count < 2) {
    return(as.integer(nperm))
  }
  split_evenly(nperm, count)
}

split_evenly <- function(total, count) {
  as.integer(total %/% count + (seq_len(count) <= total %% count))
}

# The time of one permutation in this session: the evaluations share the
# threads. Where R's own thread draws (threads_draw_stream() FALSE), it
# draws one deviate per location (about draw_seconds each here), which no
# thread count makes faster. R's thread draws a round while the threads
# evaluate the one before, but the two overlap only in part: measured on
# several threads (bench/estimates.sh, the sweep at 10^5 to 10^7
# locations), a permutation took the longer of the two and about half the
# shorter. Where the threads draw R's stream themselves, the draws are
# their share of the work. `per_eval` is one evaluation on `threads`
# threads with the threads drawing.
draw_seconds <- 6e-9
with_draws <- function(per_eval, threads, n,
                       threads_draw = threads_draw_stream()) {
  if (threads_draw) return(per_eval)
  if (threads <= 1L) return(max(per_eval, n * draw_seconds))
  parts <- c(per_eval, n * draw_seconds)
  max(parts) + min(parts) / 2
}

# The same from the time of one evaluation on one thread, as the session's
# chunks are sized from a timing.
session_per_eval <- function(per_eval, threads, n,
                             threads_draw = threads_draw_stream()) {
  with_draws(per_eval / max(threads, 1L), threads, n, threads_draw)
}

# ---- The run-time model ------------------------------------------------------
#
# The one estimate of a run (schedule$run_model, whose comment gives the
# formula): `m` is an algorithm's constants, schedule$run_model[[name]].

# One evaluation of n locations on one thread.
model_evaluation <- function(m, n) {
  n <- as.double(n)
  m[["n2"]] * n^2 + m[["nlogn"]] * n * log2(max(n, 2)) + m[["n1"]] * n
}

# One evaluation of n locations in a run on `threads` threads.
model_per_eval <- function(m, n, threads) {
  speedup <- threads / (1 + m[["kappa"]] * (threads - 1))
  model_evaluation(m, n) / speedup + if (threads > 1L) m[["floor"]] else 0
}

# What a run of n locations on `threads` threads costs besides its
# evaluations: the native calls, the threads' start, R's copies of the
# inputs and the plan.
model_setup <- function(m, n, threads) {
  n <- as.double(n)
  speedup <- threads / (1 + m[["kappa"]] * (threads - 1))
  m[["fixed"]] + m[["fixed_thread"]] * (threads - 1) + m[["location"]] * n +
    m[["plan"]] * n * log2(max(n, 2)) / speedup
}

# The seconds of a run in this session of `evaluations` evaluations (the
# permutations in whole rounds and the observed statistics) of n
# locations on `threads` threads.
model_seconds <- function(m, n, evaluations, threads,
                          threads_draw = threads_draw_stream()) {
  model_setup(m, n, threads) + evaluations *
    with_draws(model_per_eval(m, n, threads), threads, n, threads_draw)
}

# ---- Plans that are slow to launch -------------------------------------------
#
# A local plan (multisession, multicore) launches a future in some
# milliseconds. future.batchtools' plans write a registry for every future,
# submit it as a job, and then wait the cluster functions'
# scheduler.latency (1 s by default) before the next launch; the job then
# spends about 2 s starting R and loading its packages before its chunk
# begins. A cluster plan may reach its workers over a slow link. For such
# plans:
#   launch  seconds of the master per chunk launched (the chunks go out one
#           after another); batchtools' plans add their scheduler.latency
#   start   seconds from a launch until its chunk computes
#   chunk   no chunk is expected to compute for less than this
slow_plans <- list(
  batchtools = list(launch = 0.3, start = 2, chunk = 5),
  cluster = list(launch = 0.05, start = 0, chunk = 1)
)

# The launch costs of a plan (the future strategy that future::plan("next")
# gives), or NULL for a plan that is quick to launch. Recognised by class:
# future.batchtools' plans inherit from "batchtools"; multisession inherits
# from "cluster" but runs on this machine. A batchtools plan set with
# scheduler.latency = s (plan(batchtools_slurm, scheduler.latency = s))
# waits s after each submission; without it, batchtools' default of 1 s.
launch_costs <- function(strategy = next_strategy()) {
  if (inherits(strategy, "batchtools")) {
    latency <- formals(strategy)$scheduler.latency
    if (!(is.numeric(latency) && length(latency) == 1L &&
          isTRUE(latency >= 0))) {
      latency <- 1
    }
    cost <- slow_plans$batchtools
    cost$launch <- cost$launch + latency
    return(cost)
  }
  if (inherits(strategy, "cluster") && !inherits(strategy, "multisession")) {
    return(slow_plans$cluster)
  }
  NULL
}

# The strategy of the user's plan; NULL when future is not loaded (the plan
# is then sequential, see future_workers()).
next_strategy <- function() {
  if (!isNamespaceLoaded("future")) return(NULL)
  future::plan("next")
}

# The chunks for a plan that is slow to launch, given the (nominal) seconds
# of an evaluation. With k chunks a run takes about
#   k * launch + start + per_eval * (nperm / k + 1)
# (the master launches the chunks one after another, the last one starts
# `start` after its launch, and computes a k-th of the permutations), least
# at k = sqrt(serial / launch). So: no more chunks than that, nor than the
# workers (a second wave would wait for the first and launch again), nor
# than chunks computing for launch$chunk seconds each, nor than chunks of
# min_chunk permutations; and the run stays in the session unless the
# chunks are expected to beat it. The chunks are equal (sizes differ by at
# most one, larger first): they are launched too slowly for sizes fitted to
# the gaps between launches to help.
slow_launch_chunks <- function(nperm, per_eval, workers, launch,
                             parallel_seconds = schedule$parallel_seconds) {
  serial <- per_eval * (nperm + 1)
  if (workers < 2 || nperm < 2L || serial < parallel_seconds) {
    return(as.integer(nperm))
  }
  count <- min(workers, floor(serial / launch$chunk),
               ceiling(sqrt(serial / launch$launch)),
               nperm %/% schedule$min_chunk)
  if (count < 2) {
    return(as.integer(nperm))
  }
  sizes <- split_evenly(nperm, count)
  if (slow_launch_seconds(per_eval, sizes, launch) >= serial) {
    return(as.integer(nperm))
  }
  sizes
}

# The number of groups of whole tests (morvane_pairs()' pairs, in order) to
# send to a plan that is slow to launch, given each test's nominal seconds
# in the session; fewer than two means none. As for the chunks of one test:
# no more groups than balance launching against computing, nor than the
# workers, nor than groups computing for launch$chunk seconds, and only when
# the groups (contiguous, of near-equal numbers of tests) are expected to
# beat the session. When a test would go to the workers by itself (its own
# chunks, slow_launch_chunks()), none are grouped: each test runs in turn.
slow_launch_groups <- function(seconds, nperm, workers, launch) {
  split <- vapply(seconds / (nperm + 1), function(per_eval) {
    length(slow_launch_chunks(nperm, per_eval, workers, launch)) > 1L
  }, logical(1))
  if (length(seconds) < 2L || any(split)) return(1L)
  total <- sum(seconds)
  count <- min(length(seconds), workers, floor(total / launch$chunk),
               ceiling(sqrt(total / launch$launch)))
  if (count < 2) return(1L)
  last <- cumsum(split_evenly(length(seconds), count))
  longest <- max(diff(c(0, cumsum(seconds)[last])))
  if (count * launch$launch + launch$start + longest >= total) return(1L)
  as.integer(count)
}

# The expected seconds of a run in chunks of the given sizes on a plan that
# is slow to launch, one chunk per worker.
slow_launch_seconds <- function(per_eval, sizes, launch) {
  length(sizes) * launch$launch + launch$start + per_eval * (max(sizes) + 1)
}

# With one chunk per worker, launched `gap` seconds apart, the later chunks
# start later. With R permutations left for m chunks, the next one gets
# R / m + (m - 1) * gap / (2 * per_eval), so that all end together.
staggered_size <- function(remaining, m, gap, per_eval) {
  size <- round(remaining / m + (m - 1) * gap /
                  (2 * max(per_eval, schedule$clock_floor)))
  as.integer(min(max(size, 1), remaining - (m - 1)))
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

# The one estimate of a run of algorithm `algo` (its entry) on n locations
# in chunks of `sizes` permutations: in this session on `threads` threads
# when there is one chunk (model_seconds(), the permutations in whole
# rounds of the entry's rounds()), else on `workers` workers, each chunk
# on one thread making its own plan. It depends on the survey's size, the
# chunks, the threads and the workers alone, never on a timing, so that
# the message before a run and the advice of what the other algorithm
# would take (run.R, pairs.R) quote the same figure for the same run.
run_seconds <- function(algo, n, sizes, workers, threads,
                        threads_draw = threads_draw_stream()) {
  m <- schedule$run_model[[algo$name]]
  if (length(sizes) < 2L) {
    evaluations <- algo$rounds(n, sum(sizes), threads) + 1
    return(model_seconds(m, n, evaluations, threads, threads_draw))
  }
  model_setup(m, n, 1L) +
    expected_seconds(model_per_eval(m, n, 1L), sizes, workers)
}

# One message before a run expected to take `seconds` (run_seconds()), when
# that is more than `limit`: how long, with which algorithm (its label), on
# how many workers; then advice(), when given: what another algorithm would
# take (run.R asks the algorithm's table), as a sentence, or NULL. `n` is
# the number of locations.
announce_run <- function(n, nperm, label, seconds, workers, sizes,
                         limit = schedule$announce_seconds, advice = NULL) {
  if (seconds <= limit) return(invisible(NULL))
  where <- if (length(sizes) >= 2L) {
    sprintf(" on %d workers of the future plan",
            as.integer(min(workers, length(sizes))))
  } else ""
  text <- sprintf(
    "This test is expected to take about %s (%s, %s locations, %d permutations%s).",
    format_duration(seconds), label, format_count(n), nperm, where)
  if (!is.null(advice)) text <- paste(text, advice())
  message(text)
  invisible(NULL)
}

# The advice of announce_run(): algorithm `name` would take about
# `seconds`; the two algorithms' statistics agree within `bound`.
advise_algorithm <- function(name, seconds, bound) {
  sprintf(paste0(
    "algorithm = \"%s\" would take about %s; the two algorithms' ",
    "statistics agree within %s (see ?morvane_test, Algorithms). Give ",
    "'algorithm' to choose."), name, format_duration(seconds), bound)
}

# ---- Memory ------------------------------------------------------------------
#
# A run holds every permutation's statistics until its p-values are formed:
# the run's matrix, the result's vectors and the temporaries of the
# p-values and of marking undefined permutations, about 85 bytes per
# permutation measured at 4e6 permutations (peak resident memory of an R
# process, less its start), rounded up here. The locations and the threads
# cost what the algorithm's entry says (algorithms.R: memory(), from the
# sizes the native libraries allocate for the survey's shape).
memory_per_permutation <- 96
# A finished result keeps two doubles per permutation.
memory_per_kept_permutation <- 16

# The bytes a run of nperm permutations of n locations needs with the
# algorithm `algo` on `threads` threads, by part: the permutations'
# statistics, the locations (the run on one thread) and what more threads
# add. `shape` is what the survey's checks counted of it (c(columns =
# distinct x, ranks = distinct y); NULL: every value distinct).
memory_parts <- function(n, nperm, algo, threads = 1L, shape = NULL) {
  alone <- algo$memory(n, 1L, shape)
  on <- if (threads > 1L) algo$memory(n, threads, shape) else alone
  c(permutations = memory_per_permutation * (nperm + 1),
    locations = alone, threads = max(on - alone, 0))
}
memory_needed <- function(n, nperm, algo, threads = 1L, shape = NULL) {
  sum(memory_parts(n, nperm, algo, threads, shape))
}

# Stops before a run that needs more memory than the machine has available
# (`available` bytes, by default the room of this process, collected_room();
# NA, where it cannot be known, checks nothing): a run that grows until the
# system kills it takes other processes down with it. `extra` is what the
# caller keeps besides (earlier results). Returns the threads the run may
# use: `threads`, or where only the threads' memory does not fit, the most
# that fit, with a message.
check_memory <- function(n, nperm, algo, extra = 0, available = NULL,
                         threads = 1L, shape = NULL) {
  parts <- memory_parts(n, nperm, algo, threads, shape)
  need <- sum(parts) + extra
  if (is.null(available)) available <- collected_room(need)
  if (is.na(available) || need <= available) return(invisible(threads))
  alone <- memory_parts(n, nperm, algo, 1L, shape)
  if (threads > 1L && sum(alone) + extra <= available) {
    fit <- fewer_threads(threads, available - extra, function(t) {
      memory_needed(n, nperm, algo, t, shape)
    })
    message("this run uses ", if (fit == 1L) "one thread" else paste(fit, "threads"),
            " instead of ", threads, ": on ",
            threads, " threads ", algo$label, " needs about ",
            format_bytes(need), " of memory (", format_bytes(parts[["threads"]]),
            " of it for the threads), but ", room_words(available))
    return(invisible(fit))
  }
  fail("nperm = ", format(nperm, scientific = FALSE), " needs about ",
       format_bytes(sum(alone) + extra), " of memory (about ",
       memory_per_permutation, " bytes per permutation", if (n >= 1e5) paste0(
         " and ", round(alone[["locations"]] / n), " per location"),
       "), but ", room_words(available), ": ", memory_advice(n, alone))
}

# The most threads below `threads` whose run needs at most `room` bytes
# (need(t)), or 1.
fewer_threads <- function(threads, room, need) {
  for (t in seq.int(threads - 1L, length.out = max(threads - 2L, 0L), by = -1L)) {
    if (need(t) <= room) return(as.integer(t))
  }
  1L
}

# What to reduce when a run does not fit even on one thread (`parts`, from
# memory_parts()): the permutations when they take most of the memory,
# else the locations, which also set the threads' part.
memory_advice <- function(n, parts) {
  if (parts[["permutations"]] >= sum(parts) / 2) {
    return(paste0("run fewer permutations (a 95% Monte Carlo interval ",
                  "of about +-0.014 at p = 0.05 needs 999, of +-0.004 needs 9999; see ",
                  "?morvane_test, section Monte Carlo uncertainty)"))
  }
  paste0("the ", format(n, big.mark = ",", scientific = FALSE), " locations take ",
         "most of it: test fewer of them (a coarser grid, or a part of the survey), ",
         "or run where more memory is free")
}

# The memory this process may still take, in bytes (memory_room(), in
# memory.R: the tightest of MemAvailable, every cgroup limit the process is
# under and the address-space limit), NA where it cannot be known.
available_memory <- function() memory_room()

# The room for a run that needs `need` bytes: available_memory(), read
# again after R's garbage is collected where it falls short. The garbage of
# the survey's checks (copies and temporaries of the coordinates, tens of
# bytes a location) counts as used until R's collector next runs, which
# the run's own allocations would make it do.
collected_room <- function(need) {
  room <- available_memory()
  if (is.na(room) || need <= room) return(room)
  gc(verbose = FALSE)
  available_memory()
}

# The room of memory_room() in words: what this machine has available, or
# what is left under the limit that binds.
room_words <- function(available) {
  limit <- attr(available, "limit")
  if (is.null(limit) || is.na(limit) || limit == machine_memory)
    return(paste0("this machine has about ", format_bytes(available), " available"))
  paste0("only about ", format_bytes(available), " remain under ", limit)
}
