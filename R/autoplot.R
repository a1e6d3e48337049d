# autoplot() for ggplot2: the signed maps, the map of their root mean
# square and the permutation distributions, drawn from the same data as
# plot() (morvane_locations() and statistic_distribution()) with the same
# meaning of colours. ggplot2 is suggested, not imported: the method is
# registered with ggplot2's generic when ggplot2 is loaded
# (S3method(ggplot2::autoplot, ...) in NAMESPACE), and every ggplot2
# function is called through its namespace.

#' ggplot2 maps and histograms of a morvane test result
#'
#' A method for [ggplot2::autoplot()], available once \pkg{ggplot2} is
#' installed, without it being needed otherwise. It returns a ggplot that
#' draws, from [morvane_locations()] and the permutation values:
#' * `"signed"` (the default, as in [plot.morvane_test()]): population 1's
#'   cumulative share minus population 2's at each location, in percentage
#'   points, one facet per orientation chosen, on a diverging scale with
#'   symmetric limits: red where population 1 is ahead, blue where
#'   population 2 is, as in `plot(x, type = "signed")`; maxdev's p-value in
#'   the subtitle;
#' * `"difference"`: the root mean square of the four, the map of
#'   `plot(x, type = "difference")`, the largest value circled; sumsq's
#'   p-value in the subtitle;
#' * `"distribution"`: each statistic's permutation values as a histogram,
#'   one facet per statistic, the observed value marked in red and given
#'   with its p-value in the facet's title.
#'
#' The maps' colour limits are the largest absolute value shown, or `zlim`,
#' in percentage points, so that maps drawn with one `zlim` share one
#' scale (values beyond it take the colour of the limit). The subtitle says
#' "not significant at 5%" when the p-value is 0.05 or more, in grey. A
#' survey on a regular grid (a raster's cells, or coordinates on a lattice,
#' as in [plot.morvane_test()]) is drawn as tiles ([ggplot2::geom_tile()]),
#' unless `size` is given; other surveys as points sized for their number.
#'
#' The result is an ordinary ggplot: add layers, scales, themes or
#' [ggplot2::labs()] to it as usual.
#'
#' @param object A result of [morvane_test()].
#' @param type `"signed"`, `"difference"` or `"distribution"`.
#' @param orientation For `type = "signed"`, the orientations to draw, as
#'   in [plot.morvane_test()]: any of `"lower.left"`, `"upper.left"`,
#'   `"upper.right"` and `"lower.right"`, or their numbers 1 to 4.
#' @param zlim The maps' colour limit in percentage points, as in
#'   [plot.morvane_test()]: one positive number `a`, `c(-a, a)` or
#'   `c(0, a)`; `NULL` takes the largest absolute value drawn.
#' @param labels The names of the two populations in the key, as in
#'   [plot.morvane_test()].
#' @param size The points' size (ggplot2's `size`); by default one that
#'   suits the number of locations. Given, a grid is drawn as points too.
#' @param ... Not used.
#' @return A ggplot object.
#' @seealso [plot.morvane_test()] for the same panels in base graphics.
#' @examples
#' set.seed(1)
#' res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
#'                     data = mites, nperm = 99)
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   print(ggplot2::autoplot(res))
#'   print(ggplot2::autoplot(res, type = "difference", zlim = 30))
#'   print(ggplot2::autoplot(res, type = "distribution"))
#' }
#' @name autoplot.morvane_test
#' @usage
#' \method{autoplot}{morvane_test}(object,
#'   type = c("signed", "difference", "distribution"),
#'   orientation = c("lower.left", "upper.left", "upper.right", "lower.right"),
#'   zlim = NULL, labels = NULL, size = NULL, ...)
#' @exportS3Method ggplot2::autoplot
autoplot.morvane_test <- function(object, type = c("signed", "difference",
                                                   "distribution"),
                                  orientation = c("lower.left", "upper.left",
                                                  "upper.right", "lower.right"),
                                  zlim = NULL, labels = NULL, size = NULL,
                                  ...) {
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    fail("autoplot() needs the ggplot2 package: install.packages(\"ggplot2\"), ",
         "or use plot()")
  }
  if (!is.character(type) || length(type) < 1L || anyNA(type) ||
      !type[1L] %in% c("signed", "difference", "distribution")) {
    fail("'type' must be \"signed\", \"difference\" or \"distribution\"")
  }
  if (!is.null(size) && !(is.numeric(size) && length(size) == 1L &&
                          is.finite(size) && size > 0)) {
    fail("'size' must be one positive number, the points' size (ggplot2's ",
         "'size', about 1.5 for 10 000 locations)")
  }
  how <- list(zlim = colour_limit(zlim),
              names = population_labels(object, labels), size = size,
              note = result_note(object))
  switch(type[1L],
         signed = autoplot_signed(object, signed_orientations(orientation),
                                  how),
         difference = autoplot_difference(object, how),
         distribution = autoplot_distribution(object))
}

# The signed maps, one facet per orientation, on limits symmetric about 0:
# the caller's `zlim` or the largest absolute value; the verdict on maxdev
# as the subtitle.
autoplot_signed <- function(res, chosen, how) {
  loc <- location_table(res, chosen)
  names <- how$names
  titles <- orientations$title[match(chosen, orientations$name)]
  d <- data.frame(x = rep(loc$x, length(chosen)), y = rep(loc$y, length(chosen)),
                  value = 100 * unlist(loc[chosen], use.names = FALSE),
                  orientation = factor(rep(titles, each = nrow(loc)),
                                       levels = titles))
  top <- or_default(how$zlim, max(abs(d$value)))
  limits <- if (top > no_difference) c(-top, top) else c(-1, 1)
  scale <- ggplot2::scale_fill_gradientn(
    colours = hcl.colors(11L, "Blue-Red 3"), limits = limits,
    oob = squish,
    name = paste0(paste(signed_title(names), collapse = "\n"), "\n\nred: ",
                  names[["dens1"]], " ahead\nblue: ", names[["dens2"]],
                  " ahead"))
  # Four facets of a survey about as tall as wide in two rows of two; of a
  # taller one, in one row.
  tall <- diff(range(loc$y)) > 1.5 * diff(range(loc$x))
  location_map(d, names, scale, how$size) +
    ggplot2::facet_wrap(ggplot2::vars(.data$orientation),
                        nrow = if (length(chosen) == 4L && !tall) 2L else 1L) +
    verdict_subtitle(how$note$maxdev)
}

# The root mean square of the signed differences, the largest circled, on
# limits from 0 to the caller's `zlim` or the largest value; the verdict on
# sumsq as the subtitle.
autoplot_difference <- function(res, how) {
  loc <- location_table(res, "rms")
  names <- how$names
  d <- data.frame(x = loc$x, y = loc$y, value = 100 * loc$rms)
  scale <- ggplot2::scale_fill_gradientn(
    colours = hcl.colors(9L, "YlOrRd", rev = TRUE),
    limits = c(0, or_default(how$zlim, max(d$value, no_difference))),
    oob = squish,
    name = paste(difference_classes(d$value)$title, collapse = "\n"))
  map <- location_map(d, names, scale, how$size) +
    ggplot2::labs(title = "Cumulative shares: RMS difference") +
    verdict_subtitle(how$note$sumsq)
  if (max(d$value) > no_difference) {
    map <- map + ggplot2::geom_point(data = d[which.max(d$value), ],
                                     shape = 1, size = 6, stroke = 1.2,
                                     colour = "black")
  }
  map
}

# Values beyond the colour limits take the colour of the nearest limit.
squish <- function(x, range, only.finite = TRUE) {
  ok <- if (only.finite) is.finite(x) else !is.na(x)
  x[ok & x < range[1L]] <- range[1L]
  x[ok & x > range[2L]] <- range[2L]
  x
}

# The test's verdict (verdict_note()) as a plot's subtitle, in its colour.
verdict_subtitle <- function(note) {
  if (is.null(note)) return(NULL)
  list(ggplot2::labs(subtitle = note$text),
       ggplot2::theme(plot.subtitle = ggplot2::element_text(colour = note$col)))
}

# The locations filled by `value` on `scale`, one scale on both axes, the
# coordinates' names on them: a survey on a grid (survey_lattice()) as
# its cells, unless the caller gave the points a `size`; any other as
# points sized for their number, drawn from the smallest absolute value to
# the largest, so that the strongest differences lie on top.
location_map <- function(d, names, scale, size = NULL) {
  lattice <- if (is.null(size)) survey_lattice(d$x[!duplicated(d[c("x", "y")])],
                                               d$y[!duplicated(d[c("x", "y")])])
  d <- d[order(abs(d$value)), ]
  base <- ggplot2::ggplot(d, ggplot2::aes(x = .data$x, y = .data$y,
                                          fill = .data$value))
  layer <- if (!is.null(lattice)) {
    ggplot2::geom_tile(width = lattice$dx, height = lattice$dy)
  } else {
    n <- length(unique(complex(real = d$x, imaginary = d$y)))
    size <- or_default(size, min(3, max(0.4, 25 / sqrt(n))))
    ggplot2::geom_point(shape = 21, colour = "grey35", size = size,
                        stroke = if (size >= 1) 0.3 else 0)
  }
  base + layer + scale + ggplot2::coord_equal() +
    # Narrow facets: labels that would run together are left out, and a gap
    # keeps the last label of one facet from the first of the next.
    ggplot2::guides(x = ggplot2::guide_axis(check.overlap = TRUE)) +
    ggplot2::labs(x = names[["x"]], y = names[["y"]]) +
    ggplot2::theme_bw() +
    ggplot2::theme(panel.spacing = ggplot2::unit(1.2, "lines"))
}

# Both statistics' permutation values, one facet each, the observed value
# marked.
autoplot_distribution <- function(res) {
  missing <- distribution_missing(res)
  if (!is.null(missing)) fail(missing)
  each <- lapply(statistic_names, function(name) {
    h <- histogram_data(res, name)
    values <- h$perm[is.finite(h$perm)]
    label <- paste0(h$title, "\n", observed_label(h, length(h$perm) -
                                                     length(values)))
    list(perm = data.frame(value = values, panel = rep(label, length(values))),
         observed = data.frame(value = unname(h$observed), panel = label))
  })
  perm <- do.call(rbind, lapply(each, `[[`, "perm"))
  observed <- do.call(rbind, lapply(each, `[[`, "observed"))
  levels <- observed$panel
  perm$panel <- factor(perm$panel, levels = levels)
  observed$panel <- factor(observed$panel, levels = levels)
  ggplot2::ggplot(perm, ggplot2::aes(x = .data$value)) +
    ggplot2::geom_histogram(bins = 30L, fill = "grey80", colour = "white") +
    ggplot2::geom_vline(data = observed,
                        ggplot2::aes(xintercept = .data$value),
                        colour = "firebrick", linewidth = 1) +
    ggplot2::facet_wrap(ggplot2::vars(.data$panel), scales = "free") +
    ggplot2::scale_y_continuous(breaks = whole_breaks) +
    ggplot2::labs(x = "statistic under random exchange", y = "permutations") +
    ggplot2::theme_bw()
}

# Axis breaks at whole numbers only, for counts: pretty()'s, less any
# fraction (a count axis up to 8 had ticks at 2.5 and 7.5).
whole_breaks <- function(limits) {
  b <- pretty(limits)
  b <- round(b[abs(b - round(b)) < 1e-9])
  if (length(b) >= 2L) return(b)
  as.double(seq(ceiling(limits[1L]), floor(limits[2L])))
}

# The .data pronoun of ggplot2's tidy evaluation, which R CMD check would
# otherwise take for an undefined global variable.
utils::globalVariables(".data")
