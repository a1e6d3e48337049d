# plot() of a morvane_test result: the method, the panels its `type`
# names, the arguments each panel takes, and the values the maps show. The
# panels are drawn by the files below it: plot_histograms.R (the permutation
# distributions), plot_maps.R (the populations' maps and the one drawing of
# any map), plot_signed.R (the signed maps' orientations and classes),
# plot_layout.R (the panels' arrangement), plot_keys.R (classes, symbols and
# keys) and plot_text.R (text and axes that fit); the values come from
# location_table() (locations.R), which autoplot() reads too.
#
# Every panel is drawn by one high-level call (hist() or plot()) that gets
# the panel's defaults merged with the user's `...`, so an argument the user
# gives replaces a default instead of clashing with it.

#' Plot a morvane test result
#'
#' Draws any of these panels, each readable on its own:
#' * `"signed"` (the default, as in [autoplot.morvane_test()]): where the
#'   two populations differ and which is ahead, with the test's verdict.
#'   Each map shows population 1's cumulative share minus population 2's,
#'   in percentage points, one map per orientation (`orientation` chooses
#'   them; all four by default, as small multiples sharing one key), on a
#'   diverging scale centred on 0 with symmetric classes: red where more of
#'   population 1 than of population 2 lies in the location's quadrant
#'   (population 1 is ahead there), blue where population 2 is ahead, grey
#'   where they are even. The key names the population each colour
#'   favours. [morvane_locations()] gives the mapped values as data.
#' * `"difference"`: at each location, the root mean square over the four
#'   orientations of the signed difference, in percentage points. It says
#'   how far apart the two cumulative distributions are there, not which
#'   population is ahead, nor where the densities themselves differ. The
#'   squares of the mapped values add up to the statistic `sumsq`, so the
#'   map shows where `sumsq` comes from. The location with the largest
#'   value is circled.
#' * `"sumsq"` and `"maxdev"`: the permutation distribution of each
#'   statistic as a histogram, with the observed value marked by a red line
#'   and given, with its p-value, above the panel. The x axis always reaches
#'   the observed value; when that lies far beyond every permutation value
#'   the axis is broken (marked `//`) so that the histogram keeps most of the
#'   panel.
#' * `"dens1"` and `"dens2"`: a map of each population, every location
#'   coloured by its share of that population's total, in per cent (one
#'   colour scale for both maps, so they compare directly; locations where
#'   the population was not found are small grey crosses, or pale grey
#'   cells, keyed "absent"). Skewed counts get classes stepping 1, 2, 5, 10,
#'   ... per cent; presence-only data (every location where a population
#'   was found holds the same count, as 0/1 data do) get one class,
#'   "present".
#'
#' `type = "distribution"` draws `"sumsq"` and `"maxdev"`, `type = "map"`
#' the three maps of the populations and their difference; several types
#' may be given.
#'
#' **Comparing maps.** The difference and signed maps of one call share one
#' colour limit: by default the largest absolute value they show, so the
#' signed maps run from -a to a and the difference map from 0 to a. `zlim`
#' fixes it, in percentage points (the units of the key), so that maps of
#' several results drawn with the same `zlim` colour the same value alike
#' and a small difference stays pale; their keys then list the whole
#' scale, and values beyond it take the outermost classes, keyed "... or
#' more". Above each of these maps is its
#' statistic's p-value: `sumsq`'s on the difference map (its squared values
#' add up to `sumsq`), `maxdev`'s on the signed maps (their largest absolute
#' values average to `maxdev`), in red when significant at 5%, and in grey,
#' followed by "not significant at 5%", when not. The colours themselves
#' are never muted, so that one `zlim` means one scale on every map.
#'
#' **Grids.** A survey whose locations lie on a regular grid (the cells of
#' a raster, or any coordinates a whole number of steps apart on each axis,
#' at least a quarter of the grid's cells surveyed, none twice) is drawn
#' as filled cells; giving `pch`, `bg` or `cex` draws symbols instead.
#' Other surveys are drawn as symbols sized for the number of locations
#' and the panel's size (set it with `cex`).
#'
#' Maps keep one scale on both
#' axes, except for a survey more than ten times as long as it is wide,
#' which would be a line: its maps are drawn a tenth as high as they are
#' wide (or as wide as high), each axis on a scale of its own. The panels
#' are arranged to suit the survey's shape and the device: side by side
#' for a survey taller than wide, one above the other for a wide one, and
#' three or four maps alone in two rows (two above, the rest below) unless
#' one row or column gives each map a good deal more room, so that a square
#' survey's maps use a landscape page rather than one strip of it; where the
#' three maps of `type = "map"` would still leave much of a wide page empty,
#' the two population maps go in a column beside a larger map of their
#' difference. A single
#' panel is drawn into the current figure region, so it can take its place
#' in a layout of your own (`par(mfrow = )`).
#'
#' A map's key lists only the classes that some location falls in, drawn
#' with the map's symbols. The class colours fill a filled symbol (`pch`
#' 21 to 25, the default 21, its border from `col`) and colour any other
#' symbol (`pch = 16`). A single colour given for that (`bg` for a filled
#' symbol, `col` for another) leaves every class one colour, so the classes
#' are then shown by size, from small to large, and keyed so; given `cex`
#' as well, the map shows where the locations are and its key has one entry
#' for the symbol. The maps take one value each of `pch`, `bg`, `col` and
#' `cex` (the first).
#'
#' Axes carry as many ticks as their labels leave room for, so long labels
#' (coordinates such as 5e6) get fewer ticks, down to one, rather than
#' labels that run together or that R leaves out; a map's y labels keep
#' clear of the corner where its x labels are.
#'
#' Points are drawn from the smallest value to the largest, so that from
#' ten to about \eqn{10^5} locations the maps stay legible. The differences
#' are the table of [morvane_locations()], bit for bit (the root mean
#' squares from the sweep, see `algorithm` in [morvane_test()]), computed
#' in \eqn{O(n \log n)}{O(n log n)} time, so one map of \eqn{10^5}
#' locations takes about a second (four signed maps about two); they are
#' display values, exact up to rounding, not the pair loop's bits.
#'
#' @param x A result of [morvane_test()].
#' @param type Which panels to draw: `"signed"` (the default),
#'   `"distribution"`, `"map"`, or any of `"sumsq"`, `"maxdev"`, `"dens1"`,
#'   `"dens2"` and `"difference"`.
#' @param orientation The orientations of the `"signed"` maps, in the order
#'   given: any of `"lower.left"` (locations with `x <=` and `y <=` the
#'   location's), `"upper.left"` (`x <=`, `y >=`), `"upper.right"`
#'   (`x >=`, `y >=`) and `"lower.right"` (`x >=`, `y <=`), or their
#'   numbers 1 to 4 in that order. All four by default.
#' @param zlim The colour limit of the difference and signed maps, in
#'   percentage points: one positive number `a`, `c(-a, a)` or `c(0, a)`
#'   (the same limit in each form). `NULL` (the default) takes the largest
#'   absolute value drawn.
#' @param labels The names of the two populations in the maps' titles and
#'   keys, e.g. `c("hickory", "maple")`. By default the result's names
#'   (columns, layers, variables) where they are short names, else
#'   `"population 1"` and `"population 2"` (a name such as `rpois(n, 2)`,
#'   deparsed from an expression, names nothing).
#' @param ... Graphical arguments. Each panel passes them to its one drawing
#'   call, [hist()] for a histogram and [plot()] for a map, in place of its
#'   defaults. `main`, `sub`, `xlab` and `ylab` may give one value per panel
#'   drawn (recycled), `NA` keeping a panel's default: `main = c("LCIL",
#'   "Brachy", "Where they differ")`, or, with `type = c("distribution",
#'   "map")`, `xlab = c(NA, NA, rep("x (m)", 3))`. A single `xlab` or `ylab`
#'   names the maps' coordinates and leaves the histograms' axis titles as
#'   they are (`xlab = "Easting (m)"`). Arguments only [hist()] takes
#'   (`breaks`, `border`, `freq`, ...) reach only the histograms, and `pch`,
#'   `bg` and `asp` only the maps; all others (`col`, `cex`, `xlim`, `las`,
#'   ...) reach every panel drawn, so give ranges such as `xlim` with one
#'   kind of panel at a time.
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
#'                     data = mites, nperm = 199)
#' # Which species is ahead, and where, in each orientation
#' plot(res, xlab = "x (m)", ylab = "y (m)")
#' plot(res, type = "distribution")
#' plot(res, type = "map", xlab = "x (m)", ylab = "y (m)")
#' plot(res, type = "difference", main = "LCIL against Brachy",
#'      xlab = "Across the mat (m)", ylab = "Along the mat (m)")
#' plot(res, type = "sumsq", breaks = 40, main = "sumsq, 199 permutations")
#' # Two results on one colour scale, the populations named
#' plot(res, type = "signed", orientation = "upper.right", zlim = c(-30, 30),
#'      labels = c("Limnozetes", "Brachychthoniidae"))
#' @export
plot.morvane_test <- function(x, type = "signed",
                              orientation = c("lower.left", "upper.left",
                                              "upper.right", "lower.right"),
                              zlim = NULL, labels = NULL, ...) {
  panels <- plot_panels(type, signed_orientations(orientation))
  missing <- if (any(panels %in% histogram_panels)) distribution_missing(x)
  if (!is.null(missing)) stop(missing, call. = FALSE)
  dots <- list(...)
  maps <- map_values(x, panels, colour_limit(zlim),
                     population_labels(x, labels))
  maps$note <- result_note(x)
  shown <- lapply(panels, function(p) {
    if (!p %in% histogram_panels) map_panel(p, maps)
  })
  # A single panel goes into the caller's figure region, so their layout
  # (par(mfrow = ...)) carries on; several panels set a layout of their own,
  # undone on exit.
  kept <- c("mar", "mgp", if (length(panels) > 1L) c("omi", "mfrow", "cex"))
  old <- par(kept)
  on.exit(par(old))
  arranged <- arrange_panels(panels, shown, maps$aspect)
  maps$pin <- arranged$pin
  # Margins that fit a lone map's plot region to its shape, unless the
  # limits or the aspect ratio are the caller's.
  if (!any(c("xlim", "ylim", "asp") %in% names(dots))) maps$pad <- arranged$pad
  tryCatch(draw_panels(x, panels, maps, shown, dots, old, arranged),
           error = function(e) {
             par(old)
             revalidate_device()
             too_small(e, panels)
           })
  invisible(x)
}

# The colour limit of the difference and signed maps, in percentage points,
# from the caller's `zlim`: NULL (each call's own, from its largest value),
# or the largest absolute value of one number, of c(-a, a) or of c(0, a).
# One limit serves both kinds of map: the signed maps run from -a to a, the
# root mean square, which is never negative, from 0 to a.
colour_limit <- function(zlim) {
  if (is.null(zlim)) return(NULL)
  ok <- is.numeric(zlim) && length(zlim) %in% 1:2 && all(is.finite(zlim)) &&
    max(abs(zlim)) > 0
  if (ok && length(zlim) == 2L) {
    ok <- zlim[1L] == -zlim[2L] || (zlim[1L] == 0 && zlim[2L] > 0)
  }
  if (!ok) {
    fail("'zlim' must be the maps' colour limit in percentage points (the ",
         "units of their key): one positive number, c(-a, a) or c(0, a), ",
         "e.g. zlim = c(-40, 40)")
  }
  max(abs(zlim))
}

# The names of the two populations in titles and keys: the caller's
# `labels`, else the result's names where they are short names (columns,
# layers, variables), else "population 1" and "population 2": a deparsed
# expression such as rpois(n, 2) names nothing a reader knows.
population_labels <- function(res, labels = NULL) {
  names <- result_variables(res)
  if (!is.null(labels)) {
    if (!is.character(labels) || length(labels) != 2L || anyNA(labels) ||
        any(!nzchar(labels))) {
      fail("'labels' must name the two populations, e.g. ",
           "labels = c(\"hickory\", \"maple\")")
    }
    names[c("dens1", "dens2")] <- labels
    return(names)
  }
  short <- function(v) {
    nchar(v) <= 24L && grepl("^[[:alnum:]._][[:alnum:]._ $]*$", v)
  }
  for (k in 1:2) {
    field <- c("dens1", "dens2")[k]
    if (!short(names[[field]])) names[[field]] <- paste("population", k)
  }
  names
}

# The test's verdict that the maps of the differences carry above them
# (verdict_note()), for each statistic: the difference map gives sumsq's,
# whose terms its squared values are, and the signed maps maxdev's, the
# mean of their largest absolute values.
result_note <- function(res) {
  notes <- lapply(seq_len(nrow(statistics)), function(k) {
    verdict_note(statistics$name[k], res[[statistics$p_field[k]]], res$nperm)
  })
  stats::setNames(notes, statistics$name)
}

# A plot.new() that fails (figure margins too large) leaves the device's
# graphics state invalid: every later text measurement or axis fails with
# "invalid graphics state" until some plot succeeds. An empty plot over the
# current figure, with no margins and par(new = TRUE) (no new page, nothing
# drawn), makes the state valid again, so the next plot works.
revalidate_device <- function() {
  valid <- tryCatch({
    graphics::strwidth("M", units = "inches")
    TRUE
  }, error = function(e) FALSE)
  if (valid) return(invisible())
  mar <- par(mar = c(0, 0, 0, 0))
  on.exit(par(mar))
  suppressWarnings(par(new = TRUE))
  try(graphics::plot.new(), silent = TRUE)
  # plot.new() leaves `new` set; the next plot must start a figure of its own.
  par(new = FALSE)
  invisible()
}

# R's own error for a figure too small for its margins names no way out:
# this one says how to make room. Other errors pass on unchanged.
too_small <- function(e, panels) {
  if (!identical(conditionMessage(e),
                 gettext("figure margins too large", domain = "R-graphics"))) {
    stop(e)
  }
  din <- par("din")
  fail(sprintf(paste0(
    "the plotting device (%.1f x %.1f in) is too small for %s: enlarge it ",
    "(for a file, e.g. png(\"plot.png\", width = 10, height = 6, ",
    "units = \"in\", res = 150)) or draw fewer panels with 'type'"),
    din[1L], din[2L],
    if (length(panels) == 1L) "this panel" else paste(length(panels), "panels")))
}

# Draws each panel in turn, into the layout arrange_panels() set (`arranged`
# also holds the maps' right margins and the histograms' width); `shown`
# holds what each map panel shows (map_panel()), `old` the caller's margins.
draw_panels <- function(x, panels, maps, shown, dots, old, arranged) {
  histograms <- panels %in% histogram_panels
  key <- map_key(panels)
  for (k in seq_along(panels)) {
    args <- panel_arguments(dots, k, map = !histograms[k])
    if (histograms[k]) {
      # Histograms keep the caller's margins; maps set their own.
      par(mar = old$mar, mgp = old$mgp)
      plot_distribution(histogram_data(x, panels[k]), args,
                        arranged$hist_width)
    } else {
      # Maps of unequal sizes: each its own plot size, for its symbols.
      if (!is.null(arranged$pins)) maps$pin <- arranged$pins[[k]]
      map <- shown[[k]]
      plot_map(maps, map$value, map$classes, args, main = map$main,
               legend = key[k], right = arranged$right[k], mark = map$mark,
               note = if (!is.na(map$note)) maps$note[[map$note]])
    }
  }
}

# The panels that `type` names, the signed maps as one panel per
# orientation of `signed` (named as in `orientations`).
plot_panels <- function(type, signed = orientations$name) {
  groups <- list(distribution = histogram_panels,
                 map = c("dens1", "dens2", "difference"),
                 signed = signed)
  known <- c(names(groups), "sumsq", "maxdev", "dens1", "dens2", "difference")
  if (!is.character(type) || length(type) == 0L || anyNA(type) ||
      !all(type %in% known)) {
    fail("'type' must name panels to draw: \"distribution\", \"map\", ",
         "\"signed\", \"sumsq\", \"maxdev\", \"dens1\", \"dens2\" or ",
         "\"difference\"")
  }
  panels <- lapply(type, function(t) {
    if (t %in% names(groups)) groups[[t]] else t
  })
  panels <- unlist(panels)
  unique(panels)
}

# Arguments only hist() takes, and only the maps take.
histogram_only <- c("breaks", "freq", "probability", "include.lowest", "right",
                    "fuzz", "density", "angle", "border", "nclass",
                    "warn.unused", "plot")
map_only <- c("pch", "bg", "asp")
per_panel <- c("main", "sub", "xlab", "ylab")

# The user's arguments for panel k: the ones that belong to its kind, with
# main, sub, xlab and ylab taken element k (recycled); an NA element keeps
# the panel's default. A single xlab or ylab names the maps' coordinates:
# the histograms keep their own axis titles.
panel_arguments <- function(dots, k, map) {
  drop <- if (map) histogram_only else map_only
  dots <- dots[!names(dots) %in% drop]
  for (arg in intersect(per_panel, names(dots))) {
    v <- dots[[arg]]
    if (length(v) == 0L) next
    if (!map && arg %in% c("xlab", "ylab") && length(v) == 1L) {
      dots[arg] <- list(NULL)
      next
    }
    v <- v[[(k - 1L) %% length(v) + 1L]]
    default <- is.atomic(v) && length(v) == 1L && is.na(v)
    dots[arg] <- if (default) list(NULL) else list(v)
  }
  dots[!vapply(dots, is.null, logical(1))]
}

# Everything the map panels need, computed once: the survey's shape, shares
# in per cent, differences in percentage points and their colour classes.
# The differences are the table of morvane_locations() (location_table()),
# which autoplot() maps too, so that both draw the same bits. The difference
# and signed maps of one call share one colour limit, `zlim` (percentage
# points; colour_limit()) or else the largest absolute value they show;
# `names` are the coordinates' and the populations' labels.
map_values <- function(res, panels, zlim = NULL,
                       names = population_labels(res)) {
  loc <- res$locations
  out <- c(list(x = loc$x, y = loc$y, names = names),
           survey_shape(loc$x, loc$y))
  if (any(panels %in% c("dens1", "dens2"))) {
    out <- c(out, population_shares(loc))
  }
  signed <- intersect(panels, orientations$name)
  columns <- c(if ("difference" %in% panels) "rms", signed)
  if (length(columns) == 0L) return(out)
  table <- location_table(res, columns)
  values <- 100 * as.matrix(table[columns])
  top <- or_default(zlim, max(abs(values)))
  if ("difference" %in% panels) {
    out$difference <- values[, "rms"]
    out$difference_classes <- with_used(difference_classes(out$difference, top),
                                        out$difference)
  }
  if (length(signed) > 0L) {
    out$signed <- values[, signed, drop = FALSE]
    out$signed_classes <- with_used(signed_classes(out$signed, names, top),
                                    as.vector(out$signed))
  }
  # A limit the caller fixed keys its whole scale, so that maps drawn with
  # it carry the same key, whichever classes each one uses.
  if (!is.null(zlim)) {
    for (field in intersect(c("difference_classes", "signed_classes"),
                            names(out))) {
      out[[field]]$used[] <- TRUE
    }
  }
  out
}

# What a map panel shows: its values, their colour classes, its title,
# whether the largest value is circled, and the statistic whose verdict
# it carries (result_note(); NA for none).
map_panel <- function(panel, maps) {
  if (panel %in% orientations$name) {
    return(list(value = maps$signed[, panel], classes = maps$signed_classes,
                main = orientations$title[orientations$name == panel],
                mark = FALSE, note = "maxdev"))
  }
  switch(panel,
         dens1 = list(value = maps$share1, classes = maps$share_classes,
                      main = maps$names[["dens1"]], mark = FALSE, note = NA),
         dens2 = list(value = maps$share2, classes = maps$share_classes,
                      main = maps$names[["dens2"]], mark = FALSE, note = NA),
         difference = list(value = maps$difference,
                           classes = maps$difference_classes,
                           main = "Cumulative shares:\nRMS difference",
                           mark = TRUE, note = "sumsq"))
}
