# Chunk plans for plans that are slow to launch (future.batchtools, cluster):
# pure functions of the given numbers.

test_that("plans slow to launch get few equal jobs from the nominal cost alone", {
  chunk_sizes <- morvane:::chunk_sizes
  batchtools <- function(latency) {
    cost <- morvane:::slow_plans$batchtools
    cost$launch <- cost$launch + latency
    cost
  }
  cluster <- morvane:::slow_plans$cluster
  # n, nperm, algorithm, workers, launch costs, the number of chunks.
  cases <- list(
    # batchtools' 100 nominal workers, 1 s after each submission: 61 s
    # nominal in all, sqrt(61 / 1.3) balances launches and computing.
    list(10000, 999, "pairs", 100, batchtools(1), 7),
    # A short scheduler.latency: more jobs, none under 5 s.
    list(10000, 999, "pairs", 100, batchtools(0.1), 12),
    list(10000, 999, "pairs", 4, batchtools(0.1), 4),      # one per worker
    list(10000, 999, "pairs", Inf, batchtools(0.1), 12),
    list(10000, 199, "pairs", 100, batchtools(1), 2),
    list(3000, 999, "pairs", 100, batchtools(1), 1),       # 5.5 s: in-session
    # Two jobs of 5 s would not beat 10 s in the session.
    list(10000, 160, "pairs", 100, batchtools(1), 1),
    list(1e5, 60, "pairs", 100, batchtools(1), 2),         # jobs of 25 or more
    list(1e5, 40, "pairs", 100, batchtools(1), 1),
    list(1e6, 99, "sweep", 100, batchtools(0.1), 3),
    list(1e4, 999, "sweep", 100, batchtools(0.1), 1),
    list(3000, 999, "pairs", 8, cluster, 5),               # 1 s chunks
    list(10000, 999, "pairs", 8, cluster, 8),
    list(10000, 999, "pairs", 1, batchtools(1), 1)
  )
  for (case in cases) {
    label <- paste(case[c(1:4)], collapse = ", ")
    # The measured seconds per evaluation play no part.
    nominal <- morvane:::algorithm(case[[3]])$nominal_seconds(case[[1]])
    sizes <- chunk_sizes(case[[2]], 1e-6, case[[4]], launch = case[[5]],
                         nominal = nominal)
    expect_identical(chunk_sizes(case[[2]], 10, case[[4]], launch = case[[5]],
                                 nominal = nominal),
                     sizes, label = label)
    expect_length(sizes, case[[6]])
    expect_identical(sum(sizes), as.integer(case[[2]]), label = label)
    expect_true(max(sizes) - min(sizes) <= 1L, label = label)
    expect_false(is.unsorted(rev(sizes)), label = label)
    if (length(sizes) > 1L) {
      expect_true(min(sizes) >= morvane:::schedule$min_chunk, label = label)
    }
  }
})

test_that("plans are recognised as slow to launch by their class", {
  # A strategy of the given classes; `tweaks` become its formals, as
  # future::plan(strategy, name = value) makes them.
  strategy <- function(classes, tweaks = list()) {
    f <- function(..., envir = parent.frame()) NULL
    formals(f) <- c(formals(f), tweaks)
    structure(f, class = c(classes, "future", "function"))
  }
  slow <- morvane:::slow_plans
  slurm <- c("batchtools_slurm", "batchtools_template",
             "batchtools_multiprocess", "batchtools", "multiprocess")
  cases <- list(
    list(strategy(slurm), slow$batchtools$launch + 1),   # batchtools' 1 s
    list(strategy(slurm, list(scheduler.latency = 0.1)),
         slow$batchtools$launch + 0.1),
    list(strategy(slurm, list(scheduler.latency = "soon")),
         slow$batchtools$launch + 1),
    list(strategy(c("cluster", "multiprocess")), slow$cluster$launch),
    list(strategy(c("multisession", "cluster", "multiprocess")), NULL),
    list(strategy(c("multicore", "multiprocess")), NULL),
    list(strategy(c("sequential", "uniprocess")), NULL),
    list(NULL, NULL)
  )
  for (case in cases) {
    label <- paste(class(case[[1]]), collapse = " ")
    expect_identical(morvane:::launch_costs(case[[1]])$launch, case[[2]],
                     label = label)
  }
  # The classes future and future.batchtools give their strategies.
  skip_if_not_installed("future")
  expect_null(morvane:::launch_costs(future::multisession))
  expect_identical(morvane:::launch_costs(future::cluster), slow$cluster)
  skip_if_not_installed("future.batchtools")
  expect_identical(
    morvane:::launch_costs(future.batchtools::batchtools_slurm)$launch,
    slow$batchtools$launch + 1)
})

test_that("a scheduler's plan without USER stops before any job is submitted", {
  strategy <- function(classes) {
    structure(function(...) NULL, class = c(classes, "future", "function"))
  }
  slurm <- strategy(c("batchtools_slurm", "batchtools_template",
                      "batchtools_multiprocess", "batchtools"))
  local <- strategy(c("batchtools_multicore", "batchtools_multiprocess",
                      "batchtools"))
  check <- morvane:::check_scheduler_user
  expect_error(check(slurm, ""),
               "USER is not set: set it before the run, e.g. Sys.setenv")
  # batchtools looks the user up only on a scheduler.
  expect_null(check(slurm, "ana"))
  expect_null(check(local, ""))
  expect_null(check(strategy(c("cluster", "multiprocess")), ""))
  expect_null(check(NULL, ""))
})

test_that("the nominal cost of an evaluation grows as each algorithm does", {
  nominal <- function(n, name) morvane:::algorithm(name)$nominal_seconds(n)
  expect_equal(nominal(20000, "pairs") / nominal(10000, "pairs"), 4)
  expect_equal(nominal(2^20, "sweep") / nominal(2^10, "sweep"), 2^10 * 2)
  expect_identical(nominal(1, "sweep"), nominal(1, "sweep"))
  expect_error(nominal(10, "other"), "unknown algorithm")
})

test_that("whole pairs go to a plan slow to launch in few groups, or not at all", {
  launch <- morvane:::slow_plans$batchtools
  launch$launch <- launch$launch + 0.1
  # Each pair's nominal seconds, nperm, workers, and the number of groups.
  cases <- list(
    list(rep(1, 28), 199, 100, 5),        # 28 s: groups of 5 or 6 pairs
    list(rep(1, 28), 199, 3, 3),          # one group per worker
    list(rep(1, 6), 199, 100, 1),         # 6 s: two groups would not pay
    list(c(12, 1, 1), 199, 100, 1),       # the first pair goes by itself
    # One pair long enough to split keeps every pair in turn, though groups
    # of the short ones alone would pay.
    list(c(12, rep(1, 27)), 199, 100, 1),
    list(rep(8, 4), 199, 100, 4),
    list(30, 199, 100, 1)                 # one pair: its own test decides
  )
  for (case in cases) {
    label <- paste(length(case[[1]]), "pairs of", case[[1]][1], "s")
    expect_identical(
      morvane:::slow_launch_groups(case[[1]], case[[2]], case[[3]], launch),
      as.integer(case[[4]]), label = label)
  }
})

test_that("threaded chunks hold whole rounds, at least eight, at most what remains", {
  # per_eval, remaining, chunk_seconds, granule (a round), and the size.
  cases <- list(
    list(10, 1000, 2, 16, 128),     # slow: eight rounds, not one
    list(1e-3, 1e6, 2, 16, 2000),   # about chunk_seconds, whole rounds
    list(1e-3, 1e6, 2, 24, 2016),
    list(10, 50, 2, 16, 50))        # the rest of the run
  for (case in cases) {
    expect_identical(morvane:::granule_chunk(case[[1]], case[[2]], case[[3]],
                                             case[[4]]),
                     as.integer(case[[5]]), label = paste(unlist(case), collapse = " "))
  }
})

test_that("the run-time model rounds the sweep's permutations as its runs do", {
  # The model sizes a round from n and the threads alone; the native runs
  # from the plan. Both sides of the size up to which each thread takes a
  # batch of its own, on one thread and on several.
  for (n in morvane:::sweep_batch_per_thread + 0:1) {
    x <- seq_len(n) / n
    plan <- morvane:::sweep_plan(x, rev(x))
    for (threads in c(1L, 2L, 15L)) {
      expect_identical(morvane:::sweep_round_size(n, threads),
                       morvane:::sweep_round(plan, threads),
                       label = paste(n, "locations,", threads, "threads"))
    }
  }
})
