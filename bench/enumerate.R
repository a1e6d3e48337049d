# The exact test end to end from R, with the default threads:
# morvane_test(exact = TRUE) at 20, 22, 26 and 30 random locations (values
# kept up to enumerate_keep_locations, counts beyond), and whether its
# p-values are those of the patterns' values: today's R path
# (exact_run_in_r(), a .C() call per pattern) at 20 locations, the native
# enumeration keeping every value at 22. Prints; not a test.
#   Rscript bench/enumerate.R LIB
args <- commandArgs(trailingOnly = TRUE)
library(morvane, lib.loc = args[1])
ns <- asNamespace("morvane")
survey <- function(n) {
  set.seed(n)
  list(x = runif(n), y = runif(n), dens1 = rexp(n), dens2 = rexp(n))
}
seconds <- function(expr) system.time(expr)[["elapsed"]]
p_values <- function(res) c(res$p.value, res$maxdev.p.value)
fields_p <- function(run, n, alternative) {
  unlist(ns$statistic_fields(run, n, alternative, exact = TRUE)$head[
    c("p.value", "maxdev.p.value")])
}
cat(sprintf("threads: %d; values kept up to %d locations\n",
            ns$default_threads(), ns$enumerate_keep_locations))
goals <- c(`22` = 1, `30` = 60)
status <- 0L
for (n in c(20, 22, 26, 30)) {
  s <- survey(n)
  same <- TRUE
  for (alternative in c("greater", "less")) {
    t <- seconds(res <- morvane_test(s$x, s$y, s$dens1, s$dens2, exact = TRUE,
                                     alternative = alternative,
                                     progress = FALSE))
    if (alternative == "greater") {
      took <- t
      shown <- p_values(res)
    }
    if (n == 20) {
      t_old <- seconds(old <- ns$exact_run_in_r(s$x, s$y, s$dens1, s$dens2))
      same <- same && identical(unname(p_values(res)),
                                unname(fields_p(old, n, alternative)))
    } else if (n == 22) {
      kept <- ns$enumerate_run(s$x, s$y, s$dens1, s$dens2,
                               threads = ns$default_threads(), keep = TRUE)
      same <- same && identical(unname(p_values(res)),
                                unname(fields_p(kept, n, alternative)))
    }
  }
  checked <- if (n == 20) {
    sprintf(", today's R path %.1f s, same p-values: %s", t_old, same)
  } else if (n == 22) {
    sprintf(", same p-values as every value kept: %s", same)
  } else ""
  cat(sprintf("n = %d: %.2f s (%s), p = %s%s\n", n, took,
              if (is.null(res$exact.counts)) "values" else "counts",
              paste(format(shown, digits = 4), collapse = " "), checked))
  if (!same) status <- 1L
  goal <- goals[as.character(n)]
  if (!is.na(goal)) {
    cat(sprintf("%s: exact test of %d locations under %g s\n",
                if (took < goal) "met" else "MISSED", n, goal))
  }
}
quit(status = status)
