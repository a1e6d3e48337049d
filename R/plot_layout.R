# The arrangement of plot()'s panels: which of them are histograms and
# which carry a key, the maps' margins, and a layout of several panels
# sized so that each map fills its cell. It takes the keys' sizes from
# plot_keys.R and knows nothing else of what a panel shows.

# The panels drawn as histograms.
histogram_panels <- c("sumsq", "maxdev")

# The panel that carries the population maps' shared legend: the second of
# the two when both are drawn side by side, else the one drawn.
last_population <- function(panels) {
  tail(panels[panels %in% c("dens1", "dens2")], 1L)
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

# Margins of a map panel, in lines: bottom, left, top (a title of two lines
# and the test's verdict below it), and right without a colour key
# (key_width() gives the right margin of a map with one).
map_mar <- c(bottom = 3.6, left = 3.6, top = 3.6, right = 1.1)

# Axis title, labels and line of a map, in lines from the plot region:
# closer than R's default (3, 1, 0), so that narrow maps keep their room.
map_mgp <- c(2.2, 0.7, 0)

# Text size in a figure of k panels. layout() would shrink text to 0.66 in
# any layout of more than two rows or columns, the spacer cells below
# included; a fixed size per number of panels keeps it legible.
panel_cex <- function(k) if (k <= 2L) 1 else 0.83

# The plot region of a map of the given shape in a figure of w x h inches
# with margins `mar` (lines of `line` inches).
map_region <- function(w, h, mar, line, aspect) {
  pw <- max(w - (mar[2L] + mar[4L]) * line, 0.1)
  ph <- max(h - (mar[1L] + mar[3L]) * line, 0.1)
  width <- min(pw, ph / aspect)
  c(width, width * aspect)
}

# The right margin (lines) of each map panel and, for several panels, a
# layout sized so that each map fills its cell. A map keeps one scale on
# both axes, so its cell is as wide and as high as the survey's shape needs;
# the room left over goes to the histograms (up to 45% of the figure) and
# then to empty space around the maps, never to blank space inside a map.
# `shown` holds what each map panel shows (map_panel(); NULL for a
# histogram), of which the keys' classes count here, and `aspect` the
# maps' height over width.
arrange_panels <- function(panels, shown, aspect) {
  is_hist <- panels %in% histogram_panels
  key <- map_key(panels)
  right <- key_margins(shown, key)
  if (length(panels) == 1L) return(arrange_single(right, aspect, is_hist))
  if (all(is_hist)) return(arrange_histograms(right))
  arrange_maps(panels, shown, aspect, right, key)
}

# The right margin (lines) of each panel, wide enough for its colour key
# where it has one.
key_margins <- function(shown, key) {
  right <- rep(map_mar[["right"]], length(shown))
  for (k in which(key)) {
    right[k] <- key_width(shown[[k]]$classes, shown[[k]]$mark)
  }
  right
}

# One panel, drawn into the current figure region. A map's margins grow
# evenly to take up the room its shape leaves, so its plot region fits it.
arrange_single <- function(right, aspect, is_hist) {
  line <- par("cin")[2L] * par("mex") * par("cex")
  fin <- par("fin")
  mar <- c(map_mar[c("bottom", "left", "top")], right)
  pin <- map_region(fin[1L], fin[2L], mar, line, aspect)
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
arrange_maps <- function(panels, shown, aspect, right, key) {
  g <- map_geometry(panels, shown, aspect, right, key)
  w <- map_widths(g)
  # The populations' maps in a column beside a large map of their
  # difference, where that gives the three maps a good deal more room (a
  # squarish survey on a landscape page, which equal maps would fill only
  # half of): half as much room again in all.
  large <- if (identical(panels, c("dens1", "dens2", "difference"))) {
    large_last_widths(g)
  }
  if (!is.null(large) &&
      2 * large[["small"]]^2 + large[["large"]]^2 > 1.5 * 3 * max(w)^2) {
    arranged <- large_last(g, large)
    par(cex = g$cex)
    return(arranged)
  }
  beside <- max(w[["left"]], w[["above"]])
  # Two rows are taken unless one row or column gives the maps a good deal
  # more room: maps of nearly one size in one row of a landscape page would
  # leave half of it blank.
  arranged <- if (w[["grid"]] > 0.85 * max(beside, w[["stacked"]])) {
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
map_geometry <- function(panels, shown, aspect, right, key) {
  is_hist <- panels %in% histogram_panels
  ids <- seq_along(panels)
  cex <- panel_cex(length(panels))
  line <- par("cin")[2L] * par("mex") * cex
  keyed <- !is_hist & key
  g <- list(din = par("din"), cex = cex, line = line, aspect = aspect,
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
  g$key_drop <- line * (max(0, vapply(shown[keyed], function(s) {
    key_lines(s$classes, s$mark)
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

# The plot widths of two maps one above the other in a column and of a
# third, large, map to their right; NULL where the large map would be no
# larger. The column is as high as the large map where the device's width
# allows (a width w of the column's maps makes the large map's width
# W - w, of which the height (W - w) * aspect + tall must be the column's
# 2 * (w * aspect + tall)), else the device's height limits both.
large_last_widths <- function(g) {
  din <- g$din
  a <- g$aspect
  room <- din[1L] - max(g$sides[1:2]) - g$sides[3L]
  small <- max(0.1, min((din[2L] / 2 - g$tall) / a, (room * a - g$tall) / (3 * a)))
  large <- min((din[2L] - g$tall) / a, room - small)
  if (large <= small) return(NULL)
  c(small = small, large = large)
}

# Two maps `m[["small"]]` inches wide in a column, the third
# `m[["large"]]` wide to their right, the whole centred on the device.
# Both maps of the column get the wider right margin, so that their plot
# regions are of one size.
large_last <- function(g, m) {
  din <- g$din
  right <- g$right
  right[g$m_ids[1:2]] <- max(right[g$m_ids[1:2]])
  column <- (map_mar[["left"]] + max(right[g$m_ids[1:2]])) * g$line + m[["small"]]
  wide <- g$sides[3L] + m[["large"]]
  height <- min(max(2 * (g$tall + m[["small"]] * g$aspect),
                    g$tall + m[["large"]] * g$aspect), din[2L])
  side_in <- max(din[1L] - column - wide, 0) / 2
  top_in <- max(din[2L] - height, 0) / 2
  par(omi = c(top_in, side_in, top_in, side_in))
  layout(matrix(g$m_ids[c(1L, 2L, 3L, 3L)], 2L), widths = c(column, wide))
  pin <- function(w) c(w, w * g$aspect)
  list(right = right, pin = pin(m[["small"]]),
       pins = list(pin(m[["small"]]), pin(m[["small"]]), pin(m[["large"]])),
       hist_width = din[1L])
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
