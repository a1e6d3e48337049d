# The formula method of morvane_test(), in the style of R's two-sample
# tests: morvane_test(cbind(LCIL, Brachy) ~ x + y, data = mites). The default
# method (morvane_test.R, beside the generic) takes vectors or column names;
# the formula method builds the same survey with model.frame() (so `subset` and
# `data` work as in R's modelling functions) and tests it as the default
# method does, so both give identical results.

#' @param formula A formula `cbind(dens1, dens2) ~ x + y`: the densities of
#'   the two populations on the left, the two coordinates on the right
#'   (`~ 1` for the points of an sf layer or the cells of a raster).
#' @param subset An optional expression, evaluated in `data`, that selects
#'   the locations to test, as in R's modelling functions.
#' @examples
#'
#' # The same test as a formula: identical to the named-column call
#' set.seed(1)
#' by_formula <- morvane_test(cbind(LCIL, Brachy) ~ x + y, data = mites,
#'                            nperm = 199)
#' identical(by_formula, res)
#'
#' # The cores of the lower half of the mat only
#' morvane_test(cbind(LCIL, Brachy) ~ x + y, data = mites, subset = y < 5,
#'              nperm = 199)
#'
#' # Missing counts: an error by default; na.omit drops those cores
#' holed <- mites
#' holed$LCIL[c(3, 17)] <- NA
#' morvane_test(cbind(LCIL, Brachy) ~ x + y, data = holed, nperm = 199,
#'              na.action = na.omit)
#'
#' # An sf point layer: the coordinates come from its points
#' if (requireNamespace("sf", quietly = TRUE)) {
#'   cores <- sf::st_as_sf(mites, coords = c("x", "y"))
#'   set.seed(1)
#'   by_points <- morvane_test(dens1 = "LCIL", dens2 = "Brachy", data = cores,
#'                             nperm = 199)
#'   identical(by_points$perm.sumsq, res$perm.sumsq)
#' }
#'
#' # A raster: the mat cut into 0.5 m x 1 m cells, the counts of the cores
#' # in each cell added up, and divided by the number of cores there
#' # (effort); cells without a core are NA, dropped by na.omit
#' if (requireNamespace("terra", quietly = TRUE)) {
#'   mat <- terra::rast(ncols = 5, nrows = 10, nlyrs = 3, xmin = 0,
#'                      xmax = 2.5, ymin = 0, ymax = 10, crs = "",
#'                      names = c("LCIL", "Brachy", "cores"))
#'   cell <- terra::cellFromXY(mat, as.matrix(mites[, c("x", "y")]))
#'   counts <- matrix(NA_real_, terra::ncell(mat), 3)
#'   counts[sort(unique(cell)), ] <- as.matrix(rowsum(
#'     cbind(mites$LCIL, mites$Brachy, 1), cell))
#'   terra::values(mat) <- counts
#'   morvane_test(dens1 = "LCIL", dens2 = "Brachy", data = mat,
#'                effort = "cores", na.action = na.omit, nperm = 199)
#' }
#' @rdname morvane_test
#' @order 3
#' @export
morvane_test.formula <- function(formula, data = NULL, subset,
                                 na.action = na.fail, effort = NULL, ...) {
  given <- intersect(c("x", "y", "dens1", "dens2"),
                     names(match.call(expand.dots = FALSE)$...))
  if (length(given) > 0L) {
    fail("with a formula, the formula gives the coordinates and densities: ",
         "drop '", given[1L], "'")
  }
  source <- if (!missing(data)) expression_label(substitute(data), "data")
  seedless <- no_rng_state(data)
  subset <- if (!missing(subset)) substitute(subset)
  effort <- substitute(effort)
  if (is.character(effort)) {
    fail("with a formula, give 'effort' as an expression in the columns of ",
         "'data', unquoted, as in effort = ", effort[1L],
         if (length(effort) == 2L) paste0(" or effort = cbind(", effort[1L],
                                          ", ", effort[2L], ")"))
  }
  survey <- survey_from_formula(formula, data, subset, na.action, source,
                                effort)
  forget_input_seed(seedless)
  test_options(survey, ...)
}

# The survey a formula describes, its frame built by model.frame() from
# `data` (NULL: the formula's environment), with the rows `subset` (an
# expression, or NULL) selects. Every location is kept there (na.pass);
# new_survey() applies na.action, so that every front end drops and reports
# alike. `effort` (an expression, or NULL) is evaluated as model.frame()
# evaluates weights: in `data`, for the rows `subset` selects; a two-column
# matrix (cbind(vol1, vol2)) gives each population its own.
survey_from_formula <- function(formula, data, subset, na.action, source,
                                effort = NULL) {
  check_data_kind(data)
  data <- survey_data(data)
  columns <- if (!is.null(data)) attribute_table(data)
  terms <- formula_terms(formula, columns, has_points(data))
  points <- length(terms$coordinates) == 0L
  frame_call <- call("model.frame", formula = formula, data = quote(columns),
                     na.action = quote(stats::na.pass))
  if (!is.null(subset)) frame_call$subset <- subset
  if (!is.null(effort)) frame_call$effort <- effort
  if (points) {
    # The points' coordinates join the data as two columns, subset with the
    # rest.
    xy <- point_coordinates(data, na.action)
    added <- make.unique(c(names(columns), ".x", ".y"))[ncol(columns) + 1:2]
    columns[added] <- xy[c("x", "y")]
    frame_call$formula <- stats::as.formula(
      call("~", formula[[2L]], call("+", as.name(added[1L]),
                                    as.name(added[2L]))),
      env = environment(formula))
  }
  frame_call[[1L]] <- stats::model.frame
  frame <- tryCatch(eval(frame_call), error = function(e) {
    fail("'formula': ", formula_error(conditionMessage(e), data))
  })
  effort_values <- frame[["(effort)"]]
  frame[["(effort)"]] <- NULL
  if (ncol(frame) != 3L) {
    fail("'formula' must have the two coordinates and nothing else on the ",
         "right, as in cbind(dens1, dens2) ~ x + y")
  }
  vars <- c(if (points) xy$labels else
              c(x = terms$coordinates[1L], y = terms$coordinates[2L]),
            dens1 = terms$densities[1L], dens2 = terms$densities[2L])
  words <- if (is.null(data)) survey_words(vars) else
    data_survey_words(data, vars, vars, points)
  # The data's rows of the frame's locations, for warn_duplicated().
  rows <- if (!is.null(columns)) {
    columns[match(row.names(frame), row.names(columns)), , drop = FALSE]
  }
  new_survey(frame[[2L]], frame[[3L]], frame[[1L]][, 1L], frame[[1L]][, 2L],
             variables = vars, words = words, rows = rows,
             na.action = na.action,
             effort = formula_effort(effort_values, effort),
             data.name = paste0(
               vars[["dens1"]], " and ", vars[["dens2"]],
               if (points) paste0(" at the ", points_label(data)) else
                 sprintf(" at (%s, %s)", vars[["x"]], vars[["y"]]),
               if (!is.null(source)) paste0(if (points) " of " else " in ", source),
               if (!is.null(subset)) paste0(", subset ", deparse1(subset))))
}

# model.frame()'s error `text`, with a name that `data` lacks said as
# no_columns() says it (its names listed).
formula_error <- function(text, data) {
  name <- regmatches(text, regexec("^object '(.*)' not found$", text))[[1L]]
  if (length(name) < 2L || is.null(data)) return(text)
  no_columns(data, name[2L])
}

# The effort of a formula's survey (effort_from()), from the model frame's
# column `values` (NULL without one) and the expression that gave it: a
# vector for both populations or a matrix of two columns, one each.
formula_effort <- function(values, expr) {
  if (is.null(values)) return(NULL)
  label <- deparse1(expr)
  if (is.matrix(values) && ncol(values) == 2L) {
    names <- if (is.call(expr) && identical(expr[[1L]], as.name("cbind")) &&
                 length(expr) == 3L) {
      vapply(as.list(expr)[-1L], deparse1, character(1))
    } else {
      paste0(label, "[, ", 1:2, "]")
    }
    return(list(values = list(effort1 = values[, 1L], effort2 = values[, 2L]),
                arguments = paste0("'effort' (", names, ")"),
                names = names))
  }
  if (is.matrix(values) && ncol(values) == 1L) values <- values[, 1L]
  if (is.matrix(values)) {
    fail("'effort' must give one value per location, or two, as in ",
         "cbind(vol1, vol2); it has ", ncol(values), " columns")
  }
  list(values = list(effort1 = values, effort2 = values),
       arguments = rep(paste0("'effort' (", label, ")"), 2L), names = label)
}

# The test of a survey with the options morvane_test()'s default method
# takes, given in `...` of another method.
test_options <- function(survey, nperm = 999, ..., progress = interactive(),
                         algorithm = c("pairs", "sweep"), threads = NULL,
                         alternative = c("greater", "less"), exact = FALSE,
                         exchange = c("proportions", "ratio")) {
  check_dots(..., known = formula_arguments)
  if (!isTRUE(exact)) warn_no_permutations(nperm) else if (!missing(nperm)) {
    warn_exact_nperm()
  }
  test_survey(survey, nperm, progress, algorithm, chosen = !missing(algorithm),
              threads = threads, alternative = alternative, exact = exact,
              exchange = exchange)
}

# The arguments of the formula method, with those of the default method it
# passes on.
formula_arguments <- c("formula", "data", "subset", "na.action", "effort",
                       "nperm", "progress", "algorithm", "threads",
                       "alternative", "exact", "exchange")

# The labels of the formula's two densities (the arguments of cbind() on
# the left) and of its coordinates (the terms on the right; none for ~ 1).
formula_terms <- function(formula, data, layer) {
  usage <- "cbind(dens1, dens2) ~ x + y"
  if (!inherits(formula, "formula") || length(formula) != 3L) {
    fail("'formula' must have the two densities on the left and the two ",
         "coordinates on the right: ", usage)
  }
  left <- formula[[2L]]
  if (!is.call(left) || !identical(left[[1L]], as.name("cbind")) ||
      length(left) != 3L) {
    fail("'formula' must give the two densities on the left as ",
         "cbind(dens1, dens2), as in ", usage, ", not ", deparse1(left))
  }
  right <- tryCatch(
    stats::terms(formula, data = if (is.data.frame(data)) data),
    error = function(e) fail("'formula': ", conditionMessage(e)))
  labels <- attr(right, "term.labels")
  if (length(labels) == 0L && !layer) {
    fail("'formula' must name the two coordinates on the right, as in ",
         usage, " (~ 1 takes them from the points of an sf layer given as ",
         "'data')")
  }
  if (length(labels) > 0L &&
      (length(labels) != 2L || any(attr(right, "order") != 1L))) {
    fail("'formula' must have exactly two coordinates on the right, as in ",
         usage, "; it has ", paste(labels, collapse = ", "))
  }
  list(densities = vapply(as.list(left)[-1L], deparse1, character(1)),
       coordinates = labels)
}
