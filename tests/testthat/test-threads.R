# Runs on native threads: the same statistics and .Random.seed for every
# thread count, equal to the library's own routine (the pair loop) and to
# the sweep's one-permutation-at-a-time evaluation; Ctrl-C and time limits
# on the threaded paths; the argument's checks.

sv <- make_survey(30, 3)

# The fields of a result that the permutations make.
run_fields <- c("statistic", "p.value", "perm.sumsq", "perm.maxdev",
                "maxdev.p.value")

test_that("every thread count gives the bits and the .Random.seed of one", {
  grid <- expand.grid(x = 1:9, y = 1:7)
  cases <- list(
    random = make_survey(50, 1),
    # Ties in both coordinates, and empty locations.
    grid = list(x = grid$x, y = grid$y, dens1 = rep(c(0, 1, 3), 21),
                dens2 = rep(c(2, 0, 1), 21)),
    larger = make_survey(700, 2))
  for (name in names(cases)) {
    d <- cases[[name]]
    for (algorithm in c("pairs", "sweep")) {
      set.seed(5)
      one <- morvane_test(d$x, d$y, d$dens1, d$dens2, nperm = 41,
                          algorithm = algorithm, threads = 1, progress = FALSE)
      after <- .Random.seed
      for (threads in c(2, 3, 7)) {
        set.seed(5)
        got <- morvane_test(d$x, d$y, d$dens1, d$dens2, nperm = 41,
                            algorithm = algorithm, threads = threads,
                            progress = FALSE)
        label <- paste(name, algorithm, threads, "threads")
        expect_identical(got[run_fields], one[run_fields], label = label)
        expect_identical(.Random.seed, after, label = label)
      }
    }
  }
})

test_that("the threads' own draws give the bits and .Random.seed of R's", {
  old_kind <- RNGkind()
  on.exit(RNGkind(old_kind[1], old_kind[2], old_kind[3]), add = TRUE)
  old_options <- options(morvane.thread_draws = NULL)
  on.exit(options(old_options), add = TRUE)
  # A small survey's threads draw whole batches each; above 2^16 locations
  # they share every batch and draw a permutation each. 23 permutations
  # leave uneven ranges and rounds for every thread count. The ratio
  # exchange's values go to the same runs (on one thread too, for the pair
  # loop).
  cases <- list(small = list(d = make_survey(700, 2), algorithms = c("pairs", "sweep"),
                             exchanges = c("proportions", "ratio")),
                large = list(d = make_survey(70000, 3), algorithms = "sweep",
                             exchanges = "proportions"))
  run <- function(d, algorithm, exchange, threads, thread_draws) {
    options(morvane.thread_draws = thread_draws)
    set.seed(11)
    got <- morvane_test(d$x, d$y, d$dens1, d$dens2, nperm = 23,
                        algorithm = algorithm, exchange = exchange,
                        threads = threads)
    list(got[run_fields], .Random.seed)
  }
  # Wichmann-Hill is not reproduced natively: R's thread draws it.
  for (kind in c("Mersenne-Twister", "L'Ecuyer-CMRG", "Wichmann-Hill")) {
    RNGkind(kind)
    for (name in names(cases)) {
      d <- cases[[name]]$d
      for (algorithm in cases[[name]]$algorithms) {
        for (exchange in cases[[name]]$exchanges) {
          # One thread with R's own draws: for the pair loop with the
          # library's exchange, morvane_ itself.
          want <- run(d, algorithm, exchange, 1, FALSE)
          for (threads in list(1, 2, 3, 15, NULL)) {
            label <- paste(kind, name, algorithm, exchange, format(threads),
                           "threads")
            expect_identical(run(d, algorithm, exchange, threads, TRUE), want,
                             label = label)
          }
        }
      }
    }
  }
})

test_that("the threaded sweep equals the reference sweep on a large survey", {
  # Large enough that the threads share each batch of permutations.
  d <- make_survey(70000, 3)
  inputs <- morvane:::sweep_inputs(d$x, d$y, d$dens1, d$dens2)
  set.seed(6)
  reference <- morvane:::sweep_chunk(inputs$x, inputs$y, inputs$prop1,
                                     inputs$prop2, 10L)
  after <- .Random.seed
  plan <- morvane:::sweep_plan(inputs$x, inputs$y)
  for (threads in c(1L, 4L)) {
    set.seed(6)
    got <- morvane:::sweep_run(plan, inputs$prop1, inputs$prop2, 10L, threads)
    expect_identical(got[c("sumsq", "maxdev")], reference,
                     label = paste(threads, "threads"))
    expect_identical(.Random.seed, after)
    # The threads drawing from the seed handed over leave R's generator
    # alone and return the seed R's draws would leave.
    set.seed(6)
    start <- .Random.seed
    got <- morvane:::sweep_run(plan, inputs$prop1, inputs$prop2, 10L, threads,
                               start)
    expect_identical(got[c("sumsq", "maxdev")], reference,
                     label = paste(threads, "threads drawing"))
    expect_identical(got$seed, after)
    expect_identical(.Random.seed, start)
  }
  for (threads in c(1L, 4L)) {
    expect_identical(
      morvane:::sweep_plan_statistic(plan, inputs$prop1, inputs$prop2, threads),
      morvane:::sweep_statistic(inputs$x, inputs$y, inputs$prop1, inputs$prop2))
  }
})

test_that("the pair loop's statistics on threads are teststat_'s bits", {
  for (n in c(1L, 5L, 300L, 1031L)) {
    d <- make_survey(n, 8)
    w1 <- morvane:::library_proportions(d$dens1)
    w2 <- morvane:::library_proportions(d$dens2)
    want <- morvane:::native_statistic(d$x, d$y, w1, w2)
    for (threads in c(1L, 3L)) {
      expect_identical(morvane:::pair_loop_statistic(d$x, d$y, w1, w2, threads),
                       want, label = paste(n, "locations,", threads, "threads"))
    }
  }
})

# Long threaded runs of both algorithms (each would take tens of seconds: a
# pair loop of 20000 locations, a sweep of many permutations), each called
# as stop_it(run): per algorithm what stop_it returned, the
# morvane_interrupted message the run gave (NULL if none), and whether
# .Random.seed is as before.
stopped_runs <- function(stop_it) {
  cases <- list(pairs = make_survey(20000, 4), sweep = make_survey(2e5, 5))
  lapply(names(cases), function(algorithm) {
    d <- cases[[algorithm]]
    set.seed(7)
    before <- .Random.seed
    said <- NULL
    got <- stop_it(function() withCallingHandlers(
      morvane_test(d$x, d$y, d$dens1, d$dens2, nperm = 9999,
                   algorithm = algorithm, threads = 2, progress = FALSE),
      morvane_interrupted = function(m) {
        said <<- m
        invokeRestart("muffleMessage")
      }))
    list(algorithm = algorithm, got = got, said = said,
         seed_back = identical(.Random.seed, before))
  })
}

test_that("Ctrl-C stops a threaded run and puts the seed back", {
  skip_on_os("windows")
  for (r in stopped_runs(function(run) interrupted_after(0.2, run(), in_run = TRUE))) {
    expect_identical(r$got, "interrupted", label = r$algorithm)
    expect_true(r$seed_back, label = r$algorithm)
    expect_match(conditionMessage(r$said), "interrupted after [0-9]+ of 9999")
  }
  # R goes on as before.
  expect_s3_class(morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 9,
                               threads = 2), "morvane_test")
})

test_that("a time limit stops a run as an error, on every path in the session", {
  # As R documents setTimeLimit(): an error that tryCatch(error = ) sees,
  # not an interrupt, with the seed put back. morvane_ on one thread, and
  # both algorithms on threads; each would take tens of seconds.
  cases <- list(
    list(name = "morvane_", d = make_survey(3000, 4), algorithm = "pairs", threads = 1),
    list(name = "pairs on threads", d = make_survey(20000, 4), algorithm = "pairs",
         threads = 2),
    list(name = "sweep on threads", d = make_survey(2e5, 5), algorithm = "sweep",
         threads = 2))
  for (case in cases) {
    d <- case$d
    set.seed(7)
    before <- .Random.seed
    got <- suppressMessages(time_limited(0.5, morvane_test(
      d$x, d$y, d$dens1, d$dens2, nperm = 9999, algorithm = case$algorithm,
      threads = case$threads, progress = FALSE)))
    expect_match(got, "time limit", label = case$name)
    expect_identical(.Random.seed, before, label = case$name)
  }
})

test_that("a time limit reached in a threaded run is R's error, the seed put back", {
  limited <- function(run) {
    tryCatch({
      setTimeLimit(elapsed = 0.2, transient = TRUE)
      run()
    }, error = function(e) e, interrupt = function(i) i,
    finally = setTimeLimit())
  }
  for (r in stopped_runs(limited)) {
    expect_s3_class(r$got, "error")
    expect_identical(conditionMessage(r$got), "reached elapsed time limit",
                     label = r$algorithm)
    expect_null(r$said, label = r$algorithm)
    expect_true(r$seed_back, label = r$algorithm)
  }
})

test_that("'threads' takes a whole number from 1 to 1024, or NULL", {
  bad <- list(0, 1.5, -1, NA, "2", c(1, 2), 2000)
  for (threads in bad) {
    expect_error(morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 9,
                              threads = threads),
                 "'threads' must be a whole number from 1 to 1024",
                 label = deparse(threads))
  }
  # NULL leaves the count to the process that runs the test: the cores it
  # may use.
  expect_identical(morvane:::run_threads(morvane:::check_threads(NULL)),
                   morvane:::default_threads())
  expect_identical(morvane:::check_threads(3), 3L)
})
