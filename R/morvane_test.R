# morvane_test(): the user's function. It validates the survey (validate.R),
# runs the native test (run.R) and builds an "htest"-style result with both
# p-values (p_value.R).

#' Randomisation test for two spatial distributions
#'
#' Tests whether two populations surveyed at the same locations are spread
#' differently in the plane. At every location each population's cumulative
#' proportion is formed over the locations that lie, in both coordinates, on
#' one side of it, towards each of the four corners of the plane in turn. Two
#' statistics compare the two populations' cumulative proportions, each
#' averaged over the four orientations:
#' * `sumsq`, the sum over locations of the squared difference (of
#'   Cramér–von Mises form), reported as the test's `statistic`;
#' * `maxdev`, the largest absolute difference (of Kolmogorov–Smirnov form).
#'
#' Under the null hypothesis the two populations are spread alike, so at any
#' location their proportions could as well be exchanged. The test exchanges
#' them at every location with probability one half, `nperm` times, and
#' recomputes both statistics each time; large observed statistics speak
#' against the null hypothesis.
#'
#' @section p-values:
#' Each p-value is \eqn{(1 + k) / (nperm + 1)}, where \eqn{k} counts the
#' permutations whose statistic is at least the observed one, so it is never
#' below `1 / (nperm + 1)`.
#'
#' "At least" allows for rounding. Permuted proportions are renormalised, and
#' the rounding of that division moves a permutation that exchanges nothing
#' (or everything, or only equal values) away from the observed statistic in
#' the last bits, in either direction; counting such ties by the raw bits
#' would count them at random. The rounding error of each cumulative
#' difference is absolute and below about \eqn{n \cdot 2^{-49}}{n * 2^-49}
#' for \eqn{n} locations, so the comparison allows
#' \eqn{\delta = n \cdot 2^{-46}}{delta = n * 2^-46} (eight times that bound;
#' about 1e-12 for 70 locations) on the scale of a difference: a
#' permutation value \eqn{v} of `maxdev` counts when
#' \eqn{v \ge maxdev - \delta}{v >= maxdev - delta}, and one of `sumsq`
#' when \eqn{\sqrt{v / n} \ge \sqrt{sumsq / n} - \delta}{sqrt(v / n) >=
#' sqrt(sumsq / n) - delta} (the root mean square difference, whose error
#' is bounded by the same \eqn{\delta}). A relative tolerance would not do:
#' when the two populations are proportional, both statistics are rounding
#' noise near zero and every permutation must count, giving a p-value of 1.
#' A permutation whose statistic is `NaN` (possible only when the two
#' populations never share a location and one exchange pattern leaves one of
#' them empty) counts as at least as extreme.
#'
#' @section Algorithms:
#' `algorithm = "pairs"` (the default) compares every pair of locations, as
#' the package's bit-exact library does: \eqn{4 n^2}{4 n^2} comparisons per
#' evaluation, the same bits on every machine. That is fast up to some
#' thousands of locations (about 0.25 s per evaluation at 20000 locations on
#' a current x86-64 core) but grows with the square of \eqn{n}: about 6 s per
#' evaluation at \eqn{10^5}, so 999 permutations take hours.
#'
#' `algorithm = "sweep"` sorts the locations once and computes each
#' evaluation in \eqn{O(n \log n)}{O(n log n)} with a sweep and a Fenwick
#' tree: about 1.4 ms at 20000 locations (some 180 times faster), 15 ms at
#' \eqn{10^5}, 0.3 s at \eqn{10^6}, where a whole test with 99 permutations
#' took 40 s and 220 MB. It draws exactly the random numbers the pair loop
#' draws, so from the same seed both test the same exchanges and leave
#' `.Random.seed` in the same state. Its arithmetic is exact up to one
#' rounding of each weight into 64-bit fixed point and one rounding of each
#' statistic, so its results are the same bits on every machine too, and
#' closer to the exact statistics than the pair loop's; they differ from the
#' pair loop's in the last bits, by at most
#' \eqn{B = (n + 1) \cdot 2^{-51}}{B = (n + 1) * 2^-51} on the scales of
#' `maxdev` and of \eqn{\sqrt{sumsq / n}}{sqrt(sumsq / n)} (for proportions,
#' which total 1). \eqn{B} is at most a sixteenth of the tie allowance
#' \eqn{\delta}{delta} below, which therefore covers the sweep's rounding as
#' well: both algorithms give the same p-values, unless a permutation's
#' statistic happens to lie within \eqn{2B} of the edge of the allowance.
#'
#' Before a run expected to take more than about a minute (on the plan it
#' will run on, see "Several cores and machines"), a message says how long;
#' when `algorithm` is not given, it also says how long the sweep would
#' take.
#'
#' @section Reproducibility:
#' Every random number comes from R's generator, one uniform deviate per
#' location and permutation, so `set.seed()` before the call makes the whole
#' result reproducible, bit for bit, on any machine. Long runs are computed in
#' chunks of permutations (so that a progress bar can be shown and Ctrl-C
#' stops the run between chunks); the chunks draw exactly the deviates that a
#' single run would, and the result does not depend on the chunk sizes.
#'
#' @section Several cores and machines:
#' `morvane_test()` follows the plan of the \pkg{future} package, which the
#' user sets; the package never sets one. With the default sequential plan,
#' or without \pkg{future} installed, everything runs in the R session.
#' To use the cores of one machine:
#' ```
#' future::plan(future::multisession, workers = 8)  # background R sessions
#' future::plan(future::multicore, workers = 8)     # forked (not on Windows,
#'                                                  # nor in RStudio)
#' ```
#' and for several machines, e.g.
#' `future::plan(future::cluster, workers = c("n1", "n1", "n2", "n2"))`
#' (R sessions started over SSH), or a scheduler such as Slurm, SGE or PBS
#' through \pkg{future.batchtools}
#' (`future::plan(future.batchtools::batchtools_slurm)`), where each chunk
#' becomes a job. Every worker needs the same version of morvane installed.
#' Both algorithms run this way. On the machine the README names, 8
#' workers ran tests of 3000 and 10000 locations 6.2 and 6.3 times as fast
#' as one session: 90% and 100% of what 8 separate R processes can do there
#' at all.
#'
#' The result is the same, bit for bit, under any plan and any number of
#' workers, and so is `.Random.seed` afterwards: before sending the work
#' out, the session draws, itself, the uniform deviates the permutations
#' consume (one per location and permutation) and hands each chunk of
#' permutations the generator state at its start. This holds for every
#' generator of [RNGkind()] except `"user-supplied"`, whose state no worker
#' can be given, so such runs stay in the session. No seed is drawn for the
#' workers and `set.seed()` works as always.
#'
#' Runs expected to take less than about half a second stay in the session
#' even under a parallel plan, since starting work on the workers would
#' cost more than it saves; the estimate comes from timing the statistic
#' before the run (the pair loop on at most 512 locations, scaled by
#' \eqn{n^2}{n^2}; the sweep on the whole survey). A parallel run gives each
#' worker one chunk of permutations, or, for long runs, several chunks that
#' go to whichever worker is free. Each chunk repeats the observed
#' statistics (or, for the sweep, its sort) once, so chunks are made large
#' enough for that to cost at most a few percent. The workers' start-up
#' (when the plan is set, or at the first run) is the plan's own cost.
#'
#' @section Progress and Ctrl-C:
#' With `progress = TRUE`, a run expected to take more than about two
#' seconds shows a text bar with the time left. If \pkg{progressr} is
#' installed and you chose how it reports (`progressr::handlers(global =
#' TRUE)`, or handlers set with [progressr::handlers()]), the run reports
#' through it instead, with the time left in each update's message (the
#' "cli" and "progress" handlers show it; progressr's default text bar
#' shows no messages). On a parallel plan the bar moves as chunks finish
#' and counts the time down in between.
#'
#' Ctrl-C returns to the prompt at once, with a message saying how many
#' permutations had been completed (a condition of class
#' `morvane_interrupted`, with fields `completed` and `nperm`); no result is
#' returned, and `.Random.seed` is left as it was before the call, as after
#' any error. In the session Ctrl-C acts between chunks of permutations,
#' within about a second. Chunks already running on workers cannot be
#' stopped (workers that get the Ctrl-C as well, as local ones do at a
#' terminal, finish their chunk all the same): they finish in the
#' background and their values are dropped, so the next parallel run may
#' wait for those workers for up to one chunk's time; on a scheduler,
#' jobs already submitted run to their end. A local worker that gets the
#' Ctrl-C in the few milliseconds in which future starts or returns a chunk
#' drops it without answering: the next run then stops with an error
#' about that worker, or waits for it (Ctrl-C gets out), and setting the
#' plan again ([future::plan()]) starts new workers. An error on a worker (for
#' example a worker without morvane installed, or one that ran out of
#' memory) stops the run with an error that gives the cause; no partial
#' result is returned.
#'
#' @param x,y Numeric coordinates of the locations (any units; only their
#'   order matters). With `data`, the names of the two coordinate columns.
#' @param dens1,dens2 Numeric, non-negative densities (counts, biomass, catch
#'   rates, ...) of the two populations at each location, each with a positive
#'   total. With `data`, the names of the two columns.
#' @param nperm Number of random exchanges, a whole number from 0 up to
#'   `.Machine$integer.max - 1`.
#' @param ... Not used; an error if given (so that a misspelt or unnamed
#'   `data` is not ignored silently).
#' @param data Optional data frame. When given, `x`, `y`, `dens1` and `dens2`
#'   are single strings naming its columns, which suits loops over species.
#' @param progress Show progress, with the time left, when the run is
#'   expected to take more than about two seconds (see "Progress and
#'   Ctrl-C"). Defaults to `TRUE` in interactive sessions.
#' @param algorithm `"pairs"` (the default: every pair of locations, the
#'   bit-exact statistics) or `"sweep"` (\eqn{O(n \log n)}{O(n log n)} per
#'   evaluation, for surveys of tens of thousands of locations and more; equal
#'   to the pair loop within the bound given in the section Algorithms).
#'
#' @return An object of class `c("morvane_test", "htest")`, a list with
#' \item{statistic}{the observed squared-difference statistic, named `sumsq`.}
#' \item{p.value}{its p-value.}
#' \item{maxdev}{the observed maximum-difference statistic, named `maxdev`.}
#' \item{maxdev.p.value}{its p-value.}
#' \item{alternative}{`"greater"`: only large statistics count against the
#'   null hypothesis.}
#' \item{method}{a description of the test.}
#' \item{data.name}{which columns were tested.}
#' \item{nperm}{the number of permutations.}
#' \item{perm.sumsq, perm.maxdev}{the `nperm` permutation values of each
#'   statistic, in the order they were drawn.}
#' \item{tie.tolerance}{the allowance \eqn{\delta} for rounding used in
#'   the p-values (see above).}
#' \item{algorithm}{`"pairs"` or `"sweep"`.}
#' \item{locations}{a data frame of the coordinates and densities tested,
#'   used by [plot.morvane_test()].}
#'
#' @seealso [plot.morvane_test()], [summary.morvane_test()], [mites].
#' @examples
#' set.seed(1)
#' res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
#'                     data = mites, nperm = 199)
#' res
#' res$p.value
#' res$maxdev.p.value
#'
#' # The same test on plain vectors
#' set.seed(1)
#' same <- morvane_test(mites$x, mites$y, mites$LCIL, mites$Brachy, nperm = 199)
#' identical(same$perm.sumsq, res$perm.sumsq)
#' @export
morvane_test <- function(x, y, dens1, dens2, nperm = 999, ..., data = NULL,
                         progress = interactive(),
                         algorithm = c("pairs", "sweep")) {
  if (...length() > 0L) {
    dots <- list(...)
    if (any(vapply(dots, is.data.frame, logical(1)))) {
      fail("a data frame must be passed as 'data = ...', with 'x', 'y', ",
           "'dens1' and 'dens2' naming its columns")
    }
    fail("unused argument(s) in '...': ", length(dots), " given")
  }
  if (!is.null(data)) {
    cols <- data_columns(data, list(x = x, y = y, dens1 = dens1, dens2 = dens2))
    dname <- sprintf("%s and %s at (%s, %s) in %s", dens1, dens2, x, y,
                     deparse1(substitute(data)))
    x <- cols$x
    y <- cols$y
    dens1 <- cols$dens1
    dens2 <- cols$dens2
  } else {
    dname <- sprintf("%s and %s at (%s, %s)", deparse1(substitute(dens1)),
                     deparse1(substitute(dens2)), deparse1(substitute(x)),
                     deparse1(substitute(y)))
  }
  check_survey(x, y, dens1, dens2)
  nperm <- check_nperm(nperm)
  if (!is.logical(progress) || length(progress) != 1L || is.na(progress)) {
    fail("'progress' must be TRUE or FALSE")
  }
  chosen <- !missing(algorithm)
  algorithm <- check_algorithm(algorithm)

  # as.double() of a double vector is the same object, but .C() copies every
  # argument, so the caller's vectors are never written.
  x <- as.double(x)
  y <- as.double(y)
  dens1 <- as.double(dens1)
  dens2 <- as.double(dens2)
  run <- with_progress_shown(progress, run_test(x, y, dens1, dens2, nperm,
                                                progress = progress,
                                                algorithm = algorithm,
                                                chosen = chosen))

  tol <- tie_allowance(length(x))
  n <- length(x)
  obs_sumsq <- run$sumsq[1L]
  obs_maxdev <- run$maxdev[1L]
  perm_sumsq <- run$sumsq[-1L]
  perm_maxdev <- run$maxdev[-1L]
  structure(
    list(
      statistic = c(sumsq = obs_sumsq),
      p.value = permutation_p_value(perm_sumsq, obs_sumsq, tol, rms_n = n),
      maxdev = c(maxdev = obs_maxdev),
      maxdev.p.value = permutation_p_value(perm_maxdev, obs_maxdev, tol),
      alternative = "greater",
      method = paste0("Quadrant randomisation test for two spatial distributions",
                      if (algorithm == "sweep") " (sweep)"),
      data.name = dname,
      nperm = nperm,
      perm.sumsq = perm_sumsq,
      perm.maxdev = perm_maxdev,
      tie.tolerance = tol,
      algorithm = algorithm,
      locations = data.frame(x = x, y = y, dens1 = dens1, dens2 = dens2)
    ),
    class = c("morvane_test", "htest")
  )
}
