# A small random survey, the statistic pair computed in plain R from its
# definition (for comparisons up to rounding, never bit for bit).
make_survey <- function(n, seed) {
  set.seed(seed)
  list(x = runif(n, 100, 200), y = rnorm(n, 50, 10),
       dens1 = rexp(n), dens2 = rexp(n) * rbinom(n, 1, 0.8))
}

reference_statistics <- function(x, y, w1, w2) {
  sumsq <- 0
  maxdev <- 0
  for (o in list(c(1, 1), c(1, -1), c(-1, -1), c(-1, 1))) {
    xs <- o[1] * x
    ys <- o[2] * y
    d <- vapply(seq_along(x), function(i) {
      q <- xs <= xs[i] & ys <= ys[i]
      abs(sum(w1[q]) - sum(w2[q]))
    }, double(1))
    sumsq <- sumsq + sum(d^2) / 4
    maxdev <- maxdev + max(d) / 4
  }
  c(sumsq = sumsq, maxdev = maxdev)
}

# Evaluates expr with a Ctrl-C (SIGINT) sent to this process `seconds` later,
# as a terminal would send it; returns "interrupted", or expr's value or
# error. A signal that arrives after expr has ended is absorbed here, so
# that it cannot stop the tests. With in_run = TRUE the `seconds` count from
# expr's first call of a threaded native run (the package's sweep_run() or
# pair_loop_run()), not from the start of expr: however long the checks
# before the run take on a loaded machine, the interrupt lands inside the
# native run, which takes tens of seconds.
interrupted_after <- function(seconds, expr, in_run = FALSE) {
  sent <- new.env()
  sent$at <- NULL
  send <- function() {
    if (is.null(sent$at)) {
      sent$at <- Sys.time()
      system(sprintf("(sleep %s; kill -INT %d) &", seconds, Sys.getpid()))
    }
  }
  if (in_run) {
    ns <- asNamespace("morvane")
    runs <- c("sweep_run", "pair_loop_run")
    for (f in runs) {
      suppressMessages(trace(f, tracer = bquote(.(send)()), where = ns, print = FALSE))
    }
    on.exit(for (f in runs) suppressMessages(untrace(f, where = ns)))
  } else {
    send()
  }
  got <- tryCatch(expr, interrupt = function(cond) "interrupted",
                  error = function(e) e)
  if (!identical(got, "interrupted") && !is.null(sent$at)) {
    left <- seconds + 2 - as.double(Sys.time() - sent$at, units = "secs")
    tryCatch(Sys.sleep(max(left, 0)), interrupt = function(cond) NULL)
  }
  got
}

# The value of expr under an elapsed-time limit of `seconds`
# (setTimeLimit()), the limit lifted afterwards: the error's message when
# it stops with an error, "interrupted" when it ends as an interrupt.
time_limited <- function(seconds, expr) {
  on.exit(setTimeLimit(elapsed = Inf))
  lift <- function() setTimeLimit(elapsed = Inf)
  setTimeLimit(elapsed = seconds, transient = TRUE)
  tryCatch(expr, error = function(e) {
    lift()
    conditionMessage(e)
  }, interrupt = function(cond) {
    lift()
    "interrupted"
  })
}

# A run's values of one statistic (internal runs keep the observed value and
# a matrix of permutation values), observed first, as one native call
# returns them.
run_values <- function(run, stat) c(run$observed[[stat]], run$perm[, stat])

# A socket cluster of one local R worker, on a port no other process is
# listening on. parallel picks one port for a whole session when it loads
# (from the clock, or from the seed a test set), so two test runs started
# together could both try to listen on it.
one_worker <- function() {
  parallel::makePSOCKcluster(1L, port = free_port())
}

free_port <- function() {
  for (attempt in 1:50) {
    port <- 11000L + as.integer((as.double(Sys.time()) * 1e6 + Sys.getpid() *
                                   7919 + attempt * 104729) %% 20000)
    socket <- tryCatch(serverSocket(port), error = function(e) NULL)
    if (!is.null(socket)) {
      close(socket)
      return(port)
    }
  }
  stop("no free port found for a test worker")
}

# The run engine's rooms on plain vectors, as run_test() drives them: the
# chunks of a run on the workers of the plan, and the sweep in the session
# with its own plan and observed statistics.
parallel_chunks <- function(x, y, dens1, dens2, sizes, ..., algorithm = "pairs",
                            threads = 1L) {
  algo <- morvane:::algorithm(algorithm)
  run <- morvane:::algorithm_run(algorithm, algo$inputs(x, y, dens1, dens2),
                                 threads)
  morvane:::chunks_on_workers(run, sizes, ...)
}

sweep_session_run <- function(inputs, nperm, ..., threads = 1L) {
  plan <- morvane:::sweep_plan(inputs$x, inputs$y)
  observed <- morvane:::sweep_plan_statistic(plan, inputs$prop1, inputs$prop2,
                                             threads)
  morvane:::session_sweep(inputs, nperm, plan, observed, ..., threads = threads)
}
