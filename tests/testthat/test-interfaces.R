# One survey given as vectors, column names, a formula or an sf layer, and
# locations with missing values.

# What a result says about the survey: everything but its labels.
findings <- function(res) res[setdiff(names(res), c("data.name", "variables"))]

named_call <- function(data = mites, seed = 5, nperm = 49) {
  set.seed(seed)
  morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy", data = data,
               nperm = nperm)
}

test_that("vectors and formulas give the named-column result", {
  ref <- named_call()
  x <- mites$x
  y <- mites$y
  LCIL <- mites$LCIL
  Brachy <- mites$Brachy
  cases <- list(
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ x + y, data = mites, nperm = 49)),
         "LCIL and Brachy at (x, y) in mites"),
    list(quote(morvane_test(formula = cbind(LCIL, Brachy) ~ x + y, data = mites,
                            nperm = 49)),
         "LCIL and Brachy at (x, y) in mites"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ x + y, nperm = 49)),
         "LCIL and Brachy at (x, y)"),
    list(quote(morvane_test(x, y, LCIL, Brachy, nperm = 49)),
         "LCIL and Brachy at (x, y)")
  )
  for (case in cases) {
    label <- deparse1(case[[1]])
    set.seed(5)
    res <- eval(case[[1]])
    expect_identical(findings(res), findings(ref), label = label)
    expect_identical(res$data.name, case[[2]], label = label)
    expect_identical(res$variables, ref$variables, label = label)
  }
  # Expressions on either side are columns like any other.
  scaled <- transform(mites, LCIL = 2 * LCIL, x = x / 1000)
  set.seed(5)
  res <- morvane_test(cbind(2 * LCIL, Brachy) ~ I(x / 1000) + y, data = mites,
                      nperm = 49)
  expect_identical(findings(res), findings(named_call(scaled)))
  expect_identical(res$variables, c(x = "I(x/1000)", y = "y",
                                    dens1 = "2 * LCIL", dens2 = "Brachy"))
})

test_that("subset selects locations as in R's modelling functions", {
  ref <- named_call(mites[mites$y < 5, ], seed = 3, nperm = 29)
  limit <- 5
  set.seed(3)
  res <- morvane_test(cbind(LCIL, Brachy) ~ x + y, data = mites,
                      subset = y < limit, nperm = 29)
  expect_identical(findings(res), findings(ref))
  expect_identical(res$data.name,
                   "LCIL and Brachy at (x, y) in mites, subset y < limit")
})

test_that("a formula that does not describe a survey says what to write", {
  cases <- list(
    list(quote(morvane_test(LCIL ~ x + y, data = mites)),
         "^'formula' must give the two densities on the left as cbind\\(dens1, dens2\\).*not LCIL$"),
    list(quote(morvane_test(cbind(LCIL, Brachy, ONOV) ~ x + y, data = mites)),
         "^'formula' must give the two densities on the left as cbind"),
    list(quote(morvane_test(~ x + y, data = mites)),
         "^'formula' must have the two densities on the left and the two coordinates on the right"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ x, data = mites)),
         "^'formula' must have exactly two coordinates on the right.*; it has x$"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ x * y, data = mites)),
         "; it has x, y, x:y$"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ x + y + offset(SUCT), data = mites)),
         "^'formula' must have the two coordinates and nothing else on the right"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ 1, data = mites)),
         "^'formula' must name the two coordinates.*sf layer"),
    list(quote(morvane_test(cbind(LCIL, FOO) ~ x + y, data = mites)),
         "^'formula': 'data' has no column 'FOO'; names\\(data\\): x, y, Brachy, "),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ x + y, data = mites, y = "y")),
         "^with a formula, the formula gives the coordinates and densities: drop 'y'$"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ x + y, data = mites, nperm = -1)),
         "^'nperm' must not be negative$"),
    # The default method's checks, naming the column at fault.
    list(quote(morvane_test(cbind(LCIL, -Brachy) ~ x + y, data = mites)),
         "^'-Brachy' has negative densities at locations 1, 2, 3"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ as.character(x) + y, data = mites)),
         "^'as.character\\(x\\)' must be a numeric vector, not a character vector")
  )
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
    expect_null(conditionCall(err), label = deparse1(case[[1]]))
  }
})

test_that("missing values stop the test unless na.action drops them", {
  holed <- mites
  holed$LCIL[c(4, 9)] <- NA
  holed$y[9] <- NaN
  holed$x[20] <- NA
  ref <- named_call(mites[-c(4, 9, 20), ], seed = 2, nperm = 29)
  x <- holed$x
  y <- holed$y
  LCIL <- holed$LCIL
  Brachy <- holed$Brachy
  dropping <- list(
    quote(morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                       data = holed, nperm = 29, na.action = na.omit)),
    quote(morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                       data = holed, nperm = 29, na.action = "na.exclude")),
    quote(morvane_test(x, y, LCIL, Brachy, nperm = 29, na.action = na.omit)),
    quote(morvane_test(cbind(LCIL, Brachy) ~ x + y, data = holed, nperm = 29,
                       na.action = na.omit))
  )
  for (call in dropping) {
    set.seed(2)
    expect_message(res <- eval(call),
                   "^3 of 70 locations dropped for missing values \\(locations 4, 9, 20\\)",
                   label = deparse1(call))
    expect_identical(findings(res), findings(ref), label = deparse1(call))
  }
  stopping <- list(
    list(quote(morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                            data = holed, nperm = 29)),
         "^'x' has NA, NaN or infinite values at location 20; na.action = na.omit drops"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ x + y, data = holed)),
         "^'x' has NA, NaN or infinite values at location 20;"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ x + y, data = holed[-c(9, 20), ])),
         "^'LCIL' has NA, NaN or infinite values at location 4;"),
    list(quote(morvane_test(x, y, LCIL, Brachy, na.action = na.pass)),
         "^'x' has NA, NaN or infinite values at location 20;"),
    list(quote(morvane_test(x, y, LCIL, Brachy, na.action = 3)),
         "^'na.action' must be a function such as na.omit"),
    list(quote(morvane_test(x, y, LCIL, Brachy, na.action = "na.drop")),
         "^'na.action' names no function"),
    list(quote(morvane_test(x, y, LCIL, Brachy, na.action = function(d) 1)),
         "^'na.action' must return the survey's locations")
  )
  for (case in stopping) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
  }
})

test_that("sf layers and tibbles give the named-column result", {
  skip_if_not_installed("sf")
  skip_if_not_installed("tibble")
  ref <- named_call()
  points <- sf::st_as_sf(mites, coords = c("x", "y"))
  kept <- sf::st_as_sf(mites, coords = c("x", "y"), remove = FALSE)
  frame <- tibble::as_tibble(mites)
  cases <- list(
    list(quote(morvane_test(dens1 = "LCIL", dens2 = "Brachy", data = points,
                            nperm = 49)),
         "LCIL and Brachy at the points of points"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ 1, data = points, nperm = 49)),
         "LCIL and Brachy at the points of points"),
    list(quote(morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                            data = kept, nperm = 49)),
         "LCIL and Brachy at (x, y) in kept"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ x + y, data = kept, nperm = 49)),
         "LCIL and Brachy at (x, y) in kept"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ x + y, data = frame, nperm = 49)),
         "LCIL and Brachy at (x, y) in frame")
  )
  for (case in cases) {
    label <- deparse1(case[[1]])
    set.seed(5)
    res <- eval(case[[1]])
    expect_identical(findings(res), findings(ref), label = label)
    expect_identical(res$data.name, case[[2]], label = label)
  }
  # A subset of the points keeps their coordinates.
  set.seed(3)
  res <- morvane_test(cbind(LCIL, Brachy) ~ 1, data = kept, subset = y < 5,
                      nperm = 29)
  expect_identical(findings(res),
                   findings(named_call(mites[mites$y < 5, ], seed = 3, nperm = 29)))
})

test_that("sf layers: CRS, geometry types and empty points", {
  skip_if_not_installed("sf")
  points <- sf::st_as_sf(mites, coords = c("x", "y"))
  expect_warning(
    morvane_test(dens1 = "LCIL", dens2 = "Brachy", nperm = 9,
                 data = sf::st_set_crs(points, 4326)),
    "geographic coordinate reference system.*degrees.*sf::st_transform")
  expect_silent(morvane_test(dens1 = "LCIL", dens2 = "Brachy", nperm = 9,
                             data = sf::st_set_crs(points, 32631)))
  # Without x and y a layer's geometry gives the coordinates, so one of
  # them alone is a slip.
  expect_error(morvane_test(x = "x", dens1 = "LCIL", dens2 = "Brachy",
                            data = points), "^'y' is missing")
  circles <- sf::st_buffer(points[1:3, ], 0.1)
  expect_error(morvane_test(dens1 = "LCIL", dens2 = "Brachy", data = circles),
               "must be POINT, but it is POLYGON at locations 1, 2, 3: give points")
  holed <- points
  sf::st_geometry(holed)[3] <- sf::st_point()
  expect_error(morvane_test(dens1 = "LCIL", dens2 = "Brachy", data = holed),
               "^'data' has empty points at location 3: drop them, or give na.action = na.omit$")
  for (call in list(
    quote(morvane_test(dens1 = "LCIL", dens2 = "Brachy", data = holed,
                       nperm = 29, na.action = na.omit)),
    quote(morvane_test(cbind(LCIL, Brachy) ~ 1, data = holed, nperm = 29,
                       na.action = na.omit)))) {
    set.seed(2)
    expect_message(res <- eval(call), "^1 of 70 points dropped .*point 3\\)")
    expect_identical(findings(res),
                     findings(named_call(mites[-3, ], seed = 2, nperm = 29)),
                     label = deparse1(call))
  }
})

test_that("units vectors count as their numbers", {
  # A density per area from an sf pipeline (st_area() gives units), and
  # coordinates in metres: the same test as the plain numbers.
  skip_if_not_installed("units")
  ref <- named_call()
  per_area <- units::set_units(mites$LCIL, "1/m^2")
  metres <- units::set_units(mites$x, "m")
  measured <- transform(mites, LCIL = per_area, x = metres)
  cases <- list(
    quote(morvane_test(metres, mites$y, per_area, mites$Brachy, nperm = 49)),
    quote(morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                       data = measured, nperm = 49)),
    quote(morvane_test(cbind(LCIL, Brachy) ~ x + y, data = measured, nperm = 49))
  )
  for (call in cases) {
    set.seed(5)
    res <- eval(call)
    expect_identical(findings(res), findings(ref), label = deparse1(call))
  }
})

test_that("no input kind leaves a .Random.seed in a session that had none", {
  # sf's and terra's compiled calls can create one. The exact test draws
  # nothing, so none may be left; a random run seeds itself with its first
  # draw and records that it had no seed (rng$seed NULL).
  skip_if_not_installed("sf")
  skip_if_not_installed("terra")
  few <- mites[1:8, ]
  points <- sf::st_as_sf(few, coords = c("x", "y"))
  cells <- terra::rast(ncols = 4, nrows = 2, xmin = 0, xmax = 4, ymin = 0,
                       ymax = 2, crs = "", nlyrs = 2)
  terra::values(cells) <- cbind(few$LCIL, few$Brachy)
  names(cells) <- c("LCIL", "Brachy")
  calls <- list(
    quote(morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                       data = few, exact = exact, progress = FALSE)),
    quote(morvane_test(dens1 = "LCIL", dens2 = "Brachy", data = points,
                       exact = exact, progress = FALSE)),
    quote(morvane_test(cbind(LCIL, Brachy) ~ 1, data = points, exact = exact,
                       progress = FALSE)),
    quote(morvane_test(dens1 = "LCIL", dens2 = "Brachy", data = cells,
                       exact = exact, progress = FALSE)),
    quote(morvane_test(dens1 = cells[["LCIL"]], dens2 = cells[["Brachy"]],
                       exact = exact, progress = FALSE)),
    quote(morvane_pairs(points, species = c("LCIL", "Brachy", "ONOV"),
                        exact = exact, progress = FALSE))
  )
  env <- globalenv()
  saved <- get0(".Random.seed", envir = env, inherits = FALSE)
  on.exit(assign(".Random.seed", saved, envir = env))
  for (call in calls) {
    for (exact in c(TRUE, FALSE)) {
      if (exists(".Random.seed", envir = env, inherits = FALSE)) {
        rm(".Random.seed", envir = env)
      }
      res <- suppressWarnings(eval(call))
      if (inherits(res, "morvane_pairs")) res <- attr(res, "tests")[[1L]]
      label <- paste(deparse1(call), "exact", exact)
      if (exact) {
        expect_false(exists(".Random.seed", envir = env, inherits = FALSE),
                     label = label)
      } else {
        expect_null(res$rng$seed, label = label)
      }
    }
  }
})
