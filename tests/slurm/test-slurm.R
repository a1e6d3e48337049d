# morvane on a real scheduler: a single-node Slurm (tools/slurm.sh) through
# future.batchtools' Slurm plan and the shipped template. run.sh starts the
# cluster and installs the package into MORVANE_TEST_LIB.
suppressPackageStartupMessages(library(future.batchtools))
template <- system.file("batchtools", "slurm.tmpl", package = "morvane")
lib <- Sys.getenv("MORVANE_TEST_LIB")

# The jobs Slurm still has queued or running.
queued <- function() system2("squeue", c("-h", "-o", "%i"), stdout = TRUE)

# Slurm's next job id: the difference over a run is the jobs it submitted.
next_job_id <- function() {
  line <- grep("NEXT_JOB_ID", system2("scontrol", c("show", "config"),
                                      stdout = TRUE), value = TRUE)
  as.integer(sub(".*= *", "", line))
}

# Waits (up to `seconds`) until Slurm has no job left; TRUE if it has none.
drained <- function(seconds = 20) {
  deadline <- Sys.time() + seconds
  while (length(queued()) > 0L && Sys.time() < deadline) Sys.sleep(0.1)
  length(queued()) == 0L
}

slurm_plan <- function(...) {
  future::plan(batchtools_slurm, template = template, workers = 4,
               scheduler.latency = 0.1, ...)
}

# The Slurm plan, with future looking at its jobs often, for the rest of
# the calling test; the sequential plan and the options are put back at
# its end.
local_slurm_plan <- function(..., frame = parent.frame()) {
  old <- options(future.wait.interval = 0.01)
  withr::defer(options(old), envir = frame)
  withr::defer(future::plan(future::sequential), envir = frame)
  slurm_plan(...)
}

# The chunks of a run on the plan's workers, from plain vectors, as
# run_test() hands them over (the run of the algorithm, with its inputs).
parallel_chunks <- function(x, y, dens1, dens2, sizes, ..., algorithm = "pairs") {
  algo <- morvane:::algorithm(algorithm)
  run <- morvane:::algorithm_run(algorithm, algo$inputs(x, y, dens1, dens2))
  morvane:::chunks_on_workers(run, sizes, ...)
}

make_survey <- function(n, seed) {
  set.seed(seed)
  x <- runif(n)
  list(x = x, y = runif(n), dens1 = rexp(n), dens2 = rexp(n) * (1 + x))
}

test_that("morvane_test() on Slurm jobs gives the sequential result and stream", {
  old <- options(future.wait.interval = 0.01)
  on.exit(options(old), add = TRUE)
  on.exit(future::plan(future::sequential), add = TRUE)
  # Long enough (nominally 12 s on the pair loop) for two jobs of 100
  # permutations.
  sv <- make_survey(10000, 1)
  run <- function() {
    set.seed(7)
    res <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 199,
                        progress = FALSE, algorithm = "pairs")
    list(res = res, seed = .Random.seed)
  }
  future::plan(future::sequential)
  want <- run()
  slurm_plan()
  first <- next_job_id()
  got <- run()
  expect_identical(next_job_id() - first, 2L)
  for (field in c("statistic", "p.value", "maxdev", "maxdev.p.value",
                   "perm.sumsq", "perm.maxdev")) {
    expect_identical(got$res[[field]], want$res[[field]], label = field)
  }
  expect_identical(got$res, want$res)
  expect_identical(got$seed, want$seed)
  expect_true(drained())
})

test_that("chunks of either algorithm, and whole pairs, in Slurm jobs give the serial bits", {
  old <- options(future.wait.interval = 0.01)
  on.exit(options(old), add = TRUE)
  on.exit(future::plan(future::sequential), add = TRUE)
  slurm_plan()
  sv <- make_survey(300, 2)
  for (algorithm in c("pairs", "sweep")) {
    set.seed(3)
    want <- if (algorithm == "sweep") {
      inputs <- morvane:::sweep_inputs(sv$x, sv$y, sv$dens1, sv$dens2)
      plan <- morvane:::sweep_plan(inputs$x, inputs$y)
      morvane:::session_sweep(inputs, 20, plan, morvane:::sweep_plan_statistic(
        plan, inputs$prop1, inputs$prop2))
    } else {
      morvane:::session_pair_loop(sv$x, sv$y, sv$dens1, sv$dens2, 20)
    }
    after <- .Random.seed
    set.seed(3)
    got <- parallel_chunks(sv$x, sv$y, sv$dens1, sv$dens2, c(7L, 7L, 6L),
                           algorithm = algorithm)
    expect_identical(got$perm, want$perm, label = algorithm)
    expect_identical(got$observed, want$observed, label = algorithm)
    expect_identical(.Random.seed, after, label = algorithm)
  }
  # Whole pairs of morvane_pairs() in two groups, one job each.
  pairs <- utils::combn(c("LCIL", "Brachy", "ONOV"), 2, simplify = FALSE)
  surveys <- morvane:::species_pair_surveys(mites, pairs, "x", "y", "mites",
                                            na.fail)
  set.seed(13)
  serial <- lapply(surveys, morvane:::test_survey, 29, FALSE, "pairs", TRUE)
  after <- .Random.seed
  set.seed(13)
  got <- morvane:::tests_on_workers(
    surveys, morvane:::test_settings(29, FALSE, "pairs", TRUE), function() NULL,
    workers = 4, groups = 2)
  expect_identical(got, serial)
  expect_identical(.Random.seed, after)
  expect_true(drained())
})

test_that("progress on Slurm jobs counts every chunk once and ends at nperm", {
  skip_if_not_installed("progressr")
  old <- options(future.wait.interval = 0.01,
                 progressr.handlers = list(progressr::handler_void))
  on.exit(options(old), add = TRUE)
  on.exit(future::plan(future::sequential), add = TRUE)
  slurm_plan()
  sv <- make_survey(300, 2)
  # Reports of finished chunks travel with the jobs' results, not at once.
  steps <- NULL
  withCallingHandlers(
    parallel_chunks(sv$x, sv$y, sv$dens1, sv$dens2, c(7L, 7L, 6L),
                              progress = TRUE, per_eval = 10, workers = 3),
    progression = function(p) {
      steps <<- rbind(steps, c(p$type, p$amount))
    }
  )
  updates <- steps[steps[, 1] == "update", , drop = FALSE]
  expect_identical(sum(as.numeric(updates[, 2])), 20)
  expect_true(drained())
})

test_that("jobs without morvane give one clear error at once and leave nothing running", {
  old <- options(future.wait.interval = 0.01)
  on.exit(options(old), add = TRUE)
  on.exit(future::plan(future::sequential), add = TRUE)
  # The jobs' R libraries are the system's alone: future and batchtools,
  # not morvane.
  slurm_plan(resources = list(r_libs = "/nonexistent"))
  sv <- make_survey(300, 2)
  set.seed(1)
  before <- .Random.seed
  started <- Sys.time()
  expect_error(
    parallel_chunks(sv$x, sv$y, sv$dens1, sv$dens2, c(5L, 5L)),
    paste0("could not be completed on the workers.*Failed to load ",
           "packages: morvane.*install morvane where the workers' R finds it")
  )
  expect_lt(as.double(Sys.time() - started, units = "secs"), 30)
  expect_identical(.Random.seed, before)
  expect_true(drained())
})

test_that("a session without USER is told to set it, and submits nothing", {
  on.exit(future::plan(future::sequential), add = TRUE)
  user <- Sys.getenv("USER")
  on.exit(Sys.setenv(USER = user), add = TRUE)
  Sys.unsetenv("USER")
  slurm_plan()
  sv <- make_survey(300, 2)
  set.seed(1)
  before <- .Random.seed
  first <- next_job_id()
  expect_error(
    parallel_chunks(sv$x, sv$y, sv$dens1, sv$dens2, c(5L, 5L)),
    "USER is not set: set it before the run")
  expect_identical(next_job_id(), first)
  expect_identical(.Random.seed, before)
})

test_that("a job cancelled with scancel stops the run at the next look, in Slurm's words", {
  local_slurm_plan()
  # Three chunks of some seconds each; the first job to run is cancelled
  # once Slurm shows it running.
  sv <- make_survey(3000, 2)
  system(paste("(for i in $(seq 300); do id=$(squeue -h -t R -o %i | head -1);",
               "if [ -n \"$id\" ]; then scancel \"$id\"; break; fi; sleep 0.1;",
               "done) >/dev/null 2>&1 &"))
  set.seed(1)
  before <- .Random.seed
  started <- Sys.time()
  expect_error(
    parallel_chunks(sv$x, sv$y, sv$dens1, sv$dens2, c(400L, 400L, 400L)),
    "Slurm job [0-9]+ \\(job [1-3] of this run\\) ended as CANCELLED before returning its permutations \\(scancel.*no more jobs are submitted")
  expect_lt(as.double(Sys.time() - started, units = "secs"), 30)
  expect_identical(.Random.seed, before)
  expect_true(drained(60))
})
