# Every call of the native library, and the chunked runs of permutations.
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
# thousand locations), the remaining permutations run one at a time (see
# one_at_a_time()), which costs no extra evaluation at all and gives the
# same bits.
#
# Returns the nperm + 1 values of each statistic (element 1 observed) and
# the size of every native run, in order (1 for each one-at-a-time step).
run_permutations <- function(x, y, dens1, dens2, nperm, progress = FALSE,
                             min_chunk = 25L, chunk_seconds = 0.5,
                             slow_eval = chunk_seconds / min_chunk) {
  load_rng_state()
  run <- list(sumsq = double(nperm + 1L), maxdev = double(nperm + 1L),
              chunks = integer(0))
  bar <- progress_bar(progress, nperm)
  on.exit(bar$close())
  done <- 0L
  chunk <- next_chunk(nperm, min_chunk, min_chunk)
  repeat {
    started <- elapsed()
    r <- native_test(x, y, dens1, dens2, chunk)
    if (done == 0L) {
      run$sumsq[1L] <- r$sumsq[1L]
      run$maxdev[1L] <- r$maxdev[1L]
    }
    run <- store_permutations(run, done, r$sumsq[-1L], r$maxdev[-1L], chunk)
    done <- done + chunk
    if (done >= nperm) break
    allow_interrupt()
    per_eval <- (elapsed() - started) / (chunk + 1L)
    remaining <- nperm - done
    bar$update(done, expected_seconds = per_eval * remaining)
    if (per_eval > slow_eval) {
      rest <- one_at_a_time(r$x, r$y, dens1, dens2, remaining,
                            step = function(k) bar$update(done + k))
      run <- store_permutations(run, done, rest$sumsq, rest$maxdev,
                                rep(1L, remaining))
      done <- nperm
      break
    }
    chunk <- next_chunk(remaining, chunk_for(per_eval, remaining, chunk_seconds),
                        min_chunk)
  }
  bar$update(done)
  run
}

# RNGkind() loads .Random.seed and checks it without drawing, so a corrupt
# seed raises its error here in R. Inside the native call that error would
# jump straight through the library and leak its work arrays.
load_rng_state <- function() invisible(RNGkind())

# One native run of the whole test with `chunk` permutations. Returns the
# arrays of .C(): sumsq and maxdev of chunk + 1 values, and x, y rescaled.
native_test <- function(x, y, dens1, dens2, chunk) {
  r <- .C(C_morvane, x = x, y = y, dens1 = dens1, dens2 = dens2,
          n = length(x), nperm = as.integer(chunk),
          sumsq = double(chunk + 1L), maxdev = double(chunk + 1L))
  if (is.nan(r$sumsq[1L])) {
    # The library marks every element NaN when it cannot obtain its work
    # arrays; validated data never give a NaN observed statistic.
    stop("the native routine could not obtain memory for ", length(x),
         " locations", call. = FALSE)
  }
  r
}

# Puts the values of permutations done + 1 ... into the run (after the
# observed value in element 1) and records the sizes of the native runs.
store_permutations <- function(run, done, sumsq, maxdev, sizes) {
  at <- done + 1L + seq_along(sumsq)
  run$sumsq[at] <- sumsq
  run$maxdev[at] <- maxdev
  run$chunks <- c(run$chunks, sizes)
  run
}

# The size of the next chunk: `size`, but at least min_chunk and at most
# what remains; a remainder smaller than min_chunk is folded into this chunk.
next_chunk <- function(remaining, size, min_chunk) {
  size <- min(remaining, max(min_chunk, size))
  as.integer(if (remaining - size < min_chunk) remaining else size)
}

# Permutations that take about chunk_seconds. A chunk of 25 small
# evaluations can finish within the timer's resolution; count it as a
# microsecond per evaluation then.
chunk_for <- function(per_eval, remaining, chunk_seconds) {
  floor(min(chunk_seconds / max(per_eval, 1e-6), remaining))
}

elapsed <- function() proc.time()[["elapsed"]]

# R acts on a pending Ctrl-C only where it checks for interrupts, which a
# byte-compiled loop around .C() reaches a few times per chunk at most;
# Sys.sleep() checks.
allow_interrupt <- function() Sys.sleep(0)

# Progress of a run, shown only when `progress` is TRUE and only once the run
# is expected to take more than two more seconds: through progressr when it
# is installed (so the user's progressr::handlers() decide how it looks),
# otherwise as a text bar. update(done) reports the permutations done so far.
progress_bar <- function(progress, nperm) {
  if (progress && requireNamespace("progressr", quietly = TRUE)) {
    progressr_bar(nperm)
  } else {
    text_bar(progress, nperm)
  }
}

text_bar <- function(progress, nperm) {
  pb <- NULL
  list(
    update = function(done, expected_seconds = 0) {
      if (progress && is.null(pb) && expected_seconds > 2) {
        pb <<- txtProgressBar(min = 0, max = nperm, style = 3)
      }
      if (!is.null(pb)) setTxtProgressBar(pb, done)
    },
    close = function() if (!is.null(pb)) close(pb)
  )
}

# A progressr progressor signals how many permutations each update adds; it
# finishes by itself at nperm, and close() finishes a run that stopped early.
progressr_bar <- function(nperm) {
  p <- NULL
  shown <- 0
  list(
    update = function(done, expected_seconds = 0) {
      if (is.null(p) && expected_seconds > 2) {
        p <<- progressr::progressor(steps = nperm, on_exit = FALSE,
                                    enable = TRUE)
      }
      if (!is.null(p) && done > shown) {
        p(amount = done - shown)
        shown <<- done
      }
    },
    close = function() if (!is.null(p) && shown < nperm) p(type = "finish")
  )
}

# progressr shows progress only to handlers that are listening: the user's
# global ones (progressr::handlers(global = TRUE)) or a with_progress()
# around the call. When the user asked for progress and has no global
# handlers, the run listens itself, with the user's choice of handlers().
with_progress_shown <- function(progress, expr) {
  if (progress && requireNamespace("progressr", quietly = TRUE) &&
      !isTRUE(progressr::handlers(global = NA))) {
    progressr::with_progress(expr, enable = TRUE)
  } else {
    expr
  }
}

# Permutations one by one, through permuteobs_ and teststat_: exactly the two
# calls morvane_ makes for each permutation, on the coordinates morvane_
# rescaled (xr, yr) and with the proportions formed here as morvane_ forms
# them in src/test/driver.cpp (each total added in index order, then one
# division per location), so the values are the same bits as morvane_'s.
# step(k) runs after the k-th permutation.
one_at_a_time <- function(xr, yr, dens1, dens2, count, step = function(k) NULL) {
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
    step(k)
    allow_interrupt()
  }
  list(sumsq = sumsq, maxdev = maxdev)
}

# Adds in index order from 0, as the library does (sum() adds in long double).
ordered_sum <- function(v) {
  s <- 0
  for (e in v) s <- s + e
  s
}
