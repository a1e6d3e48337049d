# plot()'s histograms: the permutation distribution of a statistic, its
# observed value marked and given with its p-value above the panel, the
# axis broken where the observed value lies far beyond every permutation.
# autoplot() takes its data and its label from here too.

# What the histogram of statistic `stat` ("sumsq" or "maxdev") shows: the
# permutation values, the observed value and its p-value, the number of
# permutations, and the panel's title, from the table of statistics
# (statistics.R). The only place the histograms read the result.
histogram_data <- function(x, stat) statistic_distribution(x, stat)

# Why result x has no distribution to draw, or NULL: no permutations, or an
# exact test too large to keep its patterns' values (it keeps their counts).
distribution_missing <- function(x) {
  if (x$nperm < 1L) {
    return("there is no permutation distribution to draw (nperm = 0)")
  }
  if (is.null(histogram_data(x, statistic_names[1L])$perm)) {
    return(paste0("there is no permutation distribution to draw: the exact ",
                  "test of ", nrow(x$locations), " locations counts its ",
                  "patterns as extreme as the data instead of keeping ",
                  "every pattern's values"))
  }
  NULL
}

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
  # The count axis too, once the plot region is known (counts such as 4000
  # in a short panel).
  own_y <- !xaxis$far && is.null(args$yaxt) && !isFALSE(args$axes)
  if (own_y) defaults$yaxt <- "n"
  do.call(hist, utils::modifyList(defaults, args))
  style <- args[intersect(names(args), axis_style)]
  if (own_axis) do.call(axis, c(list(side = 1L, at = ticks$at), style))
  if (own_y) count_axis(style, args)
  if (xaxis$far) broken_axis(xaxis$lo, xaxis$hi, obs, xaxis$at, args)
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

# The axes of a histogram whose observed value lies far out: ticks over the
# permutation values, a break mark, and one tick at `at` labelled with the
# observed value.
broken_axis <- function(lo, hi, obs, at, args = list()) {
  ticks <- pretty(c(lo, hi))
  ticks <- ticks[ticks >= lo - 1e-9 * abs(lo) & ticks <= hi + 1e-9 * abs(hi)]
  if (length(ticks) < 2L) ticks <- signif(c(lo, hi), 3)
  axis(1, at = c(lo, hi), labels = FALSE, lwd.ticks = 0)
  axis(1, at = ticks)
  axis(1, at = at, labels = three_digits(obs), col.axis = "firebrick")
  count_axis(list(), args)
  usr <- par("usr")
  mid <- if (at > hi) (hi + at) / 2 else (lo + at) / 2
  half <- 0.012 * diff(usr[1:2])
  y0 <- usr[3]
  dy <- 0.02 * diff(usr[3:4])
  for (dx in c(-half, half)) {
    segments(mid + dx - half, y0 - dy, mid + dx + half, y0 + dy, xpd = NA)
  }
}

# The count axis of the histogram just drawn, with as many ticks as its
# labels leave room for along the plot region's height (R would leave
# some of them out), in the caller's axis style.
count_axis <- function(style, args) {
  usr <- par("usr")
  ticks <- fitting_ticks(usr[3:4], par("pin")[2L], args, side = 2L,
                         widened = FALSE)
  do.call(axis, c(list(side = 2L, at = ticks$at), style))
}
