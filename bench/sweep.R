# sweep.R: whole tests through R with the sweep.
#   Rscript bench/sweep.R LIB_DIR compare [n] [nperm]
#       morvane_test() with algorithm = "pairs" and "sweep", side by side, on
#       n random locations (default 20000, nperm = 19): both times, the
#       ratio, and whether the p-values agree.
#   Rscript bench/sweep.R LIB_DIR whole [n] [nperm]
#       one sweep test (default n = 10^6, nperm = 99): its time and this R
#       process's peak memory (Linux: VmHWM), against 3 minutes and 1 GB.
# Run each in a fresh R process (bench/sweep.sh does), so the peak memory is
# that test's.
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1L) args[[1L]] else "build/Rlib-bench"
mode <- if (length(args) >= 2L) args[[2L]] else "compare"
n <- if (length(args) >= 3L) as.integer(args[[3L]]) else if (mode == "whole") 1000000L else 20000L
nperm <- if (length(args) >= 4L) as.integer(args[[4L]]) else if (mode == "whole") 99L else 19L
library(morvane, lib.loc = lib)

set.seed(1)
x <- runif(n)
y <- runif(n)
dens1 <- rexp(n)
dens2 <- rexp(n) * (1 + x)  # population 2 leans towards large x

run <- function(algorithm) {
  set.seed(2)
  t <- system.time(res <- morvane_test(x, y, dens1, dens2, nperm = nperm,
                                       algorithm = algorithm))[["elapsed"]]
  list(res = res, seconds = t)
}

peak_mb <- function() {
  status <- "/proc/self/status"
  if (!file.exists(status)) return(NA_real_)
  line <- grep("^VmHWM:", readLines(status), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

cat(sprintf("machine: %s, one core; R %s\n",
            sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"),
                                 value = TRUE)[1L]),
            getRversion()))
if (mode == "compare") {
  sweep <- run("sweep")
  pairs <- run("pairs")
  ratio <- pairs$seconds / sweep$seconds
  same <- identical(c(pairs$res$p.value, pairs$res$maxdev.p.value),
                    c(sweep$res$p.value, sweep$res$maxdev.p.value))
  cat(sprintf(paste0("morvane_test(), n = %d, nperm = %d: pairs %.2f s, ",
                     "sweep %.3f s: %.0fx; p-values %s\n"),
              n, nperm, pairs$seconds, sweep$seconds, ratio,
              if (same) "identical" else "DIFFER"))
  cat(sprintf("target: at least 50x at n = 20000, nperm = 19: %s\n",
              if (ratio >= 50 && same) "MET" else "NOT MET"))
  quit(status = if (ratio >= 50 && same) 0L else 1L)
} else {
  sweep <- run("sweep")
  mb <- peak_mb()
  ok <- sweep$seconds < 180 && (is.na(mb) || mb < 1024)
  cat(sprintf(paste0("morvane_test(algorithm = \"sweep\"), n = %d, nperm = %d: ",
                     "%.1f s, peak memory of the R process %.0f MB ",
                     "(targets: < 180 s, < 1024 MB: %s); p-values %g, %g\n"),
              n, nperm, sweep$seconds, mb, if (ok) "MET" else "NOT MET",
              sweep$res$p.value, sweep$res$maxdev.p.value))
  quit(status = if (ok) 0L else 1L)
}
