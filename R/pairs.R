# morvane_pairs(): every pair of several populations (or the pairs listed),
# one test each (run_survey(), as morvane_test() runs it), in one table with
# adjusted p-values. Every pair's survey, and the job's options, are checked
# once, before the first permutation is drawn, so a bad column stops the
# job at once and leaves R's random numbers untouched.

#' Test many pairs of populations at once
#'
#' Runs [morvane_test()] on every pair of the populations named in
#' `species` (or on the pairs listed in `pairs`), one after another, and
#' gathers the results in a table with one row per pair: both statistics,
#' both p-values with their 95% Monte Carlo intervals, and p-values adjusted
#' for multiple testing with [p.adjust()]. `algorithm`, `threads` and
#' `alternative` are passed to the test of every pair as they are; left
#' out, the algorithm is chosen once for the whole job, by the size of its
#' largest pair (see "Algorithms" in [morvane_test()]).
#'
#' @section Random numbers:
#' The pairs are tested in the order of the table, each by its own call of
#' [morvane_test()] that continues R's random-number stream where the
#' previous pair's call left it: no seed is set or drawn in between. So
#' `set.seed()` before `morvane_pairs()` makes the whole table reproducible,
#' and each row is identical to the single call of [morvane_test()] on that
#' pair made, from the same seed, after the single calls of the rows above
#' it (see the examples). A pair's permutations therefore depend on the
#' pairs before it: listing the pairs in another order gives other (equally
#' valid) permutations.
#'
#' Each pair's test is a call of [morvane_test()] with its own progress bar
#' switched off, so it runs exactly as that call would, under the same
#' settings. Under a \pkg{future} plan with several workers, a pair long
#' enough to pay for the workers is split over them by [morvane_test()]
#' itself, one pair after another; when every pair is shorter than that
#' (about half a second) but the job is not, whole pairs go to the workers
#' instead, in groups, each group starting from the generator state the
#' serial job would have reached there (the session draws the deviates of
#' the pairs before it itself). Either way the table and `.Random.seed`
#' afterwards are identical to a run without workers.
#'
#' One progress bar covers the whole job, advancing as each pair finishes.
#' An error or Ctrl-C stops the whole job: no table is returned for the
#' pairs done so far, and `.Random.seed` is left as it was before the call
#' (Ctrl-C says, in a message of class `morvane_interrupted`, how many pairs
#' had been tested). The results of all pairs are kept for the table, so a
#' job that would need more memory than the machine has stops before the
#' first pair.
#'
#' @section Adjusted p-values:
#' The p-values of each statistic are adjusted over the pairs tested, with
#' [p.adjust()] and `p.adjust.method` (Holm's method by default, which
#' controls the family-wise error rate without assumptions about how the
#' tests depend on each other; `"BH"` controls the false discovery rate
#' instead). The two statistics are adjusted separately: report one of them,
#' chosen beforehand (`sumsq`, see [morvane_test()]). The Monte Carlo
#' intervals are those of the unadjusted p-values. With many pairs, run
#' enough permutations to resolve small p-values: a p-value is never below
#' `1 / (nperm + 1)`, so with Holm's method no adjusted p-value of 6 pairs
#' can reach 0.05 unless `nperm` is at least 119, and one of 595 pairs (all
#' pairs of the 35 species in [mites]) needs 11899. A message says so before
#' a job whose `nperm` is too small for that.
#'
#' @param data A data frame (or tibble) holding the coordinates and the
#'   populations' densities as columns, an sf layer of POINT geometry, or a
#'   terra raster with one layer per population (see "Inputs" in
#'   [morvane_test()]).
#' @param species The names of the columns of the populations to compare,
#'   at least two: every pair of them is tested, in the order of
#'   [utils::combn()]. Not needed when `pairs` is given; for a raster,
#'   left out, every layer but the effort's.
#' @param x,y The names of the two coordinate columns. For an sf layer,
#'   leave them out to take the coordinates from its points; for a raster,
#'   leave them out: the coordinates are its cells' centres.
#' @param pairs Optional: the pairs to test, instead of every pair of
#'   `species`, as a list of two column names each, or a two-column matrix
#'   or data frame of column names, one pair per row.
#' @param nperm Number of random exchanges for each pair.
#' @param p.adjust.method The method of [p.adjust()] for the adjusted
#'   p-values: one of [p.adjust.methods], `"holm"` by default.
#' @param progress Show one progress bar for the whole job, with the time
#'   left, when it is expected to take more than about two seconds (as in
#'   [morvane_test()], through \pkg{progressr} when you chose its handlers).
#'   Defaults to `TRUE` in interactive sessions. The pairs' own progress
#'   bars are not shown.
#' @inheritParams morvane_test
#' @param exact `TRUE` for exact tests of every pair (every exchange
#'   pattern, at most 30 locations each; see [morvane_test()]): `nperm` is
#'   not used, no random number is drawn, and the pairs run in this session.
#' @param na.action What to do with locations where a coordinate or one of
#'   the pair's densities is missing, as in [morvane_test()]: [na.fail()]
#'   (the default) stops, naming the locations, before any pair is tested;
#'   [na.omit()] drops them pair by pair, so a pair is tested at the
#'   locations where both its populations were recorded (the column
#'   `locations` says how many), and one message says how many were dropped
#'   for each pair.
#' @param effort Optional survey effort at each location, the same for every
#'   population (the volume of each core, the length of each tow), by which
#'   every population's densities are divided before its tests, as
#'   `effort` of [morvane_test()] does: the name of a column (or raster
#'   layer) of `data`, or a numeric vector with one value per row.
#' @return A data frame of class `"morvane_pairs"` with one row per pair
#'   and the columns `species1`, `species2` (the pair, as `dens1` and
#'   `dens2` of [morvane_test()]), `locations`, `nperm` (for exact tests,
#'   the number of exchange patterns), `alternative`, `exact`, `exchange`
#'   (what the permutations exchanged, see `exchange`), then for
#'   each statistic (`sumsq`, `maxdev`) its observed value and `.p.value`,
#'   `.p.lower`, `.p.upper` (the 95% Monte Carlo interval) and
#'   `.p.adjusted`. Its attribute `"tests"` holds the pairs'
#'   [morvane_test()] results, in the same order (`plot(attr(tab,
#'   "tests")[[1]])` draws the first pair's). It works as any data frame
#'   does (`tab$sumsq.p.value`, `nrow(tab)`, `subset()`); [print()] shows
#'   one line per pair, [summary()] the adjustment and how many pairs are
#'   significant, [plot()] a heat map of the pairs, and [as.data.frame()]
#'   the plain table (see [print.morvane_pairs()]).
#' @seealso [morvane_test()]; [print.morvane_pairs()] for the table's
#'   methods; [tidy.morvane_test()] for tables of single results.
#' @examples
#' set.seed(1)
#' tab <- morvane_pairs(mites, species = c("LCIL", "Brachy", "ONOV", "SUCT"),
#'                      x = "x", y = "y", nperm = 199)
#' tab
#' summary(tab)
#' plot(tab)
#'
#' # Each row is the single test from the same point of the stream: here
#' # the first two rows.
#' set.seed(1)
#' first <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
#'                       data = mites, nperm = 199)
#' second <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "ONOV",
#'                        data = mites, nperm = 199)
#' identical(c(first$p.value, second$p.value), tab$sumsq.p.value[1:2])
#'
#' # Chosen pairs, with the false discovery rate controlled instead
#' morvane_pairs(mites, x = "x", y = "y", nperm = 199,
#'               pairs = list(c("LCIL", "Brachy"), c("ONOV", "SUCT")),
#'               p.adjust.method = "BH")
#'
#' # The map of one pair
#' plot(attr(tab, "tests")[[1]], type = "difference")
#' @export
morvane_pairs <- function(data, species = NULL, x, y, pairs = NULL,
                          nperm = 999, p.adjust.method = "holm",
                          progress = interactive(),
                          algorithm = c("pairs", "sweep"),
                          na.action = na.fail, threads = NULL,
                          alternative = c("greater", "less"), exact = FALSE,
                          effort = NULL, exchange = c("proportions", "ratio")) {
  source <- expression_label(substitute(data), "data")
  nperm_given <- !missing(nperm)
  seedless <- no_rng_state(if (!missing(data)) data)
  data <- pairs_data(if (!missing(data)) data, missing(data))
  if (is.null(species) && is.null(pairs)) species <- layer_species(data, effort)
  pairs <- species_pairs(species, pairs, missing(pairs) || is.null(pairs))
  points <- missing(x) && missing(y) && has_points(data)
  if (!points) check_coordinate_names(data, x, y, missing(x), missing(y))
  check_pair_columns(data, if (!points) c(x = x, y = y), pairs, effort)
  nperm <- check_nperm(nperm)
  alternative <- check_alternative(alternative, alternatives)
  exchange <- check_exchange(exchange, alternative)
  check_flag(exact, "exact")
  if (!exact) warn_no_permutations(nperm) else if (nperm_given) warn_exact_nperm()
  check_p_adjust_method(p.adjust.method)
  check_flag(progress, "progress")
  chosen <- !missing(algorithm)
  algorithm <- check_algorithm(algorithm, algorithm_choices())
  threads <- check_threads(threads)
  na_function(na.action)
  if (!exact) few_permutations(length(pairs), nperm, p.adjust.method)

  # Every pair's survey, checked now, before the first permutation.
  surveys <- species_pair_surveys(data, pairs, if (!points) x,
                                  if (!points) y, source, na.action, effort,
                                  expression_label(substitute(effort), "effort"))
  forget_input_seed(seedless)
  largest <- max(vapply(surveys, function(s) length(s$x), integer(1)))
  if (exact) nperm <- species_exact_patterns(surveys, largest, chosen, algorithm)
  if (!exact && !chosen) {
    algorithm <- species_default_algorithm(largest, nperm, threads)
    chosen <- TRUE
  }
  threads <- species_memory_check(largest, nperm, algorithm(algorithm),
                                  length(pairs), threads)
  # Each pair's test runs with these settings, checked above once for all
  # pairs, its own progress bar off.
  settings <- list(nperm = nperm, progress = FALSE, algorithm = algorithm,
                   chosen = chosen, threads = threads,
                   alternative = alternative, exact = exact,
                   exchange = exchange)
  tests <- with_whole_job(length(pairs), function(count) {
    with_job_progress(progress, length(pairs), function(tick) {
      test_species_pairs(surveys, settings, function() {
        count()
        tick()
      })
    })
  })
  species_pairs_table(tests, pairs, p.adjust.method)
}

# morvane_pairs()' data (`absent` when not given) as the table it reads
# (survey_data()), or an error that says what it must be.
pairs_data <- function(data, absent) {
  if (!absent) {
    check_data_kind(data)
    data <- survey_data(data)
  }
  if (absent || !is.data.frame(data)) {
    fail("'data' must be a data frame (or tibble, sf point layer or terra ",
         "raster) with ",
         "the coordinates and the populations' densities as columns",
         if (!absent) paste0(", not ", describe(data), frame_hint(data)))
  }
  data
}

# The populations of data whose columns are all populations (a raster's
# layers), but the effort's: every pair of them is tested when neither
# 'species' nor 'pairs' is given. NULL for other data, whose columns are
# named.
layer_species <- function(data, effort) {
  if (data_words(data)$column != "layer") return(NULL)
  setdiff(names(data), if (is.character(effort)) effort)
}

# The columns morvane_pairs() reads: the coordinates (`coords`, NULL for
# points), the species of every pair and the effort column, if named, must
# be in `data`; a coordinate tested as a species is warned of.
check_pair_columns <- function(data, coords, pairs, effort) {
  if (!is.null(effort) && !is.numeric(effort) &&
      !(is.character(effort) && length(effort) == 1L && !is.na(effort))) {
    fail("'effort' must be the name of one column (the effort at each ",
         "location, the same for every population) or a numeric vector")
  }
  absent <- setdiff(c(coords, unlist(pairs), if (is.character(effort)) effort),
                    names(data))
  if (length(absent) > 0L) fail(no_columns(data, absent))
  coordinates_as_species(coords, unlist(pairs))
}

check_p_adjust_method <- function(method) {
  if (!is.character(method) || length(method) != 1L ||
      !method %in% stats::p.adjust.methods) {
    fail("'p.adjust.method' must be one of ",
         paste0('"', stats::p.adjust.methods, '"', collapse = ", "))
  }
}

# The memory check of a job: the largest pair's run, with the results of
# all pairs kept for the table. Returns the job's threads: the user's
# (`threads`, NULL for the default), or one where only that fits.
species_memory_check <- function(largest, nperm, algo, pairs, threads) {
  fit <- check_memory(largest, nperm, algo, threads = run_threads(threads),
                      extra = (pairs - 1) * memory_per_kept_permutation * nperm)
  if (fit < run_threads(threads)) fit else threads
}

# For exact tests of every pair: each pair small enough, checked before the
# first pair runs, and the pair loop; returns the patterns of the largest
# pair, 2^largest, which an exact run keeps as a random one keeps nperm.
species_exact_patterns <- function(surveys, largest, chosen, algorithm) {
  for (s in surveys) {
    tryCatch(check_exact_size(length(s$x)), error = function(e) {
      fail("pair ", s$variables[["dens1"]], " and ", s$variables[["dens2"]],
           ": ", conditionMessage(e))
    })
  }
  check_exact_algorithm(algorithm, chosen)
  2^largest
}

# The algorithm of a job whose user did not choose one: the one
# default_algorithm() gives for its largest pair (`largest` locations), the
# same for every pair. When that is not the pair loop, one message says so
# for the job, with what the pair loop would take for that pair (as a run
# of it would announce it), in place of each pair's own.
species_default_algorithm <- function(largest, nperm, threads) {
  name <- default_algorithm(largest)
  advised <- algorithm(name)$advise
  if (identical(name, algorithm_names[[1L]]) || is.null(advised)) return(name)
  other <- algorithm(advised)
  seconds <- advised_seconds(other, largest, nperm, 1, run_threads(threads))
  message("algorithm = \"", name, "\" by default for pairs of up to ",
          format_count(largest), " locations: ",
          advise_algorithm(advised, seconds, other$bound))
  name
}

# Runs job(count), where count() marks one pair done, as one call: on an
# error or an interrupt no table is returned and .Random.seed is put back as
# it was before the job, and an interrupt says, in one message of class
# morvane_interrupted (fields completed, pairs), how many pairs had been
# tested, in place of the interrupted pair's own message.
with_whole_job <- function(pairs, job) {
  done <- 0L
  with_rng_kept_on_failure(withCallingHandlers(
    job(function() done <<- done + 1L),
    morvane_interrupted = function(m) {
      if (is.null(m$pairs)) invokeRestart("muffleMessage")
    },
    interrupt = function(cond) {
      message(interrupted("morvane_pairs()", done, pairs, unit = "pairs",
                          field = "pairs", returned = "table"))
    }))
}

# The two coordinate arguments of morvane_pairs(), when they are not taken
# from the points of the data.
check_coordinate_names <- function(data, x, y, no_x, no_y) {
  if (no_x || no_y) {
    fail("'", if (no_x) "x" else "y", "' is missing: give the ",
         "names of the two coordinate columns as 'x' and 'y'",
         if (has_points(data)) ", or neither to use the points")
  }
  for (arg in c("x", "y")) {
    v <- get(arg)
    if (!is.character(v) || length(v) != 1L || is.na(v)) {
      fail("'", arg, "' must be a single column name (a string)")
    }
  }
}

# Each pair's validated survey (x and y NULL: the points' coordinates), its
# errors naming the pair and its columns. Locations that na.action drops are
# reported in one message for all pairs.
species_pair_surveys <- function(data, pairs, x, y, source, na.action,
                                 effort = NULL, effort.label = "effort") {
  dropped <- integer(length(pairs))
  surveys <- lapply(seq_along(pairs), function(k) {
    p <- pairs[[k]]
    withCallingHandlers(
      tryCatch(
        if (is.null(x)) {
          survey_from(data, dens1 = p[1L], dens2 = p[2L], source = source,
                      na.action = na.action, arguments = NULL, effort = effort,
                      effort.label = effort.label)
        } else {
          survey_from(data, x, y, p[1L], p[2L], source = source,
                      na.action = na.action, arguments = NULL, effort = effort,
                      effort.label = effort.label)
        },
        error = function(e) {
          fail("pair ", p[1L], " and ", p[2L], ": ", conditionMessage(e))
        }),
      morvane_dropped = function(m) {
        dropped[k] <<- length(m$dropped)
        invokeRestart("muffleMessage")
      })
  })
  if (any(dropped > 0L)) {
    message(data_words(data)$unit, "s dropped for missing values: ",
            paste0(vapply(pairs, paste, character(1), collapse = " and "),
                   " ", dropped, collapse = ", "))
  }
  surveys
}

# The pairs' tests, in order, with the checked `settings` (test_settings()),
# here or on the workers of the future plan; tick() marks each pair done.
# Exact tests run here: they draw nothing, so the stream has nothing to
# hand the workers, and each takes at most about a minute. A pair timed to
# choose where the pairs go hands its timing to its test.
test_species_pairs <- function(surveys, settings, tick) {
  exact <- settings$exact
  workers <- if (rng_transferable() && !exact) future_workers() else 1
  per_eval <- NULL
  if (workers >= 2 && length(surveys) >= 2L) {
    where <- species_pair_groups(surveys, settings, workers)
    if (where$groups >= 2L) {
      return(tests_on_workers(surveys, settings, tick, workers, where$groups))
    }
    per_eval <- where$per_eval
  }
  lapply(seq_along(surveys), function(k) {
    s <- surveys[[k]]
    res <- tryCatch(run_survey(s, settings, per_eval[k]), error = function(e) {
      fail("pair ", s$variables[["dens1"]], " and ", s$variables[["dens2"]],
           ": ", conditionMessage(e))
    })
    tick()
    res
  })
}

# The expected seconds of one evaluation of each pair's test in this
# session, on one thread, as run_test() times it.
species_pair_evaluations <- function(surveys, algorithm) {
  algo <- algorithm(algorithm)
  vapply(surveys, function(s) {
    run <- algorithm_run(algorithm, algo$inputs(s$x, s$y, s$dens1, s$dens2))
    algo$seconds_per_eval(run)
  }, double(1))
}

# How many groups of whole pairs to send to the workers (`groups`; fewer
# than two means none: each pair's test runs in turn, on the workers if it
# is long enough by itself), and the pairs' timings when they were timed
# (`per_eval`, else NULL). About three per worker when
# whole_tests_on_workers() says so; on a plan that is slow to launch,
# slow_launch_groups() of the pairs' nominal seconds, so that the same call
# submits the same jobs.
species_pair_groups <- function(surveys, settings, workers, launch = launch_costs()) {
  nperm <- settings$nperm
  algo <- algorithm(settings$algorithm)
  if (!is.null(launch)) {
    seconds <- vapply(surveys, function(s) {
      algo$nominal_seconds(length(s$x)) * (nperm + 1)
    }, double(1))
    return(list(groups = slow_launch_groups(seconds, nperm, workers, launch)))
  }
  per_eval <- species_pair_evaluations(surveys, settings$algorithm)
  groups <- if (whole_tests_on_workers(per_eval * (nperm + 1))) {
    as.integer(min(length(surveys), 3 * max(1, workers)))
  } else {
    1L
  }
  list(groups = groups, per_eval = per_eval)
}

# Whether to send whole pairs to the workers, given each pair's expected
# seconds: when the job is long enough to pay for the workers and no pair
# is long enough to be split over them by itself (a pair that is goes
# through its own test's chunks, one pair after another).
whole_tests_on_workers <- function(seconds,
                                   parallel_seconds = schedule$parallel_seconds) {
  sum(seconds) >= parallel_seconds && max(seconds) < parallel_seconds
}

# The pairs on the workers, in `groups` contiguous groups (by default about
# three per worker, so that free workers take the groups that remain), with
# the results and the stream of one serial job: each group starts from the
# generator state the serial job would have reached there
# (launch_in_stream()). On success .Random.seed is the state after the last
# pair; on an error it is put back as it was. Returns the results in order;
# tick() marks each pair done.
tests_on_workers <- function(surveys, settings, tick,
                             workers = future_workers(),
                             groups = min(length(surveys), 3 * max(1, workers))) {
  with_rng_kept_on_failure({
    check_scheduler_user()
    master_start_state()
    sizes <- split_evenly(length(surveys), groups)
    last <- cumsum(sizes)
    groups <- Map(function(l, size) seq.int(l - size + 1L, l), last, sizes)
    version <- work_label()$version
    launched <- on_workers(launch_in_stream(length(groups), function(j) {
      g <- groups[[j]]
      job <- list(surveys = surveys[g], settings = settings,
                  version = version)
      list(expr = function(state) {
        bquote(asNamespace("morvane")$worker_pair_group(.(c(job, state = list(state)))))
      },
      draws = sum(vapply(surveys[g], function(s) length(s$x), integer(1))) *
        as.double(settings$nperm),
      label = paste0("morvane-pairs-", g[1L]))
    }, check_scheduler_jobs))
    # On a scheduler, jobs it ended stop the job at once (workers.R).
    if (!is.null(launch_costs())) {
      on_workers(await_futures(launched$futures, schedule$slow_poll_seconds,
                               function() check_scheduler_jobs(launched$futures)))
    }
    tests <- on_workers(unlist(lapply(launched$futures, function(f) {
      values <- future::value(f)
      for (v in values) tick()
      values
    }), recursive = FALSE))
    set_rng_state(launched$end)
    tests
  })
}

# One group of pairs on a worker: each pair's test from the group's start
# state on, one after the other, as the serial job runs them.
worker_pair_group <- function(job) {
  check_worker_version(job$version)
  with_rng_state(job$state, lapply(job$surveys, run_survey, job$settings))
}

# The pairs to test, a list of two distinct column names each.
species_pairs <- function(species, pairs, all_pairs) {
  if (all_pairs) {
    if (!is.character(species) || anyNA(species)) {
      fail("'species' must name the columns of the populations to compare ",
           "(at least two), or give 'pairs'")
    }
    if (anyDuplicated(species)) {
      fail("'species' names '", species[anyDuplicated(species)], "' twice")
    }
    if (length(species) < 2L) {
      fail("'species' must name at least two columns to form a pair")
    }
    return(utils::combn(species, 2L, simplify = FALSE))
  }
  if (!is.null(species)) {
    fail("give either 'species' (every pair of them is tested) or 'pairs', ",
         "not both")
  }
  if (is.data.frame(pairs)) pairs <- as.matrix(pairs)
  if (is.matrix(pairs)) {
    if (ncol(pairs) != 2L) {
      fail("'pairs' as a matrix or data frame must have two columns, one ",
           "pair per row")
    }
    pairs <- lapply(seq_len(nrow(pairs)), function(i) unname(pairs[i, ]))
  }
  ok <- is.list(pairs) && length(pairs) > 0L &&
    all(vapply(pairs, function(p) {
      is.character(p) && length(p) == 2L && !anyNA(p)
    }, logical(1)))
  if (!ok) {
    fail("'pairs' must list pairs of column names: a list of two names each, ",
         "as in list(c(\"LCIL\", \"Brachy\"), c(\"ONOV\", \"SUCT\")), or a ",
         "two-column matrix or data frame of names")
  }
  same <- which(vapply(pairs, function(p) p[1L] == p[2L], logical(1)))
  if (length(same) > 0L) {
    fail("'pairs' pairs '", pairs[[same[1L]]][1L], "' with itself")
  }
  pairs
}

# A p-value is at least 1 / (nperm + 1), so an adjusted one is at least
# `factor` / (nperm + 1), factor being what the adjustment multiplies the
# smallest p-value by at best (the number of pairs for Holm's method, 1 for
# Benjamini-Hochberg's). Says so before a job whose table could show no
# adjusted p-value at the 5% level, and how many permutations would.
few_permutations <- function(count, nperm, method) {
  factor <- round(min(stats::p.adjust(rep(1e-9, count), method)) / 1e-9, 6)
  if (nperm > 0L && factor / (nperm + 1) > 0.05) {
    message("with ", count, if (count == 1L) " pair" else " pairs",
            " and nperm = ", nperm, ", no ", method,
            "-adjusted p-value can be 0.05 or less (the smallest possible is ",
            signif(min(1, factor / (nperm + 1)), 3), "); nperm = ",
            ceiling(factor / 0.05) - 1, " or more lets one reach 0.05")
  }
}

# The table of the tests, one row per pair, with the adjusted p-values after
# each statistic's interval.
species_pairs_table <- function(tests, pairs, method) {
  rows <- lapply(tests, function(t) as.data.frame(wide_statistics(t)))
  values <- do.call(rbind, rows)
  tab <- data.frame(
    species1 = vapply(pairs, `[`, character(1), 1L),
    species2 = vapply(pairs, `[`, character(1), 2L),
    locations = vapply(tests, function(t) nrow(t$locations), integer(1)),
    nperm = vapply(tests, function(t) t$nperm, integer(1)),
    alternative = vapply(tests, result_alternative, character(1)),
    exact = vapply(tests, result_exact, logical(1)),
    exchange = vapply(tests, result_exchange, character(1)),
    stringsAsFactors = FALSE
  )
  for (name in statistic_names) {
    for (col in c("", ".p.value", ".p.lower", ".p.upper")) {
      tab[[paste0(name, col)]] <- values[[paste0(name, col)]]
    }
    tab[[paste0(name, ".p.adjusted")]] <-
      stats::p.adjust(tab[[paste0(name, ".p.value")]], method)
  }
  names(tests) <- paste(tab$species1, tab$species2, sep = " - ")
  attr(tab, "tests") <- tests
  morvane_pairs_table(tab, method, length(tests))
}

# The table with its class, and the adjustment it holds: the method and
# the number of pairs it was made over (which a subset of the rows keeps).
morvane_pairs_table <- function(tab, method, family) {
  attr(tab, "p.adjust.method") <- method
  attr(tab, "adjusted.over") <- family
  class(tab) <- c("morvane_pairs", "data.frame")
  tab
}
