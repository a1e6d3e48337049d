# Where the two populations' cumulative proportions differ, location by
# location, for the map (plot.R). Display values only: they are sums in
# another order than the library's, so they agree with its statistics to
# rounding, not to the bit.
#
# For location i and each of the four quadrant orientations, the difference
# is the sum of p1[j] - p2[j] over the locations j in i's closed quadrant
# (the test's cumulative proportion of population 1 minus population 2).
# The map shows, per location, the root mean square of the four: their
# squares add up to the statistic sumsq, so the map shows where sumsq comes
# from.
#
# The quadrant sums are two-dimensional dominance sums, computed for all
# locations in O(n log n) rather than the n^2 pair tests of the definition:
# 10^5 locations take about a second. Identical locations are merged first
# (they count each other in every orientation); coordinates become ranks
# among their distinct values, so ties on one axis stay ties.

# The root mean square over the four orientations of the difference of the
# cumulative proportions at each location.
cumulative_differences <- function(x, y, dens1, dens2) {
  w <- dens1 / sum(dens1) - dens2 / sum(dens2)
  rx <- match(x, sort(unique(x)))
  ry <- match(y, sort(unique(y)))
  nx <- max(rx)
  ny <- max(ry)
  # Distinct locations, numbered in order of first appearance.
  key <- (rx - 1) * ny + ry  # exact in a double
  first <- !duplicated(key)
  id <- match(key, key[first])
  ux <- rx[first]
  uy <- ry[first]
  uw <- rowsum(w, id, reorder = FALSE)[, 1L, drop = TRUE]
  uw <- as.vector(uw)
  squares <- dominance_sums(ux, uy, uw)^2 +
    dominance_sums(ux, ny + 1L - uy, uw)^2 +
    dominance_sums(nx + 1L - ux, ny + 1L - uy, uw)^2 +
    dominance_sums(nx + 1L - ux, uy, uw)^2
  sqrt(squares / 4)[id]
}

# For distinct points with integer ranks rx, ry (from 1), the sum of w over
# the points j with rx[j] <= rx[i] and ry[j] <= ry[i], for every i.
#
# Points on the same x rank are summed up the y ranks directly. Every other
# pair (j, i) with rx[j] < rx[i] is counted at exactly one level of a binary
# split of the x ranks: the one at which the two fall into the same block of
# 2 * step ranks but into its lower and upper halves. At each level the
# points are ordered by block, then y rank, lower half first on equal y
# ranks (so that those count), and a running sum of the lower halves'
# weights within each block gives every upper-half point its share. Each
# level is one sort and a few vector operations, and there are
# ceiling(log2(number of x ranks)) levels.
dominance_sums <- function(rx, ry, w) {
  total <- double(length(w))
  o <- order(rx, ry)
  total[o] <- block_cumsum(w[o], rx[o])
  r0 <- rx - 1L
  step <- 1L
  while (step < max(rx)) {
    block <- r0 %/% (2L * step)
    upper <- (r0 %/% step) %% 2L == 1L
    o <- order(block, ry, upper)
    up <- upper[o]
    lower_w <- w[o]
    lower_w[up] <- 0
    running <- block_cumsum(lower_w, block[o])
    total[o[up]] <- total[o[up]] + running[up]
    step <- 2L * step
  }
  total
}

# Cumulative sums of v restarting at each new value of `group` (v ordered so
# that each group is one run). The running total of the whole vector stays
# within [-1, 1] (each partial sum is a share of population 1 minus one of
# population 2), so subtracting a group's starting total loses nothing that
# matters for display.
block_cumsum <- function(v, group) {
  cs <- cumsum(v)
  first <- c(TRUE, group[-1L] != group[-length(group)])
  before <- (cs - v)[first]
  cs - before[cumsum(first)]
}
