# plot() of a morvane_test result: the permutation distributions of both
# statistics, maps of the two populations, a map of the root mean square
# over the four orientations of the difference of their cumulative shares
# (the sweep computes it: sweep_differences()), and maps of the signed
# difference in each orientation (locations.R computes them).
#
# Every panel is drawn by one high-level call (hist() or plot()) that gets
# the panel's defaults merged with the user's `...`, so an argument the user
# gives replaces a default instead of clashing with it.

#' Plot a morvane test result
#'
#' Draws any of these panels, each readable on its own:
#' * `"sumsq"` and `"maxdev"`: the permutation distribution of each
#'   statistic as a histogram, with the observed value marked by a red line
#'   and given, with its p-value, above the panel. The x axis always reaches
#'   the observed value; when that lies far beyond every permutation value
#'   the axis is broken (marked `//`) so that the histogram keeps most of the
#'   panel.
#' * `"dens1"` and `"dens2"`: a map of each population, every location
#'   coloured by its share of that population's total, in per cent (one
#'   colour scale for both maps, so they compare directly; locations where
#'   the population was not found are small grey crosses, keyed "absent").
#'   Skewed counts get classes stepping 1, 2, 5, 10, ... per cent;
#'   presence-only data (every location where a population was found holds
#'   the same count, as 0/1 data do) get one class, "present".
#' * `"difference"`: at each location, the root mean square over the four
#'   orientations of the difference of the two populations' cumulative
#'   shares (the share of each population found in the locations below and
#'   to the left of it, and likewise towards the other three corners), in
#'   percentage points. It says how far apart the two cumulative
#'   distributions are there, not which population is ahead, nor where the
#'   densities themselves differ. The squares of the mapped values add up to
#'   the statistic `sumsq`, so the map shows where `sumsq` comes from. The
#'   location with the largest value is circled.
#' * `"signed"`: the signed difference itself, population 1's cumulative
#'   share minus population 2's, in percentage points, one map per
#'   orientation (`orientation` chooses them; all four by default, as small
#'   multiples sharing one key), on a diverging scale centred on 0 with
#'   symmetric classes: red where more of population 1 than of population 2
#'   lies in the location's quadrant (population 1 is ahead there), blue
#'   where population 2 is ahead, grey where they are even. The key names
#'   the population each colour favours. [morvane_locations()] gives the
#'   mapped values as data.
#'
#' `type = "distribution"` draws `"sumsq"` and `"maxdev"`, `type = "map"`
#' the three maps of the populations and their difference; several types
#' may be given. Maps keep one scale on both
#' axes, except for a survey more than ten times as long as it is wide,
#' which would be a line: its maps are drawn a tenth as high as they are
#' wide (or as wide as high), each axis on a scale of its own. The panels
#' are arranged to suit the survey's shape and the device: side by side
#' for a survey taller than wide, one above the other for a wide one, and
#' the three maps alone in two rows (the population maps above, the
#' difference below) when that gives each more room, as for a survey
#' somewhat wider than tall on a wide device; four signed maps likewise go
#' in two rows of two when that suits them better). A single panel is drawn into
#' the current figure region, so it can take its place in a layout of your
#' own (`par(mfrow = )`).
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
#' Points are sized for the number of locations and the panel's size and
#' drawn from the smallest value to the largest, so that from ten to about
#' \eqn{10^5} locations the maps stay legible. The differences come from
#' the sweep (see `algorithm` in [morvane_test()]), in
#' \eqn{O(n \log n)}{O(n log n)} time, and the signed ones from
#' [morvane_locations()], in \eqn{O(n \log n)}{O(n log n)} too, so a map of
#' \eqn{10^5} locations takes about a second; they are display values, exact
#' up to rounding, not the pair loop's bits.
#'
#' @param x A result of [morvane_test()].
#' @param type Which panels to draw: `"distribution"`, `"map"`, `"signed"`,
#'   or any of `"sumsq"`, `"maxdev"`, `"dens1"`, `"dens2"` and
#'   `"difference"`.
#' @param orientation The orientations of the `"signed"` maps, in the order
#'   given: any of `"lower.left"` (locations with `x <=` and `y <=` the
#'   location's), `"upper.left"` (`x <=`, `y >=`), `"upper.right"`
#'   (`x >=`, `y >=`) and `"lower.right"` (`x >=`, `y <=`), or their
#'   numbers 1 to 4 in that order. All four by default.
#' @param ... Graphical arguments. Each panel passes them to its one drawing
#'   call, [hist()] for a histogram and [plot()] for a map, in place of its
#'   defaults. `main`, `sub`, `xlab` and `ylab` may give one value per panel
#'   drawn (recycled), `NA` keeping a panel's default: `xlab = "Easting
#'   (m)"` for every map, `main = c("LCIL", "Brachy", "Where they differ")`,
#'   or, with `type = c("distribution", "map")`,
#'   `xlab = c(NA, NA, rep("x (m)", 3))` (the histograms keep theirs). Arguments only
#'   [hist()] takes (`breaks`, `border`, `freq`, ...) reach only the
#'   histograms, and `pch`, `bg` and `asp` only the maps; all others (`col`,
#'   `cex`, `xlim`, `las`, ...) reach every panel drawn, so give ranges such
#'   as `xlim` with one kind of panel at a time.
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
#'                     data = mites, nperm = 199)
#' plot(res)
#' plot(res, type = "map", xlab = "x (m)", ylab = "y (m)")
#' plot(res, type = "difference", main = "LCIL against Brachy",
#'      xlab = "Across the mat (m)", ylab = "Along the mat (m)")
#' plot(res, type = "sumsq", breaks = 40, main = "sumsq, 199 permutations")
#' # Which species is ahead, and where, in each orientation
#' plot(res, type = "signed", xlab = "x (m)", ylab = "y (m)")
#' plot(res, type = "signed", orientation = "upper.right")
#' @export
plot.morvane_test <- function(x, type = "distribution",
                              orientation = orientations$name, ...) {
  panels <- plot_panels(type, signed_orientations(orientation))
  if (any(panels %in% histogram_panels) && x$nperm < 1L) {
    stop("there is no permutation distribution to draw (nperm = 0)",
         call. = FALSE)
  }
  dots <- list(...)
  maps <- map_values(x, panels)
  # A single panel goes into the caller's figure region, so their layout
  # (par(mfrow = ...)) carries on; several panels set a layout of their own,
  # undone on exit.
  kept <- c("mar", "mgp", if (length(panels) > 1L) c("omi", "mfrow", "cex"))
  old <- par(kept)
  on.exit(par(old))
  arranged <- arrange_panels(panels, maps)
  maps$pin <- arranged$pin
  # Margins that fit a lone map's plot region to its shape, unless the
  # limits or the aspect ratio are the caller's.
  if (!any(c("xlim", "ylim", "asp") %in% names(dots))) maps$pad <- arranged$pad
  tryCatch(draw_panels(x, panels, maps, dots, old, arranged),
           error = function(e) {
             par(old)
             revalidate_device()
             too_small(e, panels)
           })
  invisible(x)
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
# also holds the maps' right margins and the histograms' width); `old` holds
# the caller's margins.
draw_panels <- function(x, panels, maps, dots, old, arranged) {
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
      shown <- map_panel(panels[k], maps)
      plot_map(maps, shown$value, shown$classes, args, main = shown$main,
               legend = key[k], right = arranged$right[k], mark = shown$mark)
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

# The panels drawn as histograms.
histogram_panels <- c("sumsq", "maxdev")

# The orientations chosen for the signed maps, as their names: names or
# numbers 1 to 4, each at most once.
signed_orientations <- function(orientation) {
  if (is.numeric(orientation) && length(orientation) > 0L &&
      !anyNA(orientation) && all(orientation %in% seq_len(nrow(orientations)))) {
    orientation <- orientations$name[orientation]
  }
  if (!is.character(orientation) || length(orientation) == 0L ||
      anyNA(orientation) || !all(orientation %in% orientations$name)) {
    fail("'orientation' must name orientations of the signed maps: any of ",
         paste0('"', orientations$name, '"', collapse = ", "),
         ", or their numbers 1 to 4")
  }
  if (anyDuplicated(orientation)) {
    fail("'orientation' names \"", orientation[anyDuplicated(orientation)],
         "\" twice: give each orientation once")
  }
  orientation
}

# The panel that carries the population maps' shared legend: the second of
# the two when both are drawn side by side, else the one drawn.
last_population <- function(panels) {
  tail(panels[panels %in% c("dens1", "dens2")], 1L)
}

# Arguments only hist() takes, and only the maps take.
histogram_only <- c("breaks", "freq", "probability", "include.lowest", "right",
                    "fuzz", "density", "angle", "border", "labels", "nclass",
                    "warn.unused", "plot")
map_only <- c("pch", "bg", "asp")
per_panel <- c("main", "sub", "xlab", "ylab")

# The user's arguments for panel k: the ones that belong to its kind, with
# main, sub, xlab and ylab taken element k (recycled); an NA element keeps
# the panel's default.
panel_arguments <- function(dots, k, map) {
  drop <- if (map) histogram_only else map_only
  dots <- dots[!names(dots) %in% drop]
  for (arg in intersect(per_panel, names(dots))) {
    v <- dots[[arg]]
    if (length(v) == 0L) next
    v <- v[[(k - 1L) %% length(v) + 1L]]
    default <- is.atomic(v) && length(v) == 1L && is.na(v)
    dots[arg] <- if (default) list(NULL) else list(v)
  }
  dots[!vapply(dots, is.null, logical(1))]
}

# --- Histograms -------------------------------------------------------------

# What the histogram of statistic `stat` ("sumsq" or "maxdev") shows: the
# permutation values, the observed value and its p-value, the number of
# permutations, and the panel's title, from the table of statistics
# (statistics.R). The only place the histograms read the result.
histogram_data <- function(x, stat) statistic_distribution(x, stat)

# A histogram of a statistic's permutation values (`h`, histogram_data()'s)
# with the observed value marked, in a figure `width` inches wide.
plot_distribution <- function(h, args, width) {
  plot_w <- plot_width(width)
  width <- centred_width(width)
  obs <- unname(h$observed)
  values <- h$perm[is.finite(h$perm)]
  label <- observed_label(h, undefined = length(h$perm) - length(values))
  if (length(values) == 0L) return(no_distribution(h, label, args, width))
  xaxis <- histogram_axis(values, obs, args)
  # The title and the axis title shrink to fit a narrow panel, unless the
  # caller sets their size.
  xlab <- "statistic under random exchange"
  defaults <- list(x = values, main = h$title, xlab = xlab,
                   ylab = "permutations", col = "grey85", border = "white",
                   breaks = xaxis$breaks, xlim = xaxis$xlim, axes = !xaxis$far,
                   cex.main = fitting_cex(or_default(args$main, h$title),
                                          par("cex.main"), width, font = 2),
                   cex.lab = fitting_cex(or_default(args$xlab, xlab),
                                         par("cex.lab"), width))
  # Where R would drop some of the x axis's labels, fewer ticks, drawn here.
  ticks <- fitting_ticks(xaxis$xlim, plot_w, args)
  own_axis <- !xaxis$far && ticks$changed && is.null(args$xaxt) &&
    !isFALSE(args$axes)
  if (own_axis) defaults$xaxt <- "n"
  do.call(hist, utils::modifyList(defaults, args))
  if (own_axis) {
    do.call(axis, c(list(side = 1L, at = ticks$at),
                    args[intersect(names(args), axis_style)]))
  }
  if (xaxis$far) broken_axis(xaxis$lo, xaxis$hi, obs, xaxis$at)
  abline(v = xaxis$at, col = "firebrick", lwd = 2)
  observed_note(label, width)
}

# A histogram panel with nothing to draw a histogram of: every exchange
# left a population empty.
no_distribution <- function(h, label, args, width) {
  plot.new()
  main <- or_default(args$main, h$title)
  title(main = main, cex.main = fitting_cex(main, par("cex.main"), width,
                                            font = 2))
  note <- "no permutation gave a defined statistic"
  text(0.5, 0.5, note, cex = fitting_cex(note, 1, width))
  observed_note(label, width)
  invisible()
}

# The ticks at which the labels of an axis over `lim` fit along its
# `length` inches: R's for its default of 5 intervals, or for fewer
# where long labels (coordinates such as 5e6) would run together, which R
# answers by dropping labels silently. Labels are parallel to the axis
# unless the caller's `las` turns them, and need a gap of one "m" between.
# A label may reach past either end of the axis by `overhang` inches at
# most: ticks whose labels reach further go. `n` is the number of
# intervals asked for, `changed` whether the ticks are not R's.
fitting_ticks <- function(lim, length, args, side = 1L, widened = TRUE,
                          overhang = Inf) {
  # R widens the limits by 4% on each side (xaxs = "r").
  usr <- if (widened) lim + c(-1, 1) * 0.04 * diff(lim) else lim
  if (!all(is.finite(usr)) || diff(usr) <= 0 || length <= 0) {
    return(list(n = 5L, at = NULL))
  }
  # strwidth() scales by par("cex") itself.
  cex <- or_default(args$cex.axis, par("cex.axis"))
  las <- or_default(args$las, par("las"))
  across <- if (side == 1L) las %in% c(2, 3) else las %in% c(1, 2)
  gap <- strwidth("m", units = "inches", cex = cex)
  single <- NULL
  for (n in 5:1) {
    # R's own choice of ticks for n intervals (pretty() differs slightly).
    at <- grDevices::axisTicks(usr, log = FALSE, nint = n)
    at <- at[at >= usr[1L] & at <= usr[2L]]
    size <- if (across) {
      rep(strheight("M", units = "inches", cex = cex), length(at))
    } else {
      strwidth(format(at, trim = TRUE), units = "inches", cex = cex)
    }
    pos <- (at - usr[1L]) / diff(usr) * length
    inside <- pos - size / 2 >= -overhang & pos + size / 2 <= length + overhang
    kept <- at[inside]
    size <- size[inside]
    spacing <- diff(kept) / diff(usr) * length
    fits <- all(spacing >= (size[-1L] + size[-length(size)]) / 2 + gap)
    if (fits && length(kept) >= 2L) {
      return(list(n = n, at = kept, changed = n < 5L || !all(inside)))
    }
    if (length(kept) == 1L && is.null(single)) single <- kept
  }
  # Not even two labels fit: one, near the middle, rather than none.
  list(n = 1L, at = single, changed = TRUE)
}

# Sets the ticks of a map's axes (par("xaxp"), par("yaxp")) to as many as
# leave room for their labels, from the plot region just set up; where R's
# own fit, they stay. The y axis's labels reach past the corners no further
# than the x axis's labels lie below it, so the two never meet there.
fit_map_ticks <- function(args) {
  usr <- par("usr")
  pin <- par("pin")
  offset <- par("mgp")[2L] * par("csi") * par("mex")
  for (side in 1:2) {
    ticks <- fitting_ticks(usr[2L * side - c(1L, 0L)], pin[side], args, side,
                           widened = FALSE,
                           overhang = if (side == 2L) offset else Inf)
    at <- ticks$at
    if (!ticks$changed || length(at) == 0L) next
    # One tick: the interval's far end lies off the axis, where R draws none.
    lim <- usr[2L * side - c(1L, 0L)]
    axp <- if (length(at) == 1L) c(at, at + 10 * diff(lim), 1L) else
      c(range(at), length(at) - 1L)
    if (side == 1L) par(xaxp = axp) else par(yaxp = axp)
  }
}

# The width (inches) of the plot region of a figure `width` inches wide
# with the current margins.
plot_width <- function(width) {
  width - sum(par("mar")[c(2L, 4L)]) * par("csi") * par("mex")
}

# The caller's arguments that an axis drawn here takes from them.
axis_style <- c("las", "cex.axis", "col.axis", "font.axis", "family", "tcl",
                "tck", "mgp")

# The caller's value if given, else the default.
or_default <- function(given, default) if (is.null(given)) default else given

# Text above and below the panel is centred on the plot region, which
# unequal side margins move off the figure's centre: what fits is the
# figure's width (`width` inches) less that shift, twice.
centred_width <- function(width) {
  mar <- par("mar")
  width - abs(mar[2L] - mar[4L]) * par("csi") * par("mex")
}

# The line above a histogram: the observed value and its p-value, and how
# many permutations gave no defined statistic.
observed_label <- function(h, undefined) {
  label <- paste0("observed ", three_digits(h$observed), ", p ",
                  format_p(h$p.value, h$nperm))
  if (undefined > 0L) {
    label <- paste0(label, " (", undefined, " undefined, counted as extreme)")
  }
  label
}

observed_note <- function(label, width) {
  mtext(label, side = 3, line = 0.25, cex = fitting_cex(label, 0.8, width),
        col = "firebrick")
}

# The x axis of a histogram of `values` with the observed value `obs`: the
# bars' extent (lo, hi, span) and breaks, the axis limits, whether the axis
# is broken (`far`), and where the observed value's line goes (`at`).
histogram_axis <- function(values, obs, args) {
  bars <- bar_extent(values, args$breaks)
  lo <- bars$lo
  hi <- bars$hi
  span <- bars$span
  # The bars would take less than 40% of an axis that reaches the observed
  # value: break the axis and show the observed value just beyond the bars.
  far <- span / (max(hi, obs) - min(lo, obs)) < 0.4 && is.null(args$xlim)
  at <- obs
  if (far) {
    at <- if (obs > hi) hi + 0.25 * span else lo - 0.25 * span
    xlim <- range(lo, hi, at) + c(-1, 1) * 0.04 * span
  } else {
    xlim <- range(pretty(range(lo, hi, obs)))
  }
  c(bars, list(far = far, at = at, xlim = xlim))
}

# How far the bars of a histogram of `values` reach (lo, hi and their span),
# and the breaks to draw them with; `given` is the caller's breaks, if any.
bar_extent <- function(values, given) {
  lo <- min(values)
  hi <- max(values)
  breaks <- if (length(values) >= 200L) 30L else "Sturges"
  # Permutation values that differ only by rounding (proportional
  # populations, or every exchange giving the same value): one narrow bar
  # at their value, rather than hist()'s breaks over a range of noise. The
  # statistics are never negative, so the bar starts at 0 at the lowest.
  if (hi - lo <= 1e-12 * max(1, abs(hi))) {
    span <- max(0.02 * abs(hi), 1e-3)
    lo <- max(0, hi - span / 2)
    return(list(lo = lo, hi = lo + span, span = span,
                breaks = c(lo, lo + span)))
  }
  # The bars span hist()'s outer breaks, which lie beyond the extreme
  # values: the axis (and a broken axis's line) must reach as far.
  edges <- range(graphics::hist(values, plot = FALSE,
                                breaks = or_default(given, breaks))$breaks)
  list(lo = edges[1L], hi = edges[2L], span = edges[2L] - edges[1L],
       breaks = breaks)
}

# A text size no larger than `cex` at which `label` fits a figure `width`
# inches wide, so a long title or note above a narrow panel shrinks instead
# of running off its edges.
fitting_cex <- function(label, cex, width, font = 1) {
  if (!is.character(label) || length(label) != 1L || is.na(label)) return(cex)
  need <- strwidth(label, units = "inches", cex = cex, font = font)
  if (need <= 0) return(cex)
  min(cex, cex * 0.92 * width / need)
}

# A statistic to three significant digits, trailing zeros kept (2.60, as a
# report gives it, not 2.6).
three_digits <- function(v) {
  sub("\\.$", "", formatC(v, digits = 3, format = "fg", flag = "#"))
}

# The axes of a histogram whose observed value lies far out: ticks over the
# permutation values, a break mark, and one tick at `at` labelled with the
# observed value.
broken_axis <- function(lo, hi, obs, at) {
  ticks <- pretty(c(lo, hi))
  ticks <- ticks[ticks >= lo - 1e-9 * abs(lo) & ticks <= hi + 1e-9 * abs(hi)]
  if (length(ticks) < 2L) ticks <- signif(c(lo, hi), 3)
  axis(1, at = c(lo, hi), labels = FALSE, lwd.ticks = 0)
  axis(1, at = ticks)
  axis(1, at = at, labels = three_digits(obs), col.axis = "firebrick")
  axis(2)
  usr <- par("usr")
  mid <- if (at > hi) (hi + at) / 2 else (lo + at) / 2
  half <- 0.012 * diff(usr[1:2])
  y0 <- usr[3]
  dy <- 0.02 * diff(usr[3:4])
  for (dx in c(-half, half)) {
    segments(mid + dx - half, y0 - dy, mid + dx + half, y0 + dy, xpd = NA)
  }
}

# --- Maps -------------------------------------------------------------------

# Everything the map panels need, computed once: shares in per cent,
# differences in percentage points, their colour classes, and the survey's
# shape (height over width, in data units).
map_values <- function(res, panels) {
  loc <- res$locations
  names <- result_variables(res)
  wx <- diff(range(loc$x))
  wy <- diff(range(loc$y))
  shape <- if (wx > 0 && wy > 0) wy / wx else 1
  # A survey far longer than it is wide would be a line on one scale: its
  # map gets a short side of a tenth of the long one, one scale per axis.
  aspect <- min(max(shape, 1 / max_stretch), max_stretch)
  out <- list(x = loc$x, y = loc$y, names = names, aspect = aspect,
              asp = aspect / shape,
              n = sum(!duplicated(complex(real = loc$x, imaginary = loc$y))))
  if (any(panels %in% c("dens1", "dens2"))) {
    out$share1 <- 100 * loc$dens1 / sum(loc$dens1)
    out$share2 <- 100 * loc$dens2 / sum(loc$dens2)
    presence <- all(vapply(list(loc$dens1, loc$dens2), one_value, logical(1)))
    shares <- c(out$share1, out$share2)
    out$share_classes <- with_used(share_classes(shares, presence), shares)
  }
  if ("difference" %in% panels) {
    out$difference <- 100 * sweep_differences(loc$x, loc$y, loc$dens1,
                                              loc$dens2)
    out$difference_classes <- with_used(difference_classes(out$difference),
                                        out$difference)
  }
  shown <- intersect(panels, orientations$name)
  if (length(shown) > 0L) {
    signed <- 100 * signed_differences(loc$x, loc$y,
                                       loc$dens1 / sum(loc$dens1) -
                                         loc$dens2 / sum(loc$dens2))
    out$signed <- signed[, shown, drop = FALSE]
    out$signed_classes <- with_used(signed_classes(out$signed, names),
                                    as.vector(out$signed))
  }
  out
}

# Whether every location where a population was found holds the same count
# (presence-only data, 0/1), up to rounding.
one_value <- function(d) {
  pos <- d[d > 0]
  max(pos) - min(pos) <= 1e-9 * max(pos)
}

# The classes with which of them hold any of the values `v`: the key lists
# only those.
with_used <- function(classes, v) {
  k <- class_of(v, classes)
  classes$used <- tabulate(k[k > 0L], length(classes$palette)) > 0L
  classes
}

# The most a map's long side may exceed its short side.
max_stretch <- 10

# Colour classes for the populations' shares (per cent), shared by both
# maps. Survey counts are skewed (a few locations hold much of a
# population), so when the largest share is far above the typical one the
# classes step by 1, 2, 5, 10, ... and otherwise by equal steps. Zero is a
# class of its own: not found there.
share_classes <- function(v, presence = FALSE) {
  pos <- v[v > 0]
  top <- max(pos)
  # Presence-only data: every location where a population was found holds
  # the same share of it, so one class, "present", shows all there is.
  if (presence) {
    return(list(breaks = c(0, top), zero = any(v == 0),
                palette = hcl.colors(7L, "YlGnBu", rev = TRUE)[5L],
                labels = "present", where = "present", title = "presence"))
  }
  if (top / stats::median(pos) > 6) {
    series <- as.vector(outer(c(1, 2, 5), 10^(-4:2)))
    series <- sort(series)
    inner <- series[series > stats::quantile(pos, 0.1) & series < top]
    breaks <- c(0, utils::tail(inner, 5L), series[series >= top][1L])
  } else {
    breaks <- pretty(c(0, top), 5L)
  }
  list(breaks = breaks, zero = any(v == 0),
       palette = hcl.colors(length(breaks), "YlGnBu", rev = TRUE)[-1L],
       where = "found", title = c("share of", "total (%)"))
}

# Colour classes for the differences (percentage points): equal steps. Two
# populations spread alike (proportional counts) differ by nothing, or by
# rounding far below a visible difference: one class, the palest colour.
difference_classes <- function(v) {
  top <- max(v)
  if (top > no_difference) {
    breaks <- pretty(c(0, top), 6L)
    palette <- hcl.colors(length(breaks), "YlOrRd", rev = TRUE)[-1L]
  } else {
    breaks <- c(0, 1)
    palette <- hcl.colors(7L, "YlOrRd", rev = TRUE)[2L]
  }
  list(breaks = breaks, zero = FALSE, palette = palette, where = "location",
       title = c("root mean square", "over the four", "orientations",
                 "of the difference", "of cumulative", "shares (% points)"))
}

# Colour classes for the signed differences (percentage points) of all the
# signed maps drawn, which share them: equal steps on both sides of 0,
# symmetric, on a diverging palette whose red half is population 1 ahead
# and blue half population 2 ahead, with a grey class for differences that
# are rounding (within no_difference of 0). `names` are the result's
# variable names, for the key.
signed_classes <- function(v, names) {
  top <- max(abs(v))
  even <- "0 (even)"
  if (top <= no_difference) {
    return(list(breaks = c(-1, 1), zero = FALSE,
                palette = even_colour, labels = even,
                where = "location", title = signed_title(names)))
  }
  steps <- pretty(c(0, top), 4L)
  steps <- steps[seq_len(match(TRUE, steps >= top))][-1L]
  k <- length(steps)
  breaks <- c(-rev(steps), -no_difference, no_difference, steps)
  num <- format(steps, trim = TRUE, drop0trailing = TRUE, scientific = FALSE)
  low <- c("0", num[-k])
  labels <- c(paste0("-", rev(num), " to ", sub("^(?!0$)", "-", rev(low),
                                                 perl = TRUE)), even,
              paste0(low, " to ", num))
  palette <- hcl.colors(2L * k + 1L, "Blue-Red 3")
  palette[k + 1L] <- even_colour
  list(breaks = breaks, zero = FALSE, palette = palette, labels = labels,
       where = "location", title = signed_title(names),
       ahead = paste(names[c("dens1", "dens2")], "ahead"))
}

# Locations where neither population is ahead: a grey that no class of the
# diverging palette comes close to.
even_colour <- "grey80"

signed_title <- function(names) {
  c("cumulative share", paste(names[["dens1"]], "minus"),
    names[["dens2"]], "(% points)")
}

# Differences (percentage points) at or below this are rounding: a survey
# of a million locations sums a million proportions, whose rounding stays
# below 1e-9 percentage points.
no_difference <- 1e-9

# The class of each value: 0 for an exact zero when zero is a class of its
# own, else 1 ... number of classes.
class_of <- function(v, classes) {
  k <- findInterval(v, classes$breaks, left.open = TRUE,
                    rightmost.closed = TRUE,
                    all.inside = TRUE)
  if (classes$zero) k[v == 0] <- 0L
  k
}

# Symbol size (cex) that lets the distinct locations of a map fill its plot
# region (`pin`, inches) without overlapping much: about 60% of the mean
# spacing of the locations (surveys cluster), between 0.12 (a dot) and 1.6.
symbol_cex <- function(n, pin) {
  spacing <- sqrt(prod(pin) / max(n, 1L))
  diameter_at_1 <- 0.375 * par("cin")[2L] * par("cex")  # pch 21, in inches
  min(1.6, max(0.12, 0.6 * spacing / diameter_at_1))
}

# The plot region of a map of the given shape in a figure of w x h inches
# with margins `mar` (lines of `line` inches).
map_region <- function(w, h, mar, line, aspect) {
  pw <- max(w - (mar[2L] + mar[4L]) * line, 0.1)
  ph <- max(h - (mar[1L] + mar[3L]) * line, 0.1)
  width <- min(pw, ph / aspect)
  c(width, width * aspect)
}

# What a map panel shows: its values, their colour classes, its title, and
# whether the largest value is circled.
map_panel <- function(panel, maps) {
  if (panel %in% orientations$name) {
    return(list(value = maps$signed[, panel], classes = maps$signed_classes,
                main = orientations$title[orientations$name == panel],
                mark = FALSE))
  }
  switch(panel,
         dens1 = list(value = maps$share1, classes = maps$share_classes,
                      main = maps$names[["dens1"]], mark = FALSE),
         dens2 = list(value = maps$share2, classes = maps$share_classes,
                      main = maps$names[["dens2"]], mark = FALSE),
         difference = list(value = maps$difference,
                           classes = maps$difference_classes,
                           main = "Cumulative shares:\nRMS difference",
                           mark = TRUE))
}

plot_map <- function(maps, value, classes, args, main, legend, right,
                     mark = FALSE) {
  mar <- c(map_mar[c("bottom", "left", "top")], right)
  if (!is.null(maps$pad)) mar <- mar + maps$pad
  par(mar = mar, mgp = map_mgp)
  k <- class_of(value, classes)
  style <- map_style(classes, args, symbol_cex(maps$n, maps$pin))
  pt <- location_style(style, k)
  o <- order(value)
  # The symbols' arguments are the style's now: one value each from the
  # caller, spread over the locations here.
  args <- args[setdiff(names(args), symbol_args)]
  # Once the plot region is set up and before the axes are drawn, as many
  # ticks as leave room for their labels.
  axis_args <- args[intersect(names(args), c("las", "cex.axis"))]
  fit <- bquote(.(fit_map_ticks)(.(axis_args)))
  # A title wider than the map and its narrower margin on both sides (the
  # title is centred on the map) shrinks to fit, unless its size is the
  # caller's. The margin of a map without a key counts for every map, so
  # that maps of one size side by side, one of them keyed, get titles of
  # one size.
  line <- par("csi") * par("mex")
  side <- min(mar[2L], map_mar[["right"]] + or_default(maps$pad[4L], 0))
  room <- maps$pin[1L] + 2 * side * line
  shown_main <- or_default(args$main, main)
  defaults <- list(panel.first = fit,x = maps$x[o], y = maps$y[o], pch = pt$pch[o],
                   bg = pt$bg[o], col = pt$col[o], cex = pt$cex[o],
                   lwd = pt$lwd[o], asp = maps$asp,
                   xlab = maps$names[["x"]], ylab = maps$names[["y"]],
                   main = main,
                   cex.main = fitting_cex(shown_main, par("cex.main"), room,
                                          font = 2))
  # The coordinates go in as names, not values: plot.default() deparses
  # its x for an axis title it does not use, which for 10^5 values took
  # longer than drawing them.
  drawn <- utils::modifyList(defaults, args)
  coords <- list2env(drawn[c("x", "y")])
  drawn[c("x", "y")] <- list(quote(x), quote(y))
  do.call(plot, drawn, envir = coords)
  # Circle the largest difference only where there is one.
  mark <- mark && max(value) > no_difference
  if (mark) {
    top <- which.max(value)
    points(maps$x[top], maps$y[top], pch = 1,
           cex = max(1.6, 2.2 * style$cex), lwd = 2, xpd = NA)
  }
  if (legend) map_legend(classes, mark, style)
}

# The map arguments that map_style() turns into each location's symbol.
symbol_args <- c("pch", "bg", "col", "cex")

# How a map's classes are drawn, from the caller's `pch`, `bg`, `col` and
# `cex` (the first value of each) and the symbol size `cex` that suits the
# map. The class colours go to the fill of a filled symbol (pch 21-25, the
# default 21) and to the colour of any other. A colour the caller gives
# there is one colour for every class, so the classes are then told apart by
# size, small to large, unless the caller fixes the size too: then the map
# shows only where the locations are. Locations where a population was not
# found are small crosses whatever the symbol.
map_style <- function(classes, args, cex) {
  first <- function(v) if (length(v) > 0L) v[[1L]]
  pch <- or_default(first(args$pch), 21)
  # A character symbol as its code, so that one numeric vector holds the
  # key's symbols (32-127 are ASCII characters, a negative code Unicode).
  if (is.character(pch)) {
    code <- utf8ToInt(substr(pch, 1L, 1L))
    pch <- if (code < 128L) code else -code
  }
  filled <- is.numeric(pch) && pch %in% 21:25
  channel <- if (filled) "bg" else "col"
  n <- length(classes$palette)
  by_colour <- is.null(args[[channel]])
  fill <- if (by_colour) classes$palette else rep(first(args[[channel]]), n)
  given_cex <- first(args$cex)
  steps <- if (!by_colour && is.null(given_cex) && n > 1L) {
    seq(0.55, 1.45, length.out = n)
  } else {
    rep(1, n)
  }
  cex <- or_default(given_cex, cex)
  # Borders help only while symbols are large enough to be told apart.
  border <- if (cex >= 0.6) "grey35" else fill
  if (filled) border <- or_default(first(args$col), border)
  list(pch = pch, fill = fill, col = if (filled) border else fill,
       bg = if (filled) fill else or_default(first(args$bg), NA),
       cex = cex, given_cex = given_cex, steps = steps,
       shown = by_colour || any(steps != 1),
       absent_pch = if (identical(pch, absent_pch)) 4 else absent_pch)
}

# Each location's symbol from its class k (0: not found there).
location_style <- function(style, k) {
  n <- length(k)
  absent <- k == 0L
  j <- pmax(k, 1L)
  rep_n <- function(v) rep_len(v, length(style$fill))[j]
  pt <- list(pch = rep(style$pch, n), bg = rep_n(style$bg),
             col = rep_n(style$col), cex = style$cex * style$steps[j],
             lwd = rep(0.6, n))
  pt$pch[absent] <- style$absent_pch
  pt$col[absent] <- absent_col
  pt$bg[absent] <- NA
  pt$cex[absent] <- 0.7 * style$cex
  pt$lwd[absent] <- 0.8
  pt
}

# Locations where a population was not found: small grey crosses, a shape
# no class has, so that they cannot be taken for its palest colour.
absent_pch <- 3
absent_col <- "grey45"

# The entries of a map's key, top to bottom: the classes found on the map,
# from the largest down, drawn as the map draws them (`style`, map_style()'s;
# without it, the default symbols), "absent" for the locations where a
# population was not found, and the circle's meaning. Where the classes
# cannot be told apart on the map, one entry shows the symbol.
key_entries <- function(classes, mark, style = NULL) {
  b <- classes$breaks
  num <- format(b, trim = TRUE, drop0trailing = TRUE, scientific = FALSE)
  labels <- or_default(classes$labels, paste0(num[-length(num)], "-", num[-1L]))
  n <- length(labels)
  used <- or_default(classes$used, rep(TRUE, n))
  if (is.null(style)) style <- map_style(classes, list(), 1)
  class_cex <- 1.4 * style$steps
  if (!is.null(style$given_cex)) class_cex <- min(style$cex, 2) * style$steps
  e <- data.frame(labels = labels, pch = style$pch,
                  fill = rep_len(style$bg, n), col = rep_len(style$col, n),
                  cex = class_cex, lwd = 0.6,
                  stringsAsFactors = FALSE)[rev(which(used)), ]
  e$text.col <- rep("black", nrow(e))
  if (!style$shown) {
    e <- e[1L, ]
    e$labels <- classes$where
  } else if (!is.null(classes$ahead)) {
    # A signed key: which population each end of the scale favours, above
    # the red classes and below the blue ones, in their darkest colours.
    ends <- classes$palette[c(length(classes$palette), 1L)]
    e <- rbind(list(classes$ahead[1L], NA, NA, NA, 1, 0.6, ends[1L]), e,
               list(classes$ahead[2L], NA, NA, NA, 1, 0.6, ends[2L]))
  }
  if (classes$zero) {
    e <- rbind(e, list("absent", style$absent_pch, NA, absent_col, 1, 0.8,
                       "black"))
  }
  if (mark) e <- rbind(e, list("largest", 1, NA, "black", 1.4, 2, "black"))
  c(as.list(e), list(title = paste(classes$title, collapse = "\n")))
}

# Lines of text (at the key's size) that a key takes from the top of the
# plot region: title, entries, spacing.
key_lines <- function(classes, mark) {
  e <- key_entries(classes, mark)
  0.8 * (length(classes$title) + 1.15 * length(e$labels) + 1)
}

# The colour key in the right margin, level with the top of the map. It may
# run on into the bottom margin; where even that is too short (a wide
# survey among several panels) its text shrinks to fit.
map_legend <- function(classes, mark, style) {
  e <- key_entries(classes, mark, style)
  usr <- par("usr")
  x <- grconvertX(grconvertX(usr[2L], "user", "inches") + 0.08, "inches",
                  "user")
  draw <- function(cex, plot = TRUE) {
    legend(x, usr[4L], legend = e$labels, pch = e$pch, pt.bg = e$fill,
           col = e$col, pt.cex = e$cex, pt.lwd = e$lwd, title = e$title,
           text.col = e$text.col, title.col = "black",
           title.adj = 0, bty = "n", xpd = NA, cex = cex, y.intersp = 1.15,
           plot = plot)
  }
  room <- usr[4L] - grconvertY(0, "nfc", "user")
  need <- draw(0.8, plot = FALSE)$rect$h
  draw(max(0.45, min(0.8, 0.8 * room / need)))
}

# --- Arrangement ------------------------------------------------------------

# Margins of a map panel, in lines: bottom, left, top, and right without a
# colour key (key_width() gives the right margin of a map with one).
map_mar <- c(bottom = 3.6, left = 3.6, top = 3.1, right = 1.1)

# Axis title, labels and line of a map, in lines from the plot region:
# closer than R's default (3, 1, 0), so that narrow maps keep their room.
map_mgp <- c(2.2, 0.7, 0)

# The width of a colour key in lines of text, from its longest line at the
# key's size (0.8): about 0.55 em per character, the symbol and the gaps
# (3 characters), and the key's offset from the map.
key_width <- function(classes, mark) {
  e <- key_entries(classes, mark)
  chars <- max(nchar(c(e$labels, classes$title)))
  em <- par("ps") / 72
  (0.8 * em * (0.55 * chars + 3) + 0.12) / (par("cin")[2L] * par("mex"))
}

# Text size in a figure of k panels. layout() would shrink text to 0.66 in
# any layout of more than two rows or columns, the spacer cells below
# included; a fixed size per number of panels keeps it legible.
panel_cex <- function(k) if (k <= 2L) 1 else 0.83

# The right margin (lines) of each map panel and, for several panels, a
# layout sized so that each map fills its cell. A map keeps one scale on
# both axes, so its cell is as wide and as high as the survey's shape needs;
# the room left over goes to the histograms (up to 45% of the figure) and
# then to empty space around the maps, never to blank space inside a map.
arrange_panels <- function(panels, maps) {
  is_hist <- panels %in% histogram_panels
  key <- map_key(panels)
  right <- key_margins(panels, maps, key)
  if (length(panels) == 1L) return(arrange_single(right, maps, is_hist))
  if (all(is_hist)) return(arrange_histograms(right))
  arrange_maps(panels, maps, right, key)
}

# The right margin (lines) of each panel, wide enough for its colour key
# where it has one.
key_margins <- function(panels, maps, key) {
  right <- rep(map_mar[["right"]], length(panels))
  for (k in which(key)) {
    shown <- map_panel(panels[k], maps)
    right[k] <- key_width(shown$classes, shown$mark)
  }
  right
}

# One panel, drawn into the current figure region. A map's margins grow
# evenly to take up the room its shape leaves, so its plot region fits it.
arrange_single <- function(right, maps, is_hist) {
  line <- par("cin")[2L] * par("mex") * par("cex")
  fin <- par("fin")
  mar <- c(map_mar[c("bottom", "left", "top")], right)
  pin <- map_region(fin[1L], fin[2L], mar, line, maps$aspect)
  spare <- pmax(fin - (mar[c(2L, 1L)] + mar[c(4L, 3L)]) * line - pin, 0)
  pad <- c(spare[2L], spare[1L], spare[2L], spare[1L]) / 2 / line
  list(right = right, pin = pin, pad = if (!is_hist) pad,
       hist_width = fin[1L])
}

# Histograms only: side by side in equal columns.
arrange_histograms <- function(right) {
  n <- length(right)
  layout(matrix(seq_len(n), nrow = 1L))
  par(cex = panel_cex(n))
  list(right = right, pin = NULL, hist_width = par("din")[1L] / n)
}

# Several panels, maps among them. Maps go side by side or one above the
# other, with the histograms in a column to their left or a row above them,
# whichever gives the maps the most room; the histograms keep at least 30%
# of the figure.
arrange_maps <- function(panels, maps, right, key) {
  g <- map_geometry(panels, maps, right, key)
  w <- map_widths(g)
  beside <- max(w[["left"]], w[["above"]])
  arranged <- if (w[["grid"]] > max(beside, w[["stacked"]])) {
    two_rows(g, w[["grid"]])
  } else if (beside >= w[["stacked"]] && w[["left"]] >= w[["above"]]) {
    beside_histograms_left(g, w[["left"]])
  } else if (beside >= w[["stacked"]]) {
    beside_histograms_above(g, beside)
  } else {
    stacked_histograms_above(g, w[["stacked"]])
  }
  # After layout(), which sets a text size of its own.
  par(cex = g$cex)
  arranged
}

# The device, the panels and the margins that every arrangement of several
# panels with maps works from, in inches.
map_geometry <- function(panels, maps, right, key) {
  is_hist <- panels %in% histogram_panels
  ids <- seq_along(panels)
  cex <- panel_cex(length(panels))
  line <- par("cin")[2L] * par("mex") * cex
  keyed <- !is_hist & key
  g <- list(din = par("din"), cex = cex, line = line, aspect = maps$aspect,
            is_hist = is_hist, h_ids = ids[is_hist], m_ids = ids[!is_hist],
            nh = sum(is_hist), nm = sum(!is_hist), right = right,
            key_right = max(right[keyed]),
            hist_min = if (any(is_hist)) 0.3 else 0,
            tall = (map_mar[["bottom"]] + map_mar[["top"]]) * line,
            sides = (map_mar[["left"]] + right[!is_hist]) * line)
  # One above the other, every map has the key's margin, so that all have
  # the same plot width.
  g$side <- (map_mar[["left"]] + g$key_right) * line
  # How far a key runs below the top of its map; it may run on into the
  # bottom margin, beside the axis.
  g$key_drop <- line * (max(0, vapply(panels[keyed], function(p) {
    shown <- map_panel(p, maps)
    key_lines(shown$classes, shown$mark)
  }, double(1))) - map_mar[["bottom"]])
  g
}

# The plot width of each map in the three arrangements: side by side with
# the histograms in a column to the left (a survey taller than wide on a
# wide device), side by side with the histograms in a row above (a tall
# survey on a squarer device), and one above the other with the histograms
# in a row above (a wide survey).
map_widths <- function(g) {
  din <- g$din
  left <- max(0.1, min((din[2L] - g$tall) / g$aspect,
                       (din[1L] * (1 - g$hist_min) - sum(g$sides)) / g$nm))
  above <- max(0.1, min((din[2L] * (1 - g$hist_min) - g$tall) / g$aspect,
                        (din[1L] - sum(g$sides)) / g$nm))
  if (g$nh == 0L) above <- 0
  stacked <- max(0.1, min(din[1L] - g$side,
                          (din[2L] * (1 - g$hist_min) / g$nm - g$tall) /
                            g$aspect))
  # Three or four maps alone in two rows: two side by side, the others
  # below (a survey somewhat wider than tall on a wide device, which the
  # maps in one row would leave mostly empty and in one column narrow).
  grid <- 0
  if (g$nh == 0L && g$nm %in% 3:4) {
    below <- 3:g$nm
    grid <- max(0.1, min((din[2L] / 2 - g$tall) / g$aspect,
                         (din[1L] - sum(g$sides[1:2])) / 2,
                         (din[1L] - sum(g$sides[below])) / length(below)))
  }
  c(left = left, above = above, stacked = stacked, grid = grid)
}

# Three or four maps, `mw` inches wide, in two rows: the first two side by
# side, the others below them, each row centred.
two_rows <- function(g, mw) {
  din <- g$din
  cells <- g$sides + mw
  below <- 3:g$nm
  heights <- rep(min(g$tall + max(mw * g$aspect, g$key_drop), din[2L] / 2), 2L)
  top_in <- max(din[2L] - sum(heights), 0) / 2
  par(omi = c(top_in, 0, top_in, 0))
  first <- (din[1L] - sum(cells[1:2])) / 2 + c(0, cumsum(cells[1:2]))
  second <- (din[1L] - sum(cells[below])) / 2 + c(0, cumsum(cells[below]))
  pieces <- cut_at(c(0, din[1L], first, second))
  # The panel over each piece of a row: 0 outside the row's maps.
  row <- function(edges, ids) {
    cell <- findInterval(pieces$mids, edges)
    ifelse(cell >= 1L & cell <= length(ids), ids[pmax(cell, 1L)], 0L)
  }
  layout(rbind(row(first, g$m_ids[1:2]), row(second, g$m_ids[below])),
         widths = pieces$sizes, heights = heights)
  list(right = g$right, pin = c(mw, mw * g$aspect), hist_width = din[1L])
}

# The maps side by side, `mw` inches wide, and the histograms in a column
# to their left.
beside_histograms_left <- function(g, mw) {
  din <- g$din
  nh <- g$nh
  cells <- g$sides + mw
  height <- min(g$tall + max(mw * g$aspect, g$key_drop), din[2L])
  spare <- max(din[1L] - sum(cells), 0)
  hist_w <- histogram_room(spare, din[1L], nh)
  side_in <- max(spare - hist_w, 0) / 2
  # Without histograms the maps' spare height goes to the outer margins.
  top_in <- if (nh > 0L) 0 else max(din[2L] - height, 0) / 2
  par(omi = c(top_in, side_in, top_in, side_in))
  # Rows: the histograms' edges and the maps' top and bottom.
  grid <- spaced(din[2L], height, nh)
  mat <- cbind(if (nh > 0L) g$h_ids[grid$part],
               map_cells(grid$inside, g$m_ids))
  layout(mat, widths = c(if (nh > 0L) hist_w, cells), heights = grid$sizes)
  list(right = g$right, pin = c(mw, mw * g$aspect), hist_width = hist_w)
}

# The maps side by side, `mw` inches wide, and the histograms in a row
# above them.
beside_histograms_above <- function(g, mw) {
  din <- g$din
  cells <- g$sides + mw
  height <- g$tall + max(mw * g$aspect, g$key_drop)
  # The height the maps leave goes to the histograms, so that no empty
  # band is left above or below.
  hist_h <- max(din[2L] - height, 0.3 * din[2L])
  height <- min(height, din[2L] - hist_h)
  top_in <- max(din[2L] - hist_h - height, 0) / 2
  par(omi = c(top_in, 0, top_in, 0))
  # Columns: the histograms' edges and each map's edges, the maps centred.
  used <- min(sum(cells), din[1L])
  map_edges <- (din[1L] - used) / 2 + c(0, cumsum(cells))
  hist_edges <- seq(0, din[1L], length.out = g$nh + 1L)
  pieces <- cut_at(c(hist_edges, map_edges))
  hist_row <- g$h_ids[findInterval(pieces$mids, hist_edges, all.inside = TRUE)]
  cell <- findInterval(pieces$mids, map_edges)
  map_row <- ifelse(cell >= 1L & cell <= g$nm, g$m_ids[pmax(cell, 1L)], 0L)
  layout(rbind(hist_row, map_row), widths = pieces$sizes,
         heights = c(hist_h, height))
  list(right = g$right, pin = c(mw, mw * g$aspect),
       hist_width = din[1L] / max(g$nh, 1L))
}

# The maps one above the other, `cw` inches wide, and the histograms in a
# row above them.
stacked_histograms_above <- function(g, cw) {
  din <- g$din
  nh <- g$nh
  right <- g$right
  right[!g$is_hist] <- g$key_right
  cells <- rep(g$tall + max(cw * g$aspect, g$key_drop), g$nm)
  spare <- max(din[2L] - sum(cells), 0)
  hist_h <- histogram_room(spare, din[2L], nh)
  # Too little room (tall keys on a small device): the maps give way, and
  # their keys shrink to fit.
  if (sum(cells) > din[2L] - hist_h) {
    cells <- cells * (din[2L] - hist_h) / sum(cells)
  }
  top_in <- max(spare - hist_h, 0) / 2
  side_in <- if (nh > 0L) 0 else max(din[1L] - g$side - cw, 0) / 2
  par(omi = c(top_in, side_in, top_in, side_in))
  grid <- spaced(din[1L], g$side + cw, nh)
  mat <- rbind(if (nh > 0L) g$h_ids[grid$part],
               t(map_cells(grid$inside, g$m_ids)))
  layout(mat, widths = grid$sizes, heights = c(if (nh > 0L) hist_h, cells))
  list(right = right, pin = c(cw, cw * g$aspect),
       hist_width = din[1L] / max(nh, 1L))
}

# The histograms' share (inches) of a figure `total` inches across when the
# maps leave `spare`: what is left, but from 30% to 45% of the figure.
histogram_room <- function(spare, total, nh) {
  if (nh > 0L) min(max(spare, 0.3 * total), 0.45 * total) else 0
}

# The maps' layout cells along the pieces of a cut, one column per map:
# the map's panel in the pieces that lie in the maps' stretch, an empty
# cell (0) elsewhere.
map_cells <- function(inside, m_ids) {
  outer(inside, m_ids, function(i, id) ifelse(i, id, 0L))
}

# The pieces a length is cut into at `cuts` (rounded, so that cuts a
# rounding apart make no sliver): their sizes and midpoints.
cut_at <- function(cuts) {
  edges <- sort(unique(round(cuts, 6)))
  list(sizes = diff(edges), mids = (edges[-1L] + edges[-length(edges)]) / 2)
}

# Cuts a length `total` into the pieces that both `parts` equal parts (the
# histograms) and a centred stretch of length `used` (the maps) need; for
# each piece, which equal part it is in and whether it lies in the
# centred stretch. Without parts the stretch fills everything (the spare
# room went to the outer margins).
spaced <- function(total, used, parts) {
  if (parts == 0L) return(list(sizes = 1, part = 1L, inside = TRUE))
  used <- min(used, total)
  equal <- seq(0, total, length.out = parts + 1L)
  pieces <- cut_at(c(equal, (total - used) / 2, (total + used) / 2))
  list(sizes = pieces$sizes,
       part = findInterval(pieces$mids, equal, all.inside = TRUE),
       inside = pieces$mids > (total - used) / 2 &
         pieces$mids < (total + used) / 2)
}

# Which panels carry a colour key: the difference map, one of the two
# population maps (they share one scale), and the last of the signed maps
# (they share one too).
map_key <- function(panels) {
  signed <- panels[panels %in% orientations$name]
  panels == "difference" |
    (panels %in% c("dens1", "dens2") & panels %in% last_population(panels)) |
    panels %in% tail(signed, 1L)
}

# --- The pairs' heat map ----------------------------------------------------

#' Heat map of a table of pairs
#'
#' Draws the pairs of a [morvane_pairs()] table as a matrix, species by
#' species, each pair's cell coloured by its adjusted p-value (the default)
#' or its statistic, with the value written in the cell when the cells are
#' large enough to hold it. The matrix is symmetric (a pair fills both its
#' cells); the species come in the order they first appear in the table,
#' the diagonal is blank, and pairs not tested are white. A pair listed
#' twice shows its last row.
#'
#' @param x A table from [morvane_pairs()].
#' @param what `"p.adjusted"` (the default) for the adjusted p-values, on
#'   classes that set apart 0.001, 0.01, 0.05 and 0.1, darker for smaller
#'   p-values; `"statistic"` for the statistic itself, darker for larger
#'   values (larger differences); `"p.value"` for the unadjusted p-values.
#' @param statistic `"sumsq"` (the default, the one to report) or
#'   `"maxdev"`.
#' @param main The title; by default it names the statistic, what is shown
#'   and the adjustment.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' tab <- morvane_pairs(mites, species = c("LCIL", "Brachy", "ONOV", "SUCT"),
#'                      x = "x", y = "y", nperm = 199)
#' plot(tab)
#' plot(tab, what = "statistic")
#' @export
plot.morvane_pairs <- function(x, what = c("p.adjusted", "statistic", "p.value"),
                               statistic = statistic_names, main = NULL, ...) {
  what <- pair_plot_what(what)
  statistic <- pair_plot_statistic(statistic)
  tab <- as.data.frame(x)
  if (nrow(tab) == 0L) fail("'x' has no pairs to draw")
  column <- if (what == "statistic") statistic else paste0(statistic, ".", what)
  value <- pair_matrix(tab, column)
  species <- rownames(value)
  classes <- pair_classes(value[!is.na(value)], what, statistic)
  if (is.null(main)) main <- pair_title(x, what, statistic)

  old <- par(c("mar", "xpd"))
  on.exit(par(old))
  # Margins for the species' names and the key, in lines.
  line <- par("csi")
  names_room <- max(strwidth(species, units = "inches")) / line
  # The key's text, its boxes and the gaps around them (about four lines).
  key_room <- max(strwidth(c(classes$labels, classes$title, "not tested"),
                           units = "inches", cex = 0.8)) / line + 4
  par(mar = c(names_room + 1.5, names_room + 1.5, 3.1, key_room))
  k <- length(species)
  plot.new()
  graphics::plot.window(xlim = c(0.5, k + 0.5), ylim = c(k + 0.5, 0.5), xaxs = "i",
              yaxs = "i", asp = 1)
  cells <- draw_pair_cells(value, classes, what)
  axis(1, at = seq_len(k), labels = species, las = 2, tick = FALSE,
       line = -0.5)
  axis(2, at = seq_len(k), labels = species, las = 1, tick = FALSE,
       line = -0.5)
  title(main = main, cex.main = fitting_cex(main, par("cex.main"),
                                            par("fin")[1L], font = 2))
  draw_pair_key(value, classes, what, cells)
  invisible(x)
}

pair_plot_what <- function(what) {
  if (!is.character(what) || length(what) < 1L || anyNA(what) ||
      !what[1L] %in% c("p.adjusted", "statistic", "p.value")) {
    fail("'what' must be \"p.adjusted\", \"statistic\" or \"p.value\"")
  }
  what[1L]
}

pair_plot_statistic <- function(statistic) {
  if (!is.character(statistic) || length(statistic) < 1L || anyNA(statistic) ||
      !statistic[1L] %in% statistic_names) {
    fail("'statistic' must be ", paste0('"', statistic_names, '"',
                                        collapse = " or "))
  }
  statistic[1L]
}

# The species by species matrix of a column of the pairs table, symmetric,
# NA for the pairs not tested and on the diagonal.
pair_matrix <- function(tab, column) {
  species <- unique(as.vector(rbind(tab$species1, tab$species2)))
  k <- length(species)
  value <- matrix(NA_real_, k, k, dimnames = list(species, species))
  at <- cbind(match(tab$species1, species), match(tab$species2, species))
  value[at] <- tab[[column]]
  value[at[, 2:1, drop = FALSE]] <- tab[[column]]
  value
}

# The matrix's cells in their classes' colours, the pairs not tested
# outlined, and each value in its cell where the cell is wide enough.
# Returns each cell's class and which cells are pairs not tested.
draw_pair_cells <- function(value, classes, what) {
  k_class <- findInterval(value, classes$breaks, left.open = TRUE,
                          rightmost.closed = TRUE, all.inside = TRUE)
  fill <- ifelse(is.na(value), "white", classes$palette[k_class])
  diag(fill) <- "grey90"
  rows <- row(value)
  cols <- col(value)
  graphics::rect(cols - 0.5, rows - 0.5, cols + 0.5, rows + 0.5, col = fill,
                 border = "white", lwd = 2)
  # Pairs not tested: white cells, outlined so that they show.
  untested <- is.na(value) & rows != cols
  if (any(untested)) {
    graphics::rect(cols[untested] - 0.45, rows[untested] - 0.45,
                   cols[untested] + 0.45, rows[untested] + 0.45,
                   border = "grey70", lty = 3)
  }
  # Each value in its cell, in white on the dark classes.
  cell <- diff(grconvertX(c(0, 1), "user", "inches"))
  labels <- format_pair_values(value, what)
  size <- min(1, 0.85 * cell / max(strwidth(labels[!is.na(value)],
                                            units = "inches"), 1e-9))
  if (size >= 0.5) {
    dark <- as.vector(c(0.299, 0.587, 0.114) %*% grDevices::col2rgb(fill)) < 110
    shown <- !is.na(value)
    text(cols[shown], rows[shown], labels[shown], cex = size,
         col = ifelse(dark[shown], "white", "black"))
  }
  list(k_class = k_class, untested = untested)
}

# The key lists every p-value class, so that the reader sees where 0.05
# lies, and the statistic's classes that some pair falls in. It stands
# beside the matrix, which keeps one scale on both axes and so may leave
# room on its right within the plot region.
draw_pair_key <- function(value, classes, what, cells) {
  used <- rev(if (what == "statistic") {
    which(tabulate(cells$k_class[!is.na(value)], length(classes$palette)) > 0L)
  } else {
    seq_along(classes$palette)
  })
  usr <- par("usr")
  x_key <- grconvertX(grconvertX(nrow(value) + 0.5, "user", "inches") + 0.15,
                      "inches", "user")
  labels <- classes$labels[used]
  colours <- classes$palette[used]
  if (any(cells$untested)) {
    labels <- c(labels, "not tested")
    colours <- c(colours, "white")
  }
  legend(x_key, usr[4L], legend = labels, fill = colours,
         border = "grey35", title = paste(classes$title, collapse = "\n"),
         title.adj = 0, bty = "n", xpd = NA, cex = 0.8)
}

# The heat map's colour classes: fixed ones for p-values, equal steps for
# the statistic.
pair_classes <- function(v, what, statistic) {
  if (what != "statistic") {
    breaks <- c(0, 0.001, 0.01, 0.05, 0.1, 1)
    return(list(breaks = breaks,
                palette = hcl.colors(6L, "Purples")[1:5],
                labels = c("0.001 or less", "0.001 to 0.01", "0.01 to 0.05",
                           "0.05 to 0.1", "over 0.1"),
                title = c(if (what == "p.adjusted") "adjusted", "p-value")))
  }
  top <- max(v, 0)
  breaks <- if (top > 0) pretty(c(0, top), 5L) else c(0, 1)
  n <- length(breaks) - 1L
  num <- format(breaks, trim = TRUE, drop0trailing = TRUE, scientific = FALSE)
  list(breaks = breaks,
       palette = hcl.colors(n + 1L, "YlOrRd", rev = TRUE)[-1L],
       labels = paste0(num[-length(num)], " to ", num[-1L]),
       title = statistic)
}

# The values written in the cells: p-values as format.pval() gives them to
# three digits, the statistic to three significant digits.
format_pair_values <- function(value, what) {
  out <- matrix(NA_character_, nrow(value), ncol(value))
  shown <- !is.na(value)
  out[shown] <- if (what == "statistic") {
    three_digits(value[shown])
  } else {
    vapply(value[shown], format.pval, character(1), digits = 3L)
  }
  out
}

pair_title <- function(x, what, statistic) {
  switch(what,
         statistic = paste0(statistic, " of each pair"),
         p.value = paste0(statistic, ": p-values, unadjusted"),
         p.adjusted = paste0(statistic, ": p-values adjusted by ",
                             adjust_name(attr(x, "p.adjust.method")), " (",
                             pairs_count(attr(x, "adjusted.over")), ")"))
}
