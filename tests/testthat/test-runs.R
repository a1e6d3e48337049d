# Runs: reproducibility, chunking, the caller's data and the generator state.
sv <- make_survey(30, 1)

native_run <- function(sv, nperm) {
  .C(morvane:::C_morvane, x = sv$x, y = sv$y, dens1 = sv$dens1,
     dens2 = sv$dens2, n = length(sv$x), nperm = as.integer(nperm),
     sumsq = double(nperm + 1), maxdev = double(nperm + 1))
}

test_that("set.seed() makes a run reproducible", {
  set.seed(7)
  a <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 99)
  set.seed(7)
  b <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 99)
  expect_identical(a, b)
  set.seed(8)
  c <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 99)
  expect_false(identical(a$perm.sumsq, c$perm.sumsq))
})

test_that("chunked runs equal one native call bit for bit", {
  nperm <- 200L
  set.seed(11)
  one <- native_run(sv, nperm)
  after_one <- .Random.seed
  for (min_chunk in c(1L, 7L, 25L, 500L)) {
    set.seed(11)
    run <- morvane:::session_pair_loop(sv$x, sv$y, sv$dens1, sv$dens2, nperm,
                                      min_chunk = min_chunk, chunk_seconds = 0,
                                      slow_eval = Inf)
    label <- paste("min_chunk", min_chunk)
    expect_identical(run_values(run, "sumsq"), one$sumsq, label = label)
    expect_identical(run_values(run, "maxdev"), one$maxdev, label = label)
    expect_identical(.Random.seed, after_one, label = label)
    expect_identical(sum(run$chunks), nperm, label = label)
    # Every chunk but a short run's only one holds at least min_chunk
    # permutations, which bounds the extra evaluations.
    expect_true(all(run$chunks >= min(min_chunk, nperm)), label = label)
    expect_identical(length(run$chunks) > 1, min_chunk < nperm, label = label)
  }
  # A slow survey: after the first chunk, one permutation at a time.
  for (first in c(1L, 25L, 100L)) {
    set.seed(11)
    run <- morvane:::session_pair_loop(sv$x, sv$y, sv$dens1, sv$dens2, nperm,
                                      min_chunk = first, slow_eval = -1)
    label <- paste("one at a time after", first)
    expect_identical(run_values(run, "sumsq"), one$sumsq, label = label)
    expect_identical(run_values(run, "maxdev"), one$maxdev, label = label)
    expect_identical(.Random.seed, after_one, label = label)
    expect_identical(run$chunks, c(first, rep(1L, nperm - first)), label = label)
  }
  # A transect (one x for every location), which the library rescales to
  # +Inf: one at a time takes those coordinates too.
  line <- replace(sv, "x", list(rep(3, 30)))
  set.seed(11)
  whole <- native_run(line, nperm)
  set.seed(11)
  run <- morvane:::session_pair_loop(line$x, line$y, line$dens1, line$dens2,
                                    nperm, min_chunk = 1L, slow_eval = -1)
  expect_identical(run_values(run, "maxdev"), whole$maxdev)
  set.seed(11)
  res <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = nperm)
  expect_identical(unname(res$statistic), one$sumsq[1])
  expect_identical(res$perm.sumsq, one$sumsq[-1])
  expect_identical(res$perm.maxdev, one$maxdev[-1])
})

test_that("the caller's vectors and data frame are never modified", {
  x <- sv$x
  y <- sv$y
  d1 <- sv$dens1
  d2 <- sv$dens2
  saved <- list(x + 0, y + 0, d1 + 0, d2 + 0)
  set.seed(1)
  morvane_test(x, y, d1, d2, nperm = 9)
  expect_identical(list(x, y, d1, d2), saved)
  df <- data.frame(lon = x, lat = y, a = d1, b = d2)
  df_saved <- data.frame(lon = x + 0, lat = y + 0, a = d1 + 0, b = d2 + 0)
  morvane_test(x = "lon", y = "lat", dens1 = "a", dens2 = "b", data = df,
               nperm = 9)
  expect_identical(df, df_saved)
})

test_that("a corrupt .Random.seed fails in R and is left for the user to fix", {
  set.seed(1)
  good <- .Random.seed
  on.exit(assign(".Random.seed", good, envir = globalenv()))
  bad <- good[1:10]
  assign(".Random.seed", bad, envir = globalenv())
  expect_error(morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 9),
               "Random.seed")
  expect_identical(get(".Random.seed", envir = globalenv()), bad)
})

test_that("restoring a saved .Random.seed repeats a run and its generator state", {
  set.seed(21)
  saved <- .Random.seed
  a <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 30)
  after <- .Random.seed
  runif(1)
  assign(".Random.seed", saved, envir = globalenv())
  b <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 30)
  expect_identical(b, a)
  expect_identical(.Random.seed, after)
})

test_that("a corrupt .Random.seed is caught before the native routine starts", {
  # Without the check in R, the same message comes from inside the native
  # routine (after it has obtained its work arrays) and carries the call
  # around .C(), native_test(...), instead of RNGkind().
  set.seed(1)
  good <- .Random.seed
  on.exit(assign(".Random.seed", good, envir = globalenv()))
  assign(".Random.seed", good[1:10], envir = globalenv())
  err <- expect_error(morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 9),
                      "'.Random.seed' has wrong length")
  expect_identical(conditionCall(err), quote(RNGkind()))
})

test_that("one-at-a-time permutations use the coordinates the library rescaled", {
  # Rescaling is monotone, but (x - min(x) + 1e-16) / range rounds 0 and
  # 1e-40 to the same value: locations 1 and 2 tie on x after rescaling,
  # not before, and the tie puts location 2 in location 1's quadrants.
  x <- c(0, 1e-40, 1, 0.3, 0.6, 0.8)
  y <- c(5, 2, 3, 1, 6, 4)
  dens1 <- c(1, 3, 2, 0, 1, 2)
  dens2 <- c(2, 0, 1, 3, 2, 1)
  set.seed(12)
  one <- native_run(list(x = x, y = y, dens1 = dens1, dens2 = dens2), 20L)
  set.seed(12)
  run <- morvane:::session_pair_loop(x, y, dens1, dens2, 20L, min_chunk = 1L,
                                    slow_eval = -1)
  expect_identical(run$chunks, rep(1L, 20))
  expect_identical(run_values(run, "sumsq"), one$sumsq)
  expect_identical(run_values(run, "maxdev"), one$maxdev)
})

test_that("a survey shrunk by any factor gives the bits of the original", {
  # The library adds a shift of about 1e-16 to each coordinate's distance
  # from the smallest before dividing by the range: on a range of 1e-30 most
  # locations would tie, on 1e-40 all of them (p = 1). The statistic depends
  # on the coordinates only through their order, which shrinking keeps, so
  # every factor must give the original's statistics bit for bit; 1e-12
  # needs no rescaling and shows that such coordinates pass unchanged. The
  # sweep rescales as the library does, so it must get the same help.
  sv <- make_survey(25, 9)
  for (algorithm in c("pairs", "sweep")) {
    set.seed(3)
    ref <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 29,
                        algorithm = algorithm)
    for (f in c(1e-12, 1e-30, 1e-45, 2^-600, 1e-300, 2^-1040)) {
      set.seed(3)
      res <- morvane_test(sv$x * f, sv$y * f, sv$dens1, sv$dens2, nperm = 29,
                          algorithm = algorithm)
      label <- paste(algorithm, "factor", f)
      expect_identical(c(res$statistic, res$maxdev),
                       c(ref$statistic, ref$maxdev), label = label)
      expect_identical(res$perm.sumsq, ref$perm.sumsq, label = label)
      expect_identical(res$perm.maxdev, ref$perm.maxdev, label = label)
      expect_identical(res$locations$x, sv$x * f, label = label)
    }
  }
})

test_that("coordinates in ordinary units reach the library unchanged", {
  # Rescaling happens only where the shift would make distinct coordinates
  # equal; elsewhere the library gets the caller's bits.
  cases <- list(metres = c(0, 0.25, 2.5, 1.75), km = c(0.0105, 0.012, 0.0998),
                degrees = c(-4.123456, -4.123401, -4.123399),
                large = c(3e25, 4e25, 3.5e25), one = c(2, 2, 2),
                shifted = c(1e6 + 0.5, 1e6, 1e6 + 0.25))
  for (name in names(cases)) {
    expect_identical(morvane:::library_coordinates(cases[[name]]), cases[[name]],
                     label = name)
  }
})

test_that("a survey hands the library the coordinates its checks found", {
  # The checks' sort of each axis tells whether the library's rescaling
  # keeps the coordinates apart; a run uses that instead of sorting again,
  # and must get what library_coordinates() alone gives.
  cases <- list(ordinary = c(0, 0.25, 2.5, 1.75),
                # Distances far below 1e-16 of 1: rescaled by a power of two.
                light_years = c(1, 2, 3, 4) * 2^-120,
                one_place = c(2, 2, 2, 2))
  for (name in names(cases)) {
    v <- cases[[name]]
    s <- suppressWarnings(morvane:::new_survey(
      v, c(3, 1, 4, 2), c(1, 2, 3, 4), c(4, 3, 2, 1),
      variables = morvane:::argument_labels, data.name = "a"))
    expect_identical(morvane:::survey_coordinates(s, "x"),
                     morvane:::library_coordinates(v), label = name)
  }
})

test_that("coordinates closer than about 1e-16 of their range count as equal", {
  # A range of 1 leaves nothing to gain by a power of two, and the shift
  # rounds 0 and 1e-40 to one value: the library gets the caller's values,
  # and they tie.
  v <- c(0.5, 0, 1e-40, 1)
  expect_identical(morvane:::library_coordinates(v), v)
  expect_identical(morvane:::library_rescaled(v)[2], morvane:::library_rescaled(v)[3])
})

test_that("the native axis counts are those of unique() and sort() in R", {
  set.seed(4)
  cases <- list(signed_zeros = c(0, -0, 1, -0, 2), ties = c(3, 1, 3, 2, 1),
                one = 5, none = double(0), negative = -c(3, 1e-300, 2.5),
                near = c(1, 1 + 2^-40, 2, 2 + 2^-41, 7),
                # The shift joins these once rescaled (light years).
                tiny = c(0, 1e-40, 2e-40, 1),
                extremes = c(-1.7e308, 1.7e308, 0, 3e25, -3e25),
                random = runif(5000), integers = as.double(sample(100, 5000, TRUE)),
                # Enough values for the sort to split them into blocks on
                # threads: ties and near ties across the blocks' ends.
                blocks = c(runif(1e5), round(runif(1e5), 2),
                           1 + 2^-40 * sample(3, 1e5, TRUE), -0, 0))
  for (name in names(cases)) {
    v <- cases[[name]]
    u <- sort(unique(v))
    near_below <- 1e-9 * diff(range(c(v, 0)))
    want <- c(distinct = length(u),
              rescaled = length(unique(morvane:::library_rescaled(v))),
              near = sum(diff(u) < near_below))
    storage.mode(want) <- "double"
    for (threads in c(1L, 2L, 3L, 15L)) {
      expect_identical(morvane:::axis_ties(v, near_below, threads), want,
                       label = paste(name, threads))
    }
  }
  expect_null(morvane:::axis_ties(c(1, NaN), threads = 2L))
  expect_null(morvane:::axis_ties(c(1, Inf, runif(2e5)), threads = 4L))
})

test_that("the native value summary is R's, on any number of threads", {
  set.seed(7)
  big <- runif(2e5)
  cases <- list(plain = big, whole = c(round(big * 1e3), 0, -0),
                negative_whole = c(round(big), -1),
                edges = replace(big, c(3, 1e5, 2e5), c(NaN, -Inf, -2)),
                zeros = c(0, -0, 0), tiny = c(5e-324, 1, 0), one_na = NA_real_)
  for (name in names(cases)) {
    v <- cases[[name]]
    finite <- v[!is.na(v)]
    want <- c(nonfinite = sum(!is.finite(v)), negative = sum(v < 0, na.rm = TRUE),
              nonzero = sum(v != 0 | is.na(v)),
              least = min(finite, Inf), greatest = max(finite, -Inf),
              least_positive = min(v[v > 0 & !is.na(v)], Inf),
              whole = as.double(all(v == round(v) & v >= 0 & !is.na(v))))
    for (threads in c(1L, 2L, 3L, 15L)) {
      expect_identical(morvane:::value_summary(v, threads), want,
                       label = paste(name, threads))
    }
  }
})

test_that("the native row digests find every repeated row, on any number of threads", {
  set.seed(6)
  n <- 2e5
  base <- list(x = runif(n), y = runif(n), dens1 = rexp(n), dens2 = rpois(n, 3))
  copy_rows <- function(cols, to, from) lapply(cols, function(v) replace(v, to, v[from]))
  # Each case: its columns and the rows that equal another row.
  planted <- copy_rows(base, c(5, 150001, 199999), c(1, 2, 2))
  zeros <- base
  zeros$x[c(7, 100007)] <- c(0, -0)
  zeros <- copy_rows(zeros, 100007, 7)
  zeros$x[100007] <- -0
  nan <- copy_rows(base, 3, 2)
  nan$dens1[c(2, 3)] <- NaN
  partly <- base
  partly$y[10] <- partly$y[9]  # equal in one column only
  cases <- list(
    none = list(cols = base, want = integer(0)),
    planted = list(cols = planted, want = c(1L, 2L, 5L, 150001L, 199999L)),
    signed_zeros = list(cols = zeros, want = c(7L, 100007L)),
    nan = list(cols = nan, want = c(2L, 3L)),
    one_column = list(cols = partly, want = integer(0)),
    small = list(cols = list(c(1, 2, 1), c(3, 4, 3)), want = c(1L, 3L)))
  for (name in names(cases)) {
    for (threads in c(1L, 2L, 3L, 15L)) {
      expect_identical(morvane:::repeated_rows(cases[[name]]$cols, threads),
                       cases[[name]]$want, label = paste(name, threads))
    }
  }
})

test_that("Ctrl-C says how many permutations were done and puts the seed back", {
  skip_on_os("windows")
  # A run of some seconds, interrupted at 0.3 s as a terminal would.
  long <- make_survey(3000, 5)
  for (had_seed in c(TRUE, FALSE)) {
    set.seed(3)
    if (!had_seed) rm(".Random.seed", envir = globalenv())
    before <- get0(".Random.seed", envir = globalenv())
    said <- NULL
    got <- interrupted_after(0.3, withCallingHandlers(
      morvane_test(long$x, long$y, long$dens1, long$dens2, nperm = 999,
                   progress = FALSE),
      morvane_interrupted = function(m) {
        said <<- m
        invokeRestart("muffleMessage")
      }
    ))
    label <- if (had_seed) "with a seed" else "without a seed"
    expect_identical(got, "interrupted", label = label)
    expect_identical(get0(".Random.seed", envir = globalenv()), before,
                     label = label)
    expect_true(said$completed < 999, label = label)
    expect_match(conditionMessage(said), paste0(
      "interrupted after ", said$completed, " of 999 permutations; no result"))
  }
  # R goes on as before.
  set.seed(3)
  expect_s3_class(morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 9),
                  "morvane_test")
})

test_that("the text bar shows the time left, and only for long runs", {
  shown <- function(updates) {
    out <- textConnection(NULL, "w", local = TRUE)
    on.exit(close(out))
    bar <- morvane:::text_bar(TRUE, 100, file = out)
    for (u in updates) bar$update(u[[1]], u[[2]])
    bar$close()
    textConnectionValue(out)
  }
  expect_length(shown(list(list(10, 1.5), list(50, 1))), 0)
  text <- shown(list(list(0, 120), list(40, 5400)))
  expect_match(text, "\\|   0% about 2 min left.*\\|  40% about 1.5 h left")
})

test_that("without an estimate, the bar's time left comes from the rate so far", {
  # A clock the test sets: 20 s after the start, 25 of 100 permutations are
  # done, so 75 more take 60 s.
  now <- 0
  out <- textConnection(NULL, "w", local = TRUE)
  on.exit(close(out))
  bar <- morvane:::text_bar(TRUE, 100, file = out, clock = function() now)
  now <- 20
  bar$update(25)
  now <- 50
  bar$update(50)
  bar$close()
  expect_match(textConnectionValue(out),
               "\\|  25% about 60 s left.*\\|  50% about 50 s left")
})

test_that("the first chunk follows the estimate, so Ctrl-C waits about a second", {
  # nperm, estimated seconds per evaluation, and the first chunk: the
  # default chunk of 0.5 s, at least 25, and the observed statistics alone
  # (0, then one at a time) where 25 evaluations would take longer.
  first <- morvane:::first_chunk
  cases <- list(
    list(999, NULL, 25L),        # no estimate: 25, as always
    list(999, 1e-6, 999L),       # a fast survey: all at once
    list(999, 1e-3, 500L),       # 0.5 s of evaluations
    list(999, 0.019, 26L),       # just fast enough for chunks: 25 at least
    list(999, 0.05, 0L),         # slow: one at a time from the start
    list(0, 1, 0L)
  )
  for (case in cases) {
    expect_identical(first(case[[1]], case[[2]], 25L, 0.5, 0.02), case[[3]],
                     label = paste(case[[1]], format(case[[2]])))
  }
  # Either way the bits of one native call.
  nperm <- 60L
  set.seed(11)
  one <- native_run(sv, nperm)
  for (per_eval in c(1e-6, 1)) {
    set.seed(11)
    run <- morvane:::session_pair_loop(sv$x, sv$y, sv$dens1, sv$dens2, nperm,
                                      per_eval = per_eval)
    label <- paste("estimate", per_eval)
    expect_identical(run_values(run, "sumsq"), one$sumsq, label = label)
    expect_identical(run_values(run, "maxdev"), one$maxdev, label = label)
  }
  # The slow estimate began with the observed statistics alone; the survey
  # then proved fast and went on in chunks.
  expect_identical(run$chunks[1], 0L)
  expect_identical(sum(run$chunks), nperm)
})

test_that("a run that needs more memory than there is stops before any draw", {
  # Needed bytes against what is available (NA: unknown, nothing checked).
  check <- function(n, nperm, available) {
    morvane:::check_memory(n, nperm, morvane:::algorithm("pairs"),
                           available = available)
  }
  expect_silent(check(70, 999, 1e9))
  expect_silent(check(70, 1e9, NA))
  expect_error(check(70, 1e9, 2e10),
               "^nperm = 1000000000 needs about 96 GB of memory \\(about 96 bytes per permutation\\), but this machine has about 20 GB available: run fewer permutations")
  expect_error(check(2e6, 9, 1e8), "about [0-9]+ MB .* and [0-9]+ per location\\), but")
  # The whole test: a machine with less than about 200 GB available stops
  # at once, and the generator has not moved.
  need <- morvane:::memory_needed(70, .Machine$integer.max - 1,
                                 morvane:::algorithm("pairs"))
  available <- morvane:::available_memory()
  skip_if(is.na(available) || available >= need,
          "this machine has the memory for 2^31 permutations")
  set.seed(1)
  before <- .Random.seed
  expect_error(morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                            data = mites, nperm = .Machine$integer.max - 1),
               "^nperm = 2147483646 needs about 210 GB of memory")
  expect_identical(.Random.seed, before)
})


test_that("a worker makes one run of a piece of work for all its chunks", {
  d <- make_survey(30, 2)
  work <- list(inputs = morvane:::sweep_inputs(d$x, d$y, d$dens1, d$dens2),
               algorithm = "sweep", run = "first")
  first <- morvane:::worker_run(work, threads = 1L)
  plan <- morvane:::run_plan(first)
  again <- morvane:::worker_run(work, threads = 1L)
  expect_identical(again, first)
  expect_identical(morvane:::run_plan(again), plan)
  work$run <- "second"
  expect_false(identical(morvane:::worker_run(work, threads = 1L), first))
})

test_that("chunks on a worker give the serial bits, for two surveys in turn", {
  # The sequential plan runs each future in this session: the master's
  # stream (its skip past each chunk's deviates) and the worker's cached
  # run (one per piece of work, not per algorithm) without a cluster.
  skip_if_not_installed("future")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  surveys <- list(make_survey(30, 2), make_survey(40, 3))
  for (k in seq_along(surveys)) {
    d <- surveys[[k]]
    for (algorithm in c("pairs", "sweep")) {
      label <- paste("survey", k, algorithm)
      set.seed(4)
      want <- if (algorithm == "sweep") {
        sweep_session_run(morvane:::sweep_inputs(d$x, d$y, d$dens1, d$dens2), 30L)
      } else {
        morvane:::session_pair_loop(d$x, d$y, d$dens1, d$dens2, 30L)
      }
      after <- .Random.seed
      set.seed(4)
      got <- parallel_chunks(d$x, d$y, d$dens1, d$dens2, c(10L, 11L, 9L),
                             algorithm = algorithm)
      expect_identical(got$perm, want$perm, label = label)
      expect_identical(.Random.seed, after, label = label)
    }
  }
})
