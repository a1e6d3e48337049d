#' morvane: a randomisation test for two spatial distributions
#'
#' Tests whether two populations surveyed at the same locations are spread
#' differently in the plane. The one function most users need is
#' [morvane_test()]; its result prints, plots and converts like R's other test
#' results. The example data [mites] hold a real soil-mite survey.
#'
#' The computation runs in the package's native library. Its eight routines
#' are bound by name in `NAMESPACE` (`useDynLib(morvane, C_morvane =
#' morvane_, ...)`) and called with `.C()`; the library registers nothing when
#' it is loaded, so that it exports exactly those eight routines and does
#' nothing of its own at load time. A second library, `morvane_sweep`,
#' computes the same statistics in \eqn{O(n \log n)}{O(n log n)} for
#' `morvane_test(algorithm = "sweep")`; it registers its `.Call` routines
#' when it is loaded.
#'
#' @keywords internal
#' @importFrom graphics abline axis grconvertX grconvertY hist layout legend
#' @importFrom graphics mtext par plot plot.new points segments strheight strwidth text
#' @importFrom graphics title
#' @importFrom grDevices hcl.colors
#' @importFrom stats median qbeta quantile
#' @importFrom utils head tail
"_PACKAGE"
