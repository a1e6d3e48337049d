# Runs: reproducibility, chunking, the caller's data and the generator state.
sv <- make_survey(30, 1)

native_run <- function(sv, nperm) {
  .C(morvane:::C_morvane, x = sv$x, y = sv$y, dens1 = sv$dens1,
     dens2 = sv$dens2, n = length(sv$x), nperm = as.integer(nperm),
     sumsq = double(nperm + 1), maxdev = double(nperm + 1))
}

test_that("set.seed() makes a run reproducible", {
  set.seed(7)
  a <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 99)
  set.seed(7)
  b <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 99)
  expect_identical(a, b)
  set.seed(8)
  c <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 99)
  expect_false(identical(a$perm.sumsq, c$perm.sumsq))
})

test_that("chunked runs equal one native call bit for bit", {
  nperm <- 200L
  set.seed(11)
  one <- native_run(sv, nperm)
  after_one <- .Random.seed
  for (min_chunk in c(1L, 7L, 25L, 500L)) {
    set.seed(11)
    run <- morvane:::run_permutations(sv$x, sv$y, sv$dens1, sv$dens2, nperm,
                                      min_chunk = min_chunk, chunk_seconds = 0,
                                      slow_eval = Inf)
    label <- paste("min_chunk", min_chunk)
    expect_identical(run$sumsq, one$sumsq, label = label)
    expect_identical(run$maxdev, one$maxdev, label = label)
    expect_identical(.Random.seed, after_one, label = label)
    expect_identical(sum(run$chunks), nperm, label = label)
    # Every chunk but a short run's only one holds at least min_chunk
    # permutations, which bounds the extra evaluations.
    expect_true(all(run$chunks >= min(min_chunk, nperm)), label = label)
    expect_identical(length(run$chunks) > 1, min_chunk < nperm, label = label)
  }
  # A slow survey: after the first chunk, one permutation at a time.
  for (first in c(1L, 25L, 100L)) {
    set.seed(11)
    run <- morvane:::run_permutations(sv$x, sv$y, sv$dens1, sv$dens2, nperm,
                                      min_chunk = first, slow_eval = -1)
    label <- paste("one at a time after", first)
    expect_identical(run$sumsq, one$sumsq, label = label)
    expect_identical(run$maxdev, one$maxdev, label = label)
    expect_identical(.Random.seed, after_one, label = label)
    expect_identical(run$chunks, c(first, rep(1L, nperm - first)), label = label)
  }
  set.seed(11)
  res <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = nperm)
  expect_identical(unname(res$statistic), one$sumsq[1])
  expect_identical(res$perm.sumsq, one$sumsq[-1])
  expect_identical(res$perm.maxdev, one$maxdev[-1])
})

test_that("the caller's vectors and data frame are never modified", {
  x <- sv$x
  y <- sv$y
  d1 <- sv$dens1
  d2 <- sv$dens2
  saved <- list(x + 0, y + 0, d1 + 0, d2 + 0)
  set.seed(1)
  morvane_test(x, y, d1, d2, nperm = 9)
  expect_identical(list(x, y, d1, d2), saved)
  df <- data.frame(lon = x, lat = y, a = d1, b = d2)
  df_saved <- data.frame(lon = x + 0, lat = y + 0, a = d1 + 0, b = d2 + 0)
  morvane_test(x = "lon", y = "lat", dens1 = "a", dens2 = "b", data = df,
               nperm = 9)
  expect_identical(df, df_saved)
})

test_that("a corrupt .Random.seed fails in R and is left for the user to fix", {
  set.seed(1)
  good <- .Random.seed
  on.exit(assign(".Random.seed", good, envir = globalenv()))
  bad <- good[1:10]
  assign(".Random.seed", bad, envir = globalenv())
  expect_error(morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 9),
               "Random.seed")
  expect_identical(get(".Random.seed", envir = globalenv()), bad)
})
