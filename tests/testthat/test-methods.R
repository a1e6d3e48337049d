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
  expect_warning(res0 <- morvane_test(x = "x", y = "y", dens1 = "LCIL",
                                      dens2 = "Brachy", data = mites,
                                      nperm = 0),
                 "nperm = 0")
  expect_error(plot(res0, type = "distribution"), "no permutation distribution")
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

test_that("print shows the statistics to 'digits' significant digits", {
  # The default keeps the layout of R's other tests: two fewer than
  # getOption("digits").
  shown <- function(...) {
    out <- capture.output(print(res, ...))
    as.numeric(sub("^[a-z]+ = ([^,]*),.*", "\\1",
                   grep("^(sumsq|maxdev) = ", out, value = TRUE)))
  }
  stats <- unname(c(res$statistic, res$maxdev))
  for (digits in c(1L, 3L, 7L)) {
    expect_equal(shown(digits = digits), signif(stats, digits),
                 tolerance = 1e-12, label = paste("digits", digits))
  }
  expect_equal(shown(), signif(stats, getOption("digits") - 2L),
               tolerance = 1e-12, label = "default")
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
  expect_identical(names(df), c("statistic", "observed", "p.value", "p.lower",
                                "p.upper", "nperm"))
  expect_identical(df$nperm, c(99L, 99L))
  expect_identical(rownames(df), c("1", "2"))
  named <- as.data.frame(res, row.names = c("a", "b"))
  expect_identical(rownames(named), c("a", "b"))
  expect_identical(unname(as.list(named)), unname(as.list(df)))
})

test_that("each p-value carries an exact 95% binomial interval", {
  # Clopper-Pearson bounds from their definition: the lower bound is the p
  # at which k or more of nperm exceedances have probability 0.025, the
  # upper the p at which k or fewer have. Counts at both ends, and nperm = 0
  # (nothing known).
  cases <- list(c(k = 0, nperm = 999), c(k = 35, nperm = 999),
                c(k = 1, nperm = 9), c(k = 9, nperm = 9),
                c(k = 4999, nperm = 9999), c(k = 0, nperm = 0))
  for (case in cases) {
    k <- case[["k"]]
    nperm <- case[["nperm"]]
    ci <- morvane:::interval_from_count(k, nperm)
    label <- paste0("k = ", k, ", nperm = ", nperm)
    if (k > 0) {
      expect_equal(pbinom(k - 1, nperm, ci[1], lower.tail = FALSE), 0.025,
                   tolerance = 1e-8, label = label)
    } else {
      expect_identical(ci[1], 0, label = label)
    }
    if (k < nperm) {
      expect_equal(pbinom(k, nperm, ci[2]), 0.025, tolerance = 1e-8,
                   label = label)
    } else {
      expect_identical(ci[2], 1, label = label)
    }
    p <- (1 + k) / (nperm + 1)
    expect_true(ci[1] <= p && p <= ci[2], label = paste(label, "holds p"))
  }
})

test_that("print, summary and as.data.frame show the intervals of the run", {
  ci <- list(sumsq = res$p.value.interval, maxdev = res$maxdev.p.value.interval)
  ex <- summary(res)$table$exceed
  expect_identical(unclass(ci$sumsq), unclass(morvane:::interval_from_count(ex[1], 99)))
  expect_identical(unclass(ci$maxdev), unclass(morvane:::interval_from_count(ex[2], 99)))
  expect_identical(attr(ci$sumsq, "conf.level"), 0.95)
  s <- summary(res)$table
  df <- as.data.frame(res)
  for (tab in list(s, df)) {
    expect_identical(tab$p.lower, c(ci$sumsq[1], ci$maxdev[1]))
    expect_identical(tab$p.upper, c(ci$sumsq[2], ci$maxdev[2]))
  }
  # print rounds each bound outwards to two significant digits.
  line <- grep("Monte Carlo intervals", capture.output(print(res)), value = TRUE)
  shown <- as.numeric(regmatches(line, gregexpr("[0-9.e-]+(?=[],])", line,
                                                perl = TRUE))[[1]])
  expect_length(shown, 4)
  bounds <- c(ci$sumsq, ci$maxdev)
  expect_true(all(shown[c(1, 3)] <= bounds[c(1, 3)]))
  expect_true(all(shown[c(2, 4)] >= bounds[c(2, 4)]))
  expect_equal(shown, bounds, tolerance = 0.1)
})

test_that("summary prints the intervals as print does, never in scientific notation", {
  # Bounds of 2.5e-05 and 0.025 in one column printed both in scientific
  # notation.
  s <- summary(res)
  s$table$p.lower <- c(0.02452, 2.534e-05)
  s$table$p.upper <- c(0.04839, 0.005564)
  out <- capture.output(print(s))
  rows <- out[grepl("^(sumsq|maxdev) ", out)]
  expect_match(rows[1], "0.024 +0.049 ")
  expect_match(rows[2], "0.000025 +0.0056 ")
})

test_that("an interval prints without padding at either end", {
  cases <- list(list(ci = c(0.66, 1), shown = "[0.66, 1]"),
                list(ci = c(0, 0.0037), shown = "[0, 0.0037]"),
                list(ci = c(0.0012, 0.25), shown = "[0.0012, 0.25]"))
  for (case in cases) {
    expect_identical(morvane:::format_interval(case$ci), case$shown)
  }
})

test_that("print and summary say what a methods section reports on the run", {
  run <- sprintf('^morvane %s, algorithm "pairs", exchange "proportions", RNGkind\\("Mersenne-Twister", "Inversion", "Rejection"\\)$',
                 gsub(".", "\\.", res$version, fixed = TRUE))
  expect_length(grep(run, capture.output(print(res))), 1L)
  s <- summary(res)
  expect_identical(s[c("version", "algorithm", "rng")], res[c("version", "algorithm", "rng")])
  out <- capture.output(print(s))
  expect_length(grep(run, out), 1L)
  expect_length(grep("state at the start is kept in the result's rng\\$seed", out), 1L)
  unseeded <- res
  unseeded$rng$seed <- NULL
  expect_length(grep("no .Random.seed before the run.*cannot be repeated",
                     capture.output(print(summary(unseeded)))), 1L)
  # A result saved by an older version, without these fields, prints as
  # it did.
  old <- res[setdiff(names(res), c("rng", "version"))]
  class(old) <- class(res)
  expect_identical(capture.output(print(old)),
                   capture.output(print(res))[-grep(run, capture.output(print(res)))])
  expect_false(any(grepl("morvane ", capture.output(print(summary(old))))))
})
