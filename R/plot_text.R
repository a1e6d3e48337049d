# Text and axes that fit the panel they are drawn in, for every plot of the
# package: titles and notes that shrink to fit, axes with as many ticks as
# their labels leave room for, and the numbers' printed form. The lowest of
# the plot files: it calls none of the others.

# The caller's value if given, else the default.
or_default <- function(given, default) if (is.null(given)) default else given

# A statistic to three significant digits, trailing zeros kept (2.60, as a
# report gives it, not 2.6).
three_digits <- function(v) {
  sub("\\.$", "", formatC(v, digits = 3, format = "fg", flag = "#"))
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

# Text above and below the panel is centred on the plot region, which
# unequal side margins move off the figure's centre: what fits is the
# figure's width (`width` inches) less that shift, twice.
centred_width <- function(width) {
  mar <- par("mar")
  width - abs(mar[2L] - mar[4L]) * par("csi") * par("mex")
}

# The width (inches) of the plot region of a figure `width` inches wide
# with the current margins.
plot_width <- function(width) {
  width - sum(par("mar")[c(2L, 4L)]) * par("csi") * par("mex")
}

# The caller's arguments that an axis drawn here takes from them.
axis_style <- c("las", "cex.axis", "col.axis", "font.axis", "family", "tcl",
                "tck", "mgp")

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

# The level at which the maps call a test significant.
significance_level <- 0.05

# The line a map carries about the test: the p-value of the statistic the
# map shows (`name`), and whether it is significant at 5%, in words a
# reader need not look up: "sumsq p = 0.004", or "sumsq p = 0.19: not
# significant at 5%". Its colour: the histograms' red where the statistic
# is significant, a quiet grey where it is not. NULL without a p-value (no
# permutations).
verdict_note <- function(name, p, nperm) {
  if (!is.numeric(p) || length(p) != 1L || is.na(p)) return(NULL)
  significant <- p < significance_level
  text <- paste(name, "p", format_p(p, nperm))
  if (!significant) text <- paste0(text, ": not significant at 5%")
  list(text = text, col = if (significant) "firebrick" else "grey35",
       significant = significant)
}
