# print, summary, as.data.frame and plot on the example data.
set.seed(1)
res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                    data = mites, nperm = 99)

test_that("print shows both statistics and both p-values", {
  out <- capture.output(print(res))
  expect_true(any(grepl("LCIL and Brachy at \\(x, y\\) in mites", out)))
  expect_true(any(grepl(paste0("^sumsq = .*, p-value = ", res$p.value, "$"), out)))
  expect_true(any(grepl(paste0("^maxdev = .*, p-value = ", res$maxdev.p.value, "$"),
                        out)))
  expect_true(any(grepl("locations = 70, permutations = 99", out)))
})

test_that("summary and as.data.frame give one row per statistic", {
  s <- summary(res)
  expect_s3_class(s, "summary.morvane_test")
  expect_identical(rownames(s$table), c("sumsq", "maxdev"))
  expect_identical(s$table$p.value, (1 + s$table$exceed) / 100)
  expect_output(print(s), "exceed")
  df <- as.data.frame(res)
  expect_identical(df$statistic, c("sumsq", "maxdev"))
  expect_identical(df$p.value, c(res$p.value, res$maxdev.p.value))
  expect_identical(df$observed, unname(c(res$statistic, res$maxdev)))
})

test_that("both plots draw without error", {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  expect_silent(plot(res))
  expect_silent(plot(res, type = "map"))
  res0 <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                       data = mites, nperm = 0)
  expect_error(plot(res0), "no permutation distribution")
})

test_that("the map's differences follow their definition", {
  d <- morvane:::cumulative_differences(mites$x, mites$y, mites$LCIL,
                                        mites$Brachy)
  expect_length(d, 70)
  expect_true(all(d >= 0 & d <= 1))
  # Proportional populations have the same cumulative proportions everywhere.
  same <- morvane:::cumulative_differences(mites$x, mites$y, mites$LCIL,
                                           2 * mites$LCIL)
  expect_equal(same, rep(0, 70), tolerance = 1e-12)
})
