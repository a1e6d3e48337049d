# Argument checks. The native routines check nothing, so every check lives
# here and runs before any native call; each error names the argument (or
# the column) and says what to do.

fail <- function(...) stop(paste0(...), call. = FALSE)

# The call of morvane_test() as its frame `env` holds it, checked before
# anything else reads an argument: a missing vector, an expression R cannot
# evaluate (most often an unquoted column name), a data frame where a vector
# or a count belongs (a frame passed by position lands in x or nperm) and a
# formula each stop with an error that says what to do, never a bare
# "object not found" or the name of an internal function. Forces the
# arguments' promises; morvane_test() then reads plain values.
check_call <- function(env) {
  vectors <- c("x", "y", "dens1", "dens2")
  data <- evaluated("data", env, NULL)
  data_name <- deparse1(promise_expression("data", env))
  absent <- vapply(vectors, function(arg) {
    eval(call("missing", as.name(arg)), env)
  }, logical(1))
  values <- lapply(c(vectors[!absent], "nperm"), evaluated, env = env,
                   data = data)
  names(values) <- c(vectors[!absent], "nperm")
  frames <- vapply(values, is.data.frame, logical(1))
  if (any(frames)) {
    arg <- names(values)[frames][1L]
    fail("a data frame must be passed as 'data = ",
         deparse1(promise_expression(arg, env)), "' (it was given as '", arg,
         "'), with 'x', 'y', 'dens1' and 'dens2' naming its columns in quotes")
  }
  if (any(vapply(values, inherits, logical(1), what = "formula"))) {
    fail("a formula must be the first argument, as in morvane_test(",
         "cbind(dens1, dens2) ~ x + y, data = ",
         if (is.null(data)) "frame" else data_name, ")")
  }
  # A layer of points gives the coordinates when both are left out.
  if (has_points(data) && all(absent[c("x", "y")])) {
    absent[c("x", "y")] <- FALSE
  }
  for (arg in vectors[absent]) {
    fail("'", arg, "' is missing: give ", wanted(arg), " at each location",
         if (!is.null(data)) ", or with 'data' the name of its column")
  }
  if (is.data.frame(data)) {
    for (arg in intersect(vectors, names(values))) {
      expr <- promise_expression(arg, env)
      if (is.name(expr) && as.character(expr) %in% names(data) &&
          !is.character(values[[arg]])) {
        fail("with 'data', name the column in quotes: ", arg, ' = "', expr, '"')
      }
    }
  }
  invisible(NULL)
}

# What each vector argument holds, for the errors above.
wanted <- function(arg) {
  switch(arg, x = "the first coordinate", y = "the second coordinate",
         dens1 = "the density of population 1",
         dens2 = "the density of population 2")
}

# The expression given for argument `arg` of the frame `env`.
promise_expression <- function(arg, env) {
  do.call(substitute, list(as.name(arg), env))
}

# The value of argument `arg` in the frame `env`, forcing its promise. When
# R cannot evaluate it, the error names the argument and, for a bare name,
# says how to give a column (quoted, with `data`).
evaluated <- function(arg, env, data) {
  tryCatch(get(arg, envir = env), error = function(e) {
    expr <- promise_expression(arg, env)
    hint <- if (!is.name(expr) || arg %in% c("data", "nperm")) {
      ""
    } else if (!is.null(data)) {
      paste0("; with 'data', name the column in quotes: ", arg, ' = "', expr,
             '"')
    } else {
      paste0("; to test columns of a data frame, give it as 'data = ...' ",
             "and their names in quotes")
    }
    fail("'", arg, "': ", conditionMessage(e), hint)
  })
}

# Every check the native routines leave to the caller, on the survey's four
# vectors; `labels` says what errors call them (the arguments, or the
# columns). A zero range on an axis only warns, since the test stays valid
# (all locations tie on that axis, so it carries no information).
check_survey <- function(survey, labels = argument_labels) {
  quoted <- stats::setNames(paste0("'", labels, "'"), names(labels))
  check_shapes(survey, quoted)
  check_values(survey, quoted)
  check_axes(survey, quoted)
  invisible(NULL)
}

# Numeric vectors of one length, at least two locations.
check_shapes <- function(survey, quoted) {
  for (arg in names(survey)) {
    v <- survey[[arg]]
    if (!is.numeric(v) || (!is.null(dim(v)) && length(dim(v)) > 1L)) {
      fail(quoted[[arg]], " must be a numeric vector, not ", describe(v),
           if (is.character(v) && length(v) == 1L) {
             paste0("; to test columns of a data frame, give it as ",
                    "'data = ...' and their names in quotes")
           })
    }
  }
  n <- length(survey$x)
  for (arg in c("y", "dens1", "dens2")) {
    if (length(survey[[arg]]) != n) {
      fail(quoted[[arg]], " has ", length(survey[[arg]]), " values but ",
           quoted[["x"]], " has ", n, ": give one value of each per location")
    }
  }
  if (n < 2L) {
    fail("at least two locations are needed; ", quoted[["x"]], " has ", n)
  }
  if (n > .Machine$integer.max) {
    fail(quoted[["x"]], " has more locations than an R integer can count")
  }
}

# Finite values; densities non-negative, with a positive total that double
# precision can hold.
check_values <- function(survey, quoted) {
  n <- length(survey$x)
  for (arg in names(survey)) {
    bad <- which(!is.finite(survey[[arg]]))
    if (length(bad) > 0L) {
      fail(quoted[[arg]], " has NA, NaN or infinite values at location",
           plural(bad), " ", some(bad),
           if (anyNA(survey[[arg]])) {
             "; na.action = na.omit drops the locations with missing values"
           })
    }
  }
  for (arg in c("dens1", "dens2")) {
    v <- survey[[arg]]
    bad <- which(v < 0)
    if (length(bad) > 0L) {
      fail(quoted[[arg]], " has negative densities at location", plural(bad),
           " ", some(bad))
    }
    if (all(v == 0)) {
      fail(quoted[[arg]], " sums to zero: the population was found at no ",
           "location")
    }
    # The library sums in double precision; keep that sum finite.
    if (max(v) > .Machine$double.xmax / n) {
      fail(quoted[[arg]], " is too large to total in double precision; ",
           "rescale it")
    }
  }
}

# Coordinates whose range double precision can hold; one coordinate for
# every location warns.
check_axes <- function(survey, quoted) {
  for (arg in c("x", "y")) {
    v <- survey[[arg]]
    span <- max(v) - min(v)
    if (!is.finite(span)) {
      fail(quoted[[arg]], " spans a range too wide for double precision")
    }
    if (span == 0) {
      warning("every location has the same ", quoted[[arg]], " coordinate: ",
              "that axis carries no information", call. = FALSE)
    }
  }
}

check_nperm <- function(nperm) {
  if (!is.numeric(nperm) || length(nperm) != 1L || is.na(nperm) ||
      (is.finite(nperm) && nperm != round(nperm))) {
    fail("'nperm' must be a single whole number")
  }
  if (nperm < 0) {
    fail("'nperm' must not be negative")
  }
  # The native routine fills arrays of nperm + 1 elements indexed by an R
  # integer.
  if (nperm > .Machine$integer.max - 1) {
    fail("'nperm' is too large: at most ", .Machine$integer.max - 1,
         " (nperm + 1 must fit in an R integer)")
  }
  as.integer(nperm)
}

check_flag <- function(value, arg) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    fail("'", arg, "' must be TRUE or FALSE")
  }
  invisible(value)
}

# morvane_test()'s default method takes nothing in `...`: a data frame there
# was meant as `data`, anything else is misspelt.
check_dots <- function(...) {
  if (...length() > 0L) {
    dots <- list(...)
    if (any(vapply(dots, is.data.frame, logical(1)))) {
      fail("a data frame must be passed as 'data = ...', with 'x', 'y', ",
           "'dens1' and 'dens2' naming its columns")
    }
    fail("unused argument(s) in '...': ", length(dots), " given")
  }
}

# "pairs" (the default, also when the argument was left at its vector of
# choices) or "sweep".
check_algorithm <- function(algorithm) {
  choices <- algorithm_names
  if (identical(algorithm, choices)) return("pairs")
  if (!is.character(algorithm) || length(algorithm) != 1L ||
      !algorithm %in% choices) {
    fail("'algorithm' must be \"pairs\" (every pair of locations, the ",
         "bit-exact statistics) or \"sweep\" (n log n, for large surveys)")
  }
  algorithm
}

describe <- function(v) {
  if (is.null(dim(v)) || length(dim(v)) < 2L) {
    paste0("a ", class(v)[1L], " vector")
  } else {
    paste0("a ", paste(dim(v), collapse = " x "), " ", class(v)[1L])
  }
}

plural <- function(v) if (length(v) > 1L) "s" else ""

some <- function(idx) {
  shown <- paste(head(idx, 5L), collapse = ", ")
  if (length(idx) > 5L) paste0(shown, ", ... (", length(idx), " in all)") else shown
}
