# plot() of a morvane_pairs table: a heat map of the species pairs, species
# by species, each cell coloured by the pair's p-value or statistic.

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
  what <- heat_map_what(what)
  statistic <- heat_map_statistic(statistic)
  tab <- as.data.frame(x)
  if (nrow(tab) == 0L) fail("'x' has no pairs to draw")
  column <- if (what == "statistic") statistic else paste0(statistic, ".", what)
  value <- species_matrix(tab, column)
  species <- rownames(value)
  classes <- heat_classes(value[!is.na(value)], what, statistic)
  if (is.null(main)) main <- heat_map_title(x, what, statistic)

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
  cells <- draw_heat_cells(value, classes, what)
  axis(1, at = seq_len(k), labels = species, las = 2, tick = FALSE,
       line = -0.5)
  axis(2, at = seq_len(k), labels = species, las = 1, tick = FALSE,
       line = -0.5)
  title(main = main, cex.main = fitting_cex(main, par("cex.main"),
                                            par("fin")[1L], font = 2))
  draw_heat_key(value, classes, what, cells)
  invisible(x)
}

# The `what` of plot.morvane_pairs(): its first element, checked.
heat_map_what <- function(what) {
  if (!is.character(what) || length(what) < 1L || anyNA(what) ||
      !what[1L] %in% c("p.adjusted", "statistic", "p.value")) {
    fail("'what' must be \"p.adjusted\", \"statistic\" or \"p.value\"")
  }
  what[1L]
}

# The `statistic` of plot.morvane_pairs(): its first element, checked.
heat_map_statistic <- function(statistic) {
  if (!is.character(statistic) || length(statistic) < 1L || anyNA(statistic) ||
      !statistic[1L] %in% statistic_names) {
    fail("'statistic' must be ", paste0('"', statistic_names, '"',
                                        collapse = " or "))
  }
  statistic[1L]
}

# The species by species matrix of a column of the pairs table, symmetric,
# NA for the pairs not tested and on the diagonal.
species_matrix <- function(tab, column) {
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
draw_heat_cells <- function(value, classes, what) {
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
  labels <- heat_cell_labels(value, what)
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
draw_heat_key <- function(value, classes, what, cells) {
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
heat_classes <- function(v, what, statistic) {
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
heat_cell_labels <- function(value, what) {
  out <- matrix(NA_character_, nrow(value), ncol(value))
  shown <- !is.na(value)
  out[shown] <- if (what == "statistic") {
    three_digits(value[shown])
  } else {
    vapply(value[shown], format.pval, character(1), digits = 3L)
  }
  out
}

# The heat map's default title: the statistic, what the cells show and,
# for adjusted p-values, the adjustment and how many pairs it spans.
heat_map_title <- function(x, what, statistic) {
  switch(what,
         statistic = paste0(statistic, " of each pair"),
         p.value = paste0(statistic, ": p-values, unadjusted"),
         p.adjusted = paste0(statistic, ": p-values adjusted by ",
                             adjust_name(attr(x, "p.adjust.method")), " (",
                             pairs_count(attr(x, "adjusted.over")), ")"))
}
