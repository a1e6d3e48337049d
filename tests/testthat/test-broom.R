# tidy() and glance(), registered for generics when it is loaded.

test_that("tidy() keeps both statistics and glance() gives one row", {
  skip_if_not_installed("generics")
  # Two p-values that differ, so that rows in the wrong order show.
  set.seed(2024)
  res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                      data = mites, nperm = 39)
  expect_false(res$p.value == res$maxdev.p.value)
  td <- generics::tidy(res)
  expect_identical(names(td), c("term", "statistic", "p.value", "p.lower",
                                "p.upper", "nperm", "method", "alternative"))
  expect_identical(td$term, c("sumsq", "maxdev"))
  expect_identical(td$statistic, unname(c(res$statistic, res$maxdev)))
  expect_identical(td$p.value, c(res$p.value, res$maxdev.p.value))
  expect_identical(rbind(td$p.lower, td$p.upper),
                   cbind(as.vector(res$p.value.interval),
                         as.vector(res$maxdev.p.value.interval)))
  expect_identical(td$nperm, c(39L, 39L))
  gl <- generics::glance(res)
  expect_identical(nrow(gl), 1L)
  expect_identical(c(gl$statistic, gl$p.value, gl$maxdev, gl$maxdev.p.value),
                   unname(c(res$statistic, res$p.value, res$maxdev,
                            res$maxdev.p.value)))
  expect_identical(gl$locations, 70L)
})
