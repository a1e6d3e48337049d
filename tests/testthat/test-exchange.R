# exchange = "ratio": its inputs against a plain R reference, its
# permutations against the library's exchange rule applied to them, the same
# bits for every thread count and algorithm path, exact enumeration, the
# refusals, and the note on the default exchange's size.

# Plain R, written apart from the package's: totals by a left fold from the
# first value, the sorted order from ranks, cumulative weights by an
# accumulating fold (all in double, as the package's ordered sums are), the
# counts at or below half by brute force, and each location's left-out
# median from the others' centres written out one location at a time.
fold_sum <- function(v) Reduce(`+`, v, 0)
# The sorted ratios rr at the nondecreasing centres cc, read off at half.
read_at <- function(rr, cc, half) {
  j <- sum(cc <= half)
  if (j < 1) return(rr[1])
  if (j >= length(rr)) return(rr[length(rr)])
  rr[j] + (half - cc[j]) / (cc[j + 1] - cc[j]) * (rr[j + 1] - rr[j])
}
reference_inputs <- function(dens1, dens2) {
  p1 <- dens1 / fold_sum(dens1)
  p2 <- dens2 / fold_sum(dens2)
  both <- which(p1 > 0 & p2 > 0)
  if (length(both) == 0L) return(list(prop1 = p1, prop2 = p2))
  sorted <- integer(length(both))
  sorted[rank(p2[both] / p1[both], ties.method = "first")] <- seq_along(both)
  at <- both[sorted]
  r <- p2[at] / p1[at]
  w <- sqrt(sqrt(0.5 * (p1[at] + p2[at])))
  m <- length(r)
  cw <- Reduce(`+`, w, accumulate = TRUE)
  centre <- cw - 0.5 * w
  for (k in seq_len(m)[-1]) centre[k] <- max(centre[k], centre[k - 1])
  ratio <- read_at(r, centre, 0.5 * cw[m])
  pbar <- 0.5 * (p1 + p2)
  even <- 1 / (length(p1) * fold_sum(pbar * pbar))
  lambda <- 0.35 * ((even * even) * (even * even))^2
  b <- p2 / ratio
  for (s in seq_len(m)) {
    if (m == 1) break
    others <- ifelse(seq_len(m) > s, centre - w[s], centre)[-s]
    left_out <- read_at(r[-s], others, 0.5 * (cw[m] - w[s]))
    b[at[s]] <- p2[at[s]] / (ratio + lambda * (left_out - ratio))
  }
  h <- (fold_sum(p1) + fold_sum(b)) / 2
  list(prop1 = p1 / h, prop2 = b / h)
}

# One exchange of the inputs a, b by the library's rule: where `swap`, the
# two values trade places; perm1 over its total S, perm2 over 2 - S, or over
# its own total where |2 - S| < 1/4.
reference_exchange <- function(a, b, swap) {
  first <- ifelse(swap, b, a)
  second <- ifelse(swap, a, b)
  s <- fold_sum(first)
  t <- 2 - s
  if (abs(t) < 0.25) t <- fold_sum(second)
  list(first / s, second / t)
}

ratio_cases <- list(
  # Equal weights: an odd count puts half on the middle centre (K is that
  # ratio, each left-out median between two), an even one between two.
  odd = list(dens1 = c(1, 2, 3, 4, 5), dens2 = c(5, 4, 3, 2, 1)),
  even = list(dens1 = c(1, 2, 3, 4), dens2 = c(4, 3, 2, 1)),
  # Tied ratios, zeros of one population and of both.
  ties = list(dens1 = c(2, 2, 4, 0, 1, 0, 3), dens2 = c(1, 1, 2, 5, 0, 0, 6)),
  # One location holds both populations; two do (each left-out median is
  # the other's ratio).
  single = list(dens1 = c(5, 0, 1), dens2 = c(2, 3, 0)),
  pair = list(dens1 = c(5, 0, 1, 2), dens2 = c(2, 3, 0, 7)),
  # None does: the library's exchange.
  apart = list(dens1 = c(1, 0, 2, 0), dens2 = c(0, 3, 0, 4)),
  # Even counts, where the left-out medians weigh most.
  counts = local({
    set.seed(11)
    list(dens1 = rpois(13, 4), dens2 = rpois(13, 40))
  }),
  heavy = local({
    set.seed(12)
    list(dens1 = rlnorm(17, 0, 2), dens2 = rlnorm(17, 0, 2) * 1e-3)
  }),
  # Weights far below the cumulative weight's last bit, sorted amid the
  # others: the cumulative weight does not move past them.
  tiny = list(dens1 = c(1, 1e-200, 1, 3e-220, 1, 1),
              dens2 = c(0.5, 1e-200, 2, 2e-220, 1.5, 0.9)),
  # Enough locations for the searches to take several steps, with ties.
  many = local({
    set.seed(13)
    list(dens1 = rnbinom(300, size = 2, mu = 6), dens2 = rnbinom(300, size = 2, mu = 3))
  })
)

test_that("the ratio exchange's inputs are the reference's bits", {
  for (name in names(ratio_cases)) {
    d <- ratio_cases[[name]]
    p1 <- morvane:::library_proportions(d$dens1)
    p2 <- morvane:::library_proportions(d$dens2)
    got <- morvane:::exchange_inputs(p1, p2, "ratio")
    expect_identical(got, reference_inputs(d$dens1, d$dens2), label = name)
    # Together they hold 2, up to the rounding the library allows for.
    expect_lt(abs(fold_sum(c(got$prop1, got$prop2)) - 2), 4 * length(p1) * 2^-53)
    expect_null(morvane:::exchange_inputs(p1, p2, "proportions"))
  }
  # No location in common: the proportions unchanged.
  d <- ratio_cases$apart
  expect_identical(reference_inputs(d$dens1, d$dens2),
                   list(prop1 = d$dens1 / sum(d$dens1), prop2 = d$dens2 / sum(d$dens2)))
})

test_that("the ratio exchange's permutations are the library's rule on its inputs", {
  sv <- make_survey(15, 5)
  ref <- reference_inputs(sv$dens1, sv$dens2)
  xr <- morvane:::library_rescaled(sv$x)
  yr <- morvane:::library_rescaled(sv$y)
  set.seed(9)
  want <- t(vapply(1:25, function(k) {
    p <- reference_exchange(ref$prop1, ref$prop2, runif(15) > 0.5)
    morvane:::native_statistic(xr, yr, p[[1]], p[[2]])
  }, double(2)))
  after <- .Random.seed
  results <- list()
  for (algorithm in c("pairs", "sweep")) {
    set.seed(9)
    res <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 25,
                        exchange = "ratio", threads = 1, progress = FALSE,
                        algorithm = algorithm)
    expect_identical(.Random.seed, after, label = algorithm)
    expect_identical(res$exchange, "ratio")
    bound <- if (algorithm == "sweep") 16 * 2^-51 else 0
    expect_lte(max(abs(res$perm.maxdev - want[, "maxdev"])), bound, label = algorithm)
    expect_lte(max(abs(sqrt(res$perm.sumsq / 15) - sqrt(want[, "sumsq"] / 15))), bound,
               label = algorithm)
    results[[algorithm]] <- res
  }
  # The observed statistics are the proportions', as the default's.
  set.seed(9)
  default <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 25,
                          threads = 1, progress = FALSE)
  expect_identical(results$pairs$statistic, default$statistic)
  expect_identical(results$pairs$maxdev, default$maxdev)
  expect_false(identical(results$pairs$perm.sumsq, default$perm.sumsq))
})

test_that("the ratio exchange gives the same bits on every thread count and the sweep the same p-values", {
  sv <- make_survey(40, 6)
  run <- function(algorithm, threads) {
    set.seed(21)
    res <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 60,
                        exchange = "ratio", algorithm = algorithm,
                        threads = threads, progress = FALSE)
    list(res = res, seed = .Random.seed)
  }
  for (algorithm in c("pairs", "sweep")) {
    one <- run(algorithm, 1L)
    for (threads in 2:3) {
      other <- run(algorithm, threads)
      label <- paste(algorithm, threads)
      expect_identical(other$res$perm.sumsq, one$res$perm.sumsq, label = label)
      expect_identical(other$res$perm.maxdev, one$res$perm.maxdev, label = label)
      expect_identical(other$seed, one$seed, label = label)
    }
    if (algorithm == "pairs") pairs <- one else sweep <- one
  }
  expect_identical(sweep$seed, pairs$seed)
  expect_identical(sweep$res$p.value, pairs$res$p.value)
  expect_identical(sweep$res$maxdev.p.value, pairs$res$maxdev.p.value)
  expect_lte(max(abs(sweep$res$perm.maxdev - pairs$res$perm.maxdev)), 41 * 2^-51)
})

test_that("the exact test with the ratio exchange enumerates the reference's patterns", {
  sv <- make_survey(6, 8)
  ref <- reference_inputs(sv$dens1, sv$dens2)
  xr <- morvane:::library_rescaled(sv$x)
  yr <- morvane:::library_rescaled(sv$y)
  want <- t(vapply(0:63, function(j) {
    p <- reference_exchange(ref$prop1, ref$prop2, bitwAnd(j, 2^(0:5)) > 0)
    morvane:::native_statistic(xr, yr, p[[1]], p[[2]])
  }, double(2)))
  res <- morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, exact = TRUE,
                      exchange = "ratio", progress = FALSE)
  expect_identical(res$exchange, "ratio")
  expect_identical(res$perm.sumsq, unname(want[, "sumsq"]))
  expect_identical(res$perm.maxdev, unname(want[, "maxdev"]))
  tol <- res$tie.tolerance
  expect_identical(res$maxdev.p.value,
                   mean(want[, "maxdev"] >= res$maxdev - tol))
})

test_that("'exchange' takes the two names, and ratio refuses the lower tail", {
  sv <- make_survey(12, 3)
  test <- function(...) {
    morvane_test(sv$x, sv$y, sv$dens1, sv$dens2, nperm = 9, progress = FALSE, ...)
  }
  for (bad in list("swap", c("ratio", "proportions"), NA_character_, 1, "")) {
    expect_error(test(exchange = bad), "^'exchange' must be \"proportions\" \\(",
                 label = deparse1(bad))
  }
  for (call in list(function() test(exchange = "ratio", alternative = "less"),
                    function() test(exchange = "ratio", alternative = "less", exact = TRUE),
                    function() morvane_pairs(mites, species = c("LCIL", "Brachy"),
                                             x = "x", y = "y", nperm = 9,
                                             exchange = "ratio", alternative = "less",
                                             progress = FALSE))) {
    expect_error(call(), "lower tail is not calibrated.*The test's size")
  }
  set.seed(1)
  expect_identical(test(exchange = "rat")$exchange, "ratio")
  expect_identical(test()$exchange, "proportions")
  tab <- morvane_pairs(mites, species = c("LCIL", "Brachy", "ONOV"), x = "x",
                       y = "y", nperm = 9, exchange = "ratio", progress = FALSE)
  expect_identical(vapply(attr(tab, "tests"), `[[`, "", "exchange"),
                   c("LCIL - Brachy" = "ratio", "LCIL - ONOV" = "ratio",
                     "Brachy - ONOV" = "ratio"))
  expect_identical(tab$exchange, rep("ratio", 3))
  for (out in list(capture.output(print(tab)), capture.output(print(summary(tab))))) {
    expect_length(grep("9 permutations each, exchange: ratio, alternative: greater",
                       out, fixed = TRUE), 1L)
  }
})

test_that("print and summary note the default exchange's size where it is liberal", {
  fake <- function(n, share = c(0.05, 0.05), effective = c(30, 30),
                   exchange = "proportions") {
    list(locations = data.frame(x = seq_len(n)), exchange = exchange,
         largest.share = c(dens1 = share[1], dens2 = share[2]),
         effective.locations = c(dens1 = effective[1], dens2 = effective[2]))
  }
  cases <- list(
    list(fake(21), NULL),
    list(fake(20), "20 locations"),
    list(fake(50, share = c(0.2, 0.1)), NULL),
    list(fake(50, share = c(0.1, 0.21)), "one location holds 21% of a population"),
    list(fake(50, effective = c(15, 40)), NULL),
    list(fake(50, effective = c(40, 14.9)), "a population has 14.9 effective locations"),
    list(fake(10, share = c(0.5, 0.5), effective = c(2, 2), exchange = "ratio"), NULL)
  )
  for (case in cases) {
    note <- morvane:::size_note(case[[1]])
    label <- deparse1(case[[1]][-1])
    if (is.null(case[[2]])) {
      expect_null(note, label = label)
    } else {
      expect_match(note, case[[2]], fixed = TRUE, label = label)
      expect_match(note, "exchange = \"ratio\"", fixed = TRUE)
    }
  }
  # On a result: LCIL has one core holding 29% of it.
  set.seed(1)
  res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                      data = mites, nperm = 19, progress = FALSE)
  p <- mites$LCIL / sum(mites$LCIL)
  expect_identical(res$largest.share[["dens1"]], max(p))
  expect_identical(res$effective.locations[["dens1"]], 1 / sum(p^2))
  for (out in list(capture.output(print(res)), capture.output(print(summary(res))))) {
    expect_length(grep("^note: one location holds 29% of a population", out), 1L)
  }
  set.seed(1)
  ratio <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                        data = mites, nperm = 19, progress = FALSE,
                        exchange = "ratio")
  out <- capture.output(print(ratio))
  expect_false(any(grepl("^note: one location", out)))
  expect_length(grep('exchange "ratio"', out, fixed = TRUE), 1L)
})
