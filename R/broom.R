# tidy() and glance() for the generics package (which broom re-exports).
# generics is suggested, not imported: the methods are registered with it
# when it is loaded (S3method(generics::tidy, ...) in NAMESPACE), so the
# package works without it.

#' Tidy and glance at a morvane test result
#'
#' Methods for the [generics::tidy()] and [generics::glance()] generics,
#' which \pkg{broom} re-exports: available once \pkg{generics} or
#' \pkg{broom} is installed, without either being needed otherwise.
#' Unlike broom's method for other tests, they keep both statistics.
#'
#' @param x A result of [morvane_test()].
#' @param ... Not used.
#' @return A tibble when \pkg{tibble} is installed, else a data frame.
#'   `tidy()` gives one row per statistic, `term` `"sumsq"` (the one to
#'   report, see [morvane_test()]) and `"maxdev"`, with the columns
#'   `statistic` (the observed value), `p.value`, `p.lower` and `p.upper`
#'   (its 95% Monte Carlo interval; for an exact test both are the
#'   p-value), `nperm`, `method` (which ends in "(exact)" for an exact test)
#'   and `alternative` (`"greater"` or `"less"`).
#'   `glance()` gives one row: `statistic` and `p.value` of `sumsq`,
#'   `maxdev` and `maxdev.p.value`, `locations`, `nperm`, `method` and
#'   `alternative`.
#' @examples
#' set.seed(1)
#' res <- morvane_test(cbind(LCIL, Brachy) ~ x + y, data = mites, nperm = 199)
#' if (requireNamespace("generics", quietly = TRUE)) {
#'   print(generics::tidy(res))
#'   print(generics::glance(res))
#' }
#' @name tidy.morvane_test
#' @exportS3Method generics::tidy
tidy.morvane_test <- function(x, ...) {
  tab <- statistic_table(x)
  tidy_frame(data.frame(
    term = tab$statistic, statistic = tab$observed, p.value = tab$p.value,
    p.lower = tab$p.lower, p.upper = tab$p.upper, nperm = x$nperm,
    method = x$method, alternative = x$alternative, stringsAsFactors = FALSE
  ))
}

#' @rdname tidy.morvane_test
#' @exportS3Method generics::glance
glance.morvane_test <- function(x, ...) {
  # The statistic to report first, as `statistic` and `p.value`; the others
  # under their own names.
  cells <- wide_statistics(x, "p.value")
  first <- statistic_names[1L]
  names(cells)[names(cells) == first] <- "statistic"
  names(cells)[names(cells) == paste0(first, ".p.value")] <- "p.value"
  tidy_frame(data.frame(
    cells, locations = nrow(x$locations), nperm = x$nperm, method = x$method,
    alternative = x$alternative, stringsAsFactors = FALSE
  ))
}

# broom's tidiers return tibbles; without tibble, the same columns in a
# data frame.
tidy_frame <- function(frame) {
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(frame) else frame
}
