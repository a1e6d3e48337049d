# The survey core: every front end (morvane_test()'s methods for vectors,
# data frames and formulas, and morvane_pairs()) turns its input into one
# validated survey (new_survey()) and hands it to run_survey(), which runs
# the permutations and builds the result.

# A survey: the four vectors as plain numbers (plain_numbers()) after
# na.action, each checked (validate.R),
# with the labels that name them in results and plots (`variables`), the
# names errors give them (`arguments`, or the whole of `words`,
# survey_words()), and the description of the data.
# With `effort` (effort_from(): each population's effort at each location)
# the densities are divided by it, location by location, after the checks;
# a location whose effort is missing is incomplete, as one whose density
# is. Without it nothing is divided, so the densities keep their bits.
# `rows`, for data, holds the data's other columns, one row per location,
# so that a location repeated in every column warns (warn_duplicated()).
new_survey <- function(x, y, dens1, dens2, variables, data.name,
                       na.action = na.fail, arguments = argument_labels,
                       effort = NULL, words = survey_words(arguments),
                       rows = NULL) {
  # (A method of plain_numbers() is found from a call in this namespace, not
  # from lapply()'s.)
  survey <- lapply(c(list(x = x, y = y, dens1 = dens1, dens2 = dens2),
                     effort$values),
                   function(v) plain_numbers(v))
  if (!is.null(effort)) {
    check_effort_shape(survey[c("effort1", "effort2")], effort$arguments,
                       length(survey$x), words)
  }
  survey <- drop_incomplete(survey, na.action, words$unit)
  # The checks' native sorts run on the cores R may use: they give the same
  # answers on any number.
  threads <- default_threads()
  axes <- check_survey(survey[c("x", "y", "dens1", "dens2")], words, threads)
  warn_duplicated(survey, rows, words, threads)
  dens1 <- as.double(survey$dens1)
  dens2 <- as.double(survey$dens2)
  if (!is.null(effort)) {
    check_effort_values(survey[c("effort1", "effort2")], effort$arguments,
                        words)
    dens1 <- dens1 / as.double(survey$effort1)
    dens2 <- dens2 / as.double(survey$effort2)
    check_divided(list(dens1 = dens1, dens2 = dens2), words$names)
    data.name <- paste0(data.name, ", divided by ",
                        paste(effort$names, collapse = " and "))
  }
  warn_lost_densities(dens1, variables[["dens1"]], threads)
  warn_lost_densities(dens2, variables[["dens2"]], threads)
  structure(list(x = as.double(survey$x), y = as.double(survey$y),
                 dens1 = dens1, dens2 = dens2,
                 variables = variables, data.name = data.name,
                 rescaling_kept = axes$kept, distinct = axes$distinct),
            class = "morvane_survey")
}

# A survey's coordinates on axis `axis` as the runs hand them to the
# library (library_coordinates()), from what the checks learnt of them.
survey_coordinates <- function(survey, axis) {
  library_coordinates(survey[[axis]], survey$rescaling_kept[[axis]])
}

# What the memory check reads of a survey's shape (memory_parts()): its
# distinct x (columns) and y (ranks), as its checks counted them; NULL
# where they were not counted.
axis_counts <- function(survey) {
  d <- survey$distinct
  if (is.null(d)) return(NULL)
  c(columns = d[["x"]], ranks = d[["y"]])
}

# Warns of the positive densities of population `label` whose proportions
# (as library_proportions() forms them) round to 0: the test takes the
# population as absent there. Proportions of a plain sum pick the
# candidates, so the library's ordered total is formed only when some
# proportion is near the bottom of the doubles; the least positive density
# (value_summary(), on `threads` threads) says whether any is, since a
# division by the same total keeps the order.
warn_lost_densities <- function(dens, label, threads = 1L) {
  total <- sum(dens)
  least <- value_summary(dens, threads)[["least_positive"]]
  if (!(least / total < 2^-1000)) return(invisible(NULL))
  near <- dens > 0 & dens / total < 2^-1000
  if (!any(near)) return(invisible(NULL))
  lost <- which(near & library_proportions(dens) == 0)
  if (length(lost) == 0L) return(invisible(NULL))
  warning(label, ": the densities at location", plural(lost), " ", some(lost),
          " are positive but so small beside the total (below about 1e-308 ",
          "of it) that their proportions round to 0: the test takes ", label,
          " as absent there", call. = FALSE)
}

# A vector of numbers of a kind that carries more than numbers (a units
# vector, whose arithmetic refuses plain numbers) as plain numbers, for the
# checks; anything else as it is. Only the order of coordinates and the
# proportions of densities matter, so units can go. A kind of input adds a
# method (sf.R: units).
plain_numbers <- function(v) UseMethod("plain_numbers")
plain_numbers.default <- function(v) v

# The test of a validated survey, with the run's options checked here
# (test_settings()). `chosen` says whether the user chose the algorithm.
test_survey <- function(survey, nperm, progress, algorithm, chosen,
                        threads = NULL, alternative = "greater",
                        exact = FALSE, exchange = "proportions") {
  run_survey(survey, test_settings(nperm, progress, algorithm, chosen,
                                   threads, alternative, exact, exchange))
}

# The options of a test, checked, in one list (what run_survey() takes):
# nperm, progress, algorithm, chosen (whether the user chose the
# algorithm), threads (NULL: the cores of the process that runs the test),
# alternative (one of `alternatives`, or the vector of them, its default)
# and exact (TRUE: every exchange pattern instead of nperm random ones,
# exact.R, on `threads` threads; nperm is then not used) and exchange (what
# the permutations exchange, exchange.R).
test_settings <- function(nperm, progress, algorithm, chosen, threads = NULL,
                          alternative = "greater", exact = FALSE,
                          exchange = "proportions") {
  alternative <- check_alternative(alternative, alternatives)
  exchange <- check_exchange(exchange, alternative)
  check_flag(exact, "exact")
  if (!exact) nperm <- check_nperm(nperm)
  threads <- check_threads(threads)
  check_flag(progress, "progress")
  algorithm <- check_algorithm(algorithm, algorithm_choices())
  if (exact) algorithm <- check_exact_algorithm(algorithm, chosen)
  list(nperm = nperm, progress = progress, algorithm = algorithm,
       chosen = chosen, threads = threads, alternative = alternative,
       exact = exact, exchange = exchange)
}

# The test of a validated survey with checked `settings` (test_settings()).
# `per_eval`, when the caller timed an evaluation already, replaces the
# run's own timing. A user who did not choose the algorithm gets the one
# default_algorithm() gives for the survey's size.
run_survey <- function(survey, settings, per_eval = NULL) {
  if (settings$exact) return(run_survey_exactly(survey, settings))
  if (!settings$chosen) settings$algorithm <- default_algorithm(length(survey$x))
  threads <- run_threads(settings$threads)
  progress <- settings$progress
  # What a report needs to reproduce the run, taken before it draws.
  provenance <- run_provenance()
  # Where the library's fixed shift would join distinct coordinates (tiny
  # ranges), they go in times a power of two; `locations` keeps the
  # caller's. The sweep mirrors the library's rescaling, so it takes the
  # same. The native calls get copies, so the caller's vectors are never
  # written.
  run <- with_progress_shown(progress, run_test(
    survey_coordinates(survey, "x"), survey_coordinates(survey, "y"), survey$dens1,
    survey$dens2, settings$nperm, progress = progress,
    algorithm = settings$algorithm, chosen = settings$chosen,
    per_eval = per_eval, threads = threads, exchange = settings$exchange,
    shape = axis_counts(survey)))
  new_result(survey, run, settings$nperm, settings$algorithm, provenance,
             settings$alternative, exchange = settings$exchange)
}

# The exact test of a validated survey: every exchange pattern, by the
# algorithm the exact test runs on (exact.R).
run_survey_exactly <- function(survey, settings) {
  n <- length(survey$x)
  threads <- run_threads(settings$threads)
  check_exact_size(n, threads)
  patterns <- 2^n
  progress <- settings$progress
  run <- with_progress_shown(progress, exact_run(
    survey_coordinates(survey, "x"), survey_coordinates(survey, "y"), survey$dens1,
    survey$dens2, threads = threads, bar = progress_bar(progress, patterns),
    exchange = settings$exchange))
  new_result(survey, run, as.integer(patterns), exact_algorithm(),
             run_provenance(draws = FALSE), settings$alternative, exact = TRUE,
             exchange = settings$exchange)
}

# The result of morvane_test(): an "htest" with both statistics. An exact
# result's `nperm` is the number of exchange patterns, 2^n, and its `rng`
# is NULL: it used no random numbers. `exchange` is what the permutations
# exchanged; the result records it and how concentrated each population is
# (concentration()), which the size of the default exchange depends on.
new_result <- function(survey, run, nperm, algorithm,
                       provenance = run_provenance(), alternative = "greater",
                       exact = FALSE, exchange = "proportions") {
  n <- length(survey$x)
  stats <- statistic_fields(run, n, alternative, exact)
  structure(
    c(stats$head, list(
      alternative = alternative,
      method = paste0("Quadrant randomisation test for two spatial distributions",
                      if (exact) " (exact)" else algorithm(algorithm)$method),
      data.name = survey$data.name,
      variables = survey$variables,
      nperm = nperm,
      exact = exact),
      stats$perm,
      if (!is.null(run$counts)) list(exact.counts = run$counts),
      list(tie.tolerance = stats$tie.tolerance,
           algorithm = algorithm,
           exchange = exchange),
      concentration(survey$dens1, survey$dens2),
      list(locations = data.frame(x = survey$x, y = survey$y,
                                  dens1 = survey$dens1, dens2 = survey$dens2),
           rng = provenance$rng,
           version = provenance$version)),
    class = c("morvane_test", "htest")
  )
}
