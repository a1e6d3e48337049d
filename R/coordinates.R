# The coordinates handed to the library. morvane_ maps each coordinate to
# ((v - min) + shift) / range with a fixed shift of (double)1e-16f. On a
# range near 1e-16 or below, the shift swamps the distances and rounds
# distinct coordinates to one value: a survey measured in light years
# would collapse to a few points, or one, and give p = 1. The statistic
# depends on the coordinates only through their order and ties, so
# multiplying them by a power of two (exact: only the exponent changes) and
# passing the product changes no comparison the data make; it only keeps
# the shift from adding ties of its own.

# The shift and the running extremes' start values of morvane_ in
# src/test/driver.cpp, where the rescaling below is mirrored: a change there
# must be made here too.
library_shift <- 0x1.cd2b2ap-54  # (double)1e-16f, bits 0x3C9CD2B2A0000000
library_start <- 0x1.08b2a2p+83  # (double)1e25f, bits 0x45208B2A20000000

# The coordinates as morvane_ rescales them, the same bits: the extremes
# start at +-library_start and are replaced only by strictly more extreme
# values (as min() and max() do: the first of equal values), then each
# coordinate is rounded after the subtraction, the addition and the
# division, in that order. The sweep's inputs (R/sweep.R) use it too.
library_rescaled <- function(v) {
  lo <- min(library_start, v)
  hi <- max(-library_start, v)
  ((v - lo) + library_shift) / (hi - lo)
}

# `v` itself when the library's rescaling keeps every distinct coordinate
# distinct, which is the case for any survey in ordinary units, so those
# keep their bits; otherwise, on a range below 1, v times the power of two
# that brings its range into [1, 2). Coordinates that still round to one
# value lie closer together than about 1e-16 of the range, below what a
# double resolves across the survey (rounding noise, such as a rotation
# leaves in coordinates that were equal): they count as equal, as
# ?morvane_test says.
exact_coordinates <- function(v) {
  distinct <- length(unique(v))
  if (length(unique(library_rescaled(v))) == distinct) return(v)
  span <- max(v) - min(v)
  if (span > 0 && span < 1) v <- times_power_of_two(v, range_exponent(span))
  v
}

# The k for which span * 2^k lies in [1, 2). log2() may be off by one near a
# power of two; the loops settle it.
range_exponent <- function(span) {
  k <- -floor(log2(span))
  while (times_power_of_two(span, k) >= 2) k <- k - 1
  while (times_power_of_two(span, k) < 1) k <- k + 1
  k
}

# v * 2^k for k up to 2 * 1023, in two exact steps: 2^k alone would overflow
# for the ranges of subnormal coordinates.
times_power_of_two <- function(v, k) {
  first <- min(k, 1000)
  v * 2^first * 2^(k - first)
}
