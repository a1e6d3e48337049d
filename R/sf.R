# sf point layers as surveys: the coordinates of each location come from its
# POINT geometry. The methods below are all that sf layers add to a data
# frame (input.R); no other file asks whether data are an sf layer. At the
# end, what the spatial data around sf need: the kinds that convert to a
# layer (an sfc, sp's classes) say how, and units vectors count as numbers.
# sf is suggested, not imported: an sf object can only reach these functions
# from a session that has sf, and they say what to do when it is missing all
# the same (an object read from an .rds file, say).

has_points.sf <- function(data) TRUE

# An sf layer's locations are its points.
data_words.sf <- function(data) {
  list(column = "column", unit = "point", own = "the points of 'data'")
}

point_coordinates.sf <- function(data, na.action) {
  c(sf_coordinates(data, drop_missing = !is_na_fail(na.action)),
    list(labels = geometry_labels))
}

# The attributes without the geometry column.
attribute_table.sf <- function(data) {
  need_sf()
  sf::st_drop_geometry(data)
}

need_sf <- function() {
  if (!requireNamespace("sf", quietly = TRUE)) {
    fail("'data' is an sf object, but the sf package is not installed: ",
         "install it (Debian: r-cran-sf), or name coordinate columns with ",
         "'x' and 'y'")
  }
}

# The coordinates of the points of the sf object `data`, list(x, y) (X and Y
# of sf::st_coordinates(); a Z or M is ignored). Empty points have no
# coordinates: NA, which na.action may drop; with drop_missing FALSE they
# stop here with an error that names them. A geographic CRS warns: the
# quadrants are then cut along meridians and parallels, in degrees.
sf_coordinates <- function(data, drop_missing = FALSE) {
  need_sf()
  if (nrow(data) == 0L) {
    fail("'data' has no rows: at least two locations are needed")
  }
  types <- as.character(sf::st_geometry_type(data, by_geometry = TRUE))
  bad <- which(types != "POINT")
  if (length(bad) > 0L) {
    fail("the coordinates come from the geometry of 'data', which must be ",
         "POINT, but it is ", types[bad[1L]], " at location", plural(bad), " ",
         some(bad), ": give points (for example sf::st_centroid(data)), or ",
         "name coordinate columns with 'x' and 'y'")
  }
  empty <- which(sf::st_is_empty(data))
  if (length(empty) > 0L && !drop_missing) {
    fail("'data' has empty points at location", plural(empty), " ",
         some(empty), ": drop them, or give na.action = na.omit")
  }
  if (isTRUE(sf::st_is_longlat(data))) {
    warn_geographic("give it a projected CRS", "sf::st_transform(data, crs)")
  }
  xy <- sf::st_coordinates(data)
  list(x = unname(xy[, "X"]), y = unname(xy[, "Y"]))
}

# Spatial data that are not an sf layer but convert to one: a geometry
# alone (an sfc, with no columns for the densities) and the sp package's
# classes (S4; S3 dispatch follows their S4 inheritance to "Spatial").
check_data_kind.sfc <- function(data) {
  fail("'data' is a geometry alone (", class(data)[1L], "), with no columns ",
       "for the densities: make it an sf layer with them, as in ",
       "sf::st_sf(geometry = data, dens1 = ..., dens2 = ...)")
}

check_data_kind.Spatial <- function(data) {
  fail("'data' is an sp object (", class(data)[1L], "): convert it to an sf ",
       "layer first, with sf::st_as_sf(data)")
}

# Units vectors (package units), in which sf pipelines give areas and
# distances (a density per st_area(), say), as plain numbers.
plain_numbers.units <- function(v) {
  v <- unclass(v)
  attr(v, "units") <- NULL
  v
}

# The names that label coordinates taken from a geometry, as
# sf::st_coordinates() names them.
geometry_labels <- c(x = "X", y = "Y")
