# Printing, summarising and converting a morvane_test result (plot.R draws
# it); each statistic's row comes from statistic_table() (statistics.R).

#' Print a morvane test result
#'
#' Prints both statistics with their p-values, in the layout of R's other
#' tests, the 95% Monte Carlo interval of each p-value (see
#' [morvane_test()]), and on one line what a methods section reports besides:
#' the package version, the algorithm and R's generator.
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
  cat("locations = ", nrow(x$locations), ", permutations = ", x$nperm, "\n",
      sep = "")
  if (!is.null(x$version)) cat(run_line(x), "\n", sep = "")
  tab <- statistic_table(x)
  cat(sprintf("%s = %s, p-value %s\n", tab$statistic,
              vapply(tab$observed, format, "", digits = digits),
              vapply(tab$p.value, format_p, "", nperm = x$nperm)), sep = "")
  intervals <- vapply(seq_len(nrow(tab)), function(k) {
    format_interval(c(tab$p.lower[k], tab$p.upper[k]))
  }, "")
  cat(100 * attr(x[[statistics$interval_field[1L]]], "conf.level"),
      "% Monte Carlo intervals of the p-values: ",
      paste(tab$statistic, intervals, collapse = ", "), "\n", sep = "")
  cat("alternative hypothesis: the two populations are spread differently\n")
  cat("(statistics greater than under random exchange)\n\n")
  invisible(x)
}

#' Summarise a morvane test result
#'
#' A table of both statistics with their p-values and the 95% Monte Carlo
#' interval of each (`p.lower`, `p.upper`; see [morvane_test()]), the number
#' of permutations at least as large as the observed value, and quantiles of
#' the permutation distributions; above it, what a methods section needs
#' to describe the run: the package version, the algorithm, the number of
#' permutations, R's generator and whether its state was recorded.
#'
#' @param object A result of [morvane_test()].
#' @param x A `summary.morvane_test` object.
#' @param ... Not used.
#' @return `summary()` returns an object of class `summary.morvane_test`: a
#'   list with `method`, `data.name`, `nperm`, `locations` (the number of
#'   locations), `table`, a data frame with one row per statistic, and
#'   `version`, `algorithm` and `rng` as in the result.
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
                 algorithm = object$algorithm, rng = object$rng),
            class = "summary.morvane_test")
}

#' @rdname summary.morvane_test
#' @export
print.summary.morvane_test <- function(x, ...) {
  cat(x$method, "\n", sep = "")
  cat("data: ", x$data.name, "\n", sep = "")
  cat(x$locations, " locations, ", x$nperm, " permutations\n", sep = "")
  if (!is.null(x$version)) {
    cat(run_line(x), "\n", sep = "")
    cat(if (is.null(x$rng$seed)) {
      "no .Random.seed before the run (no set.seed()): it cannot be repeated\n"
    } else {
      "the generator's state at the start is kept in the result's rng$seed\n"
    })
  }
  cat("p.lower, p.upper: 95% Monte Carlo interval of the p-value\n")
  cat("exceed: permutations at least as large as the observed statistic\n\n")
  # The interval's bounds as print() shows them: a bound of 2.5e-05 beside
  # one of 0.025 would turn the whole column to scientific notation.
  shown <- x$table
  bounds <- mapply(function(lo, hi) format_bounds(c(lo, hi)), shown$p.lower,
                   shown$p.upper)
  shown$p.lower <- bounds[1L, ]
  shown$p.upper <- bounds[2L, ]
  print(shown, digits = max(3L, getOption("digits") - 3L))
  invisible(x)
}

#' Convert a morvane test result to a data frame
#'
#' One row per statistic: its name, observed value, p-value with its 95%
#' Monte Carlo interval (see [morvane_test()]) and the number of
#' permutations.
#'
#' @param x A result of [morvane_test()].
#' @param row.names,optional Passed on to [as.data.frame()] conventions;
#'   `row.names` replaces the default row names.
#' @param ... Not used.
#' @return A data frame with columns `statistic`, `observed`, `p.value`,
#'   `p.lower`, `p.upper` and `nperm`.
#' @examples
#' set.seed(1)
#' res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
#'                     data = mites, nperm = 99)
#' as.data.frame(res)
#' @export
as.data.frame.morvane_test <- function(x, row.names = NULL, optional = FALSE,
                                       ...) {
  tab <- statistic_table(x)
  data.frame(tab[c("statistic", "observed", "p.value", "p.lower", "p.upper")],
             nperm = x$nperm, row.names = row.names, stringsAsFactors = FALSE)
}

# One line on the run for a methods section: the package version, the
# algorithm and R's generator, as the call of RNGkind() that selects it,
# from a result or its summary.
run_line <- function(x) {
  paste0("morvane ", x$version, ", algorithm \"", x$algorithm, "\", RNGkind(",
         paste0('"', x$rng$kind, '"', collapse = ", "), ")")
}
