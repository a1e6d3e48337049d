# autoplot(): the same values and colours as the base-graphics maps, drawn
# with ggplot2 from morvane_locations().
set.seed(1)
auto_res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                         data = mites, nperm = 19)

test_that("the signed facets map the table's values, red where population 1 leads", {
  skip_if_not_installed("ggplot2")
  loc <- morvane_locations(auto_res)
  cases <- list(list(orientation = c("lower.left", "upper.left", "upper.right",
                                     "lower.right"), facets = 4L),
                list(orientation = 3, facets = 1L))
  for (case in cases) {
    p <- ggplot2::autoplot(auto_res, orientation = case$orientation)
    expect_s3_class(p, "ggplot")
    built <- ggplot2::ggplot_build(p)
    points <- built$data[[1]]
    expect_identical(length(unique(points$PANEL)), case$facets)
    chosen <- morvane:::signed_orientations(case$orientation)
    expect_equal(sort(p$data$value),
                 sort(100 * unlist(loc[chosen], use.names = FALSE)))
    # Symmetric limits; the most positive value red, the most negative blue.
    limits <- built$plot$scales$get_scales("fill")$get_limits()
    expect_equal(limits, c(-1, 1) * max(abs(p$data$value)))
    fill <- built$plot$scales$get_scales("fill")
    rgb <- grDevices::col2rgb(fill$map(c(max(p$data$value), min(p$data$value))))
    expect_gt(rgb["red", 1], rgb["blue", 1])
    expect_gt(rgb["blue", 2], rgb["red", 2])
  }
})

test_that("the difference map and the histograms draw the result's values", {
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(auto_res, type = "difference")
  expect_equal(sort(p$data$value), sort(100 * morvane_locations(auto_res)$rms))
  h <- ggplot2::autoplot(auto_res, type = "distribution")
  expect_identical(nrow(h$data), 2L * 19L)
  expect_true(all(endsWith(levels(h$data$panel),
                           paste0("p = ", c(auto_res$p.value,
                                            auto_res$maxdev.p.value)))))
  expect_no_error(ggplot2::ggplot_build(h))
})

test_that("plot() and autoplot() map the same values, to the bit", {
  skip_if_not_installed("ggplot2")
  # autoplot() draws its points sorted; their row names give the survey's
  # order back.
  drawn <- function(p) p$data$value[order(as.integer(row.names(p$data)))]
  chosen <- c("upper.left", "lower.right")
  maps <- morvane:::map_values(auto_res, c("difference", chosen))
  expect_identical(drawn(ggplot2::autoplot(auto_res, type = "difference")),
                   maps$difference)
  expect_identical(drawn(ggplot2::autoplot(auto_res, orientation = chosen)),
                   as.vector(maps$signed))
})

test_that("autoplot says what it needs", {
  skip_if_not_installed("ggplot2")
  expect_error(ggplot2::autoplot(auto_res, type = "map"),
               "'type' must be \"signed\", \"difference\" or \"distribution\"")
  expect_error(ggplot2::autoplot(auto_res, orientation = 0),
               "'orientation' must name orientations")
  res0 <- suppressWarnings(morvane_test(x = "x", y = "y", dens1 = "LCIL",
                                        dens2 = "Brachy", data = mites,
                                        nperm = 0))
  expect_error(ggplot2::autoplot(res0, type = "distribution"),
               "no permutation distribution")
})

test_that("autoplot() fixes the colour limits, names the populations and gives the verdict", {
  skip_if_not_installed("ggplot2")
  limits <- function(p) {
    ggplot2::ggplot_build(p)$plot$scales$get_scales("fill")$get_limits()
  }
  expect_identical(limits(ggplot2::autoplot(auto_res, zlim = c(-40, 40))),
                   c(-40, 40))
  expect_identical(limits(ggplot2::autoplot(auto_res, type = "difference",
                                            zlim = 40)), c(0, 40))
  p <- ggplot2::autoplot(auto_res, labels = c("hickory", "maple"))
  expect_match(p$scales$get_scales("fill")$name,
               "red: hickory ahead\nblue: maple ahead")
  expect_identical(p$labels$subtitle,
                   morvane:::verdict_note("maxdev", auto_res$maxdev.p.value,
                                          19)$text)
  d <- ggplot2::autoplot(auto_res, type = "difference")
  expect_match(d$labels$subtitle, "^sumsq p = ")
  expect_error(ggplot2::autoplot(auto_res, zlim = "a"), "'zlim' must be")
  expect_error(ggplot2::autoplot(auto_res, size = -1), "'size' must be")
})

test_that("autoplot() draws a grid as tiles and points at the size asked", {
  skip_if_not_installed("ggplot2")
  g <- expand.grid(x = seq(5, 95, by = 10), y = seq(5, 65, by = 10))
  set.seed(3)
  grid_res <- morvane_test(g$x, g$y, rpois(70, 4) + 1, rpois(70, 4), nperm = 9)
  layer <- function(p) class(p$layers[[1]]$geom)[1]
  expect_identical(layer(ggplot2::autoplot(grid_res)), "GeomTile")
  expect_identical(layer(ggplot2::autoplot(auto_res)), "GeomPoint")
  sized <- ggplot2::autoplot(grid_res, type = "difference", size = 2.5)
  expect_identical(layer(sized), "GeomPoint")
  expect_identical(sized$layers[[1]]$aes_params$size, 2.5)
  # Counts are whole numbers: no tick at 2.5.
  expect_identical(morvane:::whole_breaks(c(0, 1.2)), c(0, 1))
  expect_identical(morvane:::whole_breaks(c(0, 3)), c(0, 1, 2, 3))
  expect_identical(morvane:::whole_breaks(c(0, 0.9)), c(0, 1))
})

test_that("the ggplot2 maps look as they did", {
  skip_if_not_installed("ggplot2")
  skip_if_not_installed("vdiffr")
  vdiffr::expect_doppelganger("autoplot, signed",
                              ggplot2::autoplot(auto_res), cran = TRUE)
  vdiffr::expect_doppelganger("autoplot, difference",
                              ggplot2::autoplot(auto_res, type = "difference"),
                              cran = TRUE)
  if (requireNamespace("terra", quietly = TRUE)) {
    r <- terra::rast(nrows = 12, ncols = 16, xmin = 0, xmax = 160, ymin = 0,
                     ymax = 120, crs = "local")
    xy <- terra::xyFromCell(r, seq_len(terra::ncell(r)))
    set.seed(4)
    terra::values(r) <- rpois(terra::ncell(r), 6 * exp(-xy[, 1] / 60))
    r2 <- r
    terra::values(r2) <- rpois(terra::ncell(r), 3)
    layers <- c(r, r2)
    names(layers) <- c("oak", "beech")
    raster_res <- morvane_test(dens1 = "oak", dens2 = "beech", data = layers,
                               nperm = 19)
    vdiffr::expect_doppelganger("autoplot, raster as tiles",
                                ggplot2::autoplot(raster_res, zlim = c(-30, 30)),
                                cran = TRUE)
    vdiffr::expect_doppelganger("plot, raster as cells",
                                function() plot(raster_res, type = "map"),
                                cran = TRUE)
  }
})
