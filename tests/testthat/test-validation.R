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
    list(list(x = c(1, NA, 3, 4, 5)), "'x' has NA, NaN or infinite values at location 2$"),
    list(list(y = c(1, 2, Inf, 4, -Inf)), "'y' has NA, NaN or infinite values at locations 3, 5"),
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
    list(list(progress = NA), "'progress' must be TRUE or FALSE")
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
               "no column 'long' \\(for 'x'\\), 'whiting' \\(for 'dens2'\\)")
  expect_error(morvane_test(x = 1, y = "lat", dens1 = "cod",
                            dens2 = "haddock", data = frame),
               "with 'data', 'x' must be a single column name")
  expect_error(morvane_test(x = "lon", y = "lat", dens1 = "cod",
                            dens2 = "haddock", data = as.list(frame)),
               "'data' must be a data frame, not list")
  expect_error(morvane_test(x = "lon", y = "lat", dens1 = "cod",
                            dens2 = "haddock", 99, frame),
               "a data frame must be passed as 'data = ...'")
  expect_error(morvane_test(good$x, good$y, good$dens1, good$dens2, 9,
                            nperms = 99),
               "unused argument")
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
