# Argument checks for morvane_test(). The native routines check nothing, so
# every check lives here and runs before any native call; each error names
# the argument and says what to do.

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
  # An sf layer gives the coordinates from its points when both are left out.
  if (inherits(data, "sf") && all(absent[c("x", "y")])) {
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

# The four columns named by x, y, dens1, dens2 (each a single string).
data_columns <- function(data, names) {
  if (!is.data.frame(data)) {
    fail("'data' must be a data frame, not ", class(data)[1L])
  }
  for (arg in names(names)) {
    v <- names[[arg]]
    if (!is.character(v) || length(v) != 1L || is.na(v)) {
      fail("with 'data', '", arg, "' must be a single column name (a string)")
    }
  }
  wanted <- unlist(names)
  missing <- wanted[!wanted %in% names(data)]
  if (length(missing) > 0L) {
    fail("'data' has no column ",
         paste0("'", missing, "' (for '", names(missing), "')",
                collapse = ", "))
  }
  lapply(names, function(col) data[[col]])
}

# Every check the native routines leave to the caller. Errors name the
# argument; a zero range on an axis only warns, since the test stays valid
# (all locations tie on that axis, so it carries no information).
check_survey <- function(x, y, dens1, dens2) {
  args <- list(x = x, y = y, dens1 = dens1, dens2 = dens2)
  for (arg in names(args)) {
    v <- args[[arg]]
    if (!is.numeric(v) || (!is.null(dim(v)) && length(dim(v)) > 1L)) {
      fail("'", arg, "' must be a numeric vector, not ", describe(v),
           if (is.character(v) && length(v) == 1L) {
             paste0("; to test columns of a data frame, give it as ",
                    "'data = ...' and their names in quotes")
           })
    }
  }
  n <- length(x)
  for (arg in c("y", "dens1", "dens2")) {
    if (length(args[[arg]]) != n) {
      fail("'", arg, "' has ", length(args[[arg]]), " values but 'x' has ", n,
           ": give one value of each per location")
    }
  }
  if (n < 2L) {
    fail("at least two locations are needed; 'x' has ", n)
  }
  if (n > .Machine$integer.max) {
    fail("'x' has more locations than an R integer can count")
  }
  for (arg in names(args)) {
    bad <- which(!is.finite(args[[arg]]))
    if (length(bad) > 0L) {
      fail("'", arg, "' has NA, NaN or infinite values at location",
           plural(bad), " ", some(bad),
           if (anyNA(args[[arg]])) {
             "; na.action = na.omit drops the locations with missing values"
           })
    }
  }
  for (arg in c("dens1", "dens2")) {
    v <- args[[arg]]
    bad <- which(v < 0)
    if (length(bad) > 0L) {
      fail("'", arg, "' has negative densities at location", plural(bad), " ",
           some(bad))
    }
    if (all(v == 0)) {
      fail("'", arg, "' sums to zero: the population was found at no location")
    }
    # The library sums in double precision; keep that sum finite.
    if (max(v) > .Machine$double.xmax / n) {
      fail("'", arg, "' is too large to total in double precision; rescale it")
    }
  }
  for (arg in c("x", "y")) {
    v <- args[[arg]]
    span <- max(v) - min(v)
    if (!is.finite(span)) {
      fail("'", arg, "' spans a range too wide for double precision")
    }
    if (span == 0) {
      warning("every location has the same '", arg, "' coordinate: that ",
              "axis carries no information", call. = FALSE)
    }
  }
  invisible(NULL)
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

# "pairs" (the default, also when the argument was left at its vector of
# choices) or "sweep".
check_algorithm <- function(algorithm) {
  choices <- c("pairs", "sweep")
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
