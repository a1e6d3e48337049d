# morvane_locations(): the signed cumulative differences against their
# definition with every pair of locations, and the table's agreement with
# the sweep's differences and the statistic.

# Population 1's cumulative share minus population 2's at every location, in
# the four orientations (x <= and y <=, x <= and y >=, x >= and y >=,
# x >= and y <=), by comparing every pair of locations.
brute_signed <- function(x, y, dens1, dens2) {
  w <- dens1 / sum(dens1) - dens2 / sum(dens2)
  signs <- list(c(1, 1), c(1, -1), c(-1, -1), c(-1, 1))
  matrix(vapply(signs, function(o) {
    xs <- o[1] * x
    ys <- o[2] * y
    vapply(seq_along(x), function(i) sum(w[xs <= xs[i] & ys <= ys[i]]),
           double(1))
  }, double(length(x))), nrow = length(x))
}

orientation_names <- c("lower.left", "upper.left", "upper.right", "lower.right")

set.seed(11)
location_fixtures <- list(
  random = list(x = runif(30), y = runif(30)),
  # Equal x and equal y everywhere, and locations surveyed more than once.
  grid_ties = list(x = sample(1:4, 40, TRUE), y = sample(1:5, 40, TRUE)),
  duplicated = list(x = c(1, 2, 2, 3, 1, 2, 2), y = c(1, 1, 1, 2, 3, 1, 1)),
  one_x = list(x = rep(5, 8), y = c(3, 1, 4, 1, 5, 9, 2, 6)),
  one_place = list(x = rep(2, 5), y = rep(7, 5)),
  single = list(x = 1, y = 1),
  # More than one level of the rank blocks, with gaps in the ranks' bits.
  larger = list(x = round(runif(300), 2), y = round(rnorm(300), 1))
)

test_that("the signed differences are the cumulative shares' definition", {
  for (name in names(location_fixtures)) {
    f <- location_fixtures[[name]]
    n <- length(f$x)
    dens1 <- c(1, rpois(n - 1, 3))
    dens2 <- c(2, rpois(n - 1, 3))
    got <- morvane:::signed_differences(f$x, f$y, dens1 / sum(dens1) -
                                          dens2 / sum(dens2))
    expect_identical(colnames(got), orientation_names, label = name)
    expect_equal(unname(got), brute_signed(f$x, f$y, dens1, dens2),
                 tolerance = 1e-12, label = name)
  }
})

test_that("the locations table agrees with the map and the statistic", {
  set.seed(3)
  res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                      data = mites, nperm = 9)
  loc <- morvane_locations(res)
  expect_identical(names(loc), c("x", "y", "share1", "share2",
                                 orientation_names, "rms"))
  expect_identical(loc$x, mites$x)
  expect_equal(loc$share1, mites$LCIL / sum(mites$LCIL))
  expect_equal(unname(as.matrix(loc[orientation_names])),
               brute_signed(mites$x, mites$y, mites$LCIL, mites$Brachy),
               tolerance = 1e-12)
  # rms is what the "difference" map shows (the sweep's values), and its
  # squares add up to sumsq.
  expect_equal(loc$rms, morvane:::sweep_differences(mites$x, mites$y,
                                                    mites$LCIL, mites$Brachy),
               tolerance = 1e-12)
  expect_equal(sum(loc$rms^2), unname(res$statistic), tolerance = 1e-12)
  expect_identical(attr(loc, "variables")[["dens2"]], "Brachy")
  expect_identical(as.data.frame(res, what = "locations"), loc)
  expect_identical(as.data.frame(res), as.data.frame(res, what = "statistics"))
})

test_that("the locations table says what it needs", {
  expect_error(morvane_locations(mites), "'x' must be a result of morvane_test")
  res <- morvane_test(c(1, 2, 3), c(3, 1, 2), c(1, 0, 2), c(0, 1, 1),
                      nperm = 9)
  expect_error(as.data.frame(res, what = "location"),
               "'what' must be \"statistics\" .* or \"locations\"")
})
