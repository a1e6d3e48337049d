# exact = TRUE: every one of the 2^n exchange patterns, each formed as the
# library's random exchange forms it, and p-values as shares of the
# patterns; no random number drawn.

fx <- list(x = c(1, 2, 3, 4, 5, 6), y = c(2, 6, 1, 5, 3, 4),
           dens1 = c(0.81, 0.33, 0.73, 0.27, 0.96, 0.93),
           dens2 = c(0.93, 0.33, 0.73, 0.27, 0.96, 0.81))

exact_test <- function(s, ...) {
  morvane_test(s$x, s$y, s$dens1, s$dens2, exact = TRUE, progress = FALSE, ...)
}

# Runs expr in a session without .Random.seed and says whether it has one
# afterwards (putting back the state it found).
without_seed <- function(expr) {
  env <- globalenv()
  saved <- if (exists(".Random.seed", envir = env)) env$.Random.seed
  on.exit(if (!is.null(saved)) assign(".Random.seed", saved, envir = env))
  if (!is.null(saved)) rm(".Random.seed", envir = env)
  force(expr)
  exists(".Random.seed", envir = env)
}

test_that("each pattern's proportions are the bits of the library's exchange", {
  # Random surveys, and one where nearly all of both populations can go to
  # population 1 (each concentrated where the other is sparse), so that
  # 2 - S is small and population 2 is divided by its own total.
  concentrated <- list(dens1 = c(1e6, 1, 3, 0), dens2 = c(0, 2, 1, 1e6))
  surveys <- c(lapply(1:3, function(seed) make_survey(7, seed)[3:4]),
               list(concentrated))
  direct <- FALSE
  for (k in seq_along(surveys)) {
    p1 <- morvane:::library_proportions(surveys[[k]]$dens1)
    p2 <- morvane:::library_proportions(surveys[[k]]$dens2)
    n <- length(p1)
    for (seed in 1:30) {
      set.seed(seed)
      exchanged <- matrix(runif(n) > 0.5, ncol = 1L)
      set.seed(seed)
      library <- morvane:::native_exchange(p1, p2)
      ours <- morvane:::library_exchanged(p1, p2, exchanged)
      label <- paste("survey", k, "seed", seed)
      expect_identical(drop(ours$perm1), library$perm1, label = label)
      expect_identical(drop(ours$perm2), library$perm2, label = label)
      s <- sum(ifelse(exchanged, p2, p1))
      direct <- direct || abs(2 - s) < 0.25
    }
  }
  expect_true(direct, label = "the fixture reaches perm2's own total")
})

test_that("patterns are numbered by their bits, location 1 the lowest", {
  bits <- morvane:::pattern_bits(3, 0, 8)
  expect_identical(dim(bits), c(3L, 8L))
  expect_identical(colSums(bits * c(1, 2, 4)), as.double(0:7))
  expect_identical(morvane:::pattern_bits(3, 5, 6), matrix(c(TRUE, FALSE, TRUE)))
})

test_that("two locations: the four patterns by hand", {
  # dens1 at (1, 1), dens2 at (0, 0). Unexchanged, the cumulative
  # differences are, over the four orientations, (1, 0), (1, 1), (0, 1)
  # and (1, 1): sumsq = (1 + 2 + 1 + 2) / 4 = 1.5, maxdev = 1. Exchanging
  # both gives the same; exchanging either one alone leaves one population
  # empty, NaN, which counts as extreme: both p-values are 4 / 4 in both
  # tails.
  for (alternative in c("greater", "less")) {
    absent <- without_seed(
      res <- morvane_test(c(0, 1), c(0, 1), c(0, 1), c(1, 0), exact = TRUE,
                          alternative = alternative, progress = FALSE))
    expect_false(absent)
    expect_identical(c(res$statistic, res$maxdev), c(sumsq = 1.5, maxdev = 1))
    expect_identical(res$perm.sumsq, c(1.5, NaN, NaN, 1.5))
    expect_identical(res$perm.maxdev, c(1, NaN, NaN, 1))
    expect_identical(c(res$p.value, res$maxdev.p.value), c(1, 1),
                     label = alternative)
    expect_identical(res$nperm, 4L)
    expect_true(res$exact)
    expect_null(res$rng)
  }
})

test_that("a pattern that empties a population is undefined, even where S rounds above 2", {
  # Two populations that share no location. Exchanging locations 4 to 6
  # puts both into population 1, whose total S then rounds to 2 + 2^-51:
  # 2 - S is below zero, and population 2, with nothing left, is undefined
  # (NaN), as is population 1 after exchanging locations 1 to 3.
  s <- list(x = 1:6, y = c(2, 6, 1, 5, 3, 4), dens1 = c(1, 1, 3, 0, 0, 0) / 10,
            dens2 = c(0, 0, 0, 6, 8, 7) / 10)
  both <- morvane:::library_proportions(s$dens1) +
    morvane:::library_proportions(s$dens2)
  expect_identical(morvane:::ordered_sum(both), 2 + 2^-51)
  res <- exact_test(s)
  empty <- c(7, 56) + 1  # patterns 0b000111 and 0b111000
  expect_identical(res$perm.sumsq[empty], c(NaN, NaN))
  expect_identical(res$perm.maxdev[empty], c(NaN, NaN))
  expect_true(all(is.finite(res$perm.sumsq[-empty])))
})

test_that("six locations: the exact p-values are the shares of the patterns", {
  # dens2 is dens1 with locations 1 and 6 exchanged: the 32 patterns that
  # exchange both or neither reproduce the observed statistics, the other
  # 32 give one smaller value.
  bits <- morvane:::pattern_bits(6, 0, 64)
  tie <- bits[1, ] == bits[6, ]
  for (alternative in c("greater", "less")) {
    res <- exact_test(fx, alternative = alternative)
    expect_length(res$perm.sumsq, 64L)
    expect_equal(res$perm.sumsq[tie], rep(unname(res$statistic), 32),
                 tolerance = 1e-12)
    expect_true(all(res$perm.sumsq[!tie] < res$statistic - 1e-3))
    expected <- if (alternative == "greater") 32 / 64 else 64 / 64
    expect_identical(c(res$p.value, res$maxdev.p.value), c(1, 1) * expected,
                     label = alternative)
    expect_identical(as.vector(res$p.value.interval),
                     c(expected, expected), label = alternative)
    expect_identical(attr(res$p.value.interval, "conf.level"), 1)
  }
})

test_that("a random run's values are those of the patterns it drew", {
  s <- make_survey(9, 11)
  # A transect (every location at one x, or one y): the library rescales
  # that axis to +Inf, which the exact test takes as the random run does.
  surveys <- list(random = s, transect = replace(s, "x", list(rep(4, 9))),
                  row = replace(s, "y", list(rep(-1, 9))))
  nperm <- 200L
  for (name in names(surveys)) {
    t <- surveys[[name]]
    exact <- suppressWarnings(exact_test(t))
    set.seed(11)
    draws <- matrix(runif(9 * nperm), nrow = 9) > 0.5
    set.seed(11)
    random <- suppressWarnings(morvane_test(t$x, t$y, t$dens1, t$dens2,
                                            nperm = nperm, progress = FALSE,
                                            threads = 1))
    drawn <- colSums(draws * 2^(0:8)) + 1
    expect_identical(random$perm.sumsq, exact$perm.sumsq[drawn], label = name)
    expect_identical(random$perm.maxdev, exact$perm.maxdev[drawn], label = name)
    expect_identical(c(random$statistic, random$maxdev),
                     c(exact$statistic, exact$maxdev), label = name)
  }
  exact <- exact_test(s)
  # And the exact p-value lies in the Monte Carlo interval of a longer run.
  set.seed(12)
  long <- morvane_test(s$x, s$y, s$dens1, s$dens2, nperm = 1999,
                       progress = FALSE)
  inside <- function(p, ci) ci[1] <= p && p <= ci[2]
  expect_true(inside(exact$p.value, long$p.value.interval))
  expect_true(inside(exact$maxdev.p.value, long$maxdev.p.value.interval))
})

test_that("the exact test leaves R's generator alone, in every front end", {
  runs <- list(
    vectors = function() exact_test(fx),
    formula = function() morvane_test(cbind(LCIL, Brachy) ~ x + y,
                                      data = mites[1:8, ], exact = TRUE,
                                      progress = FALSE),
    pairs = function() morvane_pairs(mites[1:8, ], species = c("LCIL", "Brachy",
                                                             "ONOV"),
                                     x = "x", y = "y", exact = TRUE,
                                     progress = FALSE)
  )
  for (name in names(runs)) {
    set.seed(9)
    before <- .Random.seed
    runs[[name]]()
    expect_identical(.Random.seed, before, label = name)
    expect_false(without_seed(runs[[name]]()), label = name)
  }
})

test_that("morvane_pairs runs each pair's exact test", {
  tab <- morvane_pairs(mites[1:8, ], species = c("LCIL", "Brachy", "ONOV"),
                       x = "x", y = "y", exact = TRUE, alternative = "less",
                       progress = FALSE)
  single <- morvane_test(x = "x", y = "y", dens1 = "Brachy", dens2 = "ONOV",
                         data = mites[1:8, ], exact = TRUE,
                         alternative = "less", progress = FALSE)
  expect_identical(tab$exact, rep(TRUE, 3))
  expect_identical(tab$nperm, rep(256L, 3))
  expect_identical(tab$sumsq.p.value[3], single$p.value)
  expect_identical(tab$sumsq.p.lower[3], single$p.value)
  expect_identical(tab$alternative[3], "less")
})

test_that("print and summary say exact, and a small Monte Carlo run points to it", {
  res <- exact_test(fx)
  out <- capture.output(print(res))
  expect_true("locations = 6, exchange patterns = 64 (all of them)" %in% out)
  expect_true("exact p-values: the share of all 64 exchange patterns as extreme as the data" %in% out)
  # (The note on the size of the default exchange at 6 locations stays.)
  expect_false(any(grepl("Monte Carlo|RNGkind|exact test is available", out)))
  expect_match(res$method, "\\(exact\\)$")
  s <- capture.output(print(summary(res)))
  expect_true("6 locations, all 64 exchange patterns (exact)" %in% s)
  expect_true("no random numbers: every exchange pattern is evaluated once" %in% s)
  expect_false(any(grepl("Monte Carlo interval", s)))
  expect_identical(summary(res)$table$exceed, c(32L, 32L))

  note <- "note: with %d locations the exact test is available"
  shown <- function(n, nperm) {
    s <- make_survey(n, 1)
    set.seed(1)
    r <- morvane_test(s$x, s$y, s$dens1, s$dens2, nperm = nperm,
                      progress = FALSE)
    any(grepl(sprintf(note, n), capture.output(print(r))))
  }
  # 2^n within 10 * nperm, or within 2^16 patterns, and n within the cap.
  cases <- list(c(n = 6, nperm = 9, note = TRUE),
                c(n = 16, nperm = 9, note = TRUE),
                c(n = 17, nperm = 9, note = FALSE),
                c(n = 17, nperm = 19999, note = TRUE),
                c(n = 23, nperm = 9, note = FALSE))
  for (case in cases) {
    expect_identical(shown(case[["n"]], case[["nperm"]]), as.logical(case[["note"]]),
                     label = paste("n", case[["n"]], "nperm", case[["nperm"]]))
  }
})

test_that("an exact test it cannot run stops before anything runs", {
  big <- make_survey(31, 1)
  cases <- list(
    list(args = list(exact = TRUE),
         message = "^'exact = TRUE' evaluates all 2\\^n exchange patterns .* with 31 locations that is 2\\^31 = 2,147,483,648 patterns, about .* on \\d+ threads?; it is offered for up to 30 locations\\. Leave 'exact' out and give 'nperm'"),
    list(args = list(exact = NA), message = "^'exact' must be TRUE or FALSE$"),
    list(args = list(exact = "yes"), message = "^'exact' must be TRUE or FALSE$"),
    # Not used by an exact test, but never accepted silently when bad.
    list(args = list(exact = TRUE, threads = 0), small = TRUE,
         message = "^'threads' must be a whole number")
  )
  # 30 locations are offered (the row above refuses 31).
  expect_silent(morvane:::check_exact_size(30L))
  set.seed(2)
  before <- .Random.seed
  for (case in cases) {
    s <- if (isTRUE(case$small)) fx else big
    expect_error(do.call(morvane_test, c(list(s$x, s$y, s$dens1, s$dens2),
                                         case$args)),
                 case$message, label = case$message)
  }
  frame <- data.frame(x = big$x, y = big$y, a = big$dens1, b = big$dens2,
                      c = big$dens1 + 1)
  expect_error(morvane_pairs(frame, species = c("a", "b", "c"), x = "x",
                             y = "y", exact = TRUE),
               "^pair a and b: 'exact = TRUE' evaluates all 2\\^n")
  expect_identical(.Random.seed, before)
})
