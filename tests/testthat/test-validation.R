# Bad input gets an R error naming the argument before any native call.
good <- list(x = c(0.5, 1.5, 2.5, 3.5, 4.5), y = c(2, 1, 4, 3, 5),
             dens1 = c(1, 0, 3, 2, 1), dens2 = c(0, 2, 1, 1, 4), nperm = 9)
frame <- data.frame(lon = good$x, lat = good$y, cod = good$dens1,
                    haddock = good$dens2)

run_with <- function(...) {
  args <- utils::modifyList(good, list(...))
  do.call(morvane_test, args)
}

test_that("each kind of bad input gives its error", {
  cases <- list(
    list(list(x = letters[1:5]), "'x' must be a numeric vector, not a character"),
    list(list(y = rep(TRUE, 5)), "'y' must be a numeric vector"),
    list(list(dens2 = factor(1:5)), "'dens2' must be a numeric vector, not a factor"),
    list(list(dens1 = matrix(1, 5, 2)), "'dens1' must be a numeric vector, not a 5 x 2"),
    list(list(y = 1:4), "'y' has 4 values but 'x' has 5"),
    list(list(dens1 = 1:6), "'dens1' has 6 values but 'x' has 5"),
    list(list(x = 1, y = 1, dens1 = 1, dens2 = 1), "at least two locations.*'x' has 1"),
    list(list(x = double(0), y = double(0), dens1 = double(0), dens2 = double(0)),
         "at least two locations.*'x' has 0"),
    list(list(x = c(1, NA, 3, 4, 5)), "'x' has NA, NaN or infinite values at location 2; na.action = na.omit drops"),
    list(list(y = c(1, 2, Inf, 4, -Inf)), "'y' has NA, NaN or infinite values at locations 3, 5$"),
    list(list(dens1 = c(1, NaN, 1, 1, 1)), "'dens1' has NA, NaN or infinite"),
    list(list(dens2 = c(1, 1, 1, 1, Inf)), "'dens2' has NA, NaN or infinite"),
    list(list(dens1 = c(1, -2, 1, 1, 1)), "'dens1' has negative densities at location 2"),
    list(list(dens2 = c(0, 0, 0, 0, 0)), "'dens2' sums to zero"),
    list(list(dens1 = rep(1e308, 5)), "'dens1' is too large to total"),
    list(list(x = c(-1e308, 1e308, 0, 1, 2)), "'x' spans a range too wide"),
    list(list(nperm = 9.5), "'nperm' must be a single whole number"),
    list(list(nperm = "99"), "'nperm' must be a single whole number"),
    list(list(nperm = c(9, 9)), "'nperm' must be a single whole number"),
    list(list(nperm = NA), "'nperm' must be a single whole number"),
    list(list(nperm = -1), "'nperm' must not be negative"),
    list(list(nperm = 2^31 - 1), "'nperm' is too large: at most 2147483646"),
    list(list(nperm = Inf), "'nperm' is too large"),
    list(list(progress = NA), "'progress' must be TRUE or FALSE"),
    # What the value is, with its article; no value deparsed.
    list(list(dens2 = new.env()), "^'dens2' must be a numeric vector, not an environment$"),
    list(list(x = list(1, 2, 3, 4, 5)), "^'x' must be a numeric vector, not a list$"),
    list(list(y = sum), "^'y' must be a numeric vector, not a function$"),
    list(list(na.action = "stop"), "^'na.action' is stop\\(\\), which is no na.action: give na.fail \\(the default\\) to stop at missing values"),
    list(list(na.action = stop, dens1 = c(1, NA, 3, 2, 1)), "^'na.action' is stop\\(\\)"),
    # Each error says how to fix it.
    list(list(dens2 = factor(c(1, 3, 2, 2, 5))),
         "factor vector; convert it with as.numeric\\(as.character\\(dens2\\)\\) \\(as.numeric\\(\\) alone gives the codes"),
    list(list(y = c(TRUE, FALSE, TRUE, TRUE, FALSE)),
         "logical vector; convert it with as.numeric\\(y\\)"),
    list(list(dens1 = matrix(1, 5, 2)), "5 x 2 matrix; give one of its columns, as dens1\\[, 1\\]$"),
    list(list(x = c("0.5", "1.5", "2.5", "3.5", "4.5")),
         "character vector; it holds numbers as text: convert it with as.numeric\\(x\\)$"),
    # A misspelt argument is named, with the argument it most likely meant.
    list(list(algoritm = "sweep"), "^unused argument 'algoritm': did you mean 'algorithm'\\?$"),
    list(list(nperms = 99), "^unused argument 'nperms': did you mean 'nperm'\\?$"),
    list(list(prog = FALSE), "^unused argument 'prog': did you mean 'progress'\\?$"),
    list(list(seed = 1), "^unused argument 'seed': there is no such argument; set the seed with set.seed\\(\\) before the call$"),
    list(list(colour = "red"), "^unused argument 'colour': there is no such argument \\(the arguments are x, y, dens1, dens2, nperm, data, effort, progress, algorithm, na.action, threads, alternative, exact, exchange\\)$"),
    list(list(algoritm = "sweep", Progress = TRUE),
         "^unused arguments 'algoritm' \\(did you mean 'algorithm'\\?\\), 'Progress' \\(did you mean 'progress'\\?\\)$")
  )
  for (case in cases) {
    expect_error(do.call(run_with, case[[1]]), case[[2]],
                 label = deparse1(case[[1]]))
  }
})

test_that("bad data-frame calls give their errors", {
  expect_error(morvane_test(x = "lon", y = "lat", dens1 = "cod",
                            dens2 = "whiting", data = frame),
               "'data' has no column 'whiting' \\(for 'dens2'\\)")
  expect_error(morvane_test(x = "long", y = "lat", dens1 = "cod",
                            dens2 = "whiting", data = frame),
               "no columns 'long' \\(for 'x'; did you mean 'lon'\\?\\), 'whiting' \\(for 'dens2'\\)")
  expect_error(morvane_test(x = 1, y = "lat", dens1 = "cod",
                            dens2 = "haddock", data = frame),
               "with 'data', 'x' must be a single column name")
  expect_error(morvane_test(x = "lon", y = "lat", dens1 = "cod",
                            dens2 = "haddock", data = as.list(frame)),
               "'data' must be a data frame, not a list")
  # A misspelt column: the one meant, and the names there are.
  expect_error(morvane_test(x = "lon", y = "lat", dens1 = "cod",
                            dens2 = "hadock", data = frame),
               "^'data' has no column 'hadock' \\(for 'dens2'; did you mean 'haddock'\\?\\); names\\(data\\): lon, lat, cod, haddock$")
  # A value passed through do.call() is never deparsed into a message.
  err <- expect_error(do.call(morvane_test, list(
    x = "lon", y = "lat", dens1 = "cod", dens2 = "haddock", data = frame,
    effort = c(1, 1, 0, 1, 1))), "^'effort' must be positive")
  expect_no_match(conditionMessage(err), "c(", fixed = TRUE)
  expect_error(morvane_test(x = "lon", y = "lat", dens1 = "cod",
                            dens2 = "haddock", 99, frame),
               "a data frame must be passed as 'data = ...'")
  expect_error(morvane_test(good$x, good$y, good$dens1, good$dens2, 9,
                            nperms = 99),
               "unused argument")
})

test_that("misspelt arguments of the formula method and unnamed extras are named", {
  cases <- list(
    list(quote(morvane_test(cbind(cod, haddock) ~ lon + lat, data = frame, nprem = 9)),
         "^unused argument 'nprem': did you mean 'nperm'\\?$"),
    list(quote(morvane_test(cbind(cod, haddock) ~ lon + lat, data = frame, subst = lat > 2)),
         "^unused argument 'subst': did you mean 'subset'\\?$"),
    list(quote(morvane_test(good$x, good$y, good$dens1, good$dens2, 9, TRUE)),
         "^unused argument: 1 given without a name after the arguments taken by position \\(x, y, dens1, dens2, nperm\\): name it"),
    list(quote(morvane_test(good$x, good$y, good$dens1, good$dens2, 9, TRUE, seed = 2)),
         "^unused argument 'seed': .*before the call; and 1 given without a name")
  )
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
    expect_null(conditionCall(err), label = deparse1(case[[1]]))
  }
})

test_that("data of the wrong kind says how to convert it", {
  cases <- list(
    list(quote(morvane_test(x = "lon", y = "lat", dens1 = "cod",
                            dens2 = "haddock", data = as.matrix(frame))),
         "^'data' must be a data frame, not a 5 x 4 matrix; convert it with as.data.frame\\(\\)$"),
    list(quote(morvane_pairs(as.matrix(frame), species = c("cod", "haddock"),
                             x = "lon", y = "lat")),
         "not a 5 x 4 matrix; convert it with as.data.frame\\(\\)$")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
  }
})

test_that("spatial data that are no point layer say what to do", {
  skip_if_not_installed("sf")
  points <- sf::st_as_sf(frame, coords = c("lon", "lat"))
  kept <- sf::st_as_sf(frame, coords = c("lon", "lat"), remove = FALSE)
  geometry <- sf::st_geometry(points)
  holed <- points
  holed$cod[2] <- NA
  cases <- list(
    list(quote(morvane_test(dens1 = "cod", dens2 = "haddock", data = points[0, ])),
         "^'data' has no rows: at least two locations are needed$"),
    list(quote(morvane_test(cbind(cod, haddock) ~ 1, data = points[0, ])),
         "^'data' has no rows"),
    list(quote(morvane_test(dens1 = "cod", dens2 = "haddock", data = geometry)),
         "^'data' is a geometry alone \\(sfc_POINT\\).*sf::st_sf\\(geometry = data, dens1 = \\.\\.\\., dens2 = \\.\\.\\.\\)$"),
    list(quote(morvane_test(cbind(cod, haddock) ~ 1, data = geometry)),
         "^'data' is a geometry alone"),
    list(quote(morvane_pairs(geometry, species = c("cod", "haddock"))),
         "^'data' is a geometry alone"),
    # x given for a layer whose points hold the coordinates.
    list(quote(morvane_test(x = "X", y = "Y", dens1 = "cod", dens2 = "haddock",
                            data = points)),
         "^'data' has no columns 'X' \\(for 'x'\\), 'Y' \\(for 'y'\\); names\\(data\\): cod, haddock, geometry; leave 'x' and 'y' out to use the points of 'data'$"),
    # A layer of points speaks of points.
    list(quote(morvane_test(dens1 = "cod", dens2 = "haddock", data = points[1, ])),
         "^at least two locations are needed; 'data' has 1 point$"),
    list(quote(morvane_test(dens1 = "cod", dens2 = "haddock", data = holed)),
         "^'dens1' has NA, NaN or infinite values at point 2; na.action = na.omit drops the points with missing values$"),
    list(quote(morvane_test(dens1 = "cod", dens2 = "haddock", data = points,
                            effort = 1:3)),
         "^'effort' has 3 values but 'data' has 5 points: give one effort per point$"),
    list(quote(morvane_test(dens1 = "cod", dens2 = "hadock", data = points)),
         "^'data' has no column 'hadock' \\(for 'dens2'; did you mean 'haddock'\\?\\); names\\(data\\): cod, haddock, geometry$"),
    list(quote(morvane_test(x = "geometry", y = "lat", dens1 = "cod",
                            dens2 = "haddock", data = kept)),
         "^'x' names column 'geometry' of 'data', which is not numeric; leave 'x' and 'y' out"),
    list(quote(morvane_test(x = "lon", dens1 = "cod", dens2 = "haddock", data = points)),
         "^'y' is missing: .*, or leave 'x' and 'y' out to use the points of 'data'$")
  )
  if (requireNamespace("sp", quietly = TRUE)) {
    spatial <- sp::SpatialPointsDataFrame(as.matrix(frame[c("lon", "lat")]),
                                          frame[c("cod", "haddock")])
    cases <- c(cases, list(
      list(quote(morvane_test(dens1 = "cod", dens2 = "haddock", data = spatial)),
           "^'data' is an sp object \\(SpatialPointsDataFrame\\): convert it to an sf layer first, with sf::st_as_sf\\(data\\)$"),
      list(quote(morvane_pairs(spatial, species = c("cod", "haddock"))),
           "^'data' is an sp object")))
  }
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
    expect_null(conditionCall(err), label = deparse1(case[[1]]))
  }
})

test_that("likely slips warn and still test", {
  # Coordinates of a 4 x 4 grid as a change of projection back and forth
  # leaves them: each tie of the grid broken by some 1e-13 of the range.
  grid <- expand.grid(x = 0:3, y = 0:3)
  grid$x <- grid$x + rep(0:3, each = 4) * 3e-13
  grid$y <- grid$y + rep(0:3, 4) * 3e-13
  grid$y0 <- round(grid$y)
  grid$a <- rep(1:4, 4)
  grid$b <- rep(4:1, 4)
  # A survey of counts at measured places, to be given by position in the
  # wrong order: the counts as coordinates (6 of 10 at a place shared with
  # another), the places as densities.
  slip <- list(cod = c(0, 1, 1, 2, 0, 3, 1, 2, 0, 1),
               hake = c(2, 0, 0, 1, 2, 1, 0, 4, 3, 0),
               east = c(0.31, 0.72, 0.15, 0.98, 0.44, 0.63, 0.27, 0.85, 0.09, 0.56),
               north = c(4.2, 7.9, 1.3, 6.6, 2.8, 9.1, 5.5, 3.7, 8.4, 0.6))
  # Densities from 1e-195 to 4e299: the small ones' proportions round to 0.
  extremes <- transform(frame, cod = c(1e-195, 1, 1e-200, 1, 4e299),
                        haddock = 1)
  cases <- list(
    list(quote(run_with(y = good$x)),
         "^'x' and 'y' have the same values \\(the same column given twice\\?\\): the locations lie on one line"),
    list(quote(run_with(dens2 = good$dens1)),
         "^'dens1' and 'dens2' have the same values .*: a population tested against itself gives p-values of 1$"),
    list(quote(morvane_test(x = "lon", y = "lat", dens1 = "cod", dens2 = "cod",
                            data = frame, nperm = 9)),
         "^'dens1' and 'dens2' have the same values"),
    list(quote(run_with(nperm = 0)),
         "^nperm = 0: no permutations are run, so both p-values are 1; give nperm = 999 or more"),
    list(quote(morvane_test(cbind(cod, haddock) ~ lon + lat, data = frame, nperm = 0)),
         "^nperm = 0: no permutations"),
    list(quote(morvane_test(x = "x", y = "y0", dens1 = "a", dens2 = "b",
                            data = grid, nperm = 9)),
         "^'x' has 12 pairs of distinct values closer than 1e-9 of its range.*round\\(x, 3\\)"),
    list(quote(morvane_test(cbind(a, b) ~ round(x) + y, data = grid, nperm = 9)),
         "^'y' has 12 pairs of distinct values closer than 1e-9"),
    # Densities and coordinates given by position in each other's places.
    list(quote(morvane_test(slip$cod, slip$hake, slip$east, slip$north, nperm = 9)),
         "^'x' and 'y' look like counts \\(whole numbers, 60% of the locations at a place shared with another\\) and 'dens1' and 'dens2' like coordinates .*name each argument"),
    # A column named like a coordinate tested as a density.
    list(quote(morvane_test(x = "cod", y = "lat", dens1 = "lon",
                            dens2 = "haddock", data = frame, nperm = 9)),
         "^'dens1' names column 'lon', named like a coordinate, but it is tested as a density, while 'x' names 'cod': 'x' and 'y' name the coordinate columns"),
    # A row entered twice, in a data frame and in vectors.
    list(quote(morvane_test(x = "lon", y = "lat", dens1 = "cod",
                            dens2 = "haddock", data = frame[c(1:5, 2), ],
                            nperm = 9)),
         "^1 location \\(6\\) repeats an earlier one in every column of 'data': a row entered twice\\?"),
    list(quote(morvane_test(cbind(cod, haddock) ~ lon + lat, nperm = 9,
                            data = frame[c(1:5, 2, 3), ])),
         "^2 locations \\(6, 7\\) repeat an earlier one in every column of 'data'"),
    list(quote(run_with(x = good$x[c(1:5, 5)], y = good$y[c(1:5, 5)],
                        dens1 = good$dens1[c(1:5, 5)],
                        dens2 = good$dens2[c(1:5, 5)])),
         "^1 location \\(6\\) repeats an earlier one in every value \\(x, y, dens1, dens2\\)"),
    # An exact test uses no nperm.
    list(quote(run_with(exact = TRUE, nperm = 99)),
         "^'nperm' is not used with exact = TRUE, which evaluates every exchange pattern"),
    list(quote(morvane_test(cbind(cod, haddock) ~ lon + lat, data = frame,
                            exact = TRUE, nperm = 99)),
         "^'nperm' is not used with exact = TRUE"),
    list(quote(morvane_test(x = "lon", y = "lat", dens1 = "cod", dens2 = "haddock",
                            data = extremes, nperm = 9)),
         "^cod: the densities at locations 1, 3 are positive but .* proportions round to 0: the test takes cod as absent there$")
  )
  for (case in cases) {
    expect_warning(res <- eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
    expect_s3_class(res, "morvane_test")
  }
  # morvane_pairs() warns once for the job, not once per pair.
  warned <- character(0)
  withCallingHandlers(
    morvane_pairs(frame, species = c("lon", "cod", "haddock"), x = "lon",
                  y = "lat", nperm = 0),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_length(warned, 2L)
  expect_match(warned[1], "^the coordinate column 'lon' is tested as a population: leave it out of 'species'")
  expect_match(warned[2], "^nperm = 0: no permutations")
  # An nperm given to exact tests of pairs, once for the job.
  expect_warning(tab <- morvane_pairs(frame, species = c("cod", "haddock"),
                                      x = "lon", y = "lat", exact = TRUE,
                                      nperm = 99),
                 "^'nperm' is not used with exact = TRUE")
  expect_true(all(tab$exact))
})

test_that("the slips' warnings stay silent on surveys that only resemble them", {
  # Whole-number coordinates of a grid (no two locations at one place) with
  # fractional densities; counts at whole coordinates; coordinate-like
  # names used as coordinates; two samples at one place that differ.
  set.seed(5)
  grid <- expand.grid(x = 0:7, y = 0:7)
  d <- list(x = grid$x, y = grid$y, dens1 = rexp(64), dens2 = rexp(64))
  expect_silent(morvane_test(d$x, d$y, d$dens1, d$dens2, nperm = 9))
  expect_silent(morvane_test(d$x, d$y, rpois(64, 3), rpois(64, 2), nperm = 9))
  expect_silent(morvane_test(x = "lon", y = "lat", dens1 = "cod",
                             dens2 = "haddock", data = frame, nperm = 9))
  twice <- frame[c(1:5, 2), ]
  twice$cod[6] <- 4
  expect_silent(morvane_test(x = "lon", y = "lat", dens1 = "cod",
                             dens2 = "haddock", data = twice, nperm = 9))
  # A repeated row that differs in a column not tested is no copy.
  visits <- cbind(frame[c(1:5, 2), ], visit = c(1, 1, 1, 1, 1, 2))
  expect_silent(morvane_test(x = "lon", y = "lat", dens1 = "cod",
                             dens2 = "haddock", data = visits, nperm = 9))
})

test_that("an exact test named on the sweep runs on the pair loop, saying so", {
  set.seed(1)
  expect_message(res <- run_with(exact = TRUE, nperm = NULL, algorithm = "sweep"),
                 "^exact = TRUE evaluates every exchange pattern with the pair loop \\(algorithm = \"pairs\"; .*algorithm = \"sweep\" is not used")
  expect_identical(res$algorithm, "pairs")
  expect_identical(res$perm.sumsq, run_with(exact = TRUE, nperm = NULL)$perm.sumsq)
})

test_that("nearly tied coordinates warn only when they are a share of the gaps", {
  set.seed(3)
  n <- 300
  dens <- rexp(n)
  x <- runif(n)
  y <- runif(n)
  # Exact ties and random coordinates are fine; so is a single near tie
  # among some hundreds of distinct values (below 1% of the gaps).
  one_near <- replace(x, 2, x[1] + 1e-12)
  three_near <- replace(x, 2:4, x[1] + c(1, 2, 3) * 1e-12)
  for (case in list(list(round(x, 1), FALSE), list(x, FALSE),
                    list(one_near, FALSE), list(three_near, TRUE))) {
    got <- NULL
    withCallingHandlers(morvane_test(case[[1]], y, dens, rev(dens), nperm = 0),
                        warning = function(w) {
                          got <<- c(got, conditionMessage(w))
                          invokeRestart("muffleWarning")
                        })
    expect_identical(any(grepl("^'x' has 3 pairs of distinct values", got)),
                     case[[2]])
    expect_false(any(grepl("closer than", got)) && !case[[2]])
  }
})

test_that("integer coordinates wider than an R integer's range are tested", {
  # The range is taken in double: max - min of these integers overflows.
  x <- c(-2000000000L, 2000000000L, -1000000000L, 500000000L, 1000000000L)
  set.seed(1)
  expect_silent(res <- run_with(x = x))
  set.seed(1)
  expect_identical(res$perm.sumsq, run_with(x = as.double(x))$perm.sumsq)
})

test_that("one shared coordinate on an axis warns and still tests", {
  expect_warning(res <- run_with(y = rep(7, 5)),
                 "every location has the same 'y' coordinate")
  expect_s3_class(res, "morvane_test")
  expect_true(is.finite(res$statistic) && is.finite(res$p.value))
})

test_that("every argument must have one value per location of x", {
  cases <- list(
    list(arg = "y", values = 4L), list(arg = "y", values = 6L),
    list(arg = "dens1", values = 4L), list(arg = "dens1", values = 6L),
    list(arg = "dens2", values = 4L), list(arg = "dens2", values = 6L)
  )
  for (case in cases) {
    bad <- setNames(list(rep(1, case$values)), case$arg)
    expect_error(do.call(run_with, bad),
                 sprintf("^'%s' has %d values but 'x' has 5: give one value",
                         case$arg, case$values),
                 label = paste(case$arg, "of length", case$values))
  }
  # x itself the odd one out: the first argument that disagrees is named.
  expect_error(run_with(x = c(good$x, 5.5)), "^'y' has 5 values but 'x' has 6")
})

test_that("common slips in calling give errors that say what to do", {
  # Each error names the argument, shows no internal function and suggests
  # the call that works.
  lon <- good$x  # an unquoted column name that also exists as a variable
  cases <- list(
    list(quote(morvane_test("lon", "lat", "cod", "haddock", frame)),
         "data frame must be passed as 'data = frame' \\(it was given as 'nperm'\\)"),
    list(quote(morvane_test(frame)),
         "data frame must be passed as 'data = frame' \\(it was given as 'x'\\)"),
    list(quote(morvane_test(cod ~ haddock, data = frame)),
         "^'formula' must give the two densities on the left as cbind\\(dens1, dens2\\)"),
    list(quote(morvane_test("lon", cod ~ haddock, data = frame)),
         "^a formula must be the first argument, as in morvane_test\\(cbind\\(dens1, dens2\\) ~ x \\+ y, data = frame\\)$"),
    list(quote(morvane_test(good$x, good$y, good$dens1)),
         "^'dens2' is missing: give the density of population 2 at each location$"),
    list(quote(morvane_test("lon", dens1 = "cod", dens2 = "haddock", data = frame)),
         "^'y' is missing: give .*, or with 'data' the name of its column"),
    list(quote(morvane_test(lon, lat, cod, haddock, data = frame)),
         "^'y': object 'lat' not found; with 'data', name the column in quotes: y = \"lat\"$"),
    list(quote(morvane_test(x = "lon", y = "lat", dens1 = cod, dens2 = "haddock",
                            data = frame)),
         "'dens1': object 'cod' not found; with 'data', name the column in quotes: dens1 = \"cod\""),
    list(quote(morvane_test(cod, "lat", "cod", "haddock", data = frame)),
         "^'x': object 'cod' not found; with 'data', name the column in quotes: x = \"cod\"$"),
    list(quote(morvane_test(lon, "lat", "cod", "haddock", data = frame)),
         "^with 'data', name the column in quotes: x = \"lon\"$"),
    list(quote(morvane_test(lon, lat, cod, haddock)),
         "^'y': object 'lat' not found; to test columns of a data frame, give it as 'data = ...'"),
    list(quote(morvane_test("lon", "lat", "cod", "haddock")),
         "^'x' must be a numeric vector, not a character vector; to test columns of a data frame, give it as 'data = ...'"),
    list(quote(morvane_test("lon", "lat", "cod", "haddock", data = frames)),
         "^'data': object 'frames' not found$")
  )
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
    expect_null(conditionCall(err), label = deparse1(case[[1]]))
  }
})
