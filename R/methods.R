# Printing, summarising and converting a morvane_test result (plot.R draws
# it); each statistic's row comes from statistic_table() (statistics.R).

#' Print a morvane test result
#'
#' Prints both statistics with their p-values, in the layout of R's other
#' tests, the 95% Monte Carlo interval of each p-value (see
#' [morvane_test()]; an exact test has none), the alternative hypothesis
#' tested, and on one line what a methods section reports besides: the
#' package version, the algorithm and R's generator. Notes below say when,
#' under `alternative = "greater"`, a statistic lies at or below at most 1%
#' of at least 99 permutation values (the populations look more alike than
#' random exchange makes them, which `alternative = "less"` tests), and
#' when a Monte Carlo run has few enough locations for `exact = TRUE`.
#'
#' @param x A result of [morvane_test()].
#' @param digits Significant digits for the statistics; by default two fewer
#'   than `getOption("digits")`, as R's other tests print them.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
#'                     data = mites, nperm = 99)
#' print(res, digits = 6)
#' @export
print.morvane_test <- function(x, digits = max(1L, getOption("digits") - 2L),
                               ...) {
  cat("\n")
  cat(strwrap(x$method, prefix = "\t"), sep = "\n")
  cat("\n")
  cat("data:  ", x$data.name, "\n", sep = "")
  exact <- result_exact(x)
  cat("locations = ", nrow(x$locations), if (exact) {
    paste0(", exchange patterns = ", x$nperm, " (all of them)")
  } else {
    paste0(", permutations = ", x$nperm)
  }, "\n", sep = "")
  if (!is.null(x$version)) cat(run_line(x), "\n", sep = "")
  tab <- statistic_table(x)
  cat(sprintf("%s = %s, p-value %s\n", tab$statistic,
              vapply(tab$observed, format, "", digits = digits),
              vapply(tab$p.value, format_p, "", nperm = x$nperm)), sep = "")
  if (exact) {
    cat("exact p-values: the share of all ", x$nperm, " exchange patterns as ",
        "extreme as the data\n", sep = "")
  } else {
    intervals <- vapply(seq_len(nrow(tab)), function(k) {
      format_interval(c(tab$p.lower[k], tab$p.upper[k]))
    }, "")
    cat(100 * attr(x[[statistics$interval_field[1L]]], "conf.level"),
        "% Monte Carlo intervals of the p-values: ",
        paste(tab$statistic, intervals, collapse = ", "), "\n", sep = "")
  }
  cat(alternative_lines(result_alternative(x)), sep = "\n")
  notes <- c(alike_note(x, tab), exact_note(x))
  if (length(notes) > 0L) cat(strwrap(notes, exdent = 2), sep = "\n")
  cat("\n")
  invisible(x)
}

# The alternative hypothesis, as print() states it.
alternative_lines <- function(alternative) {
  switch(alternative,
         greater = c("alternative hypothesis: the two populations are spread differently",
                     "(statistics greater than under random exchange)"),
         less = c(paste("alternative hypothesis: the two populations are spread",
                        "more alike than"),
                  paste("random exchange makes them (statistics less than under",
                        "random exchange)")))
}

# Under "greater", a statistic at or below at most 1% of the permutation
# values (of at least 99, so that 1% is a count that means something) says
# that the populations are more alike than random exchange makes them: a
# regular mosaic, say. The test asked about the other tail, so its p-value
# is near 1 and says nothing of that; the note points to the test that does.
alike_note <- function(x, tab, share = 0.01, fewest = 99) {
  count <- length(x[[statistics$perm_field[1L]]])
  if (result_alternative(x) != "greater" || count < fewest) return(NULL)
  low <- tab$below <= share * count
  if (!any(low)) return(NULL)
  paste0("note: at most 1% of the ", count, " ",
         if (result_exact(x)) "exchange patterns'" else "permutations'",
         " values are at or below the observed ",
         paste0(tab$statistic[low], " (", tab$below[low], ")",
                collapse = " and "),
         ": the two populations look more alike than random exchange makes ",
         "them; alternative = \"less\" tests that")
}

# A Monte Carlo result small enough for the exact test (exact_suggested()).
exact_note <- function(x) {
  n <- nrow(x$locations)
  if (result_exact(x) || !exact_suggested(n, x$nperm)) return(NULL)
  paste0("note: with ", n, " locations the exact test is available: ",
         "exact = TRUE evaluates all ", format(2^n, scientific = FALSE),
         " exchange patterns, with no Monte Carlo uncertainty")
}

#' Summarise a morvane test result
#'
#' A table of both statistics with their p-values and the 95% Monte Carlo
#' interval of each (`p.lower`, `p.upper`; see [morvane_test()]; for an
#' exact test both are the p-value itself), the number of permutations as
#' extreme as the observed value (`exceed`: at least as large under
#' `alternative = "greater"`, at most under `"less"`; for an exact test, the
#' number of exchange patterns), and quantiles of the permutation
#' distributions; above it, what a methods section needs to describe the
#' run: the package version, the algorithm, the number of permutations (or
#' exchange patterns), R's generator and whether its state was recorded,
#' and the alternative.
#'
#' @param object A result of [morvane_test()].
#' @param x A `summary.morvane_test` object.
#' @param ... Not used.
#' @return `summary()` returns an object of class `summary.morvane_test`: a
#'   list with `method`, `data.name`, `nperm`, `locations` (the number of
#'   locations), `table`, a data frame with one row per statistic, and
#'   `version`, `algorithm`, `rng`, `alternative` and `exact` as in the
#'   result.
#' @examples
#' set.seed(1)
#' res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
#'                     data = mites, nperm = 99)
#' summary(res)
#' @export
summary.morvane_test <- function(object, ...) {
  tab <- statistic_table(object)
  q <- t(vapply(stats::setNames(statistics$perm_field, statistic_names),
                function(field) {
    v <- object[[field]]
    if (length(v) == 0L) rep(NA_real_, 3L)
    else quantile(v, c(0.5, 0.95, 0.99), names = FALSE, na.rm = TRUE)
  }, double(3)))
  table <- data.frame(
    tab[c("observed", "p.value", "p.lower", "p.upper", "exceed")],
    perm.median = q[, 1L], perm.q95 = q[, 2L], perm.q99 = q[, 3L],
    row.names = tab$statistic
  )
  structure(list(method = object$method, data.name = object$data.name,
                 nperm = object$nperm, locations = nrow(object$locations),
                 table = table, version = object$version,
                 algorithm = object$algorithm, rng = object$rng,
                 alternative = result_alternative(object),
                 exact = result_exact(object)),
            class = "summary.morvane_test")
}

#' @rdname summary.morvane_test
#' @export
print.summary.morvane_test <- function(x, ...) {
  exact <- isTRUE(x$exact)
  alternative <- if (is.null(x$alternative)) "greater" else x$alternative
  cat(x$method, "\n", sep = "")
  cat("data: ", x$data.name, "\n", sep = "")
  cat(x$locations, " locations, ", if (exact) "all ", x$nperm,
      if (exact) " exchange patterns (exact)" else " permutations", "\n",
      sep = "")
  if (!is.null(x$version)) {
    cat(run_line(x), "\n", sep = "")
    cat(if (exact) {
      "no random numbers: every exchange pattern is evaluated once\n"
    } else if (is.null(x$rng$seed)) {
      "no .Random.seed before the run (no set.seed()): it cannot be repeated\n"
    } else {
      "the generator's state at the start is kept in the result's rng$seed\n"
    })
  }
  cat("alternative: ", alternative, " (statistics ", alternative,
      " than under random exchange)\n", sep = "")
  cat(if (exact) {
    "p.lower, p.upper: the exact p-value, which has no Monte Carlo uncertainty\n"
  } else {
    "p.lower, p.upper: 95% Monte Carlo interval of the p-value\n"
  })
  cat("exceed: ", if (exact) "exchange patterns" else "permutations", " ",
      if (alternative == "less") "at most" else "at least",
      " as large as the observed statistic\n\n", sep = "")
  # The interval's bounds as print() shows them: a bound of 2.5e-05 beside
  # one of 0.025 would turn the whole column to scientific notation.
  # An exact p-value's "interval" is the p-value itself, shown as it is.
  shown <- x$table
  if (!exact) {
    bounds <- mapply(function(lo, hi) format_bounds(c(lo, hi)), shown$p.lower,
                     shown$p.upper)
    shown$p.lower <- bounds[1L, ]
    shown$p.upper <- bounds[2L, ]
  }
  print(shown, digits = max(3L, getOption("digits") - 3L))
  invisible(x)
}

#' Convert a morvane test result to a data frame
#'
#' By default one row per statistic: its name, observed value, p-value with
#' its 95% Monte Carlo interval (see [morvane_test()]; for an exact test both
#' bounds are the p-value) and the number of permutations (for an exact
#' test, of exchange patterns). With `what = "locations"`, one row per
#' location instead: the table of [morvane_locations()].
#'
#' @param x A result of [morvane_test()].
#' @param row.names,optional Passed on to [as.data.frame()] conventions;
#'   `row.names` replaces the default row names.
#' @param what `"statistics"` (the default) for the table of the statistics,
#'   `"locations"` for the values at each location that the maps show.
#' @param ... Not used.
#' @return A data frame with columns `statistic`, `observed`, `p.value`,
#'   `p.lower`, `p.upper` and `nperm`; for `what = "locations"`, that of
#'   [morvane_locations()].
#' @examples
#' set.seed(1)
#' res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
#'                     data = mites, nperm = 99)
#' as.data.frame(res)
#' head(as.data.frame(res, what = "locations"))
#' @export
as.data.frame.morvane_test <- function(x, row.names = NULL, optional = FALSE,
                                       what = c("statistics", "locations"),
                                       ...) {
  if (!is.character(what) || length(what) < 1L || anyNA(what) ||
      !what[1L] %in% c("statistics", "locations")) {
    fail("'what' must be \"statistics\" (one row per statistic) or ",
         "\"locations\" (one row per location)")
  }
  if (what[1L] == "locations") {
    out <- location_table(x)
    if (!is.null(row.names)) row.names(out) <- row.names
    return(out)
  }
  tab <- statistic_table(x)
  data.frame(tab[c("statistic", "observed", "p.value", "p.lower", "p.upper")],
             nperm = x$nperm, row.names = row.names, stringsAsFactors = FALSE)
}

# One line on the run for a methods section: the package version, the
# algorithm and R's generator, as the call of RNGkind() that selects it,
# from a result or its summary.
run_line <- function(x) {
  paste0("morvane ", x$version, ", algorithm \"", x$algorithm, "\", ",
         if (isTRUE(x$exact)) "exact: no random numbers" else paste0(
           "RNGkind(", paste0('"', x$rng$kind, '"', collapse = ", "), ")"))
}
