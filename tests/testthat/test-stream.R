# R's uniform stream reproduced natively (stream_draws(), src/sweep/stream/)
# against R's own runif(): the deviates after a jump and the .Random.seed
# left after them identical() to serial draws, for Mersenne-Twister and
# L'Ecuyer-CMRG, from set.seed() and from hand-set states, at every position
# of a block, over jumps of every shape; jumps too long to draw in R against
# jumps composed and segments laid end to end; the kinds it refuses.

# Restores the caller's generator kind and state when `env` ends.
keep_generator <- function(env = parent.frame()) {
  kinds <- RNGkind()
  seed <- if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    get(".Random.seed", envir = globalenv())
  }
  restore <- function() {
    RNGkind(kinds[1], kinds[2], kinds[3])
    if (is.null(seed)) {
      rm(".Random.seed", envir = globalenv())
    } else {
      assign(".Random.seed", seed, envir = globalenv())
    }
  }
  do.call(on.exit, list(as.call(list(restore)), TRUE), envir = env)
}

# What stream_draws(seed, skip, count) must return: runif(count) after
# `skip` deviates drawn from the state `seed`, and the .Random.seed then.
serial <- function(seed, skip, count) {
  assign(".Random.seed", seed, envir = globalenv())
  while (skip > 0) {
    k <- min(skip, 2^22)
    runif(k)
    skip <- skip - k
  }
  deviates <- runif(count)
  list(deviates = deviates, seed = get(".Random.seed", envir = globalenv()))
}

seed_of <- function(kind, seed, normal = "Inversion") {
  suppressWarnings(RNGkind(kind, normal, "Rejection"))
  set.seed(seed)
  .Random.seed
}

# stream_draws() and serial() over a table of cases: list(start, skip,
# count) each, named; two lists of results to compare whole (one
# expectation, which names the cases that differ). Nothing to draw must
# leave the seed as it was, whatever R would tidy in it.
stream_and_serial <- function(cases) {
  got <- lapply(cases, function(c) stream_draws(c$start, c$skip, c$count))
  want <- lapply(cases, function(c) {
    if (c$skip + c$count == 0) list(deviates = double(), seed = c$start) else
      serial(c$start, c$skip, c$count)
  })
  list(got = got, want = want)
}

# Every start with every skip, `count` deviates drawn after each.
crossed <- function(starts, skips, count) {
  cases <- list()
  for (name in names(starts)) {
    for (skip in skips) {
      cases[[sprintf("%s, skip %.0f", name, skip)]] <-
        list(start = starts[[name]], skip = skip, count = count)
    }
  }
  cases
}

test_that("every position of a block jumps as serial draws do", {
  keep_generator()
  set.seed(11)
  words <- sample.int(.Machine$integer.max, 624) * sample(c(-1L, 1L), 624, TRUE)
  from_draws <- seed_of("Mersenne-Twister", 3)
  # Hand-set words at every position (625: R's 1998 initialisation; 0, 626
  # and more: a block used up), and the states of a real stream part way
  # through its block.
  starts <- list()
  for (position in c(0:626, 1000L)) {
    starts[[sprintf("hand-set words at %d", position)]] <- c(10403L, position, words)
  }
  for (position in 0:624) {
    starts[[sprintf("set.seed(3) after %d draws", position)]] <-
      serial(from_draws, position, 0)$seed
  }
  r <- stream_and_serial(crossed(starts, c(0, 1, 623, 624, 625, 1249), 2))
  expect_identical(r$got, r$want)
})

test_that("jumps of every shape give runif()'s deviates and .Random.seed", {
  keep_generator()
  hand <- c(10403L, 300L, seed_of("Mersenne-Twister", 99)[-(1:2)])
  starts <- list(
    mt1 = seed_of("Mersenne-Twister", 1),
    mt_large = seed_of("Mersenne-Twister", .Machine$integer.max),
    mt_box_muller = seed_of("Mersenne-Twister", -7, "Box-Muller"),
    mt_hand = hand,
    cmrg1 = seed_of("L'Ecuyer-CMRG", 1),
    cmrg_large = seed_of("L'Ecuyer-CMRG", -.Machine$integer.max),
    cmrg_hand = c(10407L, 1L, 2L, 3L, 4L, 5L, 6L))
  k <- c(10, 16, 21)
  # 624 * 2049 + 1: past the blocks the jump regenerates one by one, so
  # through the polynomial; 10^7 from set.seed(1) of each kind.
  skips <- c(sort(c(2^k - 1, 2^k, 2^k + 1)), 624 * 2049 + 1)
  cases <- c(crossed(starts, skips, 700),
             crossed(starts[c("mt1", "cmrg1")], 1e7, 700))
  r <- stream_and_serial(cases)
  expect_identical(r$got, r$want)
})

test_that("long jumps compose, and segments laid end to end are the stream", {
  keep_generator()
  starts <- list(mt = seed_of("Mersenne-Twister", 5),
                 mt_part = serial(seed_of("Mersenne-Twister", 5), 100, 0)$seed,
                 cmrg = seed_of("L'Ecuyer-CMRG", 5))
  pairs <- list(c(1e10, 1e10 + 3), c(2^40, 2^40 + 1), c(2^53 - 1, 1),
                c(2^62, 2^62), c(1e15, 623))
  for (name in names(starts)) {
    s <- starts[[name]]
    for (p in pairs) {
      once <- stream_draws(s, p[1] + p[2], 1300)
      twice <- stream_draws(stream_draws(s, p[1], 0)$seed, p[2], 1300)
      expect_identical(once, twice, label = sprintf("%s, %.0f then %.0f", name, p[1], p[2]))
    }
    whole <- stream_draws(s, 1e10, 3000)
    ends <- c(0, 1, 624, 1000, 3000)
    parts <- lapply(1:4, function(i) stream_draws(s, 1e10 + ends[i], ends[i + 1] - ends[i]))
    expect_identical(unlist(lapply(parts, `[[`, "deviates")), whole$deviates, label = name)
    expect_identical(parts[[4]]$seed, whole$seed, label = name)
  }
})

test_that("the stream refuses the kinds and states it does not reproduce", {
  keep_generator()
  mt <- seed_of("Mersenne-Twister", 1)
  refused <- list(
    wichmann_hill = seed_of("Wichmann-Hill", 1),
    marsaglia = seed_of("Marsaglia-Multicarry", 1),
    super_duper = seed_of("Super-Duper", 1),
    knuth = seed_of("Knuth-TAOCP", 1),
    knuth_2002 = seed_of("Knuth-TAOCP-2002", 1),
    negative_position = replace(mt, 2, -1L),
    no_words = replace(mt, 3:626, 0L),
    cmrg_zeros = c(10407L, 0L, 0L, 0L, 1L, 2L, 3L),
    cmrg_beyond_m1 = c(10407L, 1L, -209L, 3L, 1L, 2L, 3L),
    short = mt[-626])
  before <- .Random.seed
  for (name in names(refused)) {
    expect_null(stream_draws(refused[[name]], 10, 10), label = name)
  }
  expect_identical(.Random.seed, before)
})

test_that("stream_draws checks its arguments", {
  keep_generator()
  mt <- seed_of("Mersenne-Twister", 1)
  expect_error(stream_draws(as.double(mt), 0, 1), "'seed' must be an integer vector")
  for (bad in list(-1, 0.5, 2^64, NA, c(1, 2))) {
    expect_error(stream_draws(mt, bad, 1), "'skip' must be")
    expect_error(stream_draws(mt, 0, bad), "'count' must be")
  }
  expect_error(stream_draws(mt, 0, 2^31), "'count' must be a whole number from 0 to 2\\^31 - 1")
  expect_identical(stream_draws(mt, 2^63, 0)$seed,
                   stream_draws(stream_draws(mt, 2^62, 0)$seed, 2^62, 0)$seed)
})
