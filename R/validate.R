# Argument checks. The native routines check nothing, so every check lives
# here and runs before any native call; each error names the argument (or
# the column) and says what to do.

fail <- function(...) stop(paste0(...), call. = FALSE)

# What errors call the four vectors when the user gave them as morvane_test()'s
# arguments.
argument_labels <- c(x = "x", y = "y", dens1 = "dens1", dens2 = "dens2")

# How the checks speak of a survey: `labels`, what the user called each of
# the four vectors (the arguments, or the columns), for the remedies;
# `called`, what the messages call them (by default the labels, quoted; the
# layers of a raster as "layer 'LCIL'", the coordinates of points as "the
# points' X"), and `axes` the coordinates as axes ("'x' coordinate", "X
# coordinate"); `unit`, what a location is ("location"; an sf layer's
# "point", a raster's "cell") and `column` what holds a population
# ("column"; a raster's "layer"); `source`, what holds the locations when
# the user gave no vectors ("'data'"), or NULL: their number is then said
# as that of 'x'.
survey_words <- function(labels = argument_labels, unit = "location",
                         called = quote_labels(labels), source = NULL,
                         axes = paste(called[c("x", "y")], "coordinate"),
                         column = "column") {
  list(labels = labels, names = called, unit = unit, source = source,
       axes = stats::setNames(axes, c("x", "y")), column = column)
}

# Each label quoted, by the same names.
quote_labels <- function(labels) {
  stats::setNames(paste0("'", labels, "'"), names(labels))
}

# "location 3", "cells 2, 5": the unit of `words` and the indices `idx`.
at_units <- function(words, idx) {
  paste0(words$unit, plural(idx), " ", some(idx))
}

# The number of locations as the user sees it: "'x' has 1", or, for data
# that hold the locations themselves, "'data' has 1 point".
location_count <- function(words, n) {
  if (is.null(words$source)) return(paste0(words$names[["x"]], " has ", n))
  paste0(words$source, " has ", n, " ", words$unit, if (n != 1) "s")
}

# Every check the native routines leave to the caller, on the survey's four
# vectors; `words` (survey_words()) says how errors speak of them. What
# leaves the test valid but is most likely a slip only warns: a zero range
# on an axis (all locations tie on it, so it carries no information), a
# column given twice, coordinates nearly tied, densities that look like
# coordinates and coordinates like counts.
# The checks over every value read one native pass of each vector on
# `threads` threads (value_summary()); only a check that fails looks
# further, for its message.
check_survey <- function(survey, words = survey_words(), threads = 1L) {
  check_shapes(survey, words)
  summaries <- lapply(survey, value_summary, threads = threads)
  check_values(survey, words, summaries)
  axes <- check_axes(survey, words, threads, summaries)
  check_repeats(survey, words$names, words$column)
  check_order(survey, words, summaries)
  invisible(axes)
}

# Numeric vectors of one length, at least two locations.
check_shapes <- function(survey, words) {
  quoted <- words$names
  for (arg in names(survey)) {
    v <- survey[[arg]]
    if (!is.numeric(v) || (!is.null(dim(v)) && length(dim(v)) > 1L)) {
      fail(quoted[[arg]], " must be a numeric vector, not ", describe(v),
           numeric_hint(v, words$labels[[arg]]))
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
    fail("at least two locations are needed; ", location_count(words, n))
  }
  if (n > .Machine$integer.max) {
    fail(quoted[["x"]], " has more locations than an R integer can count")
  }
}

# How to turn `v`, which is not a numeric vector, into one; `label` is what
# the user called it.
numeric_hint <- function(v, label) {
  if (is.factor(v)) {
    return(paste0("; convert it with as.numeric(as.character(", label, ")) ",
                  "(as.numeric() alone gives the codes of the factor's ",
                  "levels)"))
  }
  if (is.logical(v) && is.null(dim(v))) {
    return(paste0("; convert it with as.numeric(", label, ") (TRUE counts 1, ",
                  "FALSE 0)"))
  }
  if (!is.null(dim(v)) && length(dim(v)) > 1L) {
    return(paste0("; give one of its columns, as ", label, "[, 1]"))
  }
  if (is.character(v) && length(v) == 1L) {
    return(paste0("; to test columns of a data frame, give it as ",
                  "'data = ...' and their names in quotes"))
  }
  numbers <- is.character(v) &&
    !anyNA(suppressWarnings(as.numeric(v[!is.na(v)])))
  if (numbers) {
    return(paste0("; it holds numbers as text: convert it with as.numeric(",
                  label, ")"))
  }
  ""
}

# Finite values; densities non-negative, with a positive total that double
# precision can hold. `summaries`: value_summary() of each vector.
check_values <- function(survey, words, summaries) {
  quoted <- words$names
  n <- length(survey$x)
  for (arg in names(survey)) {
    if (summaries[[arg]][["nonfinite"]] > 0) {
      bad <- which(!is.finite(survey[[arg]]))
      fail(quoted[[arg]], " has NA, NaN or infinite values at ",
           at_units(words, bad),
           if (anyNA(survey[[arg]])) {
             paste0("; na.action = na.omit drops the ", words$unit,
                    "s with missing values")
           })
    }
  }
  for (arg in c("dens1", "dens2")) {
    v <- survey[[arg]]
    s <- summaries[[arg]]
    if (s[["negative"]] > 0) {
      fail(quoted[[arg]], " has negative densities at ",
           at_units(words, which(v < 0)))
    }
    if (s[["nonzero"]] == 0) {
      fail(quoted[[arg]], " sums to zero: the population was found at no ",
           words$unit)
    }
    # The library sums in double precision; keep that sum finite.
    if (s[["greatest"]] > .Machine$double.xmax / n) {
      fail(quoted[[arg]], " is too large to total in double precision; ",
           "rescale it")
    }
  }
}

# Coordinates whose range double precision can hold (taken in double, so
# that integer coordinates cannot overflow); one coordinate for every
# location warns, and so do coordinates nearly tied (near_ties()). Returns,
# for x and y, whether the library's rescaling keeps every distinct value
# distinct (`kept`, NA where not known) and the number of distinct values
# (`distinct`, NA where not known), from the same native sort of the values
# (axis_ties(), on `threads` threads), which library_coordinates() would
# otherwise sort again and the memory check reads the sweep's form from.
check_axes <- function(survey, words, threads, summaries) {
  quoted <- words$names
  kept <- c(x = NA, y = NA)
  distinct <- c(x = NA_real_, y = NA_real_)
  for (arg in c("x", "y")) {
    v <- as.double(survey[[arg]])
    span <- summaries[[arg]][["greatest"]] - summaries[[arg]][["least"]]
    if (!is.finite(span)) {
      fail(quoted[[arg]], " spans a range too wide for double precision")
    }
    if (span == 0) {
      warning("every ", words$unit, " has the same ", words$axes[[arg]],
              ": that axis carries no information", call. = FALSE)
      distinct[[arg]] <- 1
      next
    }
    ties <- axis_ties(v, near_tie_relative * span, threads)
    if (!is.null(ties)) {
      kept[[arg]] <- ties[["rescaled"]] == ties[["distinct"]]
      distinct[[arg]] <- ties[["distinct"]]
    }
    near <- near_ties(v, span, ties)
    if (near > 0L) {
      warning(quoted[[arg]], " has ", near, " pair", if (near > 1L) "s",
              " of distinct values closer than 1e-9 of its range, as a ",
              "change of projection or a rotation leaves coordinates that ",
              "were equal: the test counts them as apart (only exact ties ",
              "count as ties), which can change the result; if they are ",
              "meant to be equal, round them to the survey's precision first ",
              "(e.g. round(x, 3) for metres to the millimetre)", call. = FALSE)
    }
  }
  list(kept = kept, distinct = distinct)
}

# Distinct coordinates closer than this share of their axis's range are
# near ties (near_ties()).
near_tie_relative <- 1e-9

# The number of pairs of neighbouring distinct values of `v` (whose range
# is `span`) closer than `relative` of the range, when they are at least
# `share` of the gaps between distinct values; else 0. One native sort
# (axis_ties()), O(n), or R's, O(n log n), for values it does not take.
# Coordinates measured to any real precision leave no such gaps (for n
# uniform coordinates about n^2 * 1e-9 of them, a share of n * 1e-9), while
# ties broken by rounding leave one wherever there was a tie.
near_ties <- function(v, span, ties = axis_ties(v, relative * span),
                      relative = near_tie_relative, share = 0.01) {
  if (is.null(ties)) {
    u <- sort(unique(v))
    ties <- c(distinct = length(u), near = sum(diff(u) < relative * span))
  }
  if (ties[["distinct"]] < 2L) return(0L)
  near <- as.integer(ties[["near"]])
  if (near >= share * (ties[["distinct"]] - 1L)) near else 0L
}

# Warns about a column given twice: the same values for both coordinates
# (the locations then lie on a line) or for both populations (a population
# tested against itself). Two locations always lie on a line, so for them
# the same coordinates say nothing.
check_repeats <- function(survey, quoted, column = "column") {
  pairs <- list(c("x", "y", "the locations lie on one line, so the test ",
                  "compares the populations along it only"),
                c("dens1", "dens2", "a population tested against itself ",
                  "gives p-values of 1"))
  if (length(survey$x) <= 2L) pairs <- pairs[-1L]
  for (p in pairs) {
    if (identical(as.double(survey[[p[1L]]]), as.double(survey[[p[2L]]]))) {
      warning(quoted[[p[1L]]], " and ", quoted[[p[2L]]], " have the same ",
              "values (the same ", column, " given twice?): ", p[3L], p[4L],
              call. = FALSE)
    }
  }
}

# Warns when the coordinates look like counts and the densities like
# coordinates, as when the four vectors are given by position in another
# order (morvane_test(dens1, dens2, x, y)). Conservative: only when every
# sign agrees, for at least `fewest` locations: both coordinates whole
# numbers, none negative, with at least `shared` of the locations at a
# place another one shares (counts repeat; the places of a survey rarely
# do, a grid's never), and both densities fractional with no two values
# equal (as measured coordinates are, and counts never). `summaries`:
# value_summary() of each vector.
check_order <- function(survey, words, summaries, fewest = 10L, shared = 0.1) {
  n <- length(survey$x)
  whole <- function(arg) summaries[[arg]][["whole"]] == 1
  if (n < fewest || !whole("x") || !whole("y")) return(invisible())
  place <- paste(survey$x, survey$y)
  at_shared <- mean(duplicated(place) | duplicated(place, fromLast = TRUE))
  measured <- function(v) any(v != round(v)) && !anyDuplicated(v)
  if (at_shared < shared || !measured(survey$dens1) ||
      !measured(survey$dens2)) return(invisible())
  q <- words$names
  warning(q[["x"]], " and ", q[["y"]], " look like counts (whole numbers, ",
          round(100 * at_shared), "% of the ", words$unit, "s at a place ",
          "shared with another) and ", q[["dens1"]], " and ", q[["dens2"]],
          " like coordinates (fractions, no two equal): the order is x, y, ",
          "dens1, dens2; if the densities came first, name each argument, ",
          "as in morvane_test(x = ..., y = ..., dens1 = ..., dens2 = ...)",
          call. = FALSE)
}

# Names that columns of coordinates go by, compared without case.
coordinate_names <- c("x", "y", "lon", "lat", "long", "lng", "longitude",
                      "latitude", "easting", "northing", "east", "north",
                      "xcoord", "ycoord", "coord_x", "coord_y", "utm_x",
                      "utm_y")

# With data, warns when a column named like a coordinate is tested as a
# density (dens1 = "x"), saying which coordinate columns were named that
# are not named like one (x = "LCIL"): most likely the columns' roles were
# swapped. `columns` holds the names given, by argument (x and y absent
# for the points of the data).
warn_column_roles <- function(columns) {
  like <- tolower(columns) %in% coordinate_names
  names(like) <- names(columns)
  dens <- intersect(c("dens1", "dens2"), names(columns)[like])
  if (length(dens) == 0L) return(invisible())
  unlike <- intersect(c("x", "y"), names(columns)[!like])
  warning(paste0("'", dens, "' names column '", columns[dens], "'",
                 collapse = " and "), ", named like a coordinate, but it is ",
          "tested as a density",
          if (length(unlike)) paste0(", while ", paste0(
            "'", unlike, "' names '", columns[unlike], "'",
            collapse = " and ")),
          ": 'x' and 'y' name the coordinate columns, 'dens1' and 'dens2' ",
          "the populations'; check which is which", call. = FALSE)
}

# Warns about locations that repeat an earlier one in every value of
# `survey` (the survey's vectors after na.action, with the indices of the
# locations kept as its attribute "kept", if any dropped) and every column
# of `rows` (for data, the data's rows before na.action, else NULL): most
# likely a row entered twice, which weighs its place twice. A native sort
# of a digest of each location's values on `threads` threads finds the
# candidates (repeated_rows()); only they are compared in full.
warn_duplicated <- function(survey, rows, words, threads = 1L) {
  shared <- repeated_rows(lapply(survey, unclass), threads)
  if (length(shared) == 0L) return(invisible())
  values <- as.data.frame(lapply(survey, function(v) as.vector(v[shared])))
  if (!is.null(rows)) {
    kept <- attr(survey, "kept")
    at <- if (is.null(kept)) shared else kept[shared]
    values <- cbind(values, rows[at, , drop = FALSE])
  }
  copies <- shared[duplicated(values)]
  if (length(copies) == 0L) return(invisible())
  warning(length(copies), " ", words$unit, plural(copies), " (",
          some(copies), ") repeat", if (length(copies) == 1L) "s",
          " an earlier one in every ",
          if (is.null(words$source)) "value (x, y, dens1, dens2)" else
            paste0("column of ", words$source),
          ": a row entered twice? Each copy counts as a ", words$unit,
          " of its own; drop the copies (e.g. data[!duplicated(data), ]) ",
          "unless they are samples that agree", call. = FALSE)
}

# The effort behind each population's densities (effort_from()), before
# na.action: numeric vectors with one value per location. `arguments` says
# what errors call the two vectors, `x` what they call the coordinates.
check_effort_shape <- function(effort, arguments, n, words = survey_words()) {
  for (k in seq_along(effort)) {
    v <- effort[[k]]
    if (!is.numeric(v) || (!is.null(dim(v)) && length(dim(v)) > 1L)) {
      fail(arguments[[k]], " must be a numeric vector (the survey effort at ",
           "each location), not ", describe(v),
           if (is.character(v)) {
             "; to name a column, give the data frame as 'data = ...'"
           })
    }
    if (length(v) != n) {
      fail(arguments[[k]], " has ", length(v), " values but ",
           location_count(words, n), ": give one effort per ", words$unit)
    }
  }
}

# After na.action: finite and positive. An effort of zero means the location
# was not surveyed, so it has no density to divide.
check_effort_values <- function(effort, arguments, words = survey_words()) {
  for (k in seq_along(effort)) {
    v <- effort[[k]]
    bad <- which(!is.finite(v))
    if (length(bad) > 0L) {
      fail(arguments[[k]], " has NA, NaN or infinite values at ",
           at_units(words, bad),
           if (anyNA(v)) {
             paste0("; na.action = na.omit drops the ", words$unit,
                    "s with missing values")
           })
    }
    bad <- which(v <= 0)
    if (length(bad) > 0L) {
      fail(arguments[[k]], " must be positive, but it is zero or negative at ",
           at_units(words, bad), ": a ", words$unit, " without ",
           "effort was not surveyed, so leave it out of the survey")
    }
  }
}

# The densities divided by the effort: still finite, with a positive total
# that double precision can hold (a tiny effort can overflow a density, a
# huge one make it vanish).
check_divided <- function(survey, quoted) {
  n <- length(survey$dens1)
  for (arg in c("dens1", "dens2")) {
    v <- survey[[arg]]
    if (any(!is.finite(v)) || max(v) > .Machine$double.xmax / n ||
        all(v == 0)) {
      fail(quoted[[arg]], " divided by 'effort' is too ",
           if (all(v == 0)) "small" else "large", " for double precision: ",
           "rescale 'effort' (give it in other units)")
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

# morvane_pairs(): warns when a coordinate column is among the populations
# tested.
coordinates_as_species <- function(coordinates, species) {
  both <- intersect(coordinates, species)
  if (length(both) > 0L) {
    warning("the coordinate column", plural(both), " ",
            paste0("'", both, "'", collapse = ", "), " ",
            if (length(both) > 1L) "are" else "is",
            " tested as a population: leave it out of 'species' (or 'pairs')",
            call. = FALSE)
  }
}

# Without permutations both p-values are 1 whatever the data: said in a
# warning (quietly nothing for an nperm check_nperm() will reject).
warn_no_permutations <- function(nperm) {
  if (is.numeric(nperm) && length(nperm) == 1L && !is.na(nperm) && nperm == 0) {
    warning("nperm = 0: no permutations are run, so both p-values are 1; ",
            "give nperm = 999 or more for a test", call. = FALSE)
  }
}

# An exact test evaluates every exchange pattern, so an nperm given with
# exact = TRUE is not used: said in a warning, since the user may have
# meant a Monte Carlo test of that many permutations.
warn_exact_nperm <- function() {
  warning("'nperm' is not used with exact = TRUE, which evaluates every ",
          "exchange pattern; leave 'nperm' out, or 'exact' for a Monte ",
          "Carlo test of nperm permutations", call. = FALSE)
}

check_flag <- function(value, arg) {
  if (!is.logical(value) || length(value) != 1L || is.na(value)) {
    fail("'", arg, "' must be TRUE or FALSE")
  }
  invisible(value)
}

# morvane_test()'s default method takes nothing in `...`: a data frame there
# was meant as `data`, anything else is misspelt. The error names each
# argument given there and, for each, what it most likely meant among
# `known` (the arguments of the method called).
check_dots <- function(..., known = default_arguments) {
  count <- ...length()
  if (count == 0L) return(invisible(NULL))
  # Only the values R can evaluate are looked at: a misspelt `subset`
  # refers to columns.
  for (i in seq_len(count)) {
    if (isTRUE(tryCatch(is.data.frame(...elt(i)), error = function(e) FALSE))) {
      fail("a data frame must be passed as 'data = ...', with 'x', 'y', ",
           "'dens1' and 'dens2' naming its columns")
    }
  }
  given <- ...names()
  if (is.null(given)) given <- character(count)
  given[is.na(given)] <- ""
  named <- given[nzchar(given)]
  unnamed <- sum(!nzchar(given))
  unnamed_text <- if (unnamed > 0L) {
    paste0(unnamed, " given without a name after the arguments taken by ",
           "position (x, y, dens1, dens2, nperm): name ",
           if (unnamed > 1L) "them" else "it", ", as in algorithm = \"sweep\"")
  }
  if (length(named) == 0L) {
    fail("unused argument", if (count > 1L) "s", ": ", unnamed_text)
  }
  hints <- vapply(named, argument_hint, "", known = known)
  fail(if (length(named) == 1L) {
    paste0("unused argument '", named, "': ", hints)
  } else {
    paste0("unused arguments ", paste0("'", named, "' (", hints, ")",
                                       collapse = ", "))
  }, if (unnamed > 0L) paste0("; and ", unnamed_text))
}

# The arguments of morvane_test()'s default method.
default_arguments <- c("x", "y", "dens1", "dens2", "nperm", "data", "effort",
                       "progress", "algorithm", "na.action", "threads",
                       "alternative", "exact", "exchange")

# What the misspelt argument `name` most likely meant: an argument of
# `known` that it begins, or one within two edits of it (one for a name of
# two or three letters, none for a single letter).
argument_hint <- function(name, known) {
  if (tolower(name) %in% c("seed", "set.seed", "rng", "random.seed")) {
    return(paste0("there is no such argument; set the seed with set.seed() ",
                  "before the call"))
  }
  starts <- known[startsWith(known, name)]
  edits <- drop(utils::adist(name, known, ignore.case = TRUE))
  if (length(starts) > 0L) {
    return(paste0("did you mean '", starts[1L], "'?"))
  }
  if (min(edits) <= min(2, nchar(name) %/% 2)) {
    return(paste0("did you mean '", known[which.min(edits)], "'?"))
  }
  paste0("there is no such argument (the arguments are ",
         paste(known, collapse = ", "), ")")
}

# The threads of a run: NULL for the default (the caller's, the cores R may
# use), else a whole number from 1 to 1024.
check_threads <- function(threads) {
  if (is.null(threads)) return(NULL)
  if (!is.numeric(threads) || length(threads) != 1L || is.na(threads) ||
      threads < 1 || threads > 1024 || threads != round(threads)) {
    fail("'threads' must be a whole number from 1 to 1024 (the threads that ",
         "evaluate the permutations), or NULL for the cores R may use ",
         "(parallelly::availableCores())")
  }
  as.integer(threads)
}

# One of `choices` (the alternatives of p_value.R): the first, the default,
# also when the argument was left at its vector of choices; as in R's other
# tests, a unique abbreviation will do.
check_alternative <- function(alternative, choices) {
  if (identical(alternative, choices)) return(choices[[1L]])
  if (is.character(alternative) && length(alternative) == 1L &&
      !is.na(alternative) && nzchar(alternative)) {
    hit <- choices[startsWith(choices, alternative)]
    if (length(hit) == 1L) return(hit)
  }
  if (identical(alternative, "two.sided")) {
    fail("'alternative' must be \"greater\" or \"less\": the statistics ",
         "measure how far apart the two populations are, so \"greater\" ",
         "(the default) already tests a difference in either direction")
  }
  fail("'alternative' must be \"greater\" (the populations differ more ",
       "than random exchange makes them, the default) or \"less\" (they ",
       "are more alike than random exchange makes them)")
}

# One of the algorithms `choices` describes (a name each, its description
# the value: algorithm_choices() of algorithms.R): the first, the default,
# also when the argument was left at the front ends' vector of names, the
# first names of `choices`.
check_algorithm <- function(algorithm, choices) {
  if (is.character(algorithm) && length(algorithm) > 1L &&
      identical(algorithm, names(choices)[seq_along(algorithm)])) {
    return(names(choices)[[1L]])
  }
  if (!is.character(algorithm) || length(algorithm) != 1L ||
      !algorithm %in% names(choices)) {
    fail("'algorithm' must be ", paste0('"', names(choices), '" (', choices,
                                        ")", collapse = " or "))
  }
  algorithm
}

# What `v` is, in words with their article: "a character vector", "an
# integer vector", "a 5 x 2 matrix", "an environment", "a function",
# "NULL", "a SpatRaster".
describe <- function(v) {
  if (is.null(v)) return("NULL")
  what <- if (!is.null(dim(v)) && length(dim(v)) >= 2L) {
    paste(paste(dim(v), collapse = " x "), class(v)[1L])
  } else if (is.atomic(v)) {
    paste(class(v)[1L], "vector")
  } else {
    class(v)[1L]
  }
  paste(article(what), what)
}

# "a" or "an", as `word` is spoken: "an" before a vowel.
article <- function(word) {
  if (grepl("^[aeiouAEIOU]", word)) "an" else "a"
}

# A label for what the user wrote for an argument (`expr`, its expression):
# its text when that is a name or a short call, else `fallback`, so that a
# value passed through do.call() (a vector, a raster) is never deparsed
# into a message or a label.
expression_label <- function(expr, fallback, longest = 60L) {
  if (!(is.name(expr) || is.call(expr))) return(fallback)
  text <- deparse1(expr)
  if (nchar(text) > longest) fallback else text
}

plural <- function(v) if (length(v) > 1L) "s" else ""

some <- function(idx) {
  shown <- paste(head(idx, 5L), collapse = ", ")
  if (length(idx) > 5L) paste0(shown, ", ... (", length(idx), " in all)") else shown
}
