# permuteobs_ and the generator bridge against R's own generator.
p1 <- c(0.1, 0.2, 0.05, 0.15, 0.3, 0.2)
p2 <- c(0.3, 0.05, 0.2, 0.1, 0.1, 0.25)

expected_permutation <- function(u) {
  swap <- u > 0.5
  a <- ifelse(swap, p2, p1)
  b <- ifelse(swap, p1, p2)
  s <- ordered_sum(a)
  list(perm1 = a / s, perm2 = b / (2 - s))
}

test_that("the exchange pattern is runif(n) > 0.5 from the same seed", {
  for (seed in c(1, 42, 2026)) {
    set.seed(seed)
    got <- permuteobs(p1, p2)
    after <- .Random.seed
    set.seed(seed)
    u <- runif(length(p1))
    expect_identical(got, expected_permutation(u))
    expect_identical(after, .Random.seed)  # no deviate lost or drawn twice
  }
})

test_that("two calls from one seed agree and unifrnd_ continues R's stream", {
  set.seed(7)
  a <- permuteobs(p1, p2)
  next_a <- runif(3)
  set.seed(7)
  b <- permuteobs(p1, p2)
  next_b <- runif(3)
  expect_identical(a, b)
  set.seed(7)
  runif(length(p1))
  expect_identical(next_a, runif(3))
  expect_identical(next_a, next_b)
})

test_that("other generator kinds are followed too", {
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  RNGkind("Wichmann-Hill")
  set.seed(3)
  got <- permuteobs(p1, p2)
  set.seed(3)
  expect_identical(got, expected_permutation(runif(length(p1))))
})

test_that("no locations draw nothing but keep the state consistent", {
  set.seed(11)
  .C("permuteobs_", double(0), double(0), 0L, double(0), double(0))
  after <- .Random.seed
  set.seed(11)
  expect_identical(after, .Random.seed)
})
