# The result object and its p-values, on a fixture whose permutation values
# are known from the exchange pattern of each permutation.

# Six locations; dens2 is dens1 with locations 1 and 6 exchanged, so the two
# populations differ only there. A permutation that exchanges both or
# neither of locations 1 and 6 reproduces the observed statistics (up to the
# rounding of the renormalisation); one that exchanges just one of them gives
# two identical-looking populations at those two places, a second value.
fx <- list(x = c(1, 2, 3, 4, 5, 6), y = c(2, 6, 1, 5, 3, 4),
           dens1 = c(0.81, 0.33, 0.73, 0.27, 0.96, 0.93),
           dens2 = c(0.93, 0.33, 0.73, 0.27, 0.96, 0.81))
nperm <- 60L
seed <- 3L

# One deviate per location and permutation, in index order; above 0.5
# exchanges the location.
exchange_patterns <- function(seed, n, nperm) {
  set.seed(seed)
  matrix(runif(n * nperm), nrow = n) > 0.5
}

test_that("the result has the fields and class of an htest", {
  set.seed(seed)
  res <- morvane_test(fx$x, fx$y, fx$dens1, fx$dens2, nperm = nperm)
  expect_s3_class(res, c("morvane_test", "htest"), exact = TRUE)
  expect_named(res$statistic, "sumsq")
  expect_named(res$maxdev, "maxdev")
  expect_identical(res$alternative, "greater")
  expect_identical(res$nperm, nperm)
  expect_identical(res$data.name, "fx$dens1 and fx$dens2 at (fx$x, fx$y)")
  expect_type(res$method, "character")
  expect_length(res$perm.sumsq, nperm)
  expect_length(res$perm.maxdev, nperm)
  expect_identical(res$locations,
                   data.frame(x = fx$x, y = fx$y, dens1 = fx$dens1,
                              dens2 = fx$dens2))
  ref <- reference_statistics(fx$x, fx$y, fx$dens1 / sum(fx$dens1),
                              fx$dens2 / sum(fx$dens2))
  expect_equal(c(res$statistic, res$maxdev), ref, tolerance = 1e-12)
})

test_that("p-values count the permutations at least as large, ties included", {
  set.seed(seed)
  res <- morvane_test(fx$x, fx$y, fx$dens1, fx$dens2, nperm = nperm)
  ex <- exchange_patterns(seed, length(fx$x), nperm)
  tie <- ex[1, ] == ex[6, ]
  # The second value: location 1 exchanged alone.
  d1 <- replace(fx$dens1, 1, fx$dens2[1])
  d2 <- replace(fx$dens2, 1, fx$dens1[1])
  other <- reference_statistics(fx$x, fx$y, d1 / sum(d1), d2 / sum(d2))

  expect_equal(res$perm.sumsq[tie], rep(unname(res$statistic), sum(tie)),
               tolerance = 1e-12)
  expect_equal(res$perm.sumsq[!tie], rep(other[["sumsq"]], sum(!tie)),
               tolerance = 1e-12)
  expect_equal(res$perm.maxdev[!tie], rep(other[["maxdev"]], sum(!tie)),
               tolerance = 1e-12)
  # The fixture is only useful if rounding puts some ties below the observed
  # values, where a comparison of raw bits would miss them.
  expect_true(any(res$perm.sumsq[tie] < res$statistic))
  expect_true(any(res$perm.maxdev[tie] < res$maxdev))

  above <- function(stat) other[[stat]] > c(res$statistic, res$maxdev)[[stat]]
  expect_identical(res$p.value,
                   (1 + sum(tie) + above("sumsq") * sum(!tie)) / (nperm + 1))
  expect_identical(res$maxdev.p.value,
                   (1 + sum(tie) + above("maxdev") * sum(!tie)) / (nperm + 1))
})

test_that("proportional populations give p-values of 1, not rounding noise", {
  sv <- make_survey(40, 4)
  set.seed(1)
  res <- morvane_test(sv$x, sv$y, sv$dens1, 3 * sv$dens1, nperm = 99)
  expect_lt(res$statistic, 1e-20)
  expect_identical(c(res$p.value, res$maxdev.p.value), c(1, 1))
})

test_that("the smallest p-value is 1 / (nperm + 1) and nperm = 0 gives 1", {
  # Population 1 all in the lower left, population 2 all in the upper right.
  x <- c(1:10, 11:20)
  dens1 <- rep(c(1, 0), each = 10)
  dens2 <- rep(c(0, 1), each = 10)
  set.seed(2)
  # The same coordinates on both axes warn (the locations lie on a line).
  expect_warning(res <- morvane_test(x, x, dens1, dens2, nperm = 199),
                 "'x' and 'y' have the same values")
  expect_identical(res$p.value, 1 / 200)
  expect_identical(res$maxdev.p.value, 1 / 200)
  expect_warning(expect_warning(res0 <- morvane_test(x, x, dens1, dens2,
                                                     nperm = 0),
                                "nperm = 0"),
                 "the same values")
  expect_identical(c(res0$p.value, res0$maxdev.p.value), c(1, 1))
  expect_length(res0$perm.sumsq, 0)
})

test_that("the data-frame form tests the named columns", {
  set.seed(5)
  a <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                    data = mites, nperm = 49)
  set.seed(5)
  b <- morvane_test(mites$x, mites$y, mites$LCIL, mites$Brachy, nperm = 49)
  expect_identical(a$data.name, "LCIL and Brachy at (x, y) in mites")
  expect_identical(a$variables,
                   c(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy"))
  a$data.name <- b$data.name
  a$variables <- b$variables
  expect_identical(a, b)
})

test_that("the allowance n * 2^-46 decides values just below the observed ones", {
  # dens2 gains eps at location 2 and loses it at location 3. Among the
  # permutations that pair locations 1 and 6 (the ties above), one class,
  # location 2 exchanged against the pairing and location 3 with it, now
  # lands below the observed statistics by amounts proportional to eps;
  # every other paired pattern stays a tie or lands above. Each case puts
  # that class inside or outside the allowance on each statistic's scale:
  # maxdev directly, sumsq as sqrt(sumsq / 6), which here moves about 3.7
  # times as far as sumsq itself, so that the raw scale would decide the
  # last case differently.
  delta <- 6 * 2^-46
  cases <- list(
    list(eps = 7e-13, sumsq = "inside", maxdev = "inside"),
    list(eps = 2.5e-12, sumsq = "inside", maxdev = "outside"),
    list(eps = 1.1e-11, sumsq = "outside", maxdev = "outside")
  )
  ex <- exchange_patterns(seed, length(fx$x), nperm)
  paired <- ex[1, ] == ex[6, ]
  moved <- paired & ex[2, ] != ex[1, ] & ex[3, ] == ex[1, ]
  expect_true(any(moved))
  for (case in cases) {
    set.seed(seed)
    res <- morvane_test(fx$x, fx$y, fx$dens1,
                        fx$dens2 + c(0, case$eps, -case$eps, 0, 0, 0),
                        nperm = nperm)
    label <- paste("eps", case$eps)
    # The fixture check: how far below the class lies, in units of delta.
    below <- list(
      sumsq = (sqrt(res$statistic / 6) - sqrt(res$perm.sumsq[moved] / 6)) / delta,
      maxdev = (res$maxdev - res$perm.maxdev[moved]) / delta
    )
    out <- c(sumsq = case$sumsq == "outside", maxdev = case$maxdev == "outside")
    for (stat in names(below)) {
      range <- if (out[[stat]]) c(1.5, 10) else c(0.1, 0.9)
      expect_true(all(below[[stat]] > range[1] & below[[stat]] < range[2]),
                  label = paste(label, stat, "class placement"))
    }
    exceed <- sum(paired) - out * sum(moved)
    expect_identical(c(res$p.value, res$maxdev.p.value),
                     unname((1 + exceed) / (nperm + 1)), label = label)
    expect_identical(summary(res)$table$exceed, unname(exceed), label = label)
  }
})

test_that("values exactly at the edge of the allowance count", {
  # With four locations sqrt(v / 4) is sqrt(v) / 2 exactly, and the square
  # root of a rounded square t^2 is t again, so the sumsq value 4 * t^2 lies
  # exactly at t on sumsq's root mean square scale.
  set.seed(1)
  res <- morvane_test(1:4, c(2, 4, 1, 3), c(1, 2, 0, 3), c(2, 0, 3, 1),
                      nperm = 6)
  delta <- 4 * 2^-46
  below <- c(-1, 0, 0.9, 1, 1.1, 1000)  # in units of delta; 1 is the edge
  rms <- sqrt(unname(res$statistic) / 4)
  res$perm.sumsq <- 4 * (rms - below * delta)^2
  res$perm.maxdev <- unname(res$maxdev) - below * delta
  expect_identical(sqrt(res$perm.sumsq[4] / 4), rms - delta)
  expect_identical(summary(res)$table$exceed, c(4L, 4L))
})

test_that("a permutation that leaves a population empty counts as extreme", {
  # The two populations never share a location: exchanging exactly one of
  # locations 1 and 2 leaves one permuted population with nothing (its
  # proportions 0 / 0); exchanging both or neither gives the observed
  # statistics again. The library's sumsq is NaN for such a permutation but
  # its maxdev 0 (its maximum passes over NaN differences), which alone
  # would count as not extreme: both must be NaN and both count, so the two
  # p-values agree about the same permutations. The sweep carries NaN as
  # the library does, so the same holds for it.
  ex <- exchange_patterns(4, 4, 9)
  empty <- ex[1, ] != ex[2, ]
  expect_true(any(empty) && any(!empty))
  for (algorithm in c("pairs", "sweep")) {
    set.seed(4)
    res <- morvane_test(1:4, c(2, 4, 1, 3), c(1, 0, 0, 0), c(0, 1, 0, 0),
                        nperm = 9, algorithm = algorithm)
    expect_identical(is.nan(res$perm.sumsq), empty, label = algorithm)
    expect_identical(is.nan(res$perm.maxdev), empty, label = algorithm)
    expect_identical(res$p.value, (1 + sum(empty) + sum(!empty)) / 10,
                     label = algorithm)
    expect_identical(res$maxdev.p.value, res$p.value, label = algorithm)
    s <- summary(res)$table
    expect_identical(s$exceed, c(9L, 9L), label = algorithm)
    expect_identical(s$perm.median,
                     c(quantile(res$perm.sumsq[!empty], 0.5, names = FALSE),
                       quantile(res$perm.maxdev[!empty], 0.5, names = FALSE)),
                     label = algorithm)
  }
})

test_that("the result records the generator, its start state and the version", {
  # The state the run started from repeats the run; the kinds are those
  # in force, and a session without .Random.seed records none.
  set.seed(seed)
  start <- .Random.seed
  res <- morvane_test(fx$x, fx$y, fx$dens1, fx$dens2, nperm = nperm)
  expect_identical(res$rng$seed, start)
  expect_identical(res$rng$kind,
                   c(kind = "Mersenne-Twister", normal.kind = "Inversion",
                     sample.kind = "Rejection"))
  expect_identical(res$version, as.character(utils::packageVersion("morvane")))
  assign(".Random.seed", res$rng$seed, envir = globalenv())
  expect_identical(morvane_test(fx$x, fx$y, fx$dens1, fx$dens2, nperm = nperm),
                   res)

  kinds <- RNGkind()
  on.exit(RNGkind(kinds[1], kinds[2], kinds[3]), add = TRUE)
  set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Box-Muller")
  other <- morvane_test(fx$x, fx$y, fx$dens1, fx$dens2, nperm = nperm)
  expect_identical(unname(other$rng$kind),
                   c("L'Ecuyer-CMRG", "Box-Muller", "Rejection"))
  rm(".Random.seed", envir = globalenv())
  unseeded <- morvane_test(fx$x, fx$y, fx$dens1, fx$dens2, nperm = nperm)
  expect_null(unseeded$rng$seed)
  expect_true(exists(".Random.seed", envir = globalenv()))
})

test_that("exchanges that put nearly all of both populations into one stay exact", {
  # Each population dominates at a location of its own (or the second is a
  # trace at the first's only location), so the exchanges that keep one of
  # those locations and swap the other leave the second population with a
  # share of the mass so small that 2 - S, the first's total subtracted from
  # 2, cancels: with 1e16 it rounds to 0 or below, with 1e6 it keeps too few
  # bits for the allowance. Every permutation must match the same exchange
  # renormalised exactly (each population divided by its own total) within
  # the allowance, so both statistics stay finite, maxdev (a difference of
  # two proportions) at most 1, and the p-values equal the reference's.
  set.seed(5)
  x30 <- runif(30)
  y30 <- runif(30)
  cases <- list(
    list(what = "1e16 at two locations", x = x30, y = y30,
         dens1 = c(1e16, rep(1, 29)), dens2 = c(1, 1e16, rep(1, 28)),
         nperm = 199L),
    list(what = "1e6 at two locations", x = x30, y = y30,
         dens1 = c(1e6, rep(1, 29)), dens2 = c(1, 1e6, rep(1, 28)),
         nperm = 199L),
    list(what = "a trace at a shared location", x = c(0, 1), y = c(0, 1),
         dens1 = c(0, 1), dens2 = c(1, 1e-17), nperm = 99L)
  )
  for (case in cases) {
    n <- length(case$x)
    delta <- n * 2^-46
    ex <- exchange_patterns(1, n, case$nperm)
    p1 <- case$dens1 / sum(case$dens1)
    p2 <- case$dens2 / sum(case$dens2)
    first <- ifelse(ex, p2, p1)
    second <- ifelse(ex, p1, p2)
    # The fixture check: some exchanges reach the cancelling range.
    expect_true(any(abs(2 - colSums(first)) < 2^-2), label = case$what)
    ref <- vapply(seq_len(case$nperm), function(k) {
      reference_statistics(case$x, case$y, first[, k] / sum(first[, k]),
                           second[, k] / sum(second[, k]))
    }, double(2))
    obs <- reference_statistics(case$x, case$y, p1, p2)
    rms <- function(v) sqrt(v / n)
    ref_p <- c((1 + sum(rms(ref[1, ]) >= rms(obs[["sumsq"]]) - delta)),
               (1 + sum(ref[2, ] >= obs[["maxdev"]] - delta))) /
      (case$nperm + 1)
    for (algorithm in c("pairs", "sweep")) {
      label <- paste(case$what, algorithm)
      set.seed(1)
      res <- morvane_test(case$x, case$y, case$dens1, case$dens2,
                          nperm = case$nperm, algorithm = algorithm)
      expect_true(all(is.finite(res$perm.sumsq) & is.finite(res$perm.maxdev)),
                  label = label)
      expect_true(all(res$perm.maxdev <= 1), label = label)
      expect_lt(max(abs(rms(res$perm.sumsq) - rms(ref[1, ]))), delta,
                label = label)
      expect_lt(max(abs(res$perm.maxdev - ref[2, ])), delta, label = label)
      expect_identical(c(res$p.value, res$maxdev.p.value), ref_p, label = label)
    }
  }
})
