# One morvane_test() run, timed, for bench/threads.sh:
#   Rscript bench/threads.R LIB ALGORITHM N NPERM THREADS [SEED] [LAYOUT]
# LAYOUT: grid (the default) or random locations.
# Prints one line: the algorithm, n, nperm, threads, seconds, and a digest
# of the result and .Random.seed (equal digests: equal bits).
args <- commandArgs(TRUE)
library(morvane, lib.loc = args[1])
algorithm <- args[2]
n <- as.integer(args[3])
nperm <- as.integer(args[4])
threads <- if (args[5] == "default") NULL else as.integer(args[5])
seed <- if (length(args) >= 6) as.integer(args[6]) else 1L
layout <- if (length(args) >= 7) args[7] else "grid"
set.seed(seed)
# A gridded survey with a gradient in one population, as a model output,
# or the same on random locations.
side <- ceiling(sqrt(n))
x <- (seq_len(n) - 1) %% side
y <- (seq_len(n) - 1) %/% side
if (layout == "random") {
  x <- runif(n, 0, side)
  y <- runif(n, 0, side)
}
dens1 <- rexp(n)
dens2 <- rexp(n) * (1 + x / side)
set.seed(seed)
started <- proc.time()[["elapsed"]]
res <- morvane_test(x, y, dens1, dens2, nperm = nperm, algorithm = algorithm,
                    threads = threads, progress = FALSE)
seconds <- proc.time()[["elapsed"]] - started
digest <- function(v) {
  bits <- writeBin(as.double(unlist(v)), raw())
  sprintf("%08x", sum(as.integer(bits) * seq_along(bits)) %% 2^31)
}
cat(sprintf("%-6s %-6s n=%-9d nperm=%-5d threads=%-8s %8.2f s  p=%.4f  digest %s/%s\n",
            algorithm, layout, n, nperm, args[5], seconds, res$p.value,
            digest(res[c("perm.sumsq", "perm.maxdev")]), digest(.Random.seed)))
