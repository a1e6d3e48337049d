# Argument checks for morvane_test(). The native routines check nothing, so
# every check lives here and runs before any native call; each error names
# the argument and says what to do.

fail <- function(...) stop(paste0(...), call. = FALSE)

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
      fail("'", arg, "' must be a numeric vector, not ", describe(v))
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
           plural(bad), " ", some(bad))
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
