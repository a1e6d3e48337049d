# The exact test's native enumeration (R/enumerate.R) against the same run
# in R, exact_run_in_r():
# the same run, value for value, where both keep values, and the same counts
# and p-values where the native run only counts.

enumerate_cases <- function() {
  # One location has no range: the library's rescaling makes it +Inf,
  # which .C() refuses, so exact_run_in_r() starts at two.
  c(lapply(2:12, function(n) c(make_survey(n, 100 + n), name = paste("n =", n))),
    list(
      # dens2 is dens1 with the first and last exchanged: half the
      # patterns tie with the observed values.
      c(within(make_survey(9, 5), dens2 <- dens1[c(9, 2:8, 1)]), name = "ties"),
      # Proportional populations: every statistic is rounding noise.
      c(within(make_survey(8, 6), dens2 <- 3 * dens1), name = "proportional"),
      # Populations sharing no location, and locations holding neither.
      list(x = 1:10, y = c(3, 1, 4, 1, 5, 9, 2, 6, 5, 3),
           dens1 = c(1, 0, 2, 0, 0, 3, 0, 0, 1, 0),
           dens2 = c(0, 1, 0, 2, 0, 0, 1, 0, 0, 0), name = "zeros"),
      list(x = rep(c(1, 2), 4), y = rep(c(1, 1, 2, 2), 2), dens1 = 1:8,
           dens2 = c(2, 1, 4, 3, 6, 5, 8, 7), name = "two locations each")))
}

test_that("kept values are exact_run_in_r()'s, on every thread count", {
  for (s in enumerate_cases()) {
    want <- morvane:::exact_run_in_r(s$x, s$y, s$dens1, s$dens2)
    for (threads in c(1L, 3L)) {
      got <- morvane:::enumerate_run(s$x, s$y, s$dens1, s$dens2,
                                     threads = threads, keep = TRUE)
      expect_identical(got, want, label = paste(s$name, threads, "threads"))
    }
  }
})

test_that("counts and p-values are those of exact_run_in_r()'s values", {
  cases <- list(make_survey(14, 1), make_survey(16, 2),
                within(make_survey(17, 3), dens2 <- dens1[c(17, 2:16, 1)]),
                make_survey(18, 4))
  for (s in cases) {
    n <- length(s$x)
    values <- morvane:::exact_run_in_r(s$x, s$y, s$dens1, s$dens2)
    counted <- morvane:::enumerate_run(s$x, s$y, s$dens1, s$dens2,
                                       threads = 4L, keep = FALSE)
    expect_identical(counted$observed, values$observed)
    expect_null(counted$perm)
    perm <- morvane:::mark_undefined_permutations(values$perm)
    for (alternative in c("greater", "less")) {
      got <- morvane:::statistic_fields(counted, n, alternative, exact = TRUE)
      want <- morvane:::statistic_fields(values, n, alternative, exact = TRUE)
      expect_identical(got$head, want$head, label = paste(n, alternative))
      for (name in c("sumsq", "maxdev")) {
        rms_n <- if (name == "sumsq") n
        expect_identical(
          morvane:::extreme_count(NULL, counted$counts, name, NA, NA, NA,
                                  alternative),
          morvane:::count_extreme(perm[, name], values$observed[[name]],
                                  morvane:::tie_allowance(n), rms_n,
                                  alternative),
          label = paste(n, name, alternative))
      }
    }
  }
})

test_that("an exact test beyond the kept size: counts, the same table, no histogram", {
  n <- morvane:::enumerate_keep_locations + 1L
  s <- make_survey(n, 5)
  res <- morvane_test(s$x, s$y, s$dens1, s$dens2, exact = TRUE,
                      progress = FALSE, threads = 2)
  run <- morvane:::enumerate_run(s$x, s$y, s$dens1, s$dens2, threads = 3L,
                                 keep = TRUE)
  expect_null(res$perm.sumsq)
  expect_identical(dimnames(res$exact.counts),
                   list(c("sumsq", "maxdev"), c("greater", "less")))
  fields <- morvane:::statistic_fields(run, n, exact = TRUE)
  expect_identical(res[names(fields$head)], fields$head)
  kept <- res
  kept$exact.counts <- NULL
  kept[names(fields$perm)] <- fields$perm
  expect_identical(morvane:::statistic_table(res),
                   morvane:::statistic_table(kept))
  # No values: no quantiles of them.
  expect_identical(summary(res)$table$perm.median, c(NA_real_, NA_real_))
  # A mosaic of the two populations: more alike than random exchange makes
  # them, which print() reads from the counts as from values.
  cells <- expand.grid(x = 1:5, y = 1:5)[seq_len(n), ]
  black <- as.double((cells$x + cells$y) %% 2 == 0)
  mosaic <- morvane_test(cells$x, cells$y, black, 1 - black, exact = TRUE,
                         progress = FALSE)
  expect_true(any(grepl("look\\s+more alike than random exchange",
                        paste(capture.output(print(mosaic)), collapse = " "))))
  message <- paste("the exact test of", n, "locations counts its patterns")
  expect_error(plot(res, type = "sumsq"), message)
  skip_if_not_installed("ggplot2")
  expect_error(ggplot2::autoplot(res, type = "distribution"), message)
})

test_that("a transect (no range in x) goes through the exact test", {
  # Every location at one x: the library's rescaling makes x +Inf, which the
  # native enumeration takes as the Monte Carlo runs take it.
  s <- make_survey(10, 3)
  s$x <- rep(4, 10)
  same_x <- "every location has the same 'x' coordinate"
  expect_warning(exact <- morvane_test(s$x, s$y, s$dens1, s$dens2,
                                       exact = TRUE, progress = FALSE), same_x)
  nperm <- 50L
  set.seed(3)
  draws <- matrix(runif(10 * nperm), nrow = 10) > 0.5
  set.seed(3)
  expect_warning(random <- morvane_test(s$x, s$y, s$dens1, s$dens2,
                                        nperm = nperm, progress = FALSE,
                                        threads = 1), same_x)
  drawn <- colSums(draws * 2^(0:9)) + 1
  expect_identical(random$perm.sumsq, exact$perm.sumsq[drawn])
  expect_identical(random$perm.maxdev, exact$perm.maxdev[drawn])
  expect_identical(c(random$statistic, random$maxdev),
                   c(exact$statistic, exact$maxdev))
  counted <- morvane:::enumerate_run(s$x, s$y, s$dens1, s$dens2,
                                     threads = 2L, keep = FALSE)
  expect_identical(
    morvane:::statistic_fields(counted, 10, exact = TRUE)$head,
    morvane:::statistic_fields(
      morvane:::enumerate_run(s$x, s$y, s$dens1, s$dens2, threads = 2L,
                              keep = TRUE), 10, exact = TRUE)$head)
})

test_that("the routine refuses what it cannot enumerate", {
  call <- function(n, keep, observed = c(0, 0), first = 0, count = 2^n) {
    v <- as.double(seq_len(n))
    p <- rep(1 / max(n, 1), n)
    .Call(morvane:::C_exact_enumerate$address, v, v, p, p, 1L, keep,
          observed, 0, first, count)
  }
  expect_error(call(27, TRUE), "values are kept for 1 to 26 locations")
  expect_error(call(0, FALSE), "patterns are counted for 1 to 50")
  expect_error(call(3, FALSE, c(NaN, 0)), "'observed'")
  expect_error(call(3, TRUE, first = 4, count = 5), "first \\+ count <= 2\\^n")
  expect_error(call(3, TRUE, count = 0), "count >= 1")
})

test_that("Ctrl-C stops an enumeration within its call", {
  skip_on_os("windows")
  # 2^32 patterns would take minutes on any machine; one call of 2^24 is
  # under a few seconds. The interrupt stops the threads inside a call and
  # goes on as an interrupt.
  s <- make_survey(32, 7)
  started <- Sys.time()
  got <- interrupted_after(0.5, morvane:::enumerate_run(
    s$x, s$y, s$dens1, s$dens2, threads = 2L, keep = FALSE))
  expect_identical(got, "interrupted")
  expect_lt(as.double(Sys.time() - started, units = "secs"), 10)
})
