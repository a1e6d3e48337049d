# terra rasters as surveys: every cell a location at its centre, a layer per
# population, NA cells through na.action.

# The mite survey counted into 0.5 m x 1 m cells of the mat: LCIL, Brachy
# and the number of cores in each cell. The 11 cells without a core are NA
# in every layer.
mite_cells <- function() {
  grid <- terra::rast(ncols = 5, nrows = 10, xmin = 0, xmax = 2.5, ymin = 0,
                      ymax = 10, crs = "")
  cell <- terra::cellFromXY(grid, as.matrix(mites[, c("x", "y")]))
  sums <- function(v) {
    out <- rep(NA_real_, terra::ncell(grid))
    s <- tapply(v, cell, sum)
    out[as.integer(names(s))] <- s
    out
  }
  cells <- terra::rast(grid, nlyrs = 3)
  terra::values(cells) <- cbind(sums(mites$LCIL), sums(mites$Brachy),
                                sums(rep(1, nrow(mites))))
  names(cells) <- c("LCIL", "Brachy", "cores")
  cells
}

findings <- function(res) res[setdiff(names(res), c("data.name", "variables"))]

test_that("a raster gives the result of the data frame of its cells", {
  skip_if_not_installed("terra")
  cells <- mite_cells()
  frame <- terra::as.data.frame(cells, xy = TRUE, na.rm = TRUE)
  expect_identical(nrow(frame), 39L)
  set.seed(7)
  ref <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                      data = frame, nperm = 99)
  LCIL <- cells[["LCIL"]]
  Brachy <- cells[["Brachy"]]
  cases <- list(
    list(quote(morvane_test(dens1 = "LCIL", dens2 = "Brachy", data = cells,
                            nperm = 99, na.action = na.omit)),
         "LCIL and Brachy at the cells of cells"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ 1, data = cells, nperm = 99,
                            na.action = na.omit)),
         "LCIL and Brachy at the cells of cells"),
    list(quote(morvane_test(dens1 = LCIL, dens2 = Brachy, nperm = 99,
                            na.action = na.omit)),
         "LCIL and Brachy at the cells of their grid"),
    list(quote(morvane_test(dens1 = "LCIL", dens2 = "Brachy",
                            data = c(LCIL, Brachy), nperm = 99,
                            na.action = "na.exclude")),
         "LCIL and Brachy at the cells of c(LCIL, Brachy)")
  )
  for (case in cases) {
    label <- deparse1(case[[1]])
    set.seed(7)
    expect_message(res <- eval(case[[1]]),
                   "^11 of 50 cells dropped for missing values \\(cells 2, 3, 7, 12, 20, ",
                   label = label)
    expect_identical(res$statistic, ref$statistic, label = label)
    expect_identical(res$p.value, ref$p.value, label = label)
    expect_identical(res$perm.sumsq, ref$perm.sumsq, label = label)
    expect_identical(res$perm.maxdev, ref$perm.maxdev, label = label)
    expect_identical(findings(res), findings(ref), label = label)
    expect_identical(res$data.name, case[[2]], label = label)
    expect_identical(res$variables, c(x = "x", y = "y", dens1 = "LCIL",
                                      dens2 = "Brachy"), label = label)
  }
})

test_that("raster cells: NA in either layer is missing, zero in both is kept", {
  skip_if_not_installed("terra")
  # A 3 x 3 grid in metres: cell 5 empty of both, cell 2 NA in one layer
  # only, cell 9 in the other.
  r <- terra::rast(ncols = 3, nrows = 3, nlyrs = 2, xmin = 0, xmax = 30,
                   ymin = 0, ymax = 30, crs = "")
  terra::values(r) <- cbind(a = c(1, NA, 2, 3, 0, 4, 5, 1, 2),
                            b = c(2, 1, 1, 0, 0, 3, 1, 2, NA))
  names(r) <- c("a", "b")
  expect_error(morvane_test(dens1 = "a", dens2 = "b", data = r, nperm = 9),
               "^layer 'a' has NA, NaN or infinite values at cell 2; na.action = na.omit drops the cells with missing values$")
  expect_message(
    res <- morvane_test(dens1 = "a", dens2 = "b", data = r, nperm = 9,
                        na.action = na.omit),
    "^2 of 9 cells dropped for missing values \\(cells 2, 9\\)")
  expect_identical(res$locations,
                   data.frame(x = c(5, 25, 5, 15, 25, 5, 15),
                              y = c(25, 25, 15, 15, 15, 5, 5),
                              dens1 = c(1, 2, 3, 0, 4, 5, 1),
                              dens2 = c(2, 1, 0, 0, 3, 1, 2)))
})

test_that("raster layers: grids, layers and names that cannot be tested", {
  skip_if_not_installed("terra")
  r <- terra::rast(ncols = 4, nrows = 3, xmin = 0, xmax = 4, ymin = 0,
                   ymax = 3, crs = "EPSG:32631")
  terra::values(r) <- 1:12
  wider <- terra::extend(r, 1)
  finer <- terra::disagg(r, 2)
  other_crs <- r
  terra::crs(other_crs) <- "EPSG:32630"
  two <- c(r, r * 2)
  names(two) <- c("a", "b")
  cases <- list(
    list(quote(morvane_test(dens1 = r, dens2 = wider)),
         "^'dens1' and 'dens2' are not on the same grid: their extents \\(xmin, xmax, ymin, ymax\\) differ \\(0, 4, 0, 3 and -1, 5, -1, 4\\); resample one onto the other first, e.g. terra::resample\\(dens2, dens1\\)$"),
    list(quote(morvane_test(dens1 = r, dens2 = finer)),
         "^'dens1' and 'dens2' are not on the same grid: their resolutions differ \\(1 x 1 and 0.5 x 0.5\\)"),
    list(quote(morvane_test(dens1 = r, dens2 = other_crs)),
         "^'dens1' and 'dens2' are not on the same grid: their coordinate reference systems differ \\(WGS 84 / UTM zone 31N and WGS 84 / UTM zone 30N\\); project one onto the other's first"),
    list(quote(morvane_test(dens1 = two, dens2 = r)),
         "^'dens1' has 2 layers: give one, as dens1\\[\\[\"name\"\\]\\], or give the raster as 'data'"),
    list(quote(morvane_test(dens1 = r, dens2 = as.double(1:12))),
         "^'dens1' and 'dens2' must both be rasters .*, but 'dens2' is a numeric vector$"),
    list(quote(morvane_test(x = "x", dens1 = r, dens2 = r * 2)),
         "^with rasters as 'dens1' and 'dens2', the coordinates are the centres of their cells: leave 'x' and 'y' out$"),
    # Messages in the words of a raster: layers and cells, names(data)
    # listed, nothing deparsed.
    list(quote(morvane_test(dens1 = "a", dens2 = "c", data = two)),
         "^'data' has no layer 'c' \\(for 'dens2'\\); names\\(data\\): a, b$"),
    list(quote(morvane_test(dens1 = "aa", dens2 = "b", data = two)),
         "^'data' has no layer 'aa' \\(for 'dens1'; did you mean 'a'\\?\\); names\\(data\\): a, b$"),
    list(quote(morvane_test(x = "x", y = "y", dens1 = "a", dens2 = "b", data = two)),
         "^'data' has no layers 'x' \\(for 'x'\\), 'y' \\(for 'y'\\); names\\(data\\): a, b; leave 'x' and 'y' out to use the centres of its cells$"),
    list(quote(morvane_test(x = "x", dens1 = "a", dens2 = "b", data = two)),
         "^'y' is missing: .*, or leave 'x' and 'y' out to use the centres of its cells$"),
    list(quote(morvane_test(cbind(a, bb) ~ 1, data = two)),
         "^'formula': 'data' has no layer 'bb' \\(did you mean 'b'\\?\\); names\\(data\\): a, b$"),
    list(quote(morvane_pairs(two, species = c("a", "bb"))),
         "^'data' has no layer 'bb' \\(did you mean 'b'\\?\\); names\\(data\\): a, b$"),
    list(quote(morvane_test(dens1 = "a", dens2 = "b", data = -two)),
         "^layer 'a' has negative densities at cells 1, 2, 3, 4, 5, \\.\\.\\. \\(12 in all\\)$"),
    list(quote(morvane_test(dens1 = "a", dens2 = "b", data = two * 0)),
         "^layer 'a' sums to zero: the population was found at no cell$"),
    list(quote(morvane_test(dens1 = "a", dens2 = "b", data = two[1, 1, drop = FALSE])),
         "^at least two locations are needed; 'data' has 1 cell$"),
    list(quote(morvane_test(dens1 = "a", dens2 = "b", data = two, effort = 1:3)),
         "^'effort' has 3 values but 'data' has 12 cells: give one effort per cell$"),
    list(quote(do.call(morvane_test, list(dens1 = "a", dens2 = "b", data = two,
                                          effort = r * 0))),
         "^'effort' \\(layer 'effort'\\) must be positive, but it is zero or negative at cells 1, 2"),
    list(quote(morvane_test(dens1 = "a", dens2 = "b", data = c(r, r))),
         "^'data' has more than one layer named 'lyr.1': give its layers distinct names first, e.g. names\\(data\\) <- c\\(\"lyr.1\", \"lyr.1.1\"\\)$"),
    list(quote(morvane_test(dens1 = "a", dens2 = "b",
                            data = terra::rast(ncols = 2, nrows = 2))),
         "^'data' is a raster without values: give it a layer for each population"),
    list(quote(morvane_pairs(c(r, r), species = c("a", "b"))),
         "^'data' has more than one layer named 'lyr.1'")
  )
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
    expect_null(conditionCall(err), label = deparse1(case[[1]]))
    expect_no_match(conditionMessage(err), "new\\(|ptr =",
                    label = deparse1(case[[1]]))
  }
})

test_that("a raster's slips warn in its words", {
  skip_if_not_installed("terra")
  square <- terra::rast(ncols = 2, nrows = 2, nlyrs = 2, xmin = 0, xmax = 2,
                        ymin = 0, ymax = 2, crs = "")
  terra::values(square) <- cbind(c(1, 2, 3, 4), c(4, 1, 2, 2))
  names(square) <- c("a", "b")
  # One column of cells: every cell at the same x.
  column <- terra::rast(ncols = 1, nrows = 4, nlyrs = 2, xmin = 0, xmax = 1,
                        ymin = 0, ymax = 4, crs = "")
  terra::values(column) <- terra::values(square)
  names(column) <- c("a", "b")
  cases <- list(
    list(quote(morvane_test(dens1 = "a", dens2 = "a", data = square, nperm = 9)),
         "^layer 'a' and layer 'a' have the same values \\(the same layer given twice\\?\\)"),
    list(quote(morvane_test(dens1 = "a", dens2 = "b", data = column, nperm = 9)),
         "^every cell has the same x coordinate: that axis carries no information$")
  )
  for (case in cases) {
    expect_warning(eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
  }
})

test_that("a raster in longitude and latitude warns, a projected one does not", {
  skip_if_not_installed("terra")
  r <- terra::rast(ncols = 4, nrows = 3, nlyrs = 2, xmin = 0, xmax = 4,
                   ymin = 40, ymax = 43, crs = "EPSG:4326")
  terra::values(r) <- cbind(1:12, 12:1)
  names(r) <- c("a", "b")
  expect_warning(morvane_test(dens1 = "a", dens2 = "b", data = r, nperm = 9),
                 "geographic coordinate reference system.*degrees.*terra::project")
  expect_warning(morvane_test(dens1 = r[["a"]], dens2 = r[["b"]], nperm = 9),
                 "geographic coordinate reference system")
  terra::crs(r) <- "EPSG:32631"
  expect_silent(morvane_test(dens1 = "a", dens2 = "b", data = r, nperm = 9))
})

test_that("morvane_pairs() tests the layers of a raster as the cells' table", {
  skip_if_not_installed("terra")
  cells <- mite_cells()
  frame <- terra::as.data.frame(cells, xy = TRUE, na.rm = TRUE)
  set.seed(4)
  ref <- morvane_pairs(frame, species = c("LCIL", "Brachy", "cores"),
                       x = "x", y = "y", nperm = 49)
  set.seed(4)
  expect_message(
    tab <- morvane_pairs(cells, species = c("LCIL", "Brachy", "cores"),
                         nperm = 49, na.action = na.omit),
    "^cells dropped for missing values: LCIL and Brachy 11, LCIL and cores 11, Brachy and cores 11")
  expect_identical(unclass(tab)[names(tab)], unclass(ref)[names(ref)])
  expect_identical(lapply(attr(tab, "tests"), findings),
                   lapply(attr(ref, "tests"), findings))
  # Without 'species', every layer of the raster.
  set.seed(4)
  expect_message(every <- morvane_pairs(cells, nperm = 49, na.action = na.omit),
                 "^cells dropped")
  expect_identical(unclass(every)[names(every)], unclass(tab)[names(tab)])
  expect_error(morvane_pairs(cells, species = c("LCIL", "Brachy"), nperm = 9),
               "^pair LCIL and Brachy: layer 'LCIL' has NA, NaN or infinite values at cells 2, 3")
})
