# The quadrant statistic inside R: the hand-worked fixture of the unit tests.
fx <- list(x = c(0, 1, 2, 1), y = c(0, 2, 1, 2),
           w1 = c(0.5, 0.125, 0.375, 0), w2 = rep(0.25, 4))

test_that("dcumulative_ gives the fixture's values in each orientation", {
  cases <- list(list(sx = 1, sy = 1, s = 15 / 64, m = 0.375),
                list(sx = 1, sy = -1, s = 13 / 32, m = 0.375),
                list(sx = -1, sy = -1, s = 19 / 64, m = 0.375),
                list(sx = -1, sy = 1, s = 13 / 64, m = 0.25))
  for (cs in cases) {
    got <- dcumulative(cs$sx * fx$x, cs$sy * fx$y, fx$w1, fx$w2)
    expect_identical(got, c(sumsq = cs$s, maxdev = cs$m))
  }
})

test_that("teststat_ averages the four orientations and returns x, y unchanged", {
  x <- fx$x; x[1] <- -0; y <- fx$y  # -0 ties with 0
  got <- teststat(x, y, fx$w1, fx$w2)
  expect_identical(got$stat, c(sumsq = 73 / 256, maxdev = 11 / 32))
  expect_identical(got$x, x)
  expect_identical(1 / got$x[1], -Inf)  # the sign of -0 survives too
  expect_identical(got$y, y)
})

test_that("no locations give zeros", {
  r <- .C("teststat_", double(0), double(0), 0L, double(0), double(0),
          sumsq = 1, maxdev = 1)
  expect_identical(c(r$sumsq, r$maxdev), c(0, 0))
})
