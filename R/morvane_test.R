# morvane_test(): validates a survey, runs the native test in chunks of
# permutations and builds an "htest"-style result with both p-values.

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
#' @section Reproducibility:
#' Every random number comes from R's generator, one uniform deviate per
#' location and permutation, so `set.seed()` before the call makes the whole
#' result reproducible, bit for bit, on any machine. Long runs are computed in
#' chunks of permutations (so that a progress bar can be shown and Ctrl-C
#' stops the run between chunks); the chunks draw exactly the deviates that a
#' single run would, and the result does not depend on the chunk sizes.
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
#' @param progress Show a progress bar when the run is expected to take more
#'   than about two seconds. Defaults to `TRUE` in interactive sessions.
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
                         progress = interactive()) {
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

  # as.double() of a double vector is the same object, but .C() copies every
  # argument, so the caller's vectors are never written.
  x <- as.double(x)
  y <- as.double(y)
  dens1 <- as.double(dens1)
  dens2 <- as.double(dens2)
  run <- run_permutations(x, y, dens1, dens2, nperm, progress = progress)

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
      method = "Quadrant randomisation test for two spatial distributions",
      data.name = dname,
      nperm = nperm,
      perm.sumsq = perm_sumsq,
      perm.maxdev = perm_maxdev,
      tie.tolerance = tol,
      locations = data.frame(x = x, y = y, dens1 = dens1, dens2 = dens2)
    ),
    class = c("morvane_test", "htest")
  )
}

# The allowance for rounding when a permutation value is compared with the
# observed one, on the scale of a cumulative difference: each difference is
# off by less than about n * 2^-49 (the sums of up to n proportions and two
# renormalisations), and this is eight times that.
tie_allowance <- function(n) n * 2^-46

# (1 + #{perm >= obs}) / (nperm + 1), "at least" up to the allowance.
permutation_p_value <- function(perm, obs, allowance, rms_n = NULL) {
  (1 + count_at_least(perm, obs, allowance, rms_n)) / (length(perm) + 1)
}

# Permutation values at least as large as obs, up to the allowance. sumsq
# (give rms_n = n) is compared as its root mean square difference
# sqrt(sumsq / n), whose rounding error is bounded like one difference's.
# NaN values count as extreme, which can only make a p-value larger.
count_at_least <- function(perm, obs, allowance, rms_n = NULL) {
  if (!is.null(rms_n)) {
    perm <- sqrt(perm / rms_n)
    obs <- sqrt(obs / rms_n)
  }
  sum(is.nan(perm) | perm >= obs - allowance)
}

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

# Runs morvane_ in chunks of permutations and concatenates the results.
#
# morvane_ draws random numbers only in its permutations, and its element 0
# depends only on the data, so calls on fresh copies of the coordinates
# (.C copies them) with nperm = chunk size, one after the other, give the
# same arrays bit for bit as one call with the whole nperm. Between chunks R
# can update a progress bar and act on Ctrl-C, and R's generator state is
# always the one stored after the last completed permutation.
#
# Each chunk costs one extra evaluation (its element 0, thrown away after the
# first chunk). Chunks hold at least min_chunk = 25 permutations, which keeps
# that extra work under 4%; beyond that they are sized from the measured
# time per evaluation to take about chunk_seconds, so Ctrl-C answers within
# about a second.
#
# When one evaluation takes longer than slow_eval (a chunk of min_chunk
# would keep Ctrl-C waiting for more than chunk_seconds: surveys of several
# thousand locations), the remaining permutations run one at a time through
# permuteobs_ and teststat_, exactly the two calls morvane_ makes for each
# permutation, on the rescaled coordinates that morvane_ handed back and the
# proportions formed here as morvane_ forms them (totals added in index
# order, then one division per location). That costs no extra evaluation at
# all and gives the same bits.
run_permutations <- function(x, y, dens1, dens2, nperm, progress = FALSE,
                             min_chunk = 25L, chunk_seconds = 0.5,
                             slow_eval = chunk_seconds / min_chunk) {
  n <- length(x)
  sumsq <- double(nperm + 1L)
  maxdev <- double(nperm + 1L)
  # RNGkind() loads .Random.seed and checks it without drawing, so a corrupt
  # seed raises its error here in R. Inside the native call that error would
  # jump straight through the library and leak its work arrays.
  RNGkind()
  next_chunk <- function(remaining, size) {
    size <- min(remaining, max(min_chunk, size))
    # Never leave a remainder smaller than a chunk: fold it into this one.
    as.integer(if (remaining - size < min_chunk) remaining else size)
  }
  pb <- NULL
  on.exit(if (!is.null(pb)) close(pb))
  done <- 0L
  chunks <- integer(0)
  chunk <- next_chunk(nperm, min_chunk)
  repeat {
    started <- proc.time()[["elapsed"]]
    r <- .C(C_morvane, x = x, y = y, dens1 = dens1, dens2 = dens2, n = n,
            nperm = as.integer(chunk), sumsq = double(chunk + 1L),
            maxdev = double(chunk + 1L))
    if (is.nan(r$sumsq[1L])) {
      # The library marks every element NaN when it cannot obtain its work
      # arrays; validated data never give a NaN observed statistic.
      stop("the native routine could not obtain memory for ", n,
           " locations", call. = FALSE)
    }
    if (done == 0L) {
      sumsq[1L] <- r$sumsq[1L]
      maxdev[1L] <- r$maxdev[1L]
    }
    if (chunk > 0L) {
      at <- done + 1L + seq_len(chunk)
      sumsq[at] <- r$sumsq[-1L]
      maxdev[at] <- r$maxdev[-1L]
    }
    done <- done + chunk
    chunks <- c(chunks, chunk)
    if (done >= nperm) break
    # R acts on a pending Ctrl-C only where it checks for interrupts, which
    # this byte-compiled loop reaches a few times per chunk at most, so
    # check now: Sys.sleep() does.
    Sys.sleep(0)
    per_eval <- (proc.time()[["elapsed"]] - started) / (chunk + 1L)
    remaining <- nperm - done
    if (progress && is.null(pb) && per_eval * remaining > 2) {
      pb <- txtProgressBar(min = 0, max = nperm, style = 3)
    }
    if (!is.null(pb)) setTxtProgressBar(pb, done)
    if (per_eval > slow_eval) {
      rest <- one_at_a_time(r$x, r$y, dens1, dens2, remaining, pb, done)
      at <- done + 1L + seq_len(remaining)
      sumsq[at] <- rest$sumsq
      maxdev[at] <- rest$maxdev
      chunks <- c(chunks, rep(1L, remaining))
      done <- nperm
      break
    }
    # A chunk of 25 small evaluations can finish within the timer's
    # resolution; count it as a microsecond per evaluation then.
    size <- chunk_seconds / max(per_eval, 1e-6)
    chunk <- next_chunk(remaining, floor(min(size, remaining)))
  }
  if (!is.null(pb)) setTxtProgressBar(pb, done)
  list(sumsq = sumsq, maxdev = maxdev, chunks = chunks)
}

# Permutations one by one, as morvane_ computes them: xr, yr are the
# coordinates morvane_ rescaled, and the proportions are the densities
# divided by their totals, added in index order as the library adds them
# (sum() would add in long double).
one_at_a_time <- function(xr, yr, dens1, dens2, count, pb, done) {
  n <- length(xr)
  prop1 <- dens1 / ordered_sum(dens1)
  prop2 <- dens2 / ordered_sum(dens2)
  sumsq <- double(count)
  maxdev <- double(count)
  for (k in seq_len(count)) {
    p <- .C(C_permuteobs, prop1, prop2, n, perm1 = double(n), perm2 = double(n))
    s <- .C(C_teststat, xr, yr, n, p$perm1, p$perm2, sumsq = double(1),
            maxdev = double(1))
    sumsq[k] <- s$sumsq
    maxdev[k] <- s$maxdev
    if (!is.null(pb)) setTxtProgressBar(pb, done + k)
    Sys.sleep(0)  # let a pending Ctrl-C act between permutations
  }
  list(sumsq = sumsq, maxdev = maxdev)
}

ordered_sum <- function(v) {
  s <- 0
  for (e in v) s <- s + e
  s
}
