# plot() of a morvane_test result: the permutation distributions of both
# statistics, and a map of where the two cumulative proportions differ.

#' Plot a morvane test result
#'
#' `type = "distribution"` draws the permutation distributions of both
#' statistics as histograms, with the observed values marked by vertical
#' lines. `type = "map"` draws the locations, each coloured and sized by how
#' much the two populations' cumulative proportions differ there (the mean
#' over the four quadrant orientations of the absolute difference); the
#' location where they differ most is circled. `type = c("distribution",
#' "map")` draws all three panels side by side.
#'
#' The differences for the map come from the sweep (see `algorithm` in
#' [morvane_test()]), in \eqn{O(n \log n)}{O(n log n)}, so a map of
#' \eqn{10^5} locations and more takes seconds; they are for display, exact
#' up to one rounding, not the pair loop's bits. Beyond 2000 locations the
#' points are drawn smaller and without borders, the largest differences on
#' top.
#'
#' @param x A result of [morvane_test()].
#' @param type `"distribution"`, `"map"` or both.
#' @param col Fill colour of the histograms.
#' @param ... Further graphical arguments passed to [hist()] and to the map's
#'   [points()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
#'                     data = mites, nperm = 199)
#' plot(res)
#' plot(res, type = "map")
#' plot(res, type = c("distribution", "map"))
#' @export
plot.morvane_test <- function(x, type = "distribution", col = "grey85", ...) {
  type <- match.arg(type, c("distribution", "map"), several.ok = TRUE)
  distribution <- "distribution" %in% type
  map <- "map" %in% type
  if (distribution && x$nperm < 1L) {
    stop("there is no permutation distribution to draw (nperm = 0)",
         call. = FALSE)
  }
  if (distribution) {
    old <- par("mfrow")
    on.exit(par(mfrow = old))
    if (map) {
      layout(matrix(1:3, nrow = 1L), widths = c(1, 1, 0.8))
    } else {
      par(mfrow = c(1L, 2L))
    }
    plot_distributions(x, col = col, ...)
  }
  if (map) plot_map(x, ...)
  invisible(x)
}

plot_distributions <- function(x, col, ...) {
  panels <- list(
    list(perm = x$perm.sumsq, obs = x$statistic, p = x$p.value,
         label = "squared difference (sumsq)"),
    list(perm = x$perm.maxdev, obs = x$maxdev, p = x$maxdev.p.value,
         label = "maximum difference (maxdev)"))
  for (pn in panels) {
    perm <- pn$perm[is.finite(pn$perm)]
    lim <- range(perm, pn$obs)
    breaks <- if (length(perm) >= 200L) 30L else "Sturges"
    hist(perm, breaks = breaks, xlim = lim, col = col, border = "white",
         main = pn$label, xlab = "statistic under random exchange", ...)
    abline(v = pn$obs, col = "firebrick", lwd = 2)
    mtext(paste0("observed ", format(unname(pn$obs), digits = 3),
                 ", p ", format_p(pn$p, x$nperm)),
          side = 3, line = 0.2, cex = 0.8, col = "firebrick")
  }
}

# Mean absolute difference of the two cumulative proportions at each
# location over the four quadrant orientations (sweep.R).
cumulative_differences <- function(x, y, dens1, dens2) {
  sweep_differences(x, y, dens1, dens2)
}

plot_map <- function(res, ...) {
  loc <- res$locations
  d <- cumulative_differences(loc$x, loc$y, loc$dens1, loc$dens2)
  scale <- if (max(d) > 0) d / max(d) else d
  palette <- hcl.colors(64L, "YlOrRd", rev = TRUE)
  colour <- palette[1L + floor(scale * 63)]
  top <- which.max(d)
  plot.new()
  plot.window(range(loc$x), range(loc$y), asp = 1)
  axis(1)
  axis(2)
  box()
  title(main = "Where the cumulative proportions differ",
        sub = res$data.name, xlab = "x", ylab = "y")
  if (nrow(loc) <= 2000L) {
    points(loc$x, loc$y, pch = 21, bg = colour, col = "grey40",
           cex = 0.7 + 1.8 * scale, ...)
  } else {
    # Many locations: small filled points, drawn in order of the difference
    # so that where the populations differ most stays visible.
    on_top <- order(d)
    shrink <- max(0.15, sqrt(2000 / nrow(loc)))
    points(loc$x[on_top], loc$y[on_top], pch = 16, col = colour[on_top],
           cex = shrink * (0.7 + 1.8 * scale[on_top]), ...)
  }
  points(loc$x[top], loc$y[top], pch = 1, cex = 3.2, lwd = 2)
  shown <- pretty(c(0, max(d)), 3L)
  shown <- shown[shown > 0 & shown <= max(d)]
  if (length(shown) > 0L) {
    s <- shown / max(d)
    legend("topleft", legend = format(shown), title = "mean |F1 - F2|",
           pch = 21, pt.bg = palette[1L + floor(s * 63)], col = "grey40",
           pt.cex = 0.7 + 1.8 * s, bg = "white", cex = 0.8)
  }
  invisible(d)
}
