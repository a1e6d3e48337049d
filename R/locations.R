# The values the maps show, location by location, as data: each
# population's share, the signed difference of the two populations'
# cumulative shares in each of the four orientations, and its root mean
# square over them (what the "difference" map shows). plot(), autoplot()
# and morvane_locations() all read location_table().
#
# The signed differences are computed here, in vectorised R, in
# O(n log n); their root mean square comes from the sweep's C++
# (sweep_differences()), which sums them exactly.

#' The location-by-location values behind the maps
#'
#' One row per location of a [morvane_test()] result: its coordinates, each
#' population's share of its own total, the signed difference of the two
#' populations' cumulative shares in each of the four orientations, and
#' their root mean square, which the `"difference"` map of
#' [plot.morvane_test()] shows. `as.data.frame(res, what = "locations")`
#' gives the same table.
#'
#' The cumulative share of a population at a location, in an orientation,
#' is the share of its total found at the locations that lie, in both
#' coordinates, on that side of it: in the order the test takes them,
#' `lower.left` (`x <=` and `y <=` the location's), `upper.left` (`x <=`,
#' `y >=`), `upper.right` (`x >=`, `y >=`) and `lower.right` (`x >=`,
#' `y <=`). The comparisons include equality: a location counts in its own
#' quadrants, and locations that share an `x` or a `y` count in each
#' other's. Each orientation's column is population 1's cumulative share
#' minus population 2's: positive where more of population 1 than of
#' population 2 lies in that quadrant (population 1 is ahead there),
#' negative where population 2 is ahead.
#'
#' `rms` is the root mean square of the four (the values that the
#' `"difference"` maps of [plot.morvane_test()] and `autoplot()` draw, to
#' the bit), so that `sum(rms^2)` is the test's statistic `sumsq` up to
#' rounding, and `max(abs(...))` over an
#' orientation is that orientation's largest difference (`maxdev` averages
#' the four orientations' largest differences). The values are computed in
#' \eqn{O(n \log n)}{O(n log n)} time (a \eqn{10^5}-location survey takes
#' well under a second) and are exact up to rounding (about \eqn{10^{-12}}),
#' not the bits of the test's own arithmetic.
#'
#' @param x A result of [morvane_test()].
#' @return A data frame with one row per location, in the order of the
#'   survey: `x`, `y` (the coordinates), `share1`, `share2` (each
#'   population's density divided by its total: proportions, not per cent),
#'   `lower.left`, `upper.left`, `upper.right`, `lower.right` (the signed
#'   cumulative differences, proportions) and `rms`. Its attribute
#'   `"variables"` holds the names of the coordinates and populations, as
#'   the result's `variables` field does.
#' @seealso [plot.morvane_test()] (`type = "signed"` maps the four signed
#'   columns, `type = "difference"` maps `rms`).
#' @examples
#' set.seed(1)
#' res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
#'                     data = mites, nperm = 99)
#' loc <- morvane_locations(res)
#' head(loc)
#' # The squares of the root mean squares add up to sumsq
#' c(sum(loc$rms^2), res$statistic)
#' # Where LCIL is furthest ahead of Brachy towards the lower left
#' loc[which.max(loc$lower.left), c("x", "y", "lower.left")]
#' @export
morvane_locations <- function(x) {
  if (!inherits(x, "morvane_test")) {
    fail("'x' must be a result of morvane_test(), not ", describe(x))
  }
  location_table(x)
}

# The four orientations in the library's order, as a sign for x and for y:
# orientation o takes the locations j with sx * x_j <= sx * x_i and
# sy * y_j <= sy * y_i.
orientations <- data.frame(
  name = c("lower.left", "upper.left", "upper.right", "lower.right"),
  sx = c(1, 1, -1, -1),
  sy = c(1, -1, -1, 1),
  title = c("lower left\n(x <=, y <=)", "upper left\n(x <=, y >=)",
            "upper right\n(x >=, y >=)", "lower right\n(x >=, y <=)"),
  stringsAsFactors = FALSE
)

# The columns of morvane_locations()'s table after the coordinates.
location_columns <- c("share1", "share2", orientations$name, "rms")

# The table of morvane_locations() for a result, or the coordinates and
# the `columns` of it asked for: the one source of the values plot() and
# autoplot() map, so that both draw the same bits. `rms` comes from the
# sweep (sweep_differences(): exact sums, each value rounded once), the
# signed columns from signed_differences(); a map of `rms` alone leaves
# the signed differences uncomputed.
location_table <- function(res, columns = location_columns) {
  loc <- res$locations
  share1 <- loc$dens1 / sum(loc$dens1)
  share2 <- loc$dens2 / sum(loc$dens2)
  out <- data.frame(x = loc$x, y = loc$y, share1 = share1, share2 = share2)
  if (any(columns %in% orientations$name)) {
    out <- cbind(out, signed_differences(loc$x, loc$y, share1 - share2))
  }
  if ("rms" %in% columns) {
    out$rms <- sweep_differences(loc$x, loc$y, loc$dens1, loc$dens2)
  }
  out <- out[c("x", "y", columns)]
  attr(out, "variables") <- result_variables(res)
  out
}

# The names of a result's coordinates and populations, with placeholders
# for results that have none.
result_variables <- function(res) {
  names <- res$variables
  if (is.null(names)) {
    names <- c(x = "x", y = "y", dens1 = "population 1",
               dens2 = "population 2")
  }
  names
}

# The signed cumulative sums of `w` (share1 - share2) at every location in
# each orientation: a matrix with a column per orientation. Only the lower
# left needs sums over two coordinates at once; the other three follow from
# it by inclusion and exclusion, as in the sweep, with the sums over one
# coordinate and along the location's row and column (the comparisons
# include equality):
#   upper left  = S(x <= xi) - [lower left - S(x <= xi, y = yi)]
#   lower right = S(y <= yi) - [lower left - S(x = xi, y <= yi)]
#   upper right = total - S(x < xi) - S(y < yi) + S(x < xi, y < yi),
#     S(x < xi, y < yi) = lower left - S(x = xi, y <= yi)
#                         - S(x <= xi, y = yi) + S(x = xi, y = yi).
signed_differences <- function(x, y, w) {
  n <- length(x)
  # Ranks with ties shared, so that sorts and groups work on integers.
  rx <- match(x, sort(unique(x)))
  ry <- match(y, sort(unique(y)))
  one <- rep(1L, n)
  lower_left <- dominance_sums(rx, ry, w)
  x_at_most <- group_prefix_sums(one, rx, w)
  y_at_most <- group_prefix_sums(one, ry, w)
  on_column <- group_prefix_sums(rx, ry, w)  # S(x = xi, y <= yi)
  on_row <- group_prefix_sums(ry, rx, w)     # S(x <= xi, y = yi)
  same_place <- group_prefix_sums(rx, ry, w, inclusive_ties_only = TRUE)
  x_below <- x_at_most - group_prefix_sums(rx, one, w)
  y_below <- y_at_most - group_prefix_sums(ry, one, w)
  strictly <- lower_left - on_column - on_row + same_place
  out <- cbind(lower.left = lower_left,
               upper.left = x_at_most - (lower_left - on_row),
               upper.right = sum(w) - x_below - y_below + strictly,
               lower.right = y_at_most - (lower_left - on_column))
  stopifnot(identical(colnames(out), orientations$name))
  out
}

# For every location i, the sum of w_j over the locations j of its group
# (group_j == group_i) with key_j <= key_i, or with key_j == key_i when
# `inclusive_ties_only`. Groups and keys are integer ranks.
group_prefix_sums <- function(group, key, w, inclusive_ties_only = FALSE) {
  n <- length(w)
  if (n == 0L) return(double(0))
  o <- order(group, key, method = "radix")
  g <- group[o]
  k <- key[o]
  cum <- cumsum(w[o])
  first_of_group <- c(TRUE, g[-1L] != g[-n])
  first_of_run <- first_of_group | c(TRUE, k[-1L] != k[-n])
  last_of_run <- c(first_of_run[-1L], TRUE)
  # Each element's run end, and the start of its group (or run).
  ends <- which(last_of_run)
  run_end <- rep(ends, diff(c(0L, ends)))
  starts <- which(if (inclusive_ties_only) first_of_run else first_of_group)
  before <- rep(c(0, cum)[starts], diff(c(starts, n + 1L)))
  out <- double(n)
  out[o] <- cum[run_end] - before
  out
}

# For every location i, the sum of w_j over the locations j with
# x_j <= x_i and y_j <= y_i (i itself and ties included), from the integer
# ranks x and y (equal coordinates sharing a rank, from 1).
#
# The x ranks are cut into the blocks of a Fenwick tree: the prefix of ranks
# 1 ... r is the union, over the bits b set in r, of the block of 2^b ranks
# that ends at r with its bits below b cleared. Level b is handled for all
# locations at once. Each location whose rank, counted from 0, falls in the
# first half of a block of 2^(b + 1) ranks gives its weight to that block;
# each location whose prefix has bit b set asks for the block's sum over
# the givers with y_j <= y_i. Givers and askers, sorted together by block,
# then y rank, givers before askers of the same y (the comparison includes
# equality), make that sum the cumulative sum of the givers' weights at the
# asker's place less that at the start of its block. Every level is one
# stable radix sort of integers and a few passes, all linear, and there
# are log2 of the number of distinct x levels, so the whole takes
# O(n log n) with no loop over the locations.
dominance_sums <- function(x, y, w) {
  n <- length(x)
  total <- double(n)
  if (n == 0L) return(total)
  # Every location as a giver (entries 1 ... n) and as an asker (n + 1 ...
  # 2n), sorted once by y rank, givers first among equal ranks; each level
  # then sorts its entries by block alone, keeping this order within a
  # block (the radix sort is stable).
  entry <- order(c(2L * y, 2L * y + 1L), method = "radix")
  loc <- (entry - 1L) %% n + 1L
  gives <- entry <= n
  ranks <- c(x - 1L, x)[entry]
  weight <- c(w, double(n))[entry]
  for (b in seq(0L, floor(log2(max(x))))) {
    half <- as.integer(2^b)
    # Givers with bit b clear, askers with it set.
    active <- which((bitwAnd(ranks, half) != 0L) != gives)
    if (length(active) == 0L) next
    block <- ranks[active] %/% (2L * half)
    o <- order(block, method = "radix")
    active <- active[o]
    block <- block[o]
    cum <- cumsum(weight[active])
    m <- length(active)
    starts <- which(c(TRUE, block[-1L] != block[-m]))
    before <- rep(c(0, cum)[starts], diff(c(starts, m + 1L)))
    asker <- !gives[active]
    at <- loc[active[asker]]
    total[at] <- total[at] + (cum[asker] - before[asker])
  }
  total
}
