# The signed maps: which orientations are drawn, their shared diverging
# key, the values they map, and snapshots.
set.seed(1)
signed_res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                           data = mites, nperm = 19)

in_signed_pdf <- function(code, width = 10, height = 6) {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file, width = width, height = height)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  force(code)
}

test_that("'orientation' chooses the signed maps, by name or number", {
  cases <- list(
    list(given = c("lower.left", "upper.left", "upper.right", "lower.right"),
         drawn = 4L),
    list(given = "upper.right", drawn = 1L),
    list(given = c(4, 1), drawn = 2L)
  )
  for (case in cases) {
    titles <- character(0)
    hooks <- getHook("plot.new")
    setHook("plot.new", function() titles <<- c(titles, "drawn"))
    in_signed_pdf(plot(signed_res, type = "signed",
                       orientation = case$given))
    setHook("plot.new", hooks, "replace")
    expect_length(titles, case$drawn)
  }
  expect_identical(morvane:::signed_orientations(c(4, 1)),
                   c("lower.right", "lower.left"))
  bad <- list(5, "left", NA_character_, character(0), c(1, 1))
  for (b in bad) {
    expect_error(plot(signed_res, type = "signed", orientation = b),
                 "'orientation' (must name|names)", label = deparse(b))
  }
})

test_that("the signed maps share one symmetric key that names who is ahead", {
  maps <- morvane:::map_values(signed_res, c("lower.left", "upper.right"))
  classes <- maps$signed_classes
  expect_identical(dim(maps$signed), c(70L, 2L))
  # The mapped values are the table's, in percentage points.
  loc <- morvane_locations(signed_res)
  expect_equal(unname(maps$signed[, "upper.right"]), 100 * loc$upper.right)
  expect_identical(classes$breaks, -rev(classes$breaks))
  expect_gte(max(classes$breaks), max(abs(maps$signed)))
  # Red for population 1 ahead, at the top of the key; blue below.
  e <- morvane:::key_entries(classes, mark = FALSE)
  expect_identical(e$labels[c(1, length(e$labels))],
                   c("LCIL ahead", "Brachy ahead"))
  expect_match(e$title, "LCIL minus\nBrachy")
  pal <- classes$palette
  expect_gt(grDevices::col2rgb(pal[length(pal)])["red", 1],
            grDevices::col2rgb(pal[length(pal)])["blue", 1])
  # The key sits on the last signed map drawn only.
  expect_identical(morvane:::map_key(c("sumsq", "lower.left", "upper.right")),
                   c(FALSE, FALSE, TRUE))
  # Proportional populations are even everywhere: one grey class.
  alike <- morvane_test(mites$x, mites$y, mites$LCIL, 3 * mites$LCIL,
                        nperm = 9)
  even <- morvane:::map_values(alike, "lower.left")$signed_classes
  expect_identical(even$labels, "0 (even)")
})

test_that("four signed maps of a landscape survey go in two rows of two", {
  set.seed(4)
  x <- runif(60, 0, 150)
  y <- runif(60, 0, 100)
  res <- morvane_test(x, y, rpois(60, 5) + 1, rpois(60, 5), nperm = 9)
  cells <- list()
  hooks <- getHook("plot.new")
  setHook("plot.new", function() cells[[length(cells) + 1L]] <<- par("mfg")[1:2])
  on.exit(setHook("plot.new", hooks, "replace"))
  in_signed_pdf(plot(res, type = "signed"), width = 10, height = 7)
  rows <- vapply(cells, `[`, integer(1), 1L)
  expect_identical(rows, c(1L, 1L, 2L, 2L))
})

test_that("the signed maps look as they did", {
  skip_if_not_installed("vdiffr")
  alike <- local({
    set.seed(2)
    x <- runif(20)
    y <- runif(20)
    d <- rpois(20, 5) + 1
    morvane_test(x, y, d, 2 * d, nperm = 19)
  })
  figures <- list(
    "signed, four orientations" = function() {
      plot(signed_res, type = "signed", xlab = "x (m)", ylab = "y (m)")
    },
    "signed, upper right" = function() {
      plot(signed_res, type = "signed", orientation = "upper.right")
    },
    "signed, populations alike" = function() {
      plot(alike, type = "signed", orientation = 1)
    }
  )
  for (title in names(figures)) {
    vdiffr::expect_doppelganger(title, figures[[title]], cran = TRUE)
  }
})
