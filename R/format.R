# Quantities as messages show them: a duration, an amount of memory; two
# significant digits, never in scientific notation.

# Seconds in the unit that reads best: s up to 90 s, min up to 90 min, h up
# to two days, then days.
format_duration <- function(seconds) {
  units <- c(s = 1, min = 60, h = 3600, days = 86400)
  unit <- names(units)[max(1L, findInterval(seconds, c(0, 90, 5400, 172800)))]
  value <- seconds / units[[unit]]
  paste(format(signif(value, 2), scientific = FALSE), unit)
}

# Bytes in decimal units (kB, MB, GB, TB).
format_bytes <- function(bytes) {
  units <- c(bytes = 1, kB = 1e3, MB = 1e6, GB = 1e9, TB = 1e12)
  unit <- names(units)[max(1L, findInterval(bytes, units))]
  paste(format(signif(bytes / units[[unit]], 2), scientific = FALSE), unit)
}

# A count of locations with thousands marked: 10,000,000.
format_count <- function(n) format(n, big.mark = ",", scientific = FALSE)
