# Knits README.Rmd into README.md, and its figures into man/figures/, with
# the morvane that R finds first (R_LIBS), so that every printed result and
# figure of the README comes from running it.
#   Rscript tools/knit-readme.R [OUT_DIR]
# With OUT_DIR, the README and its figures are written there instead (the
# check in tools/check-readme.sh compares that README.md with the committed
# one). Runs in C.UTF-8 so that the printed numbers and quotes are the same
# on every machine.
args <- commandArgs(trailingOnly = TRUE)
root <- normalizePath(file.path(dirname(sub("^--file=", "", grep("^--file=",
  commandArgs(), value = TRUE))), ".."))
out <- if (length(args) > 0L) normalizePath(args[[1L]], mustWork = TRUE) else root
invisible(Sys.setlocale("LC_ALL", "C.UTF-8"))
# knitr writes the figures relative to the working directory, as fig.path
# says (man/figures/README-*.png).
dir.create(file.path(out, "man", "figures"), recursive = TRUE, showWarnings = FALSE)
setwd(out)
knitr::knit(file.path(root, "README.Rmd"), file.path(out, "README.md"),
            quiet = TRUE, envir = new.env(parent = globalenv()))
