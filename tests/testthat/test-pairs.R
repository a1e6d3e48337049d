# morvane_pairs(): the table against single tests from the same stream, and
# its early errors.

four <- c("LCIL", "Brachy", "ONOV", "SUCT")

# The single calls, one after another, as a user would write them (the
# data named, for the results' data.name).
single_tests <- function(pairs, data = quote(mites), nperm = 29, ...,
                         env = parent.frame()) {
  lapply(pairs, function(p) {
    eval(as.call(c(quote(morvane_test), x = "x", y = "y", dens1 = p[1],
                   dens2 = p[2], data = data, nperm = nperm, list(...))), env)
  })
}

test_that("each row is the single test from the same point of the stream", {
  listed <- list(c("SUCT", "LCIL"), c("Brachy", "ONOV"), c("LCIL", "ONOV"))
  cases <- list(
    list(species = four, pairs = NULL, method = "holm",
         expected = utils::combn(four, 2, simplify = FALSE)),
    list(species = NULL, pairs = listed, method = "BH", expected = listed),
    list(species = NULL, pairs = do.call(rbind, listed), method = "bonferroni",
         expected = listed),
    list(species = NULL, method = "none", expected = listed,
         pairs = data.frame(a = c("SUCT", "Brachy", "LCIL"),
                            b = c("LCIL", "ONOV", "ONOV")))
  )
  for (case in cases) {
    label <- case$method
    set.seed(11)
    tab <- suppressMessages(
      morvane_pairs(mites, species = case$species, x = "x", y = "y",
                    pairs = case$pairs, nperm = 29, p.adjust.method = case$method))
    after <- .Random.seed
    set.seed(11)
    tests <- single_tests(case$expected)
    expect_identical(.Random.seed, after, label = label)
    expect_identical(unname(attr(tab, "tests")), tests, label = label)
    expect_identical(tab$species1, vapply(case$expected, `[`, "", 1), label = label)
    expect_identical(tab$species2, vapply(case$expected, `[`, "", 2), label = label)
    values <- function(f) vapply(tests, f, double(1))
    expect_identical(tab$sumsq, values(function(t) unname(t$statistic)), label = label)
    expect_identical(tab$maxdev, values(function(t) unname(t$maxdev)), label = label)
    expect_identical(tab$sumsq.p.value, values(function(t) t$p.value), label = label)
    expect_identical(tab$maxdev.p.value, values(function(t) t$maxdev.p.value),
                     label = label)
    expect_identical(tab$sumsq.p.upper, values(function(t) t$p.value.interval[2]),
                     label = label)
    expect_identical(tab$maxdev.p.lower,
                     values(function(t) t$maxdev.p.value.interval[1]), label = label)
    expect_identical(tab$sumsq.p.adjusted, p.adjust(tab$sumsq.p.value, case$method),
                     label = label)
    expect_identical(tab$maxdev.p.adjusted,
                     p.adjust(tab$maxdev.p.value, case$method), label = label)
  }
  expect_identical(names(tab), c(
    "species1", "species2", "locations", "nperm", "alternative", "exact",
    "exchange", "sumsq", "sumsq.p.value",
    "sumsq.p.lower", "sumsq.p.upper", "sumsq.p.adjusted", "maxdev",
    "maxdev.p.value", "maxdev.p.lower", "maxdev.p.upper", "maxdev.p.adjusted"))
})

test_that("a job too small for any adjusted p-value to reach 0.05 says so", {
  cases <- list(
    list(species = four, nperm = 29, method = "holm",
         message = "^with 6 pairs and nperm = 29, no holm-adjusted p-value can be 0.05 or less \\(the smallest possible is 0.2\\); nperm = 119 or more"),
    list(species = four, nperm = 3, method = "bonferroni",
         message = "\\(the smallest possible is 1\\); nperm = 119 or more"),
    list(species = four, nperm = 29, method = "BY",
         message = "no BY-adjusted .* nperm = 48 or more"),
    list(species = four, nperm = 119, method = "holm", message = NA),
    list(species = four, nperm = 29, method = "BH", message = NA)
  )
  for (case in cases) {
    expect_message(
      morvane_pairs(mites, species = case$species, x = "x", y = "y",
                    nperm = case$nperm, p.adjust.method = case$method),
      case$message, label = paste(case$method, case$nperm))
  }
})

test_that("na.omit drops incomplete locations pair by pair, in one message", {
  holed <- mites
  holed$LCIL[4] <- NA
  holed$ONOV[c(4, 5)] <- NA
  pairs <- utils::combn(c("LCIL", "Brachy", "ONOV"), 2, simplify = FALSE)
  set.seed(6)
  expect_message(
    tab <- morvane_pairs(holed, species = c("LCIL", "Brachy", "ONOV"), x = "x",
                         y = "y", nperm = 59, na.action = na.omit),
    "^locations dropped for missing values: LCIL and Brachy 1, LCIL and ONOV 2, Brachy and ONOV 2")
  set.seed(6)
  tests <- suppressMessages(
    single_tests(pairs, quote(holed), nperm = 59, na.action = na.omit))
  expect_identical(unname(attr(tab, "tests")), tests)
  expect_identical(tab$locations, c(69L, 68L, 68L))
})

test_that("bad columns and arguments stop before any pair is tested", {
  odd <- transform(mites, NONE = 0, word = "a", HOLE = replace(LCIL, 4, NA))
  cases <- list(
    list(quote(morvane_pairs(odd, species = "LCIL", x = "x", y = "y")),
         "^'species' must name at least two columns"),
    list(quote(morvane_pairs(odd, species = c("LCIL", "ONOV", "LCIL"), x = "x", y = "y")),
         "^'species' names 'LCIL' twice$"),
    list(quote(morvane_pairs(odd, x = "x", y = "y")),
         "^'species' must name the columns of the populations to compare"),
    list(quote(morvane_pairs(odd, species = c("LCIL", "FOO", "BAR"), x = "x", y = "y")),
         "^'data' has no columns 'FOO', 'BAR'; names\\(data\\): x, y, Brachy, "),
    list(quote(morvane_pairs(odd, species = four, x = "lon", y = "y")),
         "^'data' has no column 'lon'; names\\(data\\): x, y, Brachy, "),
    list(quote(morvane_pairs(odd, species = four, y = "y")),
         "^'x' is missing: give the names of the two coordinate columns"),
    list(quote(morvane_pairs(odd, species = four, x = c("x", "y"), y = "y")),
         "^'x' must be a single column name"),
    list(quote(morvane_pairs(as.list(odd), species = four, x = "x", y = "y")),
         "^'data' must be a data frame .*, not a list$"),
    list(quote(morvane_pairs(odd, species = four, pairs = list(four[1:2]),
                             x = "x", y = "y")),
         "^give either 'species' .* or 'pairs', not both$"),
    list(quote(morvane_pairs(odd, pairs = list(c("LCIL", "LCIL")), x = "x", y = "y")),
         "^'pairs' pairs 'LCIL' with itself$"),
    list(quote(morvane_pairs(odd, pairs = list("LCIL"), x = "x", y = "y")),
         "^'pairs' must list pairs of column names"),
    list(quote(morvane_pairs(odd, pairs = matrix(four, 1), x = "x", y = "y")),
         "^'pairs' as a matrix or data frame must have two columns"),
    list(quote(morvane_pairs(odd, species = four, x = "x", y = "y",
                             p.adjust.method = "tukey")),
         "^'p.adjust.method' must be one of \"holm\""),
    list(quote(morvane_pairs(odd, species = four, x = "x", y = "y", nperm = -1)),
         "^'nperm' must not be negative$"),
    list(quote(morvane_pairs(odd, species = four, x = "x", y = "y",
                             algorithm = "fast")),
         "^'algorithm' must be"),
    # A bad pair after good ones: the good ones must not have run.
    list(quote(morvane_pairs(odd, species = c("LCIL", "Brachy", "NONE"), x = "x",
                             y = "y")),
         "^pair LCIL and NONE: 'NONE' sums to zero"),
    list(quote(morvane_pairs(odd, pairs = list(four[1:2], c("ONOV", "word")),
                             x = "x", y = "y")),
         "^pair ONOV and word: 'word' must be a numeric vector, not a character vector"),
    list(quote(morvane_pairs(odd, species = c("LCIL", "HOLE"), x = "x", y = "y")),
         "^pair LCIL and HOLE: 'HOLE' has NA, NaN or infinite values at location 4; na.action = na.omit")
  )
  set.seed(1)
  before <- .Random.seed
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
    expect_null(conditionCall(err), label = deparse1(case[[1]]))
    expect_identical(.Random.seed, before, label = deparse1(case[[1]]))
  }
})

test_that("an sf layer's points give the coordinates of every pair", {
  skip_if_not_installed("sf")
  points <- sf::st_as_sf(mites, coords = c("x", "y"))
  set.seed(9)
  tab <- morvane_pairs(points, species = four[1:3], nperm = 59)
  set.seed(9)
  ref <- morvane_pairs(mites, species = four[1:3], x = "x", y = "y", nperm = 59)
  expect_identical(tab[-(1:2)], ref[-(1:2)])
  expect_identical(attr(tab, "tests")[[1]]$data.name,
                   "LCIL and Brachy at the points of points")
})

test_that("one progress bar covers the job and draws no random numbers", {
  set.seed(4)
  quiet <- morvane_pairs(mites, species = four[1:3], x = "x", y = "y", nperm = 59,
                         progress = FALSE)
  set.seed(4)
  shown <- morvane_pairs(mites, species = four[1:3], x = "x", y = "y", nperm = 59,
                         progress = TRUE)
  expect_identical(shown, quiet)
  # The job's bar hears of every pair once, in order, and is closed.
  heard <- integer(0)
  closed <- FALSE
  bar <- list(update = function(done, left = NA) heard <<- c(heard, done),
              close = function() closed <<- TRUE)
  done <- morvane:::with_job_progress(TRUE, 3, function(tick) {
    for (k in 1:3) tick()
    "finished"
  }, bar = bar)
  expect_identical(done, "finished")
  expect_identical(heard, 1:3)
  expect_true(closed)
})

test_that("Ctrl-C stops the whole job and puts the seed back as before it", {
  skip_on_os("windows")
  # Three pairs of about half a second each on one thread, interrupted in
  # the second.
  big <- make_survey(3000, 7)
  survey <- data.frame(x = big$x, y = big$y, a = big$dens1, b = big$dens2,
                       c = rev(big$dens1))
  set.seed(4)
  before <- .Random.seed
  said <- NULL
  got <- interrupted_after(0.8, withCallingHandlers(
    morvane_pairs(survey, species = c("a", "b", "c"), x = "x", y = "y",
                  nperm = 99, progress = FALSE, threads = 1),
    morvane_interrupted = function(m) {
      said <<- c(said, conditionMessage(m))
      invokeRestart("muffleMessage")
    },
    message = function(m) invokeRestart("muffleMessage")))
  expect_identical(got, "interrupted")
  expect_identical(.Random.seed, before)
  expect_length(said, 1L)
  expect_match(said, "^morvane_pairs\\(\\) interrupted after [0-2] of 3 pairs; no table is returned and .Random.seed is as it was before the call")
})

