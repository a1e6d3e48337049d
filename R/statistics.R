# The test's statistics as data. A run (serial.R) yields the observed value of
# each statistic and a matrix of permutation values with a column per
# statistic; this file turns them into the fields of a result and back into
# one table, which print(), summary(), as.data.frame(), tidy(), glance(),
# morvane_pairs()' table and the histograms of plot() all read.
#
# A statistic is a row of `statistics` below: its name, how its permutation
# values are compared with the observed one, where a result keeps it, and
# its title on a plot. Its values come from the native routines, by name
# (native_statistics, native.R), or are computed in R from theirs: a
# function in `computed` below. Either way a third statistic is a row here
# (and, computed in R, its function); every run, store and table follows.

statistics <- data.frame(
  name = c("sumsq", "maxdev"),
  title = c("sumsq: squared difference", "maxdev: largest difference"),
  # "rms": compared as the root mean square difference sqrt(v / n), whose
  # rounding is bounded like one difference's; "difference": as it is.
  scale = c("rms", "difference"),
  # The fields of a result of morvane_test() holding the observed value, the
  # p-value, its interval and the permutation values.
  observed_field = c("statistic", "maxdev"),
  p_field = c("p.value", "maxdev.p.value"),
  interval_field = c("p.value.interval", "maxdev.p.value.interval"),
  perm_field = c("perm.sumsq", "perm.maxdev"),
  stringsAsFactors = FALSE
)

statistic_names <- statistics$name

# The statistics computed in R, by name: each a function of the matrix of
# the native statistics' values (a column each, by name; a row per
# permutation, or one for the observed values), giving a value per row.
computed <- list()

# The values of every statistic, a column each in the order of
# `statistics`, from the native statistics' `values`: a list with a vector
# each, a named vector of one value each, or a matrix with a column each.
statistic_columns <- function(values) {
  if (!is.matrix(values)) {
    values <- do.call(cbind, lapply(as.list(values)[native_statistics],
                                    as.double))
  }
  values <- values[, native_statistics, drop = FALSE]
  for (name in setdiff(statistic_names, native_statistics)) {
    values <- cbind(values, stats::setNames(computed[[name]](values), NULL))
    colnames(values)[ncol(values)] <- name
  }
  values[, statistic_names, drop = FALSE]
}

# The fields of a result for the run's statistics: the observed values, the
# permutation values, the p-values and their Monte Carlo intervals, in the
# result's documented order. `alternative` says which tail counts; an
# `exact` run holds every exchange pattern (exact.R), or beyond the kept
# size only their counts (`counts`, enumerate.R), and its p-values are
# shares of the patterns, with no Monte Carlo uncertainty.
statistic_fields <- function(run, n, alternative = "greater", exact = FALSE) {
  allowance <- tie_allowance(n)
  perm <- if (!is.null(run$perm)) mark_undefined_permutations(run$perm)
  each <- lapply(seq_len(nrow(statistics)), function(k) {
    s <- statistics[k, ]
    rms_n <- if (s$scale == "rms") n
    obs <- run$observed[[s$name]]
    v <- if (!is.null(perm)) perm[, s$name]
    if (exact) {
      p <- if (is.null(v)) {
        run$counts[s$name, alternative] / 2^n
      } else {
        exact_p_value(v, obs, allowance, rms_n, alternative)
      }
      interval <- exact_interval(p)
    } else {
      p <- permutation_p_value(v, obs, allowance, rms_n, alternative)
      interval <- p_value_interval(v, obs, allowance, rms_n,
                                   alternative = alternative)
    }
    list(observed = stats::setNames(obs, s$name), p = p, interval = interval,
         perm = v)
  })
  fields <- list()
  for (k in seq_along(each)) {
    s <- statistics[k, ]
    fields[[s$observed_field]] <- each[[k]]$observed
    fields[[s$p_field]] <- each[[k]]$p
  }
  for (k in seq_along(each)) {
    fields[[statistics$interval_field[k]]] <- each[[k]]$interval
  }
  perms <- stats::setNames(lapply(each, `[[`, "perm"), statistics$perm_field)
  list(head = fields, perm = perms, tie.tolerance = allowance)
}

# A permutation that leaves one population empty (possible only when the two
# populations share no location and the exchange moves every location where
# one of them was found) has proportions 0 / 0 and no defined statistic. The
# library's sumsq comes out NaN, but its maxdev 0, since its running maximum
# passes over NaN differences; counted as it stands, the same permutation
# would be extreme for one statistic and not for the other. A permutation
# undefined for one statistic is marked NaN for all, so every p-value counts
# it as at least as extreme (the conservative choice). Validated data give
# a NaN in no other way.
mark_undefined_permutations <- function(perm) {
  perm[rowSums(is.nan(perm)) > 0, ] <- NaN
  perm
}

# The permutations (or exact patterns) as extreme as obs in the direction
# of `alternative`: counted in the values `perm`, or, for an exact run that
# kept none, read from its `counts` (rows by statistic, columns by
# alternative), which the enumeration counted as count_extreme() counts.
extreme_count <- function(perm, counts, name, obs, allowance, rms_n,
                          alternative) {
  if (is.null(perm)) return(as.integer(counts[name, alternative]))
  count_extreme(perm, obs, allowance, rms_n, alternative)
}

# One row per statistic of a result: its name, observed value, p-value with
# its 95% Monte Carlo interval, the number of permutations as extreme as the
# observed value in the direction of the alternative (`exceed`), and the
# number at most as large (`below`, which print() reads for its note on
# populations more alike than random exchange makes them). Results saved
# before the alternative was an argument tested "greater".
statistic_table <- function(res) {
  n <- nrow(res$locations)
  alternative <- result_alternative(res)
  rows <- lapply(seq_len(nrow(statistics)), function(k) {
    s <- statistics[k, ]
    obs <- unname(res[[s$observed_field]])
    ci <- res[[s$interval_field]]
    perm <- res[[s$perm_field]]
    rms_n <- if (s$scale == "rms") n
    data.frame(statistic = s$name, observed = obs, p.value = res[[s$p_field]],
               p.lower = ci[1L], p.upper = ci[2L],
               exceed = extreme_count(perm, res$exact.counts, s$name, obs,
                                      res$tie.tolerance, rms_n, alternative),
               below = extreme_count(perm, res$exact.counts, s$name, obs,
                                     res$tie.tolerance, rms_n, "less"),
               stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

# The alternative of a result, and whether it is exact; results saved by
# earlier versions have neither field.
result_alternative <- function(res) {
  if (is.null(res$alternative)) "greater" else res$alternative
}

result_exact <- function(res) isTRUE(res$exact)

# A statistic's permutation values, observed value, p-value and title, for
# a histogram.
statistic_distribution <- function(res, name) {
  s <- statistics[statistics$name == name, ]
  list(perm = res[[s$perm_field]], observed = res[[s$observed_field]],
       p.value = res[[s$p_field]], nperm = res$nperm, title = s$title)
}

# The table in one row: for each statistic its value and the columns given
# (of statistic_table()), named `<statistic>.<column>`, the value under
# the statistic's own name.
wide_statistics <- function(res, columns = c("p.value", "p.lower", "p.upper")) {
  tab <- statistic_table(res)
  cells <- list()
  for (k in seq_len(nrow(tab))) {
    name <- tab$statistic[k]
    cells[[name]] <- tab$observed[k]
    for (col in columns) cells[[paste0(name, ".", col)]] <- tab[[col]][k]
  }
  cells
}
