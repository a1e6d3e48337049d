# What a result records of where it came from: the package's version (which
# a worker also compares with the master's) and the generator with its state
# before the run.

package_version_string <- function() as.character(utils::packageVersion("morvane"))

# The generator and its state before a run, and the package's version:
# list(rng = list(kind = RNGkind(), seed = .Random.seed or NULL when the
# session has none yet), version). RNGkind() loads .Random.seed without
# drawing (as run_test() does first), so the state is the run's start. A
# run that draws nothing (the exact test) has `rng` NULL.
run_provenance <- function(draws = TRUE) {
  if (!draws) return(list(rng = NULL, version = package_version_string()))
  kind <- RNGkind()
  env <- globalenv()
  seed <- if (exists(".Random.seed", envir = env, inherits = FALSE)) {
    get(".Random.seed", envir = env, inherits = FALSE)
  }
  list(rng = list(kind = stats::setNames(kind, c("kind", "normal.kind",
                                                 "sample.kind")),
                  seed = seed),
       version = package_version_string())
}
