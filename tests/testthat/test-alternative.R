# alternative = "less": populations more alike than random exchange makes
# them. The p-value counts the permutations at most as large as the
# observed statistic, up to the tie allowance; the draws are those of
# "greater".

# Six locations; dens2 is dens1 with locations 1 and 6 exchanged (as in
# test-result.R): a permutation that exchanges both or neither of them
# reproduces the observed statistics up to rounding, one that exchanges
# just one of them gives a second value, here smaller than the observed.
fx <- list(x = c(1, 2, 3, 4, 5, 6), y = c(2, 6, 1, 5, 3, 4),
           dens1 = c(0.81, 0.33, 0.73, 0.27, 0.96, 0.93),
           dens2 = c(0.93, 0.33, 0.73, 0.27, 0.96, 0.81))

# Two populations on interleaved lattices: a chequerboard of 8 x 8 cells,
# each held by one of them.
mosaic <- local({
  cells <- expand.grid(x = 1:8, y = 1:8)
  black <- (cells$x + cells$y) %% 2
  list(x = cells$x, y = cells$y, dens1 = black, dens2 = 1 - black)
})

run <- function(s, seed, ...) {
  set.seed(seed)
  morvane_test(s$x, s$y, s$dens1, s$dens2, progress = FALSE, ...)
}

test_that("both tails come from the same draws, ties counted in each", {
  nperm <- 60L
  greater <- run(fx, 3, nperm = nperm)
  after_greater <- .Random.seed
  less <- run(fx, 3, nperm = nperm, alternative = "less")
  expect_identical(.Random.seed, after_greater)
  expect_identical(less[c("statistic", "maxdev", "perm.sumsq", "perm.maxdev")],
                   greater[c("statistic", "maxdev", "perm.sumsq", "perm.maxdev")])
  expect_identical(c(greater$alternative, less$alternative), c("greater", "less"))

  # The exchanges that reproduce the observed statistics, from the draws.
  set.seed(3)
  ex <- matrix(runif(6 * nperm), nrow = 6) > 0.5
  tie <- ex[1, ] == ex[6, ]
  # Some ties fall above and some below the observed value by rounding: a
  # comparison of raw bits would miss them in one tail or the other.
  expect_true(any(less$perm.sumsq[tie] < less$statistic))
  expect_true(any(less$perm.sumsq[tie] > less$statistic))
  other <- less$perm.sumsq[!tie][1]
  expect_lt(other, less$statistic)
  expect_identical(less$p.value, (1 + nperm) / (nperm + 1))
  expect_identical(greater$p.value, (1 + sum(tie)) / (nperm + 1))
  expect_identical(unclass(less$p.value.interval),
                   unclass(morvane:::interval_from_count(nperm, nperm)))
})

test_that("each tail's count takes the allowance on its side and counts NaN", {
  a <- 1e-6
  perm <- c(1, 1 + a / 2, 1 + 2 * a, 1 - a / 2, 1 - 2 * a, NaN)
  cases <- list(
    list(alternative = "greater", rms_n = NULL, count = 5L),
    list(alternative = "less", rms_n = NULL, count = 5L),
    # sumsq is compared as sqrt(v / n): 4 * (1 + 2 a)^2 lies 2 a from 4 on
    # that scale, beyond the allowance, 4 * (1 + a / 4)^2 within it.
    list(alternative = "less", rms_n = 4, obs = 4,
         perm = 4 * c(1 + a / 4, 1 + 2 * a, 1)^2, count = 2L),
    list(alternative = "greater", rms_n = 4, obs = 4,
         perm = 4 * c(1 - a / 4, 1 - 2 * a, 1)^2, count = 2L)
  )
  for (case in cases) {
    v <- if (is.null(case$perm)) perm else case$perm
    obs <- if (is.null(case$obs)) 1 else case$obs
    got <- morvane:::count_extreme(v, obs, a, case$rms_n, case$alternative)
    expect_identical(got, case$count,
                     label = paste(case$alternative, "rms", !is.null(case$rms_n)))
  }
})

test_that("a regular mosaic is significant under 'less' and noted under 'greater'", {
  less <- run(mosaic, 1, nperm = 199, alternative = "less")
  expect_identical(c(less$p.value, less$maxdev.p.value), c(1, 1) / 200)
  greater <- run(mosaic, 1, nperm = 199)
  expect_identical(c(greater$p.value, greater$maxdev.p.value), c(1, 1))
  note <- "more alike than random exchange makes them; alternative = \"less\" tests that"
  shown <- function(res) {
    gsub("\\s+", " ", paste(capture.output(print(res)), collapse = " "))
  }
  expect_match(shown(greater), note, fixed = TRUE)
  expect_match(shown(greater), "note: of the 199 permutations' values, 0 of sumsq and 0 of maxdev are at or below the observed statistic (at most 1%)",
               fixed = TRUE)
  # Not under "less", nor with too few permutations for 1% to mean
  # anything, nor where the data lie inside the distribution.
  expect_no_match(shown(less), "note:")
  expect_no_match(shown(run(mosaic, 1, nperm = 49)), "note:")
  expect_no_match(shown(run(fx, 3, nperm = 99)), "alternative = \"less\" tests")
})

test_that("print, summary, tidy and the pairs table say which tail was tested", {
  less <- run(fx, 3, nperm = 60, alternative = "less")
  out <- capture.output(print(less))
  expect_identical(
    out[grep("^alternative hypothesis", out) + 0:1],
    c("alternative hypothesis: the two populations are spread more alike than",
      "random exchange makes them (statistics less than under random exchange)"))
  s <- capture.output(print(summary(less)))
  expect_true("alternative: less (statistics less than under random exchange)" %in% s)
  expect_true("exceed: permutations at most as large as the observed statistic" %in% s)
  expect_identical(summary(less)$table$exceed, c(60L, 60L))
  greater <- capture.output(print(summary(run(fx, 3, nperm = 60))))
  expect_true("exceed: permutations at least as large as the observed statistic" %in% greater)
  if (requireNamespace("generics", quietly = TRUE)) {
    expect_identical(generics::tidy(less)$alternative, c("less", "less"))
    expect_identical(generics::glance(less)$alternative, "less")
  }

  set.seed(7)
  tab <- morvane_pairs(mites, species = c("LCIL", "Brachy", "ONOV"), x = "x",
                       y = "y", nperm = 59, alternative = "less",
                       progress = FALSE)
  expect_identical(tab$alternative, rep("less", 3))
  set.seed(7)
  first <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                        data = mites, nperm = 59, alternative = "less",
                        progress = FALSE)
  expect_identical(tab$sumsq.p.value[1], first$p.value)
  expect_identical(attr(tab, "tests")[[1]]$alternative, "less")
})

test_that("every front end takes the alternative, abbreviated as in R's tests", {
  set.seed(5)
  by_vectors <- morvane_test(mites$x, mites$y, mites$LCIL, mites$Brachy,
                             nperm = 19, alternative = "l", progress = FALSE)
  set.seed(5)
  by_formula <- morvane_test(cbind(LCIL, Brachy) ~ x + y, data = mites,
                             nperm = 19, alternative = "less", progress = FALSE)
  expect_identical(by_vectors$alternative, "less")
  expect_identical(by_formula$p.value, by_vectors$p.value)
  expect_identical(by_formula$alternative, "less")
  # Given as its default, or as "greater", it is today's test.
  set.seed(5)
  plain <- morvane_test(mites$x, mites$y, mites$LCIL, mites$Brachy, nperm = 19,
                        progress = FALSE)
  plain_seed <- .Random.seed
  set.seed(5)
  named <- morvane_test(mites$x, mites$y, mites$LCIL, mites$Brachy, nperm = 19,
                        progress = FALSE, alternative = "greater")
  expect_identical(.Random.seed, plain_seed)
  expect_identical(named[setdiff(names(named), "data.name")],
                   plain[setdiff(names(plain), "data.name")])
})

test_that("a bad alternative stops before any draw, naming the argument", {
  cases <- list(
    list("two.sided", "^'alternative' must be \"greater\" or \"less\": .* already tests a difference in either direction$"),
    list("bigger", "^'alternative' must be \"greater\" \\(the populations differ more than random exchange makes them, the default\\) or \"less\""),
    list(NA_character_, "^'alternative' must be"),
    list(c("less", "greater"), "^'alternative' must be"),
    list("", "^'alternative' must be"),
    list(1, "^'alternative' must be")
  )
  set.seed(1)
  before <- .Random.seed
  for (case in cases) {
    label <- deparse1(case[[1]])
    expect_error(morvane_test(fx$x, fx$y, fx$dens1, fx$dens2, nperm = 9,
                              alternative = case[[1]]), case[[2]], label = label)
    expect_error(morvane_test(cbind(LCIL, Brachy) ~ x + y, data = mites,
                              nperm = 9, alternative = case[[1]]), case[[2]],
                 label = paste("formula", label))
    expect_error(morvane_pairs(mites, species = c("LCIL", "Brachy"), x = "x",
                               y = "y", nperm = 9, alternative = case[[1]]),
                 case[[2]], label = paste("pairs", label))
  }
  expect_identical(.Random.seed, before)
  expect_error(morvane_test(fx$x, fx$y, fx$dens1, fx$dens2, alternativ = "less"),
               "did you mean 'alternative'")
})
