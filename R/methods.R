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
#' when a Monte Carlo run has few enough locations for `exact = TRUE`,
#' and when a test of the default exchange has a survey in the range where
#' it rejects true null hypotheses too often (few locations, or a few
#' locations holding much of a population; see "The test's size" in
#' [morvane_test()]).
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
  notes <- c(alike_note(x, tab), exact_note(x), size_note(x))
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
  # An exact result beyond the kept size has counts, not values.
  count <- if (result_exact(x)) {
    x$nperm
  } else {
    length(x[[statistics$perm_field[1L]]])
  }
  if (result_alternative(x) != "greater" || count < fewest) return(NULL)
  low <- tab$below <= share * count
  if (!any(low)) return(NULL)
  paste0("note: of the ", count, " ",
         if (result_exact(x)) "exchange patterns'" else "permutations'",
         " values, ",
         paste0(tab$below[low], " of ", tab$statistic[low], collapse = " and "),
         if (sum(low) > 1L || tab$below[low][1L] != 1L) " are" else " is",
         " at or below the observed statistic (at most 1%): the two ",
         "populations look more alike than random exchange makes them; ",
         "alternative = \"less\" tests that")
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
#' distributions (`NA` for an exact test that kept only counts, see
#' [morvane_test()]); above it, what a methods section needs to describe the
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
#'   `version`, `algorithm`, `rng`, `alternative`, `exact` and `exchange`
#'   as in the result, and `size.note`, the note on the test's size that
#'   print() adds (or `NULL`), which its print method shows below the
#'   table.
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
                 exact = result_exact(object),
                 exchange = result_exchange(object),
                 size.note = size_note(object)),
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
  if (!is.null(x$size.note)) cat(strwrap(x$size.note, exdent = 2), sep = "\n")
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
         "exchange \"", result_exchange(x), "\", ",
         if (isTRUE(x$exact)) "exact: no random numbers" else paste0(
           "RNGkind(", paste0('"', x$rng$kind, '"', collapse = ", "), ")"))
}

# ---- The table of morvane_pairs() ------------------------------------------

#' Print, summarise, convert and subset a table of pairs
#'
#' Methods for the table that [morvane_pairs()] returns (class
#' `"morvane_pairs"`, a data frame with one row per pair).
#'
#' `print()` shows one line per pair: the two species, then for each
#' statistic its value, its p-value and its adjusted p-value, each value
#' formatted on its own (the statistics to `digits - 2` significant digits,
#' the p-values as [print.htest()][stats::print.htest] shows them, with
#' [format.pval()] and `digits - 3`), so that no column turns to scientific
#' notation because of another row and no line is split into blocks. Above
#' the lines, the number of permutations, the alternative and the
#' adjustment; the Monte Carlo intervals and the other columns are in
#' `as.data.frame(x)`.
#'
#' `summary()` says how many pairs were tested, over how many pairs and by
#' which method the p-values were adjusted, the alternative, and for each
#' statistic how many pairs are significant at `level` after adjustment and
#' which pair has the smallest adjusted p-value.
#'
#' `as.data.frame()` returns the table as a plain data frame: the same
#' columns, and the attribute `"tests"` with the pairs' results, exactly as
#' earlier versions of [morvane_pairs()] returned it; the class and the
#' adjustment's attributes go. It holds and prints the full values, as any
#' data frame does (a column with a small p-value prints in scientific
#' notation, `2.534283e-05`), rounding nothing, so that it serves
#' computation and export unchanged; `print(x)` is the table to read.
#'
#' `[` keeps the class when all the table's columns are kept, whatever rows
#' are chosen, and subsets the `"tests"` attribute to match the rows; the
#' adjusted p-values stay those of the whole job (`summary()` says over how
#' many pairs). A selection of columns that leaves some out gives a plain
#' data frame (or a vector, as for any data frame), without the tests.
#'
#' `rbind()` of tables gives a plain data frame whose `"tests"` hold every
#' row's test, in order: each table's p-values were adjusted over its own
#' pairs, so the rows together are no longer one adjusted family.
#'
#' @param x,object A table from [morvane_pairs()] (for the print method of
#'   a summary, a `summary.morvane_pairs` object).
#' @param digits Significant digits, as for R's tests: the statistics get
#'   `digits - 2`, the p-values `digits - 3`.
#' @param level The significance level at which `summary()` counts the
#'   pairs, applied to the adjusted p-values.
#' @param row.names,optional As for [as.data.frame()]; `row.names`
#'   replaces the row names.
#' @param i,j,drop As for a data frame's `[`.
#' @param deparse.level As for [rbind()].
#' @param ... Not used.
#' @return `print()` returns `x` invisibly; `summary()` an object of class
#'   `summary.morvane_pairs`, a list with `pairs` (the number of rows),
#'   `adjusted.over`, `p.adjust.method`, `alternative`, `nperm`, `exact`,
#'   `exchange`,
#'   `level` and `table`, a data frame with one row per statistic giving
#'   the number of pairs `significant` and the pair with the smallest
#'   adjusted p-value; `as.data.frame()` a data frame.
#' @seealso [plot.morvane_pairs()] for the heat map of the pairs.
#' @examples
#' set.seed(1)
#' tab <- morvane_pairs(mites, species = c("LCIL", "Brachy", "ONOV", "SUCT"),
#'                      x = "x", y = "y", nperm = 199)
#' tab
#' summary(tab)
#' tab[tab$species1 == "LCIL", ]
#' str(as.data.frame(tab), max.level = 1, give.attr = FALSE)
#' @name print.morvane_pairs
#' @export
print.morvane_pairs <- function(x, digits = getOption("digits"), ...) {
  tab <- as.data.frame(x)
  # A table whose columns were changed in place prints as the data frame.
  if (!all(pairs_columns() %in% names(tab))) {
    print(tab, digits = digits)
    return(invisible(x))
  }
  cat("\n\tQuadrant randomisation tests of ", pairs_count(nrow(tab)), "\n\n",
      sep = "")
  if (nrow(tab) > 0L) {
    cat(pairs_run_line(tab), "\n", sep = "")
    cat(adjustment_line(x), "\n\n", sep = "")
    cat(pairs_lines(tab, digits), sep = "\n")
    cat("\n")
  }
  invisible(x)
}

# The columns print() and summary() read.
pairs_columns <- function() {
  c("species1", "species2", "nperm", "alternative", "exact", statistic_names,
    paste0(statistic_names, ".p.value"), paste0(statistic_names, ".p.adjusted"))
}

# "1 pair", "6 pairs".
pairs_count <- function(n) paste(n, if (n == 1L) "pair" else "pairs")

# The permutations (or exact patterns) and the alternative of the pairs.
pairs_run_line <- function(tab) {
  exact <- all(tab$exact)
  nperm <- unique(tab$nperm)
  runs <- if (exact) {
    "exact tests (every exchange pattern)"
  } else if (length(nperm) == 1L) {
    paste(nperm, "permutations each")
  } else {
    paste0(min(nperm), " to ", max(nperm), " permutations")
  }
  alternative <- unique(tab$alternative)
  # Tables made before the exchange was recorded have no column of it.
  exchange <- unique(tab$exchange)
  if (length(exchange) > 0L && !identical(exchange, "proportions")) {
    runs <- paste0(runs, ", exchange: ", paste(exchange, collapse = ", "))
  }
  paste0(runs, ", alternative: ", paste(alternative, collapse = ", "),
         " (statistics ", paste(alternative, collapse = " or "),
         " than under random exchange)")
}

adjustment_line <- function(x) {
  method <- attr(x, "p.adjust.method")
  over <- attr(x, "adjusted.over")
  paste0("p-values adjusted by ", adjust_name(method), " over the ",
         pairs_count(over), " tested",
         if (over != nrow(x)) paste0(" (", nrow(x), " shown)"))
}

# The name of a p.adjust() method in a sentence.
adjust_name <- function(method) {
  names <- c(holm = "Holm's method", hochberg = "Hochberg's method",
             hommel = "Hommel's method", bonferroni = "Bonferroni's method",
             BH = "Benjamini and Hochberg's method",
             BY = "Benjamini and Yekutieli's method", fdr = "Benjamini and Hochberg's method",
             none = "no method (\"none\": unadjusted)")
  if (method %in% names(names)) names[[method]] else paste0("\"", method, "\"")
}

# One line per pair under a two-line header: the species, then for each
# statistic its value, p-value and adjusted p-value. Each p-value is
# formatted alone, as print.htest() formats one, so that one small value
# cannot turn a whole column to scientific notation, and the lines are
# pasted here rather than by print.data.frame(), which would split a wide
# table into blocks.
pairs_lines <- function(tab, digits) {
  stat_digits <- max(1L, digits - 2L)
  p_digits <- max(1L, digits - 3L)
  each <- function(v, f) vapply(v, f, character(1))
  # The statistics as one column, as a data frame prints them, unless that
  # would be in scientific notation (a pair whose statistic is rounding
  # noise beside others near 1): then each alone.
  value <- function(v) {
    joint <- format(v, digits = stat_digits)
    if (!any(grepl("e", joint, fixed = TRUE))) return(trimws(joint))
    each(v, function(e) format(e, digits = stat_digits))
  }
  pval <- function(v) each(v, function(e) format.pval(e, digits = p_digits))
  columns <- list(list(head = c("", "species1"), cells = tab$species1),
                  list(head = c("", "species2"), cells = tab$species2))
  for (name in statistic_names) {
    columns <- c(columns, list(
      list(head = c(name, "value"), cells = value(tab[[name]]), group = name),
      list(head = c(name, "p-value"), cells = pval(tab[[paste0(name, ".p.value")]]),
           group = name),
      list(head = c(name, "adjusted"),
           cells = pval(tab[[paste0(name, ".p.adjusted")]]), group = name)))
  }
  widths <- vapply(columns, function(col) {
    max(nchar(c(col$head[2L], col$cells), type = "width"))
  }, integer(1))
  species <- seq_len(2L)
  pad <- function(text, width, left) formatC(text, width = if (left) -width else width)
  rows <- vapply(seq_len(nrow(tab)), function(r) {
    paste(vapply(seq_along(columns), function(k) {
      pad(columns[[k]]$cells[r], widths[k], k %in% species)
    }, character(1)), collapse = "  ")
  }, character(1))
  second <- paste(vapply(seq_along(columns), function(k) {
    pad(columns[[k]]$head[2L], widths[k], k %in% species)
  }, character(1)), collapse = "  ")
  # The statistic's name centred over its three columns, in dashes.
  first <- strrep(" ", sum(widths[species]) + 2L * length(species))
  groups <- vapply(statistic_names, function(name) {
    span <- which(vapply(columns, function(col) identical(col$group, name),
                         logical(1)))
    width <- sum(widths[span]) + 2L * (length(span) - 1L)
    label <- paste0(" ", name, " ")
    left <- max(0L, (width - nchar(label)) %/% 2L)
    right <- max(0L, width - nchar(label) - left)
    paste0(strrep("-", left), label, strrep("-", right))
  }, character(1))
  c(paste0(first, paste(groups, collapse = "  ")), second, rows)
}

#' @rdname print.morvane_pairs
#' @export
summary.morvane_pairs <- function(object, level = 0.05, ...) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      level <= 0 || level >= 1) {
    fail("'level' must be one number between 0 and 1, such as 0.05")
  }
  tab <- as.data.frame(object)
  rows <- lapply(statistic_names, function(name) {
    p <- tab[[paste0(name, ".p.adjusted")]]
    best <- if (length(p) > 0L) which.min(p) else integer(0)
    data.frame(statistic = name, significant = sum(p <= level),
               smallest = if (length(best)) p[best] else NA_real_,
               species1 = if (length(best)) tab$species1[best] else NA_character_,
               species2 = if (length(best)) tab$species2[best] else NA_character_,
               stringsAsFactors = FALSE)
  })
  structure(list(pairs = nrow(tab), adjusted.over = attr(object, "adjusted.over"),
                 p.adjust.method = attr(object, "p.adjust.method"),
                 alternative = unique(tab$alternative),
                 nperm = unique(tab$nperm), exact = unique(tab$exact),
                 exchange = unique(tab$exchange),
                 level = level, table = do.call(rbind, rows)),
            class = "summary.morvane_pairs")
}

#' @rdname print.morvane_pairs
#' @export
print.summary.morvane_pairs <- function(x, digits = getOption("digits"), ...) {
  p_digits <- max(1L, digits - 3L)
  cat(pairs_count(x$pairs), " tested, ",
      if (all(x$exact)) "exact tests" else
        paste(paste(unique(x$nperm), collapse = " to "), "permutations each"),
      if (length(x$exchange) > 0L && !identical(x$exchange, "proportions")) {
        paste0(", exchange: ", paste(x$exchange, collapse = ", "))
      },
      ", alternative: ", paste(x$alternative, collapse = ", "), "\n", sep = "")
  cat("p-values adjusted by ", adjust_name(x$p.adjust.method), " over ",
      pairs_count(x$adjusted.over), "\n", sep = "")
  cat("significant at ", format(x$level), " after adjustment:\n", sep = "")
  for (k in seq_len(nrow(x$table))) {
    r <- x$table[k, ]
    cat("  ", r$statistic, ": ", r$significant, " of ", x$pairs,
        if (!is.na(r$smallest)) paste0(
          "; smallest adjusted p-value ", format.pval(r$smallest, digits = p_digits),
          " (", r$species1, " and ", r$species2, ")"), "\n", sep = "")
  }
  if (nrow(x$table) > 0L) {
    cat("report ", x$table$statistic[1L], ", chosen beforehand (see ?morvane_test)\n",
        sep = "")
  }
  invisible(x)
}

#' @rdname print.morvane_pairs
#' @export
as.data.frame.morvane_pairs <- function(x, row.names = NULL, optional = FALSE,
                                        ...) {
  attr(x, "p.adjust.method") <- NULL
  attr(x, "adjusted.over") <- NULL
  class(x) <- "data.frame"
  if (!is.null(row.names)) row.names(x) <- row.names
  x
}

#' @rdname print.morvane_pairs
#' @export
`[.morvane_pairs` <- function(x, i, j, drop) {
  columns <- names(x)
  tests <- attr(x, "tests")
  # The rows chosen, found by applying the same selection to the row
  # numbers: x[j] (one index) chooses columns only.
  rows <- seq_len(nrow(x))
  matrix_style <- nargs() - !missing(drop) >= 3L
  if (matrix_style && !missing(i)) {
    numbers <- structure(list(row = rows), row.names = attr(x, "row.names"),
                         class = "data.frame")
    rows <- numbers[i, , drop = FALSE]$row
  }
  method <- attr(x, "p.adjust.method")
  family <- attr(x, "adjusted.over")
  out <- NextMethod()
  if (!is.data.frame(out)) return(out)
  attr(out, "p.adjust.method") <- NULL
  attr(out, "adjusted.over") <- NULL
  if (!identical(names(out), columns)) {
    attr(out, "tests") <- NULL
    class(out) <- "data.frame"
    return(out)
  }
  # NA rows (a row number beyond the table) have no test.
  attr(out, "tests") <- tests[rows]
  morvane_pairs_table(out, method, family)
}

#' @rdname print.morvane_pairs
#' @export
rbind.morvane_pairs <- function(..., deparse.level = 1) {
  parts <- list(...)
  tests <- unlist(lapply(parts, function(p) {
    if (inherits(p, "morvane_pairs")) attr(p, "tests") else
      vector("list", NROW(p))
  }), recursive = FALSE)
  parts <- lapply(parts, function(p) {
    if (inherits(p, "morvane_pairs")) as.data.frame(p) else p
  })
  out <- do.call(rbind, c(parts, list(deparse.level = deparse.level)))
  attr(out, "tests") <- tests
  out
}
