# Loads the library once for every test file and gives the routines thin
# callers, so each test reads as what it checks.
lib <- Sys.getenv("MORVANE_LIB")
if (!nzchar(lib)) stop("MORVANE_LIB is not set: run the tests with run.R")
if (!is.loaded("morvane_")) dyn.load(lib)

# Adds in index order, as the library does (R's sum() adds in long double).
ordered_sum <- function(v) {
  s <- 0
  for (e in v) s <- s + e
  s
}

dcumulative <- function(x, y, w1, w2) {
  r <- .C("dcumulative_", as.double(x), as.double(y), as.double(w1),
          as.double(w2), length(x), sumsq = double(1), maxdev = double(1))
  c(sumsq = r$sumsq, maxdev = r$maxdev)
}

teststat <- function(x, y, w1, w2) {
  r <- .C("teststat_", x = as.double(x), y = as.double(y), length(x),
          as.double(w1), as.double(w2), sumsq = double(1), maxdev = double(1))
  list(stat = c(sumsq = r$sumsq, maxdev = r$maxdev), x = r$x, y = r$y)
}

permuteobs <- function(prop1, prop2) {
  n <- length(prop1)
  r <- .C("permuteobs_", as.double(prop1), as.double(prop2), n,
          perm1 = double(n), perm2 = double(n))
  list(perm1 = r$perm1, perm2 = r$perm2)
}

morvane <- function(x, y, dens1, dens2, nperm) {
  .C("morvane_", x = as.double(x), y = as.double(y), dens1 = as.double(dens1),
     dens2 = as.double(dens2), n = length(x), nperm = as.integer(nperm),
     sumsq = double(nperm + 1), maxdev = double(nperm + 1))
}
