# How long Ctrl-C takes to stop a run: a SIGINT is sent to this process a
# few seconds into the run, as a terminal sends it, and the time from the
# signal to the return to R is printed. Not a test (it measures time):
#   Rscript bench/interrupt.R LIB ALGORITHM N [THREADS] [DELAY]
args <- commandArgs(TRUE)
library(morvane, lib.loc = args[1])
algorithm <- args[2]
n <- as.integer(args[3])
threads <- if (length(args) >= 4 && args[4] != "default") as.integer(args[4])
delay <- if (length(args) >= 5) as.double(args[5]) else 3
set.seed(1)
x <- runif(n)
y <- runif(n)
dens1 <- rexp(n)
dens2 <- rexp(n)
# The signal's own time, written by the process that sends it.
stamp <- tempfile()
system(sprintf("(sleep %s; date +%%s.%%N > %s; kill -INT %d) &", delay, stamp,
               Sys.getpid()))
got <- tryCatch(
  suppressMessages(morvane_test(x, y, dens1, dens2, nperm = 99999,
                                algorithm = algorithm, threads = threads,
                                progress = FALSE)),
  interrupt = function(cond) "interrupted")
back <- as.double(Sys.time())
sent <- as.double(readLines(stamp))
cat(sprintf("%-6s n=%-9d threads=%-8s %s; answered %.3f s after the signal\n",
            algorithm, n, if (is.null(threads)) "default" else threads,
            if (identical(got, "interrupted")) "interrupted" else "NOT interrupted",
            back - sent))
