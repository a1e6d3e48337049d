# What every map of plot() shares (the populations', the difference's and
# the signed ones): the colour classes a value falls in, the symbol that
# draws each class, and the key that lists the classes found on a map.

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

# The classes with which of them hold any of the values `v`: the key lists
# only those.
with_used <- function(classes, v) {
  k <- class_of(v, classes)
  classes$used <- tabulate(k[k > 0L], length(classes$palette)) > 0L
  classes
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
map_style <- function(classes, args, cex, cells = FALSE) {
  if (cells) return(cell_style(classes, cex))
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

# A map of cells: each filled with its class's colour, keyed by squares of
# it; cells where a population was not found pale grey.
cell_style <- function(classes, cex) {
  fill <- classes$palette
  list(pch = 22, fill = fill, col = fill, bg = fill, cex = cex,
       given_cex = NULL, steps = rep(1, length(fill)), shown = TRUE,
       absent_pch = 22, absent_fill = absent_fill, absent_col = absent_fill)
}

# Cells where a population was not found.
absent_fill <- "grey88"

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
  pt$col[absent] <- or_default(style$absent_col, absent_col)
  pt$bg[absent] <- or_default(style$absent_fill, NA)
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
  labels <- or_default(classes$labels, class_labels(classes$breaks))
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
    e <- rbind(e, list("absent", style$absent_pch,
                       or_default(style$absent_fill, NA),
                       or_default(style$absent_col, absent_col), 1, 0.8,
                       "black"))
  }
  if (mark) e <- rbind(e, list("largest", 1, NA, "black", 1.4, 2, "black"))
  c(as.list(e), list(title = paste(classes$title, collapse = "\n")))
}

# The key's labels of classes between `breaks`: "0-2", "2-4", ...
class_labels <- function(breaks) {
  num <- key_numbers(breaks)
  paste0(num[-length(num)], "-", num[-1L])
}

# The same with the last class open, for values beyond the colour limit:
# "0-2", ..., "8 or more".
open_labels <- function(breaks) {
  labels <- class_labels(breaks)
  labels[length(labels)] <- paste(key_numbers(breaks)[length(breaks) - 1L],
                                  "or more")
  labels
}

key_numbers <- function(v) {
  format(v, trim = TRUE, drop0trailing = TRUE, scientific = FALSE)
}

# Lines of text (at the key's size) that a key takes from the top of the
# plot region: title, entries, spacing.
key_lines <- function(classes, mark) {
  e <- key_entries(classes, mark)
  0.8 * (length(classes$title) + 1.15 * length(e$labels) + 1)
}

# The width of a colour key in lines of text, from its longest line at the
# key's size (0.8): about 0.55 em per character, the symbol and the gaps
# (3 characters), and the key's offset from the map.
key_width <- function(classes, mark) {
  e <- key_entries(classes, mark)
  chars <- max(nchar(c(e$labels, classes$title)))
  em <- par("ps") / 72
  (0.8 * em * (0.55 * chars + 3) + 0.12) / (par("cin")[2L] * par("mex"))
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
