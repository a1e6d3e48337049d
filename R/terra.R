# terra rasters as surveys: every cell is a location, at its centre in the
# raster's own units, and every layer holds one population's densities.
# A SpatRaster given as `data` becomes the table of its cells (survey_data()):
# one row per cell in the raster's cell order, one column per layer, carrying
# the cells' centres as its points, so the data-frame methods of input.R,
# the formula method and morvane_pairs() read it as they read an sf layer.
# Every cell is kept in the table, NA or not: na.action drops the cells that
# are NA in a layer tested, and reports them, as it drops any incomplete
# location, and location numbers are the raster's cell numbers. Two
# single-layer rasters given as `dens1` and `dens2` are checked to lie on one
# grid and tested as the two layers of one raster (density_layers()); a
# single-layer raster as `effort` joins the survey's raster as a layer
# (effort_layer()).
# terra is suggested, not imported: a SpatRaster can only reach these
# functions from a session that has terra, but one restored from a file
# without it says what to do all the same.

has_points.SpatRaster <- function(data) TRUE

survey_data.SpatRaster <- function(data) {
  need_terra()
  if (terra::nlyr(data) == 0L || terra::ncell(data) == 0L ||
      !terra::hasValues(data)) {
    fail("'data' is a raster without values: give it a layer for each ",
         "population, with a density in every cell (NA where not surveyed)")
  }
  if (isTRUE(terra::is.lonlat(data))) {
    warn_geographic("project it", "terra::project(data, crs)",
                    paste0(" (a raster built without a 'crs' gets longitude ",
                           "and latitude: give crs = \"\" or its own)"))
  }
  layers <- names(data)
  if (anyDuplicated(layers)) {
    fail("'data' has more than one layer named '",
         layers[anyDuplicated(layers)], "': give its layers distinct names ",
         "first, e.g. names(data) <- c(\"",
         paste(make.unique(layers), collapse = "\", \""), "\")")
  }
  values <- terra::values(data, mat = TRUE)
  cells <- as.data.frame(values, stringsAsFactors = FALSE)
  names(cells) <- layers
  centres <- terra::xyFromCell(data, seq_len(terra::ncell(data)))
  structure(cells, class = c("morvane_cells", "data.frame"),
            centres = list(x = unname(centres[, 1L]),
                           y = unname(centres[, 2L])))
}

need_terra <- function() {
  if (!requireNamespace("terra", quietly = TRUE)) {
    fail("'data' is a terra raster, but the terra package is not installed: ",
         "install it (Debian: r-cran-terra), or give the cells as a data ",
         "frame, e.g. terra::as.data.frame(data, xy = TRUE)")
  }
}

# The table of cells: its points are the cells' centres.
has_points.morvane_cells <- function(data) TRUE

point_coordinates.morvane_cells <- function(data, na.action) {
  c(attr(data, "centres"), list(labels = cell_labels))
}

attribute_table.morvane_cells <- function(data) {
  attr(data, "centres") <- NULL
  class(data) <- "data.frame"
  data
}

points_label.morvane_cells <- function(data) "cells"

# A raster's populations are its layers, its locations its cells.
raster_words <- list(column = "layer", unit = "cell",
                     own = "the centres of its cells")
data_words.morvane_cells <- function(data) raster_words
data_words.SpatRaster <- function(data) raster_words

# What the coordinates of cells are called on plots: the raster's x and y.
cell_labels <- c(x = "x", y = "y")

# Two single-layer rasters as the two populations' densities: one raster of
# both, its layers named after the arguments' labels, after checking that
# both lie on the same grid (same_grid()).
density_layers.SpatRaster <- function(dens1, dens2, labels) {
  need_terra()
  for (arg in c("dens1", "dens2")) {
    layer <- get(arg)
    if (!inherits(layer, "SpatRaster")) {
      fail("'dens1' and 'dens2' must both be rasters (single-layer ",
           "SpatRasters on the same grid), but '", arg, "' is ",
           describe(layer))
    }
    single_layer(layer, arg)
  }
  same_grid(dens1, dens2, "'dens1' and 'dens2'", "dens2", "dens1")
  both <- c(dens1, dens2)
  names(both) <- make.unique(unname(labels[c("dens1", "dens2")]))
  both
}

# A single-layer raster as the effort of a raster survey (`data`, or the
# layers of dens1 and dens2): a layer added to `data`, named after the
# effort's label, after checking that it lies on the same grid.
effort_layer.SpatRaster <- function(effort, data, label) {
  need_terra()
  if (!inherits(data, "SpatRaster")) {
    fail("'effort' is a raster, which needs the survey on its grid: give ",
         "the densities as a raster too, or the effort as a vector")
  }
  single_layer(effort, "effort")
  same_grid(data, effort, "'effort' and the densities", "effort", "data")
  name <- make.unique(c(names(data), label))[terra::nlyr(data) + 1L]
  names(effort) <- name
  list(data = c(data, effort), effort = name)
}

single_layer <- function(layer, arg) {
  if (terra::nlyr(layer) != 1L) {
    fail("'", arg, "' has ", terra::nlyr(layer), " layers: give one, as ",
         arg, "[[\"name\"]]",
         if (arg != "effort") {
           paste0(", or give the raster as 'data' with 'dens1' and 'dens2' ",
                  "naming two of its layers")
         })
  }
}

# Stops unless rasters `a` and `b` (called `what` in the error) lie on the
# same grid: the same extent, resolution (so the same rows and columns) and
# coordinate reference system. terra's c() would stop at other dimensions
# but only warn, and keep the first raster's, at another CRS. `moved` and
# `onto` name them in the remedy.
same_grid <- function(a, b, what, moved, onto) {
  differ <- function(property, x, y, hint) {
    fail(what, " are not on the same grid: their ", property, " differ (",
         x, " and ", y, "); ", hint)
  }
  resample <- paste0("resample one onto the other first, e.g. ",
                     "terra::resample(", moved, ", ", onto, ")")
  e1 <- as.vector(terra::ext(a))
  e2 <- as.vector(terra::ext(b))
  if (!identical(unname(e1), unname(e2))) {
    differ("extents (xmin, xmax, ymin, ymax)", paste(e1, collapse = ", "),
           paste(e2, collapse = ", "), resample)
  }
  r1 <- terra::res(a)
  r2 <- terra::res(b)
  if (!identical(r1, r2)) {
    differ("resolutions", paste(r1, collapse = " x "),
           paste(r2, collapse = " x "), resample)
  }
  if (!identical(terra::crs(a), terra::crs(b))) {
    differ("coordinate reference systems", crs_name(a), crs_name(b),
           paste0("project one onto the other's first, e.g. ",
                  "terra::project(", moved, ", ", onto, ")"))
  }
}

crs_name <- function(r) {
  name <- terra::crs(r, describe = TRUE)$name
  if (length(name) == 1L && !is.na(name)) name else if (terra::crs(r) == "") {
    "none"
  } else {
    "unnamed"
  }
}
