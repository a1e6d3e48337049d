# A worked analysis on the shipped soil-mite survey: are the two commonest
# species of Oribatid mite, LCIL (the most abundant) and Brachy (found in
# the most cores), spread alike over the 2.5 m x 10 m peat mat?
#   Rscript mites.R [plot.png]
library(morvane)
args <- commandArgs(trailingOnly = TRUE)
png_file <- if (length(args) > 0L) args[[1L]] else "morvane-example.png"

set.seed(2024)  # the permutations come from R's generator: this fixes them
res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                    data = mites, nperm = 999)
print(res)
print(summary(res))

# Both permutation distributions, each species' share of its total at each
# core, and the root mean square difference of their cumulative shares; the
# maps' axes in metres.
png(png_file, width = 1600, height = 900, res = 120)
plot(res, type = c("distribution", "map"),
     xlab = c(NA, NA, rep("x (m)", 3)), ylab = c(NA, NA, rep("y (m)", 3)))
invisible(dev.off())
cat("plot written to", png_file, "\n")
