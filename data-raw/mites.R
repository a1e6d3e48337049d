# Builds data/mites.rda from the Oribatid mite survey in Debian's r-cran-vegan
# (vegan's data sets mite and mite.xy, GPL-2): the coordinates of the 70 soil
# cores and the counts of all 35 species, one row per core.
#   Rscript data-raw/mites.R    (from the repository root)
library(vegan)
data(mite, package = "vegan", envir = environment())
data(mite.xy, package = "vegan", envir = environment())
stopifnot(nrow(mite) == nrow(mite.xy))
mites <- data.frame(x = mite.xy$x, y = mite.xy$y, mite,
                    row.names = NULL, check.names = FALSE)
# Counts are whole numbers: keep them as integers.
for (sp in names(mite)) mites[[sp]] <- as.integer(mites[[sp]])
save(mites, file = "data/mites.rda", compress = "xz", version = 2)
