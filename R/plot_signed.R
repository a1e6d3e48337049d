# plot()'s signed maps (population 1's cumulative share minus population
# 2's, one map per orientation): the orientations chosen and the diverging
# classes all the signed maps drawn share. autoplot() reads the same.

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

# Colour classes for the signed differences (percentage points) of all the
# signed maps drawn, which share them: equal steps on both sides of 0 up to
# `top` (the largest absolute value, or the colour limit the caller fixed,
# so that maps drawn with one limit share their classes; values beyond it
# go in the outermost classes, keyed "... or more" and "... or less"),
# symmetric, on a diverging palette whose red half is population 1 ahead
# and blue half population 2 ahead, with a grey class for differences that
# are rounding (within no_difference of 0). `names` are the populations'
# labels, for the key.
signed_classes <- function(v, names, top = max(abs(v))) {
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
  num <- key_numbers(steps)
  low <- c("0", num[-k])
  labels <- c(paste0("-", rev(num), " to ", sub("^(?!0$)", "-", rev(low),
                                                 perl = TRUE)), even,
              paste0(low, " to ", num))
  if (max(abs(v)) > max(steps)) {
    labels[c(1L, length(labels))] <- c(paste0("-", low[k], " or less"),
                                       paste(low[k], "or more"))
  }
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
