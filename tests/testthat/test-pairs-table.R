# The table of morvane_pairs() as an object: it stays a data frame, prints
# one line per pair, summarises its adjustment, subsets with its tests and
# draws a heat map.

# LCIL2 is LCIL doubled: that pair's statistic is rounding noise, next to
# others near 1, the case that turned a printed column to scientific
# notation.
pairs_data <- transform(mites, LCIL2 = 2 * LCIL)
set.seed(5)
pairs_tab <- morvane_pairs(pairs_data,
                           species = c("LCIL", "Brachy", "ONOV", "LCIL2"),
                           x = "x", y = "y", nperm = 199)

pairs_columns <- c("species1", "species2", "locations", "nperm", "alternative",
                   "exact", "exchange", "sumsq", "sumsq.p.value", "sumsq.p.lower",
                   "sumsq.p.upper", "sumsq.p.adjusted", "maxdev",
                   "maxdev.p.value", "maxdev.p.lower", "maxdev.p.upper",
                   "maxdev.p.adjusted")

in_pairs_pdf <- function(code) {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file, width = 7, height = 6)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  force(code)
}

test_that("the table is still the data frame it was", {
  expect_s3_class(pairs_tab, c("morvane_pairs", "data.frame"), exact = TRUE)
  expect_identical(nrow(pairs_tab), 6L)
  expect_length(attr(pairs_tab, "tests"), 6L)
  plain <- as.data.frame(pairs_tab)
  # Exactly the columns and attributes of the plain table.
  expect_identical(class(plain), "data.frame")
  expect_identical(names(plain), pairs_columns)
  expect_setequal(names(attributes(plain)), c("names", "row.names", "class",
                                               "tests"))
  expect_identical(plain$sumsq.p.value, pairs_tab$sumsq.p.value)
  expect_identical(attr(plain, "tests"), attr(pairs_tab, "tests"))
})

test_that("rows chosen keep the class and their own tests; columns drop both", {
  tests <- attr(pairs_tab, "tests")
  rows <- list(numbers = c(3, 1), logical = pairs_tab$species1 == "LCIL",
               negative = -(1:4), names = c("2", "5"))
  expected <- list(numbers = c(3L, 1L), logical = 1:3, negative = 5:6,
                   names = c(2L, 5L))
  for (name in names(rows)) {
    got <- pairs_tab[rows[[name]], ]
    expect_s3_class(got, "morvane_pairs")
    expect_identical(unname(attr(got, "tests")), unname(tests[expected[[name]]]),
                     label = name)
    expect_identical(got$sumsq, pairs_tab$sumsq[expected[[name]]], label = name)
    # Adjusted over the whole job, as summary() says.
    expect_identical(attr(got, "adjusted.over"), 6L, label = name)
  }
  columns <- list(pairs_tab[, c("species1", "sumsq")], pairs_tab["sumsq"],
                  pairs_tab[1:2, -1])
  for (got in columns) {
    expect_identical(class(got), "data.frame")
    expect_null(attr(got, "tests"))
  }
  expect_identical(pairs_tab[, "sumsq"], as.data.frame(pairs_tab)$sumsq)
  expect_identical(pairs_tab[[2]], pairs_tab$species2)
  # Two jobs' tables bound together are two adjusted families: a plain
  # data frame, with every row's test.
  both <- rbind(pairs_tab[1:2, ], pairs_tab[6, ])
  expect_identical(class(both), "data.frame")
  expect_identical(unname(attr(both, "tests")), unname(tests[c(1, 2, 6)]))
  # Rows of a plain data frame bound after them have no test.
  bare <- as.data.frame(pairs_tab)[6, ]
  attr(bare, "tests") <- NULL
  mixed <- rbind(pairs_tab[1:2, ], bare, pairs_tab[4, ])
  expect_identical(unname(attr(mixed, "tests")),
                   c(unname(tests[1:2]), list(NULL), unname(tests[4])))
})

test_that("print gives one line per pair, its p-values as R's tests print them", {
  old <- options(width = 40)
  on.exit(options(old))
  out <- capture.output(print(pairs_tab))
  rows <- grep("^(LCIL|Brachy|ONOV) ", out, value = TRUE)
  expect_length(rows, 6L)
  # No line split into blocks however narrow the console, and no column
  # in scientific notation for the pair whose statistic is rounding.
  expect_true(all(lengths(strsplit(trimws(rows), " +")) == 8L))
  expect_false(any(grepl("e[-+][0-9]", rows)))
  first <- strsplit(trimws(rows[1]), " +")[[1]]
  expect_identical(first[4:5], c(format.pval(pairs_tab$sumsq.p.value[1], digits = 4),
                                 format.pval(pairs_tab$sumsq.p.adjusted[1], digits = 4)))
  expect_true(any(grepl("199 permutations each, alternative: greater", out)))
  expect_true(any(grepl("adjusted by Holm's method over the 6 pairs tested", out)))
  expect_true(any(grepl("(2 shown)", capture.output(print(pairs_tab[1:2, ])),
                        fixed = TRUE)))
  # Exact and Monte Carlo pairs in one table are not all exact tests.
  mixed <- as.data.frame(pairs_tab)
  mixed$exact[2] <- TRUE
  mixed$nperm[2] <- 256L
  mixed <- morvane:::morvane_pairs_table(mixed, "holm", 6L)
  said <- c(capture.output(print(mixed)), capture.output(print(summary(mixed))))
  expect_false(any(grepl("exact tests", said)))
  expect_true(any(grepl("199 to 256 permutations", said)))
  # A column removed in place: the table prints as the data frame it is.
  changed <- pairs_tab
  changed$sumsq <- NULL
  expect_output(print(changed), "maxdev.p.adjusted")
})

test_that("summary counts the pairs significant after adjustment", {
  s <- summary(pairs_tab)
  expect_s3_class(s, "summary.morvane_pairs")
  expect_identical(s$table$significant,
                   c(sum(pairs_tab$sumsq.p.adjusted <= 0.05),
                     sum(pairs_tab$maxdev.p.adjusted <= 0.05)))
  expect_identical(summary(pairs_tab, level = 0.5)$table$significant[1],
                   sum(pairs_tab$sumsq.p.adjusted <= 0.5))
  # An adjusted p-value equal to the level counts.
  at <- min(pairs_tab$maxdev.p.adjusted)
  expect_identical(summary(pairs_tab, level = at)$table$significant[2],
                   sum(pairs_tab$maxdev.p.adjusted <= at))
  out <- capture.output(print(s))
  expect_match(out[1], "^6 pairs tested, 199 permutations each, alternative: greater")
  expect_true(any(grepl("adjusted by Holm's method over 6 pairs", out)))
  expect_true(any(grepl("^  sumsq: [0-9] of 6; smallest adjusted p-value", out)))
  bh <- morvane:::morvane_pairs_table(as.data.frame(pairs_tab), "BH", 6L)
  expect_true(any(grepl("Benjamini and Hochberg", capture.output(summary(bh)))))
  for (level in list(0, 1.5, "0.05", c(0.01, 0.05))) {
    expect_error(summary(pairs_tab, level = level), "'level' must be one number")
  }
})

test_that("the heat map says what it needs and draws every choice", {
  expect_error(plot(pairs_tab, what = "adjusted"), "'what' must be \"p.adjusted\"")
  expect_error(plot(pairs_tab, statistic = "max"),
               "'statistic' must be \"sumsq\" or \"maxdev\"")
  expect_error(plot(pairs_tab[0, ]), "'x' has no pairs to draw")
  for (what in c("p.adjusted", "statistic", "p.value")) {
    for (statistic in c("sumsq", "maxdev")) {
      expect_no_error(in_pairs_pdf(plot(pairs_tab, what = what,
                                        statistic = statistic)))
    }
  }
})

test_that("the heat maps look as they did", {
  skip_if_not_installed("vdiffr")
  # Two of the four species' pairs left out: their cells stay white.
  some <- pairs_tab[c(1, 2, 4, 6), ]
  figures <- list(
    "pairs, adjusted p-values of maxdev" = function() {
      plot(pairs_tab, statistic = "maxdev")
    },
    "pairs, statistic, two untested" = function() {
      plot(some, what = "statistic", main = "sumsq of four pairs")
    }
  )
  for (title in names(figures)) {
    vdiffr::expect_doppelganger(title, figures[[title]], cran = TRUE)
  }
})
