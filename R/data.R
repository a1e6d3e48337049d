#' Oribatid mites in 70 soil cores
#'
#' Counts of 35 species of Oribatid mites (Acari, Oribatei) in 70 soil cores
#' taken by Daniel Borcard in June 1989 from a peat moss mat on the shore of
#' Lac de La Fontaine, Quebec, with the position of each core: a real survey
#' of many populations at the same locations. The sampling area is 2.5 m by
#' 10 m.
#'
#' @format A data frame with 70 rows, one per soil core, and 37 columns:
#'   `x` and `y`, the position of the core in metres (`x` across the 2.5 m
#'   width and `y` along the 10 m length of the sampling area), then 35
#'   integer columns, the number of individuals of each species in the core,
#'   named by vegan's species codes (from `Brachy` to `Trimalc2`; `LCIL` is
#'   the most abundant species and `Brachy` the most widespread).
#' @source The data sets `mite` and `mite.xy` of the R package vegan
#'   (version 2.6-4, licence GPL-2, as packaged by Debian in r-cran-vegan),
#'   where they are credited to Pierre Legendre; joined column by column in
#'   `data-raw/mites.R` of the package's repository.
#' @references
#' Borcard, D., P. Legendre and P. Drapeau (1992). Partialling out the spatial
#' component of ecological variation. *Ecology* 73, 1045--1055.
#'
#' Borcard, D. and P. Legendre (1994). Environmental control and spatial
#' structure in ecological communities: an example using Oribatid mites
#' (Acari, Oribatei). *Environmental and Ecological Statistics* 1, 37--61.
#' @examples
#' str(mites[, 1:6])
#' colSums(mites[, -(1:2)])[1:5]
#' @name mites
#' @docType data
#' @usage mites
#' @keywords datasets
NULL
