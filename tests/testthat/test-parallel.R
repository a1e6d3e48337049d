# Runs on the workers of a future plan: the serial bits under any plan and
# chunking, the in-process path for small runs, errors and interrupts.
skip_if_not_installed("future")
sv <- make_survey(30, 2)
kinds <- c("Mersenne-Twister", "L'Ecuyer-CMRG", "Wichmann-Hill",
           "Knuth-TAOCP-2002")

# The generator kind and state now, and a function that puts them back.
rng_restorer <- function() {
  kind <- RNGkind()
  seed <- get0(".Random.seed", envir = globalenv())
  function() {
    RNGkind(kind[1], kind[2], kind[3])
    if (is.null(seed)) {
      rm(".Random.seed", envir = globalenv())
    } else {
      assign(".Random.seed", seed, envir = globalenv())
    }
  }
}

# The serial run, R's own thread drawing every deviate.
serial_run <- function(sv, nperm, seed, algorithm = "pairs") {
  old <- options(morvane.thread_draws = FALSE)
  on.exit(options(old))
  set.seed(seed)
  run <- if (algorithm == "sweep") {
    sweep_session_run(morvane:::sweep_inputs(sv$x, sv$y, sv$dens1, sv$dens2),
                        nperm)
  } else {
    morvane:::session_pair_loop(sv$x, sv$y, sv$dens1, sv$dens2, nperm)
  }
  list(run = run, seed = .Random.seed)
}

parallel_run <- function(sv, sizes, seed, ...) {
  set.seed(seed)
  run <- parallel_chunks(sv$x, sv$y, sv$dens1, sv$dens2,
                                   as.integer(sizes), ...)
  list(run = run, seed = .Random.seed)
}

expect_serial_bits <- function(got, want, label) {
  expect_identical(run_values(got$run, "sumsq"), run_values(want$run, "sumsq"), label = label)
  expect_identical(run_values(got$run, "maxdev"), run_values(want$run, "maxdev"), label = label)
  expect_identical(got$seed, want$seed, label = label)
}

plans <- list(
  multisession = list(future::multisession, workers = 2),
  cluster = list(future::cluster, workers = rep("localhost", 2),
                 rscript_libs = .libPaths())
)

test_that("runs on workers give the serial bits for every kind, chunking and algorithm", {
  restore_rng <- rng_restorer()
  on.exit(restore_rng(), add = TRUE)
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  # Equal chunks but a remainder, a single permutation, more chunks than
  # workers.
  chunkings <- list(c(7, 7, 6), c(1, 19), c(3, 3, 3, 3, 3, 3, 2))
  for (p in names(plans)) {
    do.call(future::plan, plans[[p]])
    for (kind in kinds) {
      RNGkind(kind)
      # The sweep's chunks travel as the pair loop's do; one plan shows it.
      for (algorithm in if (p == "multisession") c("pairs", "sweep") else "pairs") {
        want <- serial_run(sv, 20, 9, algorithm)
        for (sizes in chunkings) {
          label <- paste(p, kind, algorithm, paste(sizes, collapse = "+"))
          expect_warning(got <- parallel_run(sv, sizes, 9, algorithm = algorithm),
                         NA, label = label)
          expect_serial_bits(got, want, label)
          expect_identical(got$run$chunks, as.integer(sizes), label = label)
        }
        # Chunks sized as they are launched, as run_test() asks for: the
        # first for the launch gap assumed before any launch, on a plan
        # quick to launch; a cluster plan counts as slow to launch and
        # keeps the equal chunks.
        got <- parallel_run(sv, c(10, 10), 9, per_eval = 1e-4, workers = 2,
                            algorithm = algorithm)
        expect_serial_bits(got, want, paste(p, kind, algorithm, "sized at launch"))
        expect_identical(got$run$chunks,
                         if (p == "cluster") c(10L, 10L) else c(19L, 1L))
      }
    }
  }
})

test_that("the master draws exactly what the permutations draw", {
  # All of R's own generators; and, for the default one, more deviates than
  # the native skip draws between its checks for Ctrl-C, and none.
  restore_rng <- rng_restorer()
  on.exit(restore_rng(), add = TRUE)
  for (kind in c(kinds, "Marsaglia-Multicarry", "Super-Duper",
                 "Knuth-TAOCP")) {
    suppressWarnings(RNGkind(kind))  # some kinds warn of their quality
    set.seed(3)
    n <- 1000L
    .C(morvane:::C_permuteobs, double(n), double(n), n, double(n), double(n))
    after_library <- .Random.seed
    set.seed(3)
    morvane:::skip_deviates(n)
    expect_identical(.Random.seed, after_library, label = kind)
  }
  RNGkind("default")
  for (n in c(0L, 2^20 + 7)) {
    set.seed(3)
    .C(morvane:::C_permuteobs, double(n), double(n), as.integer(n), double(n),
       double(n))
    after_library <- .Random.seed
    set.seed(3)
    morvane:::skip_deviates(n)
    expect_identical(.Random.seed, after_library, label = n)
  }
})

test_that("a session without .Random.seed gets one, as its first draw would", {
  restore_rng <- rng_restorer()
  on.exit(restore_rng(), add = TRUE)
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  rm(".Random.seed", envir = globalenv())
  run <- parallel_chunks(sv$x, sv$y, sv$dens1, sv$dens2, c(5L, 5L))
  expect_true(exists(".Random.seed", envir = globalenv()))
  expect_length(run_values(run, "sumsq"), 11)
})

test_that("chunk plans cover nperm in near-equal chunks, or stay in-process", {
  chunk_sizes <- morvane:::chunk_sizes
  # nperm, seconds per evaluation, workers, and the number of chunks.
  cases <- list(
    list(999, 1e-5, 8, 1),       # 10 ms in all: in-process
    list(999, 6e-3, 8, 8),       # 6 s: one chunk per worker
    list(999, 7.5e-4, 8, 7),     # 0.75 s: none shorter than 0.1 s
    list(199, 0.07, 8, 8),
    list(999, 6, 8, 16),         # hours: two chunks of 62 or more per worker
    list(5, 10, 8, 5),           # fewer permutations than workers
    list(999, 0.07, Inf, 39),    # unbounded workers: chunks of 25 or more
    list(999, 0.07, 1, 1),
    list(1, 100, 8, 1)
  )
  for (case in cases) {
    sizes <- chunk_sizes(case[[1]], case[[2]], case[[3]])
    label <- paste(case[1:3], collapse = ", ")
    expect_identical(sum(sizes), as.integer(case[[1]]), label = label)
    expect_length(sizes, case[[4]])
    expect_true(all(sizes >= 1L) && max(sizes) - min(sizes) <= 1L, label = label)
    expect_false(is.unsorted(rev(sizes)), label = label)
  }
})

test_that("small runs and the sequential plan stay in-process", {
  restore_rng <- rng_restorer()
  on.exit(restore_rng(), add = TRUE)
  run_test <- function(...) {
    morvane:::run_test(sv$x, sv$y, sv$dens1, sv$dens2, 40L, ...)
  }
  want <- serial_run(sv, 40, 4)
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  set.seed(4)
  expect_identical(run_test(parallel_seconds = 0), want$run)
  future::plan(future::multisession, workers = 2)
  set.seed(4)
  expect_identical(run_test(), want$run)
  expect_identical(.Random.seed, want$seed)
  # The same survey with no threshold goes to the workers, with either
  # algorithm.
  for (algorithm in c("pairs", "sweep")) {
    want <- serial_run(sv, 40, 4, algorithm)
    set.seed(4)
    run <- run_test(parallel_seconds = 0, worker_chunk_seconds = 0,
                    algorithm = algorithm)
    expect_identical(sum(run$chunks), 40L)
    expect_length(run$chunks, 2)
    expect_identical(run_values(run, "sumsq"), run_values(want$run, "sumsq"), label = algorithm)
    expect_identical(run_values(run, "maxdev"), run_values(want$run, "maxdev"), label = algorithm)
    expect_identical(.Random.seed, want$seed, label = algorithm)
  }
})

test_that("a worker that fails gives one error with its cause and no result", {
  restore_rng <- rng_restorer()
  on.exit(restore_rng(), add = TRUE)
  # A worker whose library paths leave morvane out (but keep future).
  cl <- one_worker()
  on.exit(parallel::stopCluster(cl), add = TRUE)
  found <- parallel::clusterEvalQ(cl, {
    for (i in 1:5) {
      home <- system.file(package = "morvane")
      if (nzchar(home)) .libPaths(setdiff(.libPaths(), dirname(home)))
    }
    c(morvane = nzchar(system.file(package = "morvane")),
      future = nzchar(system.file(package = "future")))
  })[[1]]
  skip_if(found[["morvane"]] || !found[["future"]],
          "no library paths have future without morvane")
  old_plan <- future::plan(future::cluster, workers = cl)
  on.exit(future::plan(old_plan), add = TRUE, after = FALSE)
  set.seed(1)
  before <- .Random.seed
  expect_error(
    parallel_chunks(sv$x, sv$y, sv$dens1, sv$dens2, c(5L, 5L)),
    "could not be completed on the workers.*no package called .morvane."
  )
  expect_identical(.Random.seed, before)
})

# What interrupted_after() got: "interrupted", or the error's message, so
# that an error in place of an interrupt says what it was.
outcome <- function(got) {
  if (inherits(got, "condition")) paste("error:", conditionMessage(got)) else got
}

# Waits until both workers of a plan of two are free, every earlier chunk
# collected: two futures that each hold a worker for a second, so that the
# second cannot start until the other worker has finished what it had.
free_both_workers <- function() {
  invisible(future::value(lapply(1:2, function(i) {
    future::future(Sys.sleep(1), seed = NULL)
  })))
}

test_that("Ctrl-C stops a parallel run at once and the next run works", {
  skip_on_os("windows")
  restore_rng <- rng_restorer()
  on.exit(restore_rng(), add = TRUE)
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  big <- make_survey(3000, 3)
  # Ctrl-C in the master in the third of twelve waves of chunks of about
  # 0.3 s (enough waves that a machine three times as fast is still
  # running at 0.7 s), with chunks done but not yet collected: future
  # collects them during a later run, and their reports, which a run of
  # fewer chunks could not take, must not count there.
  got <- interrupted_after(0.7, parallel_chunks(
    big$x, big$y, big$dens1, big$dens2, rep(50L, 24)))
  expect_identical(outcome(got), "interrupted")
  # Ctrl-C 0.3 s into a run of two chunks of about two seconds, once the
  # workers are free (an interrupt while future reads a chunk's result can
  # put its connection out of step; so the run's chunks are launched at
  # once and the interrupt comes while the master waits): the run says how
  # many permutations were completed, returns at once and puts .Random.seed
  # back.
  free_both_workers()
  set.seed(5)
  before <- .Random.seed
  said <- NULL
  got <- interrupted_after(0.3, withCallingHandlers(
    morvane:::run_test(big$x, big$y, big$dens1, big$dens2, 800L),
    morvane_interrupted = function(m) {
      said <<- m
      invokeRestart("muffleMessage")
    }
  ))
  expect_identical(outcome(got), "interrupted")
  expect_identical(.Random.seed, before)
  expect_match(conditionMessage(said), paste0(
    "interrupted after ", said$completed, " of 800 permutations.*",
    "chunks already running on workers"))
  # The next run, of one chunk, gives the serial bits.
  small <- make_survey(400, 3)
  want <- serial_run(small, 60, 5)
  expect_serial_bits(parallel_run(small, 60, 5), want, "next run")

  # Ctrl-C at a terminal reaches the workers as well: a worker finishes
  # its chunk and answers, rather than dropping it and leaving the plan
  # waiting for ever. The chunk takes some tenths of a second, and the
  # worker signals itself at 0.05 s. A worker of its own, so that one that
  # did drop its chunk can be stopped.
  cl <- one_worker()
  parallel::clusterCall(cl, function(paths) invisible(.libPaths(paths)),
                        .libPaths())
  pid <- parallel::clusterCall(cl, Sys.getpid)[[1]]
  future::plan(future::cluster, workers = cl)
  on.exit({
    tools::pskill(pid, tools::SIGKILL)
    try(parallel::stopCluster(cl), silent = TRUE)
  }, add = TRUE)
  slow <- make_survey(2500, 4)
  want <- serial_run(slow, 60, 6)
  set.seed(6)
  chunk <- list(index = 1L, size = 60L, state = .Random.seed)
  work <- list(inputs = slow, algorithm = "pairs",
               version = as.character(packageVersion("morvane")))
  f <- future::future({
    system(sprintf("(sleep 0.05; kill -INT %d) &", Sys.getpid()))
    morvane:::worker_chunk(chunk, work)
  }, seed = NULL)
  deadline <- Sys.time() + 20
  while (!future::resolved(f) && Sys.time() < deadline) Sys.sleep(0.05)
  expect_true(future::resolved(f))
  if (future::resolved(f)) {
    expect_identical(future::value(f)$sumsq, run_values(want$run, "sumsq")[-1])
  }
})

test_that("a time limit stops a parallel run as R's own error, the seed put back", {
  restore_rng <- rng_restorer()
  on.exit(restore_rng(), add = TRUE)
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  big <- make_survey(3000, 3)
  free_both_workers()
  set.seed(5)
  before <- .Random.seed
  got <- suppressMessages(time_limited(0.5, morvane:::run_test(
    big$x, big$y, big$dens1, big$dens2, 800L)))
  expect_identical(got, gettext("reached elapsed time limit", domain = "R"))
  expect_identical(.Random.seed, before)
})

test_that("progress counts every chunk once and ends at nperm", {
  skip_if_not_installed("progressr")
  restore_rng <- rng_restorer()
  on.exit(restore_rng(), add = TRUE)
  # Forked workers (multicore) also pass their own report to the handlers
  # they inherit, before future relays it.
  old_plan <- if (future::supportsMulticore()) {
    future::plan(future::multicore, workers = 2)
  } else {
    future::plan(future::multisession, workers = 2)
  }
  on.exit(future::plan(old_plan), add = TRUE)
  # Handlers the user chose are what make the run report through progressr.
  old_options <- options(progressr.handlers = list(progressr::handler_void))
  on.exit(options(old_options), add = TRUE)
  steps <- NULL
  withCallingHandlers(
    parallel_chunks(sv$x, sv$y, sv$dens1, sv$dens2, c(7L, 7L, 6L),
                              progress = TRUE, per_eval = 10, workers = 3),
    progression = function(p) {
      steps <<- rbind(steps, c(p$type, p$amount, if (length(p$message)) p$message else ""))
    }
  )
  updates <- steps[steps[, 1] == "update", , drop = FALSE]
  expect_identical(sum(as.numeric(updates[, 2])), 20)
  # The first update, before any chunk is done, says the time left from the
  # estimate: 3 chunks of 7 + 1 evaluations of 10 s each, at once.
  expect_identical(updates[1, 2:3], c("0", "about 80 s left"))
})

test_that("whole pairs go to the workers only when none is long enough to split", {
  # Each pair's expected seconds in the session, against the half second a
  # run needs to pay for the workers.
  cases <- list(
    list(c(0.3, 0.3, 0.3), TRUE),    # together long enough, each too short
    list(c(0.6, 0.1), FALSE),        # one pair is split by its own test
    list(c(0.1, 0.2), FALSE),        # too short even together
    list(c(0.49, 0.01), TRUE)
  )
  for (case in cases) {
    expect_identical(morvane:::whole_tests_on_workers(case[[1]]), case[[2]],
                     label = paste(case[[1]], collapse = ", "))
  }
})

test_that("whole pairs on the workers give the serial table and stream", {
  restore_rng <- rng_restorer()
  on.exit(restore_rng(), add = TRUE)
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  # Eleven pairs on two workers: groups of two and one, more than three
  # pairs per worker, so the stream must carry on across groups and across
  # the pairs of a group.
  species <- c("LCIL", "Brachy", "ONOV", "SUCT", "Trhypch1", "PPEL")
  pairs <- utils::combn(species, 2, simplify = FALSE)[1:11]
  surveys <- morvane:::species_pair_surveys(mites, pairs, "x", "y", "mites", na.fail)
  set.seed(13)
  serial <- lapply(surveys, morvane:::test_survey, 29, FALSE, "pairs", TRUE)
  after <- .Random.seed
  set.seed(13)
  ticks <- 0
  got <- morvane:::tests_on_workers(
    surveys, morvane:::test_settings(29, FALSE, "pairs", TRUE),
    function() ticks <<- ticks + 1, workers = 2)
  expect_identical(got, serial)
  expect_identical(.Random.seed, after)
  expect_identical(ticks, 11)

  # The whole job under the plan, whichever way it goes: the serial table.
  job <- function() {
    set.seed(13)
    tab <- morvane_pairs(mites, species = c("LCIL", "Brachy", "ONOV"), x = "x",
                         y = "y", nperm = 59, progress = FALSE)
    list(tab = tab, seed = .Random.seed)
  }
  on_workers <- job()
  future::plan(future::sequential)
  expect_identical(on_workers, job())
})

test_that("a worker with another version of morvane refuses the work", {
  restore_rng <- rng_restorer()
  on.exit(restore_rng(), add = TRUE)
  set.seed(2)
  before <- .Random.seed
  refusal <- paste0("^this worker has morvane ", packageVersion("morvane"),
                    " but the master has 0\\.0\\.1; install the same version")
  chunk <- list(index = 1L, size = 3L, state = .Random.seed)
  expect_error(morvane:::chunk_values(chunk, list(inputs = sv,
                                                  algorithm = "pairs",
                                                  version = "0.0.1")), refusal)
  survey <- morvane:::new_survey(sv$x, sv$y, sv$dens1, sv$dens2,
                                 variables = c(x = "x", y = "y", dens1 = "a",
                                               dens2 = "b"),
                                 data.name = "a and b")
  job <- list(surveys = list(survey), nperm = 3L, algorithm = "pairs",
              chosen = TRUE, version = "0.0.1", state = .Random.seed)
  expect_error(morvane:::worker_pair_group(job), refusal)
  expect_identical(.Random.seed, before)
})

test_that("a generator supplied by the user keeps the run in the session", {
  skip_on_os("windows")
  # A small user-supplied uniform generator (R's "user-supplied" kind),
  # whose state lives in the library, where no worker can be given it.
  restore_rng <- rng_restorer()
  on.exit(restore_rng(), add = TRUE)
  dir <- tempfile("urand")
  dir.create(dir)
  src <- file.path(dir, "urand.c")
  writeLines(c(
    "#include <R_ext/Random.h>",
    "static unsigned int state = 12345;",
    "static double value;",
    "double *user_unif_rand(void) {",
    "  state = 69069u * state + 1u;",
    "  value = (state + 0.5) / 4294967296.0;",
    "  return &value;",
    "}",
    "void user_unif_init(Int32 seed) { state = seed; }"), src)
  built <- system2(file.path(R.home("bin"), "R"),
                   c("CMD", "SHLIB", "-o", shQuote(file.path(dir, "urand.so")),
                     shQuote(src)), stdout = FALSE, stderr = FALSE)
  skip_if(built != 0, "no C compiler for a user-supplied generator")
  lib <- dyn.load(file.path(dir, "urand.so"))
  on.exit(dyn.unload(lib[["path"]]), add = TRUE, after = TRUE)
  RNGkind("user-supplied")
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  set.seed(4)
  want <- morvane:::session_pair_loop(sv$x, sv$y, sv$dens1, sv$dens2, 40L)
  set.seed(4)
  got <- morvane:::run_test(sv$x, sv$y, sv$dens1, sv$dens2, 40L,
                            parallel_seconds = 0, worker_chunk_seconds = 0)
  expect_identical(got, want)
  expect_length(got$chunks, 1L)
})


test_that("the ratio exchange gives the session's bits on workers", {
  restore_rng <- rng_restorer()
  on.exit(restore_rng(), add = TRUE)
  run_test <- function(...) {
    morvane:::run_test(sv$x, sv$y, sv$dens1, sv$dens2, 40L, threads = 1L,
                       exchange = "ratio", ...)
  }
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  for (algorithm in c("pairs", "sweep")) {
    future::plan(future::sequential)
    set.seed(4)
    want <- run_test(algorithm = algorithm)
    seed <- .Random.seed
    future::plan(future::multisession, workers = 2)
    set.seed(4)
    run <- run_test(parallel_seconds = 0, worker_chunk_seconds = 0,
                    algorithm = algorithm)
    expect_length(run$chunks, 2)
    expect_identical(run_values(run, "sumsq"), run_values(want, "sumsq"), label = algorithm)
    expect_identical(run_values(run, "maxdev"), run_values(want, "maxdev"), label = algorithm)
    expect_identical(.Random.seed, seed, label = algorithm)
  }
})
