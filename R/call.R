# The call of morvane_test()'s default method, checked as its frame holds it
# before anything else reads an argument. What the data carry (points,
# rasters) it asks the input files in one call, data_probe().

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
  probe <- data_probe(data)
  data_name <- expression_label(promise_expression("data", env), "frame")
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
         expression_label(promise_expression(arg, env), "..."),
         "' (it was given as '", arg,
         "'), with 'x', 'y', 'dens1' and 'dens2' naming its columns in quotes")
  }
  if (any(vapply(values, inherits, logical(1), what = "formula"))) {
    fail("a formula must be the first argument, as in morvane_test(",
         "cbind(dens1, dens2) ~ x + y, data = ",
         if (is.null(data)) "frame" else data_name, ")")
  }
  # Two rasters as the densities carry their cells' centres; so does a
  # raster, or a layer of points, given as data. Either gives the
  # coordinates when both are left out.
  layers <- if (is.null(data) && !any(absent[c("dens1", "dens2")])) {
    probe$layers(values$dens1, values$dens2)
  }
  if (!is.null(layers) && !all(absent[c("x", "y")])) {
    fail("with rasters as 'dens1' and 'dens2', the coordinates are the ",
         "centres of their cells: leave 'x' and 'y' out")
  }
  if ((probe$points || !is.null(layers)) && all(absent[c("x", "y")])) {
    absent[c("x", "y")] <- FALSE
  }
  for (arg in vectors[absent]) {
    fail("'", arg, "' is missing: give ", wanted(arg), " at each location",
         if (!is.null(data)) ", or with 'data' the name of its column",
         if (probe$points && arg %in% c("x", "y")) {
           paste0(", or leave 'x' and 'y' out to use ", probe$words$own)
         })
  }
  # An unquoted column name as the effort, found by evaluated()'s error.
  if (!eval(quote(missing(effort)), env)) evaluated("effort", env, data)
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

