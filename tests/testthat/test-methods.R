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

test_that("print shows each p-value exactly, never in scientific notation", {
  # A p-value is k / (nperm + 1); the printed figure must tell neighbouring
  # values of k apart.
  cases <- list(
    list(nperm = 60L, p = c(13, 1) / 61, shown = c("0.213", "0.016")),
    list(nperm = 99L, p = c(0.05, 1), shown = c("0.05", "1")),
    list(nperm = 999999L, p = c(1e-6, 0.5), shown = c("0.000001", "0.5")),
    list(nperm = 0L, p = c(1, 1), shown = c("1", "1"))
  )
  for (case in cases) {
    r <- res
    r$nperm <- case$nperm
    r$p.value <- case$p[1]
    r$maxdev.p.value <- case$p[2]
    out <- capture.output(print(r))
    lines <- c(grep("^sumsq = ", out, value = TRUE),
               grep("^maxdev = ", out, value = TRUE))
    expect_identical(sub(".*, p-value = ", "", lines), case$shown,
                     label = paste("nperm", case$nperm))
  }
})

test_that("print shows the statistics to digits - 2 significant digits", {
  for (digits in c(4L, 7L)) {
    out <- capture.output(print(res, digits = digits))
    shown <- as.numeric(sub("^[a-z]+ = ([^,]*),.*", "\\1",
                            grep("^(sumsq|maxdev) = ", out, value = TRUE)))
    expect_equal(shown, signif(unname(c(res$statistic, res$maxdev)), digits - 2),
                 tolerance = 1e-12, label = paste("digits", digits))
  }
})

test_that("summary's quantiles are those of each permutation distribution", {
  s <- summary(res)
  expect_identical(s$table$observed, unname(c(res$statistic, res$maxdev)))
  expect_identical(c(s$nperm, s$locations), c(99L, 70L))
  perms <- list(res$perm.sumsq, res$perm.maxdev)
  for (col in list(c("perm.median", 0.5), c("perm.q95", 0.95),
                   c("perm.q99", 0.99))) {
    expected <- vapply(perms, quantile, double(1), as.numeric(col[2]),
                       names = FALSE)
    expect_identical(s$table[[col[1]]], expected, label = col[1])
  }
  expect_output(print(s), "70 locations, 99 permutations")
})

test_that("as.data.frame carries the run's nperm and takes row names", {
  df <- as.data.frame(res)
  expect_identical(names(df), c("statistic", "observed", "p.value", "nperm"))
  expect_identical(df$nperm, c(99L, 99L))
  expect_identical(rownames(df), c("1", "2"))
  named <- as.data.frame(res, row.names = c("a", "b"))
  expect_identical(rownames(named), c("a", "b"))
  expect_identical(unname(as.list(named)), unname(as.list(df)))
})
