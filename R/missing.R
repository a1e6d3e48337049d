# Locations with missing values. By default (na.action = na.fail) nothing is
# dropped and check_survey() stops with an error that lists the incomplete
# locations; any other na.action, as in R's modelling functions, is applied to
# the survey's four columns and the locations it drops are reported in a
# message (a condition of class "morvane_dropped", which carries the count).

# The function that na.action gives or names. stop() (or "stop") would
# stop with the whole survey deparsed as its message: it means what
# na.fail does, so it is refused with that advice.
na_function <- function(na.action) {
  if (is.character(na.action) && length(na.action) == 1L && !is.na(na.action)) {
    fn <- get0(na.action, envir = asNamespace("stats"), mode = "function")
    if (is.null(fn)) fn <- get0(na.action, mode = "function")
    if (is.null(fn)) {
      fail("'na.action' names no function: give na.fail (stop at missing ",
           "values), na.omit (drop incomplete locations) or a function")
    }
    na.action <- fn
  }
  if (!is.function(na.action)) {
    fail("'na.action' must be a function such as na.omit (drop incomplete ",
         "locations) or na.fail (stop at missing values), or its name")
  }
  if (identical(na.action, base::stop)) {
    fail("'na.action' is stop(), which is no na.action: give na.fail (the ",
         "default) to stop at missing values, naming the locations, or ",
         "na.omit to drop them")
  }
  na.action
}

is_na_fail <- function(na.action) {
  identical(na_function(na.action), stats::na.fail)
}

# The survey, a list of the vectors x, y, dens1 and dens2, with the
# locations that na.action drops removed. Vectors that check_survey() will
# reject anyway (not numeric, or of different lengths) are left to it, so
# that its error names the argument.
drop_incomplete <- function(survey, na.action, unit = "location") {
  if (is_na_fail(na.action)) return(survey)
  fn <- na_function(na.action)
  n <- length(survey[[1L]])
  plain <- vapply(survey, function(v) is.numeric(v) && is.null(dim(v)) &&
                    length(v) == n, logical(1))
  if (!all(plain) || !anyNA(unlist(survey, use.names = FALSE))) return(survey)
  frame <- as.data.frame(lapply(survey, as.vector), row.names = seq_len(n))
  kept <- fn(frame)
  if (!is.data.frame(kept) || !identical(names(kept), names(frame)) ||
      nrow(kept) > n) {
    fail("'na.action' must return the survey's locations with some of them ",
         "dropped, as na.omit does")
  }
  dropped <- setdiff(seq_len(n), as.integer(row.names(kept)))
  if (length(dropped) > 0L) {
    cond <- structure(
      class = c("morvane_dropped", "message", "condition"),
      list(message = paste0(length(dropped), " of ", n, " ", unit, "s ",
                            "dropped for missing values (", unit,
                            plural(dropped), " ", some(dropped), ")\n"),
           call = NULL, dropped = dropped))
    message(cond)
  }
  # The locations kept, for what the caller holds beside the survey.
  structure(as.list(kept), kept = setdiff(seq_len(n), dropped))
}
