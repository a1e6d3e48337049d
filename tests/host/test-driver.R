# morvane_, the whole test, end to end inside R.
make_survey <- function(n, seed) {
  set.seed(seed)
  list(x = runif(n, 100, 200), y = rnorm(n, 50, 10),
       dens1 = rexp(n), dens2 = rexp(n) * rbinom(n, 1, 0.8))
}
sv <- make_survey(40, 1)

test_that("two calls from one seed give identical arrays", {
  set.seed(99); a <- morvane(sv$x, sv$y, sv$dens1, sv$dens2, 25)
  set.seed(99); b <- morvane(sv$x, sv$y, sv$dens1, sv$dens2, 25)
  expect_identical(a, b)
  expect_identical(a$dens1, sv$dens1)
  expect_identical(a$dens2, sv$dens2)
})

test_that("x and y come back rescaled to the unit range", {
  r <- morvane(sv$x, sv$y, sv$dens1, sv$dens2, 0)
  eps <- 1.0000000168623835e-16
  expect_identical(r$x, ((sv$x - min(sv$x)) + eps) / (max(sv$x) - min(sv$x)))
  expect_identical(max(r$y), 1)
})

test_that("each element is teststat_ on what permuteobs_ gives from the seed", {
  nperm <- 6
  set.seed(5)
  r <- morvane(sv$x, sv$y, sv$dens1, sv$dens2, nperm)
  prop1 <- sv$dens1 / ordered_sum(sv$dens1)
  prop2 <- sv$dens2 / ordered_sum(sv$dens2)
  obs <- teststat(r$x, r$y, prop1, prop2)$stat
  expect_identical(c(r$sumsq[1], r$maxdev[1]), unname(obs))
  set.seed(5)
  for (k in seq_len(nperm)) {
    p <- permuteobs(prop1, prop2)
    st <- teststat(r$x, r$y, p$perm1, p$perm2)$stat
    expect_identical(c(r$sumsq[k + 1], r$maxdev[k + 1]), unname(st))
  }
})

test_that("a call draws exactly n * nperm deviates", {
  set.seed(8)
  morvane(sv$x, sv$y, sv$dens1, sv$dens2, 9)
  after <- .Random.seed
  set.seed(8)
  for (i in seq_len(length(sv$x) * 9)) runif(1)
  expect_identical(after, .Random.seed)
})

test_that("a survey of a few hundred locations gives finite, non-negative statistics", {
  big <- make_survey(400, 2)
  set.seed(1)
  r <- morvane(big$x, big$y, big$dens1, big$dens2, 19)
  expect_true(all(is.finite(r$sumsq)) && all(r$sumsq >= 0))
  expect_true(all(is.finite(r$maxdev)) && all(r$maxdev >= 0))
  expect_true(all(r$maxdev <= 1))
})

test_that("no locations give zeros in every element", {
  r <- .C("morvane_", double(0), double(0), double(0), double(0), 0L, 3L,
          sumsq = rep(-1, 4), maxdev = rep(-1, 4))
  expect_identical(r$sumsq, rep(0, 4))
  expect_identical(r$maxdev, rep(0, 4))
})
