# The memory check's estimate against the memory runs take: for each case
# a fresh R process builds the survey, runs morvane_test() and reports the
# peak resident memory the run added to what the process held when the
# check ran, beside the check's estimate (memory_parts()) and their ratio.
# What it held: check_memory() is traced to collect R's garbage (as the
# check does before it refuses a run) and to hand the C heap's free pages
# back to the system (malloc_trim(), which the survey's checks leave tens
# of bytes a location of, resident until reused), then to read VmRSS and
# reset the peak (/proc/self/clear_refs); VmHWM after the run is the peak.
# Not a test; prints every figure, then the goal (every estimate within 25%
# of its measurement) as met: or MISSED:.
#   Rscript bench/memory.R LIBRARY [quick | pairs]
#   Rscript bench/memory.R LIBRARY case TRIM ALGORITHM LAYOUT N THREADS DRAWS NPERM
# (TRIM: a shared object whose trim_heap() calls malloc_trim(0), built by
# the first form.)
args <- commandArgs(trailingOnly = TRUE)
lib <- args[[1L]]

status_bytes <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  1024 * as.double(sub("^[^:]*:[[:space:]]*([0-9]+).*$", "\\1", line))
}

# One case, in this process: prints one line of figures.
run_case <- function(trim, algorithm, layout, n, threads, draws, nperm) {
  suppressPackageStartupMessages(library(morvane, lib.loc = lib))
  trim_heap <- getNativeSymbolInfo("trim_heap", dyn.load(trim))
  set.seed(1)
  if (layout == "grid") {
    side <- round(sqrt(n))
    x <- rep(seq_len(side), side)
    y <- rep(seq_len(side), each = side)
  } else {
    x <- runif(n)
    y <- runif(n)
  }
  n <- length(x)
  a <- rexp(n)
  b <- rexp(n)
  options(morvane.thread_draws = draws)
  check <- new.env()
  trace("check_memory", where = asNamespace("morvane"), print = FALSE,
        tracer = bquote({
          gc()
          .C(.(trim_heap))
          assign("rss", .(status_bytes)("VmRSS"), envir = .(check))
          assign("parts", morvane:::memory_parts(n, nperm, algo, threads, shape),
                 envir = .(check))
          assign("banded", if (algo$name == "sweep") {
            morvane:::native_footprint(n, shape[["columns"]], shape[["ranks"]])[["banded"]]
          } else NA, envir = .(check))
          writeLines("5", "/proc/self/clear_refs")
        }))
  started <- proc.time()[["elapsed"]]
  r <- suppressMessages(morvane_test(x, y, a, b, nperm = nperm, algorithm = algorithm,
                                     threads = threads, progress = FALSE))
  seconds <- proc.time()[["elapsed"]] - started
  peak <- status_bytes("VmHWM")
  cat(sprintf("RESULT %s %s %d %d %s %d %.0f %.0f %.0f %.0f %.0f %s %.1f\n",
              algorithm, layout, n, threads, draws, nperm, check$rss, peak,
              check$parts[["permutations"]], check$parts[["locations"]],
              check$parts[["threads"]], check$banded, seconds))
}

if (length(args) >= 2L && args[[2L]] == "case") {
  a <- args[-(1:2)]
  run_case(a[[1L]], a[[2L]], a[[3L]], as.double(a[[4L]]), as.integer(a[[5L]]),
           as.logical(a[[6L]]), as.integer(a[[7L]]))
  quit(save = "no")
}

quick <- length(args) >= 2L && args[[2L]] == "quick"
pairs_only <- length(args) >= 2L && args[[2L]] == "pairs"
sizes <- if (pairs_only) numeric(0) else if (quick) c(1e5, 1e6) else c(1e5, 1e6, 1e7)
cases <- list()
add <- function(...) cases[[length(cases) + 1L]] <<- list(...)
for (layout in c("random", "grid")) {
  for (n in sizes) {
    for (threads in c(1L, 4L, 15L)) {
      for (draws in c(TRUE, FALSE)) add("sweep", layout, n, threads, draws, 9L)
    }
    # Does the peak move with nperm? 999 beside 9, where a run is short.
    if (n <= 1e6) add("sweep", layout, n, 15L, TRUE, 999L)
  }
}
for (threads in c(1L, 15L)) {
  for (nperm in c(9L, 999L)) add("pairs", "random", 3000, threads, TRUE, nperm)
}
add("pairs", "random", 3000, 15L, FALSE, 999L)

trim_dir <- tempfile("trim")
dir.create(trim_dir)
writeLines(c("#include <malloc.h>", "void trim_heap(void) { malloc_trim(0); }"),
           file.path(trim_dir, "trim.c"))
if (system2("R", c("CMD", "SHLIB", "-o", file.path(trim_dir, "trim.so"),
                   file.path(trim_dir, "trim.c")), stdout = FALSE) != 0) {
  stop("could not build malloc_trim()'s caller")
}
trim <- file.path(trim_dir, "trim.so")

cat("load before:", system("uptime", intern = TRUE), "\n\n")
header <- c("algorithm", "layout", "n", "threads", "draws", "nperm", "form",
            "at check", "peak", "added", "estimate", "ratio", "s")
rows <- list()
for (case in cases) {
  out <- system2("Rscript", c("bench/memory.R", lib, "case", trim,
                              vapply(case, as.character, "")),
                 stdout = TRUE, stderr = FALSE)
  line <- grep("^RESULT ", out, value = TRUE)
  if (length(line) != 1L) {
    cat("case failed:", unlist(case), "\n", out, sep = " ")
    next
  }
  f <- strsplit(line, " ", fixed = TRUE)[[1L]][-1L]
  v <- as.double(f[7:11])
  added <- v[[2L]] - v[[1L]]
  estimate <- sum(v[3:5])
  form <- if (f[[1L]] == "pairs") "pairs" else if (f[[12L]] == "1") "banded" else "tree"
  row <- c(f[1:6], form, sprintf("%.0f MB", v[[1L]] / 1e6), sprintf("%.0f MB", v[[2L]] / 1e6),
           sprintf("%.1f MB", added / 1e6), sprintf("%.1f MB", estimate / 1e6),
           sprintf("%.2f", estimate / added), f[[13L]])
  rows[[length(rows) + 1L]] <- row
  cat(paste(row, collapse = "  "), "\n")
}
cat("\nload after:", system("uptime", intern = TRUE), "\n\n")
table <- do.call(rbind, rows)
colnames(table) <- header
print(noquote(table))
ratios <- as.double(table[, "ratio"])
sweep <- table[, "algorithm"] == "sweep"
range_of <- function(r) if (length(r)) sprintf("%.2f to %.2f", min(r), max(r)) else "none"
cat(sprintf("\nestimate / added, sweep: %s; pair loop: %s\n", range_of(ratios[sweep]),
            range_of(ratios[!sweep])))
if (!any(sweep)) quit(save = "no")
within <- all(abs(ratios[sweep] - 1) <= 0.25)
cat(if (within) "met:" else "MISSED:",
    "the sweep's estimate within 25% of the memory its run added, on grids and random",
    "locations, for every n, thread count and way of drawing (the check refuses only",
    "what does not fit)\n")
