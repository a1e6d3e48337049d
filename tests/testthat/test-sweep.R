# The sweep (algorithm = "sweep"): the same draws as the pair loop, statistics
# within its bound of the pair loop's, the same p-values; chunked runs; the
# algorithm argument; the map's differences.

# The bound of src/sweep/sweep.h on the scales of maxdev and sqrt(sumsq / n),
# for proportions (weights totalling 1, up to rounding).
sweep_bound <- function(n) (n + 1) * 2^-51 * (1 + 1e-9)

run_both <- function(d, nperm, seed) {
  set.seed(seed)
  pairs <- morvane_test(d$x, d$y, d$dens1, d$dens2, nperm = nperm,
                        algorithm = "pairs")
  pairs_seed <- .Random.seed
  set.seed(seed)
  sweep <- morvane_test(d$x, d$y, d$dens1, d$dens2, nperm = nperm,
                        algorithm = "sweep")
  list(pairs = pairs, sweep = sweep, pairs_seed = pairs_seed,
       sweep_seed = .Random.seed)
}

# |a - b| <= bound elementwise, NaN exactly where the other is NaN.
expect_within <- function(a, b, bound, label) {
  expect_identical(is.nan(a), is.nan(b), label = label)
  ok <- !is.nan(a)
  expect_lte(max(abs(a[ok] - b[ok]), 0), bound, label = label)
}

designs <- list(
  `mites LCIL, Brachy` = list(x = mites$x, y = mites$y, dens1 = mites$LCIL,
                              dens2 = mites$Brachy),
  `mites ONOV, SUCT` = list(x = mites$x, y = mites$y, dens1 = mites$ONOV,
                            dens2 = mites$SUCT),
  `random 40, seed 1` = make_survey(40, 1),
  `random 120, seed 2` = make_survey(120, 2),
  # Twelve places surveyed twice, each time with counts of their own.
  `grid with duplicates` = local({
    set.seed(5)
    g <- expand.grid(x = 1:6, y = 1:6)[c(1:36, 1:12), ]
    list(x = g$x, y = g$y, dens1 = rpois(48, 3) + c(rep(0, 36), 1:12),
         dens2 = rpois(48, 2 + g$x))
  }),
  # dens2 is dens1 with locations 1 and 6 exchanged: many permutations tie
  # with the observed statistics up to rounding.
  `ties with the observed` = list(
    x = 1:6, y = c(2, 6, 1, 5, 3, 4),
    dens1 = c(0.81, 0.33, 0.73, 0.27, 0.96, 0.93),
    dens2 = c(0.93, 0.33, 0.73, 0.27, 0.96, 0.81)),
  # Both statistics are rounding noise: every permutation ties.
  proportional = local({
    s <- make_survey(40, 4)
    list(x = s$x, y = s$y, dens1 = s$dens1, dens2 = 3 * s$dens1)
  }),
  # Never at one location: some exchanges leave a population empty (NaN).
  disjoint = list(x = 1:4, y = c(2, 4, 1, 3), dens1 = c(1, 0, 0, 0),
                  dens2 = c(0, 1, 0, 0))
)

test_that("sweep runs draw as pair runs, within the bound, with the same p-values", {
  for (name in names(designs)) {
    d <- designs[[name]]
    n <- length(d$x)
    r <- run_both(d, nperm = 199, seed = 17)
    expect_identical(r$sweep_seed, r$pairs_seed, label = name)
    b <- sweep_bound(n)
    rms <- function(v) sqrt(v / n)
    expect_within(rms(c(r$sweep$statistic, r$sweep$perm.sumsq)),
                  rms(c(r$pairs$statistic, r$pairs$perm.sumsq)), b,
                  label = paste(name, "sumsq"))
    expect_within(c(r$sweep$maxdev, r$sweep$perm.maxdev),
                  c(r$pairs$maxdev, r$pairs$perm.maxdev), b,
                  label = paste(name, "maxdev"))
    expect_identical(c(r$sweep$p.value, r$sweep$maxdev.p.value),
                     c(r$pairs$p.value, r$pairs$maxdev.p.value), label = name)
    expect_identical(r$sweep$tie.tolerance, r$pairs$tie.tolerance, label = name)
    expect_identical(c(r$sweep$algorithm, r$pairs$algorithm), c("sweep", "pairs"))
  }
  expect_true(any(is.nan(r$pairs$perm.sumsq)))  # the disjoint design's NaNs
})

test_that("the sweep works on the coordinates and proportions morvane_ forms", {
  coords <- list(
    mites = mites$x,
    `signed zeros` = c(0, -0, 1, -0, 0),
    `all -0 and 0` = c(-0, 0, 0, -0, 0),
    `beyond 1e25` = c(2e25, 3e25, 5e25, 2e25, 4e25),
    negative = c(-5, -1e-3, -7, -5, -2),
    `tiny range` = 1 + (0:4) * 2^-50
  )
  for (name in names(coords)) {
    v <- as.double(coords[[name]])
    n <- length(v)
    dens <- seq_len(n) + 0.5
    r <- .C(morvane:::C_morvane, x = v, y = rev(v), dens1 = dens,
            dens2 = rev(dens), n = n, nperm = 0L, sumsq = double(1),
            maxdev = double(1))
    inputs <- morvane:::sweep_inputs(v, rev(v), dens, rev(dens))
    expect_identical(inputs$x, r$x, label = name)
    expect_identical(inputs$y, r$y, label = name)
  }
  # Totals that sum() (in long double) and the library's index-order double
  # sum round differently: the proportions must be the library's, which
  # teststat_ on them then shows bit for bit.
  totals <- list(
    `halves of an ulp` = c(1, 2^-53, 2^-53, 0.5),
    `many small after a large one` = c(2^40, rep(0.3, 9), 7),
    `tenths` = c(rep(0.1, 7), 1e15, 0.7)
  )
  for (name in names(totals)) {
    dens1 <- totals[[name]]
    n <- length(dens1)
    expect_false(sum(dens1) == morvane:::ordered_sum(dens1), label = name)
    x <- (seq_len(n) * 7) %% 11
    y <- (seq_len(n) * 5) %% 13
    dens2 <- rev(dens1) + 1
    r <- .C(morvane:::C_morvane, x = x, y = y, dens1 = dens1, dens2 = dens2,
            n = n, nperm = 0L, sumsq = double(1), maxdev = double(1))
    inputs <- morvane:::sweep_inputs(x, y, dens1, dens2)
    expect_identical(morvane:::native_statistic(r$x, r$y, inputs$prop1,
                                                inputs$prop2),
                     c(sumsq = r$sumsq, maxdev = r$maxdev), label = name)
  }
})

test_that("the native inputs are the R mirror's bits on any number of threads", {
  set.seed(12)
  n <- 2e5
  big <- list(x = c(runif(n - 2), -0, 3e25), y = rnorm(n) * 1e-3,
              dens1 = c(rexp(n - 1), 1e15), dens2 = rpois(n, 0.5) + 0.1)
  missing <- replace(big, "x", list(replace(big$x, 9, NaN)))
  for (case in list(big, missing)) {
    want <- list(x = morvane:::library_rescaled(case$x),
                 y = morvane:::library_rescaled(case$y),
                 prop1 = morvane:::library_proportions(case$dens1),
                 prop2 = morvane:::library_proportions(case$dens2))
    for (threads in c(1L, 2L, 3L, 15L)) {
      expect_identical(morvane:::sweep_inputs(case$x, case$y, case$dens1,
                                              case$dens2, threads), want)
    }
  }
})

test_that("chunked sweep runs give the bits of one chunk, reproducibly", {
  d <- make_survey(60, 9)
  nperm <- 40L
  set.seed(3)
  inputs <- morvane:::sweep_inputs(d$x, d$y, d$dens1, d$dens2)
  one <- sweep_session_run(inputs, nperm, chunk_seconds = Inf)
  after <- .Random.seed
  expect_identical(one$chunks, nperm)
  set.seed(3)
  each <- sweep_session_run(inputs, nperm, chunk_seconds = 0, granule = 1L,
                              rounds = 1L)
  expect_identical(each$chunks, rep(1L, nperm))
  expect_identical(each[c("observed", "perm")], one[c("observed", "perm")])
  expect_identical(.Random.seed, after)
  # The chunk runner alone, as a worker would call it: uneven chunks.
  set.seed(3)
  parts <- lapply(c(1L, 3L, 36L), function(size) {
    morvane:::sweep_chunk(inputs$x, inputs$y, inputs$prop1, inputs$prop2, size)
  })
  expect_identical(unlist(lapply(parts, `[[`, "sumsq")), run_values(one, "sumsq")[-1L])
  expect_identical(unlist(lapply(parts, `[[`, "maxdev")), run_values(one, "maxdev")[-1L])
  expect_identical(.Random.seed, after)
  # A chunk started from a saved state, as in another R process.
  set.seed(3)
  morvane:::sweep_chunk(inputs$x, inputs$y, inputs$prop1, inputs$prop2, 4L)
  state <- .Random.seed
  late <- morvane:::sweep_chunk(inputs$x, inputs$y, inputs$prop1, inputs$prop2, 36L)
  set.seed(99)
  assign(".Random.seed", state, envir = globalenv())
  again <- morvane:::sweep_chunk(inputs$x, inputs$y, inputs$prop1, inputs$prop2, 36L)
  expect_identical(again, late)
  expect_identical(late$sumsq, run_values(one, "sumsq")[-(1:5)])
})

test_that("a chunk run in another R process gives the same bits", {
  d <- make_survey(50, 12)
  inputs <- morvane:::sweep_inputs(d$x, d$y, d$dens1, d$dens2)
  set.seed(8)
  state <- .Random.seed
  here <- morvane:::sweep_chunk(inputs$x, inputs$y, inputs$prop1, inputs$prop2, 7L)
  cl <- one_worker()
  on.exit(parallel::stopCluster(cl))
  there <- parallel::clusterCall(cl, function(state, inputs) {
    assign(".Random.seed", state, envir = globalenv())
    list(values = morvane:::sweep_chunk(inputs$x, inputs$y, inputs$prop1,
                                        inputs$prop2, 7L),
         after = .Random.seed)
  }, state, inputs)[[1L]]
  expect_identical(there$values, here)
  expect_identical(there$after, .Random.seed)
})

test_that("nperm = 0 gives the observed statistics alone", {
  d <- designs[["mites LCIL, Brachy"]]
  set.seed(1)
  seed <- .Random.seed
  expect_warning(res <- morvane_test(d$x, d$y, d$dens1, d$dens2, nperm = 0,
                                     algorithm = "sweep"), "nperm = 0")
  expect_identical(.Random.seed, seed)
  expect_length(res$perm.sumsq, 0L)
  expect_identical(c(res$p.value, res$maxdev.p.value), c(1, 1))
})

test_that("'algorithm' takes \"pairs\" or \"sweep\", and says so otherwise", {
  d <- designs[["random 40, seed 1"]]
  for (bad in list("fast", NA_character_, c("sweep", "pairs"), 1, TRUE, "")) {
    expect_error(morvane_test(d$x, d$y, d$dens1, d$dens2, nperm = 9,
                              algorithm = bad),
                 "'algorithm' must be \"pairs\"", label = deparse(bad))
  }
  set.seed(2)
  default <- morvane_test(d$x, d$y, d$dens1, d$dens2, nperm = 9)
  expect_identical(default$algorithm, "pairs")
})

test_that("without 'algorithm', large surveys run the sweep and say so", {
  # The pair loop while its nominal evaluation takes at most 15 ms.
  for (case in list(c(n = 2, want = "pairs"), c(n = 4958, want = "pairs"),
                    c(n = 4959, want = "sweep"), c(n = 1e7, want = "sweep"))) {
    expect_identical(morvane:::default_algorithm(as.double(case[["n"]])),
                     case[["want"]], label = case[["n"]])
  }
  big <- make_survey(5000, 3)
  set.seed(6)
  expect_message(res <- morvane_test(big$x, big$y, big$dens1, big$dens2,
                                     nperm = 9, progress = FALSE),
                 "^This test is expected to take about [0-9.]+ s \\(the sweep by default, 5,000 locations, 9 permutations\\)\\. algorithm = \"pairs\" would take about ")
  set.seed(6)
  chosen <- morvane_test(big$x, big$y, big$dens1, big$dens2, nperm = 9,
                         progress = FALSE, algorithm = "sweep")
  expect_identical(res$algorithm, "sweep")
  expect_identical(res[c("perm.sumsq", "perm.maxdev", "p.value")],
                   chosen[c("perm.sumsq", "perm.maxdev", "p.value")])
  # morvane_pairs() says it once for the job.
  frame <- data.frame(x = big$x, y = big$y, a = big$dens1, b = big$dens2,
                      c = rev(big$dens1))
  said <- character(0)
  withCallingHandlers(
    tab <- morvane_pairs(frame, species = c("a", "b", "c"), x = "x", y = "y",
                         nperm = 9, progress = FALSE),
    message = function(m) {
      said <<- c(said, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  expect_match(said, "^algorithm = \"sweep\" by default for pairs of up to 5,000 locations: algorithm = \"pairs\" would take about ",
               all = FALSE)
  expect_length(grep("by default", said), 1L)
  expect_identical(unique(vapply(attr(tab, "tests"), `[[`, "", "algorithm")),
                   "sweep")
})

test_that("a long run is announced once, with the sweep's time if left to the default", {
  d <- designs[["random 120, seed 2"]]
  # Small surveys stay silent.
  expect_message(morvane_test(d$x, d$y, d$dens1, d$dens2, nperm = 9), NA)
  # announce_seconds = 0: any run is long. Timing draws no random number.
  announce <- function(algorithm, chosen) {
    set.seed(1)
    msgs <- character(0)
    run <- withCallingHandlers(
      morvane:::run_test(d$x, d$y, d$dens1, d$dens2, 99L, algorithm = algorithm,
                         chosen = chosen, announce_seconds = 0),
      message = function(m) {
        msgs <<- c(msgs, conditionMessage(m))
        invokeRestart("muffleMessage")
      })
    list(msgs = msgs, run = run, seed = .Random.seed)
  }
  set.seed(1)
  want <- morvane:::session_pair_loop(d$x, d$y, d$dens1, d$dens2, 99L)
  after <- .Random.seed
  duration <- "expected to take about [0-9.]+ (s|min|h|days)"
  cases <- list(
    list("pairs", FALSE, paste0(duration, " \\(the pair loop by default, 120 ",
                                "locations, 99 permutations\\)\\. algorithm = ",
                                "\"sweep\" would take about [0-9.]+ (s|min|h|days);",
                                " the two algorithms' statistics agree within ",
                                "\\(n \\+ 1\\) \\* 2\\^-51")),
    list("sweep", FALSE, paste0(duration, " \\(the sweep by default, [^)]*\\)\\. ",
                                "algorithm = \"pairs\" would take about")),
    list("pairs", TRUE, paste0(duration, " \\(the pair loop, [^)]*\\)\\.\n")),
    list("sweep", TRUE, paste0(duration, " \\(the sweep, [^)]*\\)\\.\n"))
  )
  for (case in cases) {
    got <- announce(case[[1]], case[[2]])
    label <- paste(case[1:2], collapse = ", ")
    expect_length(got$msgs, 1)
    expect_match(got$msgs, case[[3]], label = label)
    expect_identical(grepl("would take", got$msgs), !case[[2]], label = label)
    expect_identical(got$seed, after, label = label)
    if (case[[1]] == "pairs") {
      values <- c("observed", "perm")
      expect_identical(got$run[values], want[values], label = label)
    }
  }
})

test_that("every message quotes one estimate per algorithm, the same in identical calls", {
  survey <- make_survey(3000, 4)
  # The figures of one announced run (announce_seconds = 0: any run is
  # long): its own, and the advice's when the default chose.
  figures <- function(algorithm, chosen, threads, d = survey, nperm = 99L) {
    said <- NULL
    withCallingHandlers(
      morvane:::run_test(d$x, d$y, d$dens1, d$dens2, nperm, algorithm = algorithm,
                         chosen = chosen, announce_seconds = 0, threads = threads),
      message = function(m) {
        said <<- conditionMessage(m)
        invokeRestart("muffleMessage")
      })
    about <- "about ([0-9.]+ (s|min|h|days))"
    c(own = regmatches(said, regexec(paste("expected to take", about), said))[[1]][2],
      advice = regmatches(said, regexec(paste("would take", about), said))[[1]][2])
  }
  for (threads in c(1L, 3L)) {
    label <- paste(threads, "threads")
    own <- c(pairs = figures("pairs", TRUE, threads)[["own"]],
             sweep = figures("sweep", TRUE, threads)[["own"]])
    # Each default run advises what the other's own run announces.
    expect_identical(figures("pairs", FALSE, threads)[["advice"]], own[["sweep"]],
                     label = label)
    by_default <- figures("sweep", FALSE, threads)
    expect_identical(by_default[["advice"]], own[["pairs"]], label = label)
    expect_identical(by_default[["own"]], own[["sweep"]], label = label)
    # No timing enters: identical calls print identical figures.
    expect_identical(figures("sweep", FALSE, threads), by_default, label = label)
  }
  # morvane_pairs() quotes, for its largest pair, what that pair's run on
  # the pair loop would announce.
  big <- make_survey(5000, 3)
  frame <- data.frame(x = big$x, y = big$y, a = big$dens1, b = big$dens2)
  said <- NULL
  withCallingHandlers(
    morvane_pairs(frame, species = c("a", "b"), x = "x", y = "y", nperm = 9,
                  progress = FALSE, threads = 2),
    message = function(m) {
      said <<- c(said, conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  job <- regmatches(said, regexpr("\"pairs\" would take about [0-9.]+ (s|min|h|days)", said))
  run <- figures("pairs", TRUE, 2L, big, 9L)[["own"]]
  expect_identical(job, paste("\"pairs\" would take about", run))
})

test_that("a map of many locations draws silently", {
  # Its differences come from the sweep; their definition is tested with
  # the plots (test-plot.R).
  big <- make_survey(3000, 6)
  set.seed(1)
  res <- morvane_test(big$x, big$y, big$dens1, big$dens2, nperm = 9,
                      algorithm = "sweep")
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  expect_silent(plot(res, type = "map"))
})

test_that("the native routines name a bad argument", {
  x <- c(0.1, 0.5, 0.9)
  w <- c(0.25, 0.5, 0.25)
  cases <- list(
    list(quote(morvane:::sweep_statistic(1:3, x, w, w)), "'x' must be a double vector"),
    list(quote(morvane:::sweep_statistic(x, x[-1], w, w)), "'y' and 'x' differ"),
    list(quote(morvane:::sweep_statistic(x, x, w, w[-1])), "'w2' and 'x' differ"),
    list(quote(morvane:::sweep_chunk(x, x, w, w, -1)), "'count' must be a whole number"),
    list(quote(morvane:::sweep_chunk(x, x, w, "a", 1)), "'prop2' must be a double vector"),
    list(quote(.Call(morvane:::C_sweep_differences, x, x, c(w[-3], NaN), w)),
         "weights must be finite and non-negative")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
})
