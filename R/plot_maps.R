# plot()'s maps: the survey's shape, the two populations' shares and their
# classes, the classes of the root mean square difference, and the one
# drawing of a map, which the signed maps use too.

# The most a map's long side may exceed its short side.
max_stretch <- 10

# The shape of a map of locations (x, y): height over width in data units
# (`aspect`, within max_stretch), the aspect ratio that draws it so
# (`asp`), the number of distinct locations, which sizes the symbols, and
# the grid the locations lie on (`lattice`, survey_lattice(); NULL if
# none), whose cells reach half a step beyond the outermost centres.
survey_shape <- function(x, y) {
  lattice <- survey_lattice(x, y)
  cell <- if (is.null(lattice)) c(0, 0) else c(lattice$dx, lattice$dy)
  wx <- diff(range(x)) + cell[1L]
  wy <- diff(range(y)) + cell[2L]
  shape <- if (wx > 0 && wy > 0) wy / wx else 1
  # A survey far longer than it is wide would be a line on one scale: its
  # map gets a short side of a tenth of the long one, one scale per axis.
  aspect <- min(max(shape, 1 / max_stretch), max_stretch)
  list(aspect = aspect, asp = aspect / shape,
       n = sum(!duplicated(complex(real = x, imaginary = y))),
       lattice = lattice)
}

# The grid of a survey whose locations are the cells of a raster, or any
# locations on a regular lattice: every x a whole number of steps `dx` from
# the smallest (the smallest gap between distinct x), every y likewise, no
# location twice, and at least a quarter of the lattice's cells surveyed (a
# few scattered locations on whole-number coordinates are points, not a
# grid). NULL for any other survey.
survey_lattice <- function(x, y) {
  if (length(x) < 4L || anyDuplicated(complex(real = x, imaginary = y))) {
    return(NULL)
  }
  step <- function(v) {
    u <- sort(unique(v))
    if (length(u) < 2L) return(NULL)
    d <- min(diff(u))
    k <- (u - u[1L]) / d
    if (any(abs(k - round(k)) > 1e-6)) return(NULL)
    list(step = d, count = max(round(k)) + 1)
  }
  sx <- step(x)
  sy <- step(y)
  if (is.null(sx) || is.null(sy) ||
      length(x) < 0.25 * sx$count * sy$count) {
    return(NULL)
  }
  list(dx = sx$step, dy = sy$step)
}

# The population maps' values: each location's share of each population's
# total, in per cent, and the classes both maps share.
population_shares <- function(loc) {
  out <- list(share1 = 100 * loc$dens1 / sum(loc$dens1),
              share2 = 100 * loc$dens2 / sum(loc$dens2))
  presence <- all(vapply(list(loc$dens1, loc$dens2), one_value, logical(1)))
  shares <- c(out$share1, out$share2)
  out$share_classes <- with_used(share_classes(shares, presence), shares)
  out
}

# Whether every location where a population was found holds the same count
# (presence-only data, 0/1), up to rounding.
one_value <- function(d) {
  pos <- d[d > 0]
  max(pos) - min(pos) <= 1e-9 * max(pos)
}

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

# Colour classes for the differences (percentage points): equal steps from
# 0 to `top` (the largest value, or the colour limit the caller fixed, so
# that maps drawn with one limit share their classes); values beyond it go
# in the last class, keyed "... or more". Two populations spread alike
# (proportional counts) differ by nothing, or by rounding far below a
# visible difference: one class, the palest colour.
difference_classes <- function(v, top = max(v)) {
  if (top > no_difference) {
    breaks <- pretty(c(0, top), 6L)
    palette <- hcl.colors(length(breaks), "YlOrRd", rev = TRUE)[-1L]
  } else {
    breaks <- c(0, 1)
    palette <- hcl.colors(7L, "YlOrRd", rev = TRUE)[2L]
  }
  classes <- list(breaks = breaks, zero = FALSE, palette = palette,
                  where = "location",
                  title = c("root mean square", "over the four",
                            "orientations", "of the difference",
                            "of cumulative", "shares (% points)"))
  if (max(v) > max(breaks)) classes$labels <- open_labels(breaks)
  classes
}

# Symbol size (cex) that lets the distinct locations of a map fill its plot
# region (`pin`, inches) without overlapping much: about 60% of the mean
# spacing of the locations (surveys cluster), between 0.12 (a dot) and 1.6.
symbol_cex <- function(n, pin) {
  spacing <- sqrt(prod(pin) / max(n, 1L))
  diameter_at_1 <- 0.375 * par("cin")[2L] * par("cex")  # pch 21, in inches
  min(1.6, max(0.12, 0.6 * spacing / diameter_at_1))
}

# Draws one map: the locations of `maps` (map_values()) coloured by the
# classes of `value`, as filled cells where the survey lies on a grid and
# the caller asked for no symbols (pch, bg, cex), else as symbols; its
# title `main`, the test's verdict `note` (verdict_note(); NULL for none)
# just above the map, the largest value circled (`mark`), and its key in
# the right margin (`right` lines) when `legend`.
plot_map <- function(maps, value, classes, args, main, legend, right,
                     mark = FALSE, note = NULL) {
  mar <- c(map_mar[c("bottom", "left", "top")], right)
  if (!is.null(maps$pad)) mar <- mar + maps$pad
  par(mar = mar, mgp = map_mgp)
  k <- class_of(value, classes)
  cells <- !is.null(maps$lattice) && !any(c("pch", "bg", "cex") %in% names(args))
  style <- map_style(classes, args, symbol_cex(maps$n, maps$pin), cells)
  pt <- location_style(style, k)
  o <- order(value)
  # The symbols' arguments are the style's now: one value each from the
  # caller, spread over the locations here.
  args <- args[setdiff(names(args), symbol_args)]
  # Once the plot region is set up and before the axes are drawn, as many
  # ticks as leave room for their labels, and the cells.
  axis_args <- args[intersect(names(args), c("las", "cex.axis"))]
  fill <- function() {
    if (cells) draw_cells(maps$x, maps$y, pt$bg, maps$lattice)
  }
  first <- bquote({
    .(fit_map_ticks)(.(axis_args))
    .(fill)()
  })
  shown_main <- or_default(args$main, main)
  args$main <- NULL
  defaults <- list(panel.first = first, x = maps$x[o], y = maps$y[o],
                   pch = pt$pch[o], bg = pt$bg[o], col = pt$col[o],
                   cex = pt$cex[o], lwd = pt$lwd[o], asp = maps$asp,
                   xlab = maps$names[["x"]], ylab = maps$names[["y"]],
                   main = "")
  if (cells) {
    half <- c(maps$lattice$dx, maps$lattice$dy) / 2
    defaults <- c(defaults, list(type = "n",
                                 xlim = range(maps$x) + c(-1, 1) * half[1L],
                                 ylim = range(maps$y) + c(-1, 1) * half[2L]))
  }
  # The coordinates go in as names, not values: plot.default() deparses
  # its x for an axis title it does not use, which for 10^5 values took
  # longer than drawing them.
  drawn <- utils::modifyList(defaults, args)
  coords <- list2env(drawn[c("x", "y")])
  drawn[c("x", "y")] <- list(quote(x), quote(y))
  do.call(plot, drawn, envir = coords)
  map_title(shown_main, note, mar, maps$pad, args)
  # Circle the largest difference only where there is one.
  mark <- mark && max(value) > no_difference
  if (mark) {
    top <- which.max(value)
    points(maps$x[top], maps$y[top], pch = 1,
           cex = max(1.6, 2.2 * style$cex), lwd = 2, xpd = NA)
  }
  if (legend) map_legend(classes, mark, style)
}

# The cells of a survey on a grid (`lattice`, survey_lattice()), each
# filled with its class's colour `fill`, centred on its location.
draw_cells <- function(x, y, fill, lattice) {
  hx <- lattice$dx / 2
  hy <- lattice$dy / 2
  graphics::rect(x - hx, y - hy, x + hx, y + hy, col = fill, border = NA)
}

# A map's title, one line above its plot region, and below it the test's
# verdict (`note`). A title wider than the map and its narrower margin on
# both sides (the title is centred on the map) shrinks to fit, unless its
# size is the caller's. The margin of a map without a key counts for every
# map, so that maps of one size side by side, one of them keyed, get
# titles of one size.
map_title <- function(main, note, mar, pad, args) {
  line <- par("csi") * par("mex")
  side <- min(mar[2L], map_mar[["right"]] + or_default(pad[4L], 0))
  room <- par("pin")[1L] + 2 * side * line
  cex <- or_default(args$cex.main, fitting_cex(main, par("cex.main"), room,
                                               font = 2))
  title(main = main, line = 1.3, cex.main = cex,
        col.main = or_default(args$col.main, par("col.main")))
  if (!is.null(note)) {
    mtext(note$text, side = 3, line = 0.2, col = note$col,
          cex = fitting_cex(note$text, 0.75, room))
  }
}
