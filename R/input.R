# The kinds of input a survey comes from, one method each: plain vectors
# (data NULL) and column names of a data frame (a tibble, an sf layer, the
# cells of a raster). The
# formula method (formula.R) builds its frame and goes through the vectors'
# method, as base R's t.test.formula() builds its frame and calls the test
# with vectors. What a kind of data adds (the points of an sf layer, say) is
# said by its methods of the generics at the end, in the file of that
# kind (sf.R, terra.R); nothing else asks what class the data are.

# A validated survey (new_survey()) from `data` and the four arguments x, y,
# dens1, dens2 of morvane_test(): vectors, or column names with `data`.
# `variables` are the labels of vectors given as such; `source` names the
# data frame. `effort` is morvane_test()'s argument as given (effort_from()),
# `effort.label` what was written for it.
survey_from <- function(data, x, y, dens1, dens2, ...) UseMethod("survey_from")

survey_from.NULL <- function(data, x, y, dens1, dens2, variables, na.action,
                             effort = NULL, effort.label = "effort", ...) {
  new_survey(x, y, dens1, dens2, variables = variables,
             data.name = sprintf("%s and %s at (%s, %s)", variables[["dens1"]],
                                 variables[["dens2"]], variables[["x"]],
                                 variables[["y"]]),
             na.action = na.action,
             effort = effort_from(effort, NULL, effort.label))
}

# Column names of a data frame. When x and y are both missing and the data
# are points (has_points()), the coordinates come from the points.
# `arguments` is what errors call the four vectors: NULL names the columns
# (or the points' coordinates).
survey_from.data.frame <- function(data, x, y, dens1, dens2, source, na.action,
                                   arguments = argument_labels, effort = NULL,
                                   effort.label = "effort", ...) {
  effort <- effort_from(effort, data, effort.label)
  rows <- attribute_table(data)
  if (missing(x) && missing(y) && has_points(data)) {
    xy <- point_coordinates(data, na.action)
    cols <- data_columns(data, list(dens1 = dens1, dens2 = dens2))
    variables <- c(xy$labels, dens1 = dens1, dens2 = dens2)
    # (morvane_pairs(), which names no arguments, checks its own columns.)
    if (!is.null(arguments)) warn_column_roles(c(dens1 = dens1, dens2 = dens2))
    return(new_survey(xy$x, xy$y, cols$dens1, cols$dens2,
                      variables = variables,
                      data.name = sprintf("%s and %s at the %s of %s",
                                          dens1, dens2, points_label(data),
                                          source),
                      na.action = na.action, effort = effort,
                      words = data_survey_words(data, variables, arguments,
                                                points = TRUE),
                      rows = rows))
  }
  cols <- data_columns(data, list(x = x, y = y, dens1 = dens1, dens2 = dens2))
  if (has_points(data)) check_point_columns(data, cols, c(x = x, y = y))
  variables <- c(x = x, y = y, dens1 = dens1, dens2 = dens2)
  if (!is.null(arguments)) warn_column_roles(variables)
  new_survey(cols$x, cols$y, cols$dens1, cols$dens2, variables = variables,
             data.name = sprintf("%s and %s at (%s, %s) in %s", dens1, dens2,
                                 x, y, source),
             na.action = na.action, effort = effort,
             words = data_survey_words(data, variables, arguments,
                                       points = FALSE),
             rows = rows)
}

# How the checks speak of a survey from `data` (survey_words()): its
# locations as the kind calls them (points, cells), the coordinates taken
# from its points as theirs ("the cells' x"), a raster's layers by name
# ("layer 'LCIL'"), anything else by `arguments` (NULL: by the columns,
# `variables`).
data_survey_words <- function(data, variables, arguments, points) {
  kind <- data_words(data)
  labels <- if (is.null(arguments)) variables else arguments
  called <- quote_labels(labels)
  axes <- paste(called[c("x", "y")], "coordinate")
  if (points) {
    called[c("x", "y")] <- paste0("the ", kind$unit, "s' ",
                                  variables[c("x", "y")])
    axes <- paste(variables[c("x", "y")], "coordinate")
  }
  if (kind$column == "layer") {
    called[c("dens1", "dens2")] <- paste0("layer '",
                                          variables[c("dens1", "dens2")], "'")
  }
  survey_words(labels, kind$unit, called, source = "'data'", axes = axes,
               column = kind$column)
}

survey_from.default <- function(data, ...) {
  fail("'data' must be a data frame, not ", describe(data), frame_hint(data))
}

# How to make a data frame of `data`, which is not one: a matrix converts
# with as.data.frame(). (Kinds that convert otherwise say so in
# check_data_kind().)
frame_hint <- function(data) {
  if (is.matrix(data)) "; convert it with as.data.frame()" else ""
}

# Coordinate columns named by a user whose data carry points: columns that
# are not numbers (the geometry column, say) are a slip for leaving x and y
# out.
check_point_columns <- function(data, cols, names) {
  for (arg in c("x", "y")) {
    if (!is.numeric(plain_numbers(cols[[arg]]))) {
      fail("'", arg, "' names column '", names[[arg]], "' of 'data', which ",
           "is not numeric; leave 'x' and 'y' out to use ",
           data_words(data)$own)
    }
  }
}

# The columns named by `names` (single strings, named after the arguments
# that gave them).
data_columns <- function(data, names) {
  for (arg in names(names)) {
    v <- names[[arg]]
    if (!is.character(v) || length(v) != 1L || is.na(v)) {
      fail("with 'data', '", arg, "' must be a single ",
           data_words(data)$column, " name (a string)")
    }
  }
  wanted <- unlist(names)
  missing <- wanted[!wanted %in% names(data)]
  if (length(missing) > 0L) {
    fail(no_columns(data, missing),
         if (has_points(data) && any(names(missing) %in% c("x", "y"))) {
           paste0("; leave 'x' and 'y' out to use ", data_words(data)$own)
         })
  }
  lapply(names, function(col) data[[col]])
}

# The error for the columns `missing` (named after the arguments that gave
# them, or unnamed) that `data` does not have, in the words of its kind
# (its layers for a raster): each with the name it most likely meant, and
# the names it has.
no_columns <- function(data, missing) {
  kind <- data_words(data)
  have <- names(data)
  each <- vapply(seq_along(missing), function(k) {
    edits <- drop(utils::adist(missing[[k]], have, ignore.case = TRUE))
    near <- have[edits <= min(2, nchar(missing[[k]]) %/% 2)]
    notes <- c(if (!is.null(names(missing)) && nzchar(names(missing)[k]))
                 paste0("for '", names(missing)[k], "'"),
               if (length(near) > 0L) paste0("did you mean '", near[1L], "'?"))
    paste0("'", missing[[k]], "'",
           if (length(notes)) paste0(" (", paste(notes, collapse = "; "), ")"))
  }, "")
  paste0("'data' has no ", kind$column, if (length(missing) > 1L) "s", " ",
         paste(each, collapse = ", "), "; names(data): ",
         paste(utils::head(have, 12L), collapse = ", "),
         if (length(have) > 12L) paste0(", ... (", length(have), " in all)"))
}

# ---- What a kind of data adds ----------------------------------------------

# Whether the data carry the coordinates of their locations themselves (the
# points of an sf layer), so that x and y may be left out.
has_points <- function(data) UseMethod("has_points")
has_points.default <- function(data) FALSE

# The coordinates the data carry: list(x, y, labels), `labels` naming them
# on plots. Locations without coordinates are NA when na.action may drop
# them, else an error that names them.
point_coordinates <- function(data, na.action) UseMethod("point_coordinates")
point_coordinates.default <- function(data, na.action) {
  fail("'data' has no coordinates of its own: name its coordinate columns ",
       "with 'x' and 'y'")
}

# What the survey's data are called in a description ("LCIL and Brachy at
# the points of cores").
points_label <- function(data) UseMethod("points_label")
points_label.default <- function(data) "points"

# How messages speak of the data's parts: `column` ("column"; a raster's
# "layer"), `unit`, a location ("location"; an sf layer's "point", a
# raster's "cell"), and `own`, the coordinates the data carry, for the
# advice to leave x and y out ("the points of 'data'").
data_words <- function(data) UseMethod("data_words")
data_words.default <- function(data) {
  list(column = "column", unit = "location", own = "the points of 'data'")
}

# Data of a kind that the survey reads as a table (a raster, as the table of
# its cells), as that table; anything else as it is.
survey_data <- function(data) UseMethod("survey_data")
survey_data.default <- function(data) data

# The two densities, when they are not vectors but layers on a grid (two
# rasters), as the data holding both (layers named after `labels`, the
# labels of dens1 and dens2); NULL for anything else.
density_layers <- function(dens1, dens2, labels) UseMethod("density_layers")
density_layers.default <- function(dens1, dens2, labels) NULL

# The effort (morvane_test()'s argument as given) when it is a layer on a
# grid (a raster), which joins the survey's own raster `data`:
# list(data, effort), the effort now naming its layer of `data`. Anything
# else is left as it is, for effort_from().
effort_layer <- function(effort, data, label) UseMethod("effort_layer")
effort_layer.default <- function(effort, data, label) {
  list(data = data, effort = effort)
}

# The data's columns as a plain data frame, for model.frame().
attribute_table <- function(data) UseMethod("attribute_table")
attribute_table.default <- function(data) data

# Stops, saying how to convert it, when `data` is of a kind that holds a
# survey but is no data frame (a geometry without attributes, say); passes
# anything else, which the front ends check themselves.
check_data_kind <- function(data) UseMethod("check_data_kind")
check_data_kind.default <- function(data) invisible(NULL)

# What morvane_test()'s call checks (check_call()) ask of `data`, after
# check_data_kind(): whether it carries points, and layers(dens1, dens2),
# the two densities as the layers of one raster (density_layers(), labelled
# dens1 and dens2) or NULL.
data_probe <- function(data) {
  check_data_kind(data)
  layers <- function(dens1, dens2) {
    density_layers(dens1, dens2, c(dens1 = "dens1", dens2 = "dens2"))
  }
  list(points = has_points(data), words = data_words(data), layers = layers)
}

# Warns that the spatial `data` have a geographic coordinate reference
# system: the quadrants are then cut along meridians and parallels, in
# degrees. `how` and `example` say how the kind of data is projected,
# `note` anything the kind adds.
warn_geographic <- function(how, example, note = "") {
  warning("'data' has a geographic coordinate reference system (longitude ",
          "and latitude), so the quadrants are taken in degrees, along ",
          "meridians and parallels; to test in distances on the ground, ",
          how, " first, e.g. ", example, " with the UTM zone or national ",
          "grid of the survey area", note, call. = FALSE)
}

# ---- Survey effort ----------------------------------------------------------

# The effort behind each population's densities at each location, from
# `effort` as given to morvane_test(): NULL (the same effort everywhere), a
# vector for both populations, a list of two vectors (population 1's, then
# population 2's), or with `data` the name of one column (both) or of two.
# `label` is what was written for it. Returns NULL, or list(values = the
# two vectors, effort1 and effort2, as given; arguments = what errors call
# them; names = what the result's description calls them). The values are
# checked with the densities, in new_survey().
effort_from <- function(effort, data, label = "effort") {
  if (is.null(effort)) return(NULL)
  if (is.character(effort) && !is.null(data)) {
    if (!length(effort) %in% 1:2 || anyNA(effort)) {
      fail("with 'data', 'effort' must name one column (the effort behind ",
           "both populations' densities) or two (population 1's, then ",
           "population 2's)")
    }
    absent <- effort[!effort %in% names(data)]
    if (length(absent) > 0L) {
      fail(no_columns(data, c(effort = absent[1L])))
    }
    values <- lapply(effort, function(col) data[[col]])
    arguments <- paste0("'effort' (", data_words(data)$column, " '", effort,
                        "')")
    names <- effort
  } else if (is.list(effort) && !is.data.frame(effort)) {
    if (length(effort) != 2L) {
      fail("'effort' as a list must hold two vectors, population 1's effort ",
           "and population 2's; for one effort behind both, give a vector")
    }
    values <- unname(effort)
    arguments <- c("'effort[[1]]'", "'effort[[2]]'")
    names <- list_labels(label)
  } else {
    values <- list(effort)
    arguments <- "'effort'"
    names <- label
  }
  if (length(values) == 1L) {
    values <- rep(values, 2L)
    arguments <- rep(arguments, 2L)
  }
  list(values = stats::setNames(values, c("effort1", "effort2")),
       arguments = arguments, names = unique(names))
}

# The labels of the two elements of a list written as list(a, b); else
# label[[1]] and label[[2]].
list_labels <- function(label) {
  expr <- tryCatch(str2lang(label), error = function(e) NULL)
  if (is.call(expr) && identical(expr[[1L]], as.name("list")) &&
      length(expr) == 3L) {
    return(vapply(as.list(expr)[-1L], deparse1, character(1)))
  }
  paste0(label, "[[", 1:2, "]]")
}
