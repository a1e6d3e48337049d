# R's generator state: every random number of a test comes from R's stream
# (.Random.seed in the global environment), so a run saves it, hands it to
# workers, advances it itself, and puts it back when it cannot finish.

# RNGkind() loads .Random.seed and checks it without drawing, so a corrupt
# seed raises its error here in R. Inside a native call that error would
# jump straight through the library and leak its work arrays.
load_rng_state <- function() invisible(RNGkind())

current_rng_state <- function() get(".Random.seed", envir = globalenv())

set_rng_state <- function(state) {
  env <- globalenv()
  env$.Random.seed <- state
}

has_rng_state <- function() {
  exists(".Random.seed", envir = globalenv(), inherits = FALSE)
}

# Whether the session has no .Random.seed once the arguments `...` (a
# caller's arguments, which may create one when evaluated) are evaluated.
no_rng_state <- function(...) {
  list(...)
  !has_rng_state()
}

# Removes the .Random.seed that reading a survey's input created in a
# session that had none (`seedless`, taken once the call's arguments were
# evaluated): sf's and terra's compiled code, and loading their namespaces,
# can create it. A run then starts as in any session without one: the exact
# test leaves it absent, a random run seeds itself with its first draw.
forget_input_seed <- function(seedless) {
  if (seedless && has_rng_state()) rm(".Random.seed", envir = globalenv())
  invisible(NULL)
}

# The state now; calling the function returned puts it back (removing
# .Random.seed if there was none).
rng_snapshot <- function() {
  env <- globalenv()
  had_seed <- has_rng_state()
  saved <- if (had_seed) env$.Random.seed
  function() {
    if (had_seed) {
      set_rng_state(saved)
    } else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
      rm(".Random.seed", envir = env)
    }
  }
}

# Evaluates expr; when it fails or is interrupted, .Random.seed is put back
# as it was before, so no permutation of a run that returns nothing has
# used up random numbers.
with_rng_kept_on_failure <- function(expr) {
  restore <- rng_snapshot()
  finished <- FALSE
  on.exit(if (!finished) restore())
  value <- expr
  finished <- TRUE
  value
}

# Evaluates expr with `state` in .Random.seed, then puts the session's own
# state back: a worker runs its chunk from the state it is given, and
# future sees no random numbers drawn by the future (it would warn).
with_rng_state <- function(state, expr) {
  restore <- rng_snapshot()
  on.exit(restore())
  set_rng_state(state)
  load_rng_state()
  expr
}

# The master's generator state before work goes to the workers, after
# checking .Random.seed. A session with no .Random.seed yet gets one from the
# clock, as its first draw would.
master_start_state <- function() {
  load_rng_state()
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    set.seed(NULL)
  }
  current_rng_state()
}

# Moves R's stream past `count` deviates, as the chunks before a worker's
# will draw them: a jump in milliseconds for the kinds the sweep library
# reproduces (stream_draws()), otherwise unif_rand() once per deviate,
# natively (skip_draws()), at the generator's own speed.
skip_deviates <- function(count) {
  jumped <- stream_draws(current_rng_state(), count, 0)
  if (is.null(jumped)) skip_draws(count) else set_rng_state(jumped$seed)
}

# Whether the native runs' threads draw R's stream themselves (see
# drawn_on_threads()): for the kinds the sweep library reproduces.
threads_draw_stream <- function() {
  !isFALSE(getOption("morvane.thread_draws")) &&
    RNGkind()[[1L]] %in% c("Mersenne-Twister", "L'Ecuyer-CMRG")
}

# A native run on threads, run(seed): `seed` is .Random.seed (made from the
# clock when there is none, as R's first draw would), whose stream the
# threads draw themselves where they can, or NULL for R's thread to draw:
# always with option morvane.thread_draws = FALSE (the tests compare the
# two), and for a user-supplied generator. The .Random.seed the run returns
# goes into the global environment. Returns the run's statistics.
drawn_on_threads <- function(run) {
  seed <- if (!isFALSE(getOption("morvane.thread_draws")) &&
              rng_transferable()) {
    master_start_state()
  }
  r <- run(seed)
  if (!is.null(r$seed)) set_rng_state(r$seed)
  r[native_statistics]
}

# A generator supplied by the user (RNGkind("user-supplied")) keeps its
# state outside .Random.seed, where no worker can be given it.
rng_transferable <- function() RNGkind()[[1L]] != "user-supplied"
