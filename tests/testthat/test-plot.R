# The plots: the arguments each panel takes, the histogram's axis, the maps'
# shape, the differences they show, and snapshots of every panel type.
set.seed(1)
mite_res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                         data = mites, nperm = 199)

# A survey three times as wide as it is tall, population 1 in the west.
wide <- local({
  set.seed(6)
  x <- runif(40, 0, 300)
  y <- runif(40, 0, 100)
  set.seed(7)
  morvane_test(x, y, rpois(40, 8 * (x < 150)) + 1, rpois(40, 4), nperm = 99)
})

# Both statistics' permutation values and observed values replaced, to
# place the observed value where a case needs it.
with_observed <- function(res, perm, obs) {
  res$perm.sumsq <- res$perm.maxdev <- perm
  res$statistic[[1]] <- res$maxdev[[1]] <- obs
  res
}

# A survey half as wide again as it is tall.
landscape <- local({
  set.seed(4)
  x <- runif(60, 0, 150)
  y <- runif(60, 0, 100)
  morvane_test(x, y, rpois(60, 5) + 1, rpois(60, 5), nperm = 9)
})

# UTM-like coordinates: eastings 500 000-700 000, northings about 5e6.
utm <- local({
  set.seed(5)
  x <- 5e5 + runif(60, 0, 2e5)
  y <- 5e6 + runif(60, 0, 2e5)
  morvane_test(x, y, rpois(60, 5) + 1, rpois(60, 5), nperm = 19)
})

# Presence-only counts (0/1) on a square survey.
presence <- local({
  set.seed(9)
  x <- runif(30)
  y <- runif(30)
  found1 <- rbinom(30, 1, 0.5)
  found2 <- rbinom(30, 1, 0.5)
  found1[1] <- found2[2] <- 1
  morvane_test(x, y, found1, found2, nperm = 9)
})

in_pdf <- function(code, width = 10, height = 6) {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file, width = width, height = height)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  force(code)
}

test_that("every documented graphical argument works on its panels", {
  # Each reached hist() and the map's plot() together with a default of
  # the same name ("matched by multiple actual arguments"), or was dropped
  # on the map (main, xlab, ylab).
  args <- list(main = "Title", sub = "note", xlab = "x (m)", ylab = "y (m)",
               xlim = c(0, 3), ylim = c(0, 10), breaks = 12, border = "black",
               col = "steelblue", pch = 22, cex = 0.8, bg = "gold",
               las = 1, asp = NA)
  types <- list("distribution", "map", "difference", "sumsq",
                c("distribution", "map"))
  drawn <- function(...) {
    in_pdf(tryCatch({
      plot(mite_res, ...)
      "drawn"
    }, warning = conditionMessage, error = conditionMessage))
  }
  for (type in types) {
    for (arg in names(args)) {
      expect_identical(do.call(drawn, c(list(type = type), args[arg])), "drawn",
                       label = paste0(paste(type, collapse = "+"), ", ", arg))
    }
  }
  # One value per panel, NA for a panel's default.
  expect_identical(drawn(type = c("distribution", "map"),
                         main = c("A", "B", NA, "D", "E"),
                         xlab = c(NA, NA, "x (m)")), "drawn")
})

test_that("a bad type names the panels there are", {
  expect_error(plot(mite_res, type = "histogram"),
               "'type' must name panels to draw: \"distribution\", \"map\"")
  expect_error(plot(mite_res, type = 1), "'type' must name panels")
})

test_that("the histogram's axis reaches the observed value and stays readable", {
  # Just beyond every permutation value the axis runs on to a tick at or
  # past it; far beyond, the axis breaks and the bars keep most of the
  # panel, with the observed value's line inside it.
  # par() then describes the last panel drawn, maxdev's.
  perm <- seq(1, 2, length.out = 199)
  in_pdf({
    plot(with_observed(mite_res, perm, 2.05), type = "distribution")
    expect_gte(par("xaxp")[2], 2.05)
    plot(with_observed(mite_res, perm, 40), type = "distribution")
    usr <- par("usr")
    expect_gte((2 - 1) / diff(usr[1:2]), 0.6)
    expect_gt(usr[2], 2)
    plot(with_observed(mite_res, perm, -40), type = "distribution")
    expect_gte((2 - 1) / diff(par("usr")[1:2]), 0.6)
    # Far out, the line and its tick go just beyond the bars on the observed
    # value's side: the axis runs on past the bars there, not on the other.
    for (obs in c(40, -40)) {
      plot(with_observed(mite_res, perm, obs), type = "distribution")
      usr <- par("usr")
      past <- c(left = 1 - usr[1], right = usr[2] - 2)
      toward <- if (obs > 2) "right" else "left"
      expect_gt(past[[toward]], 0.2, label = paste(obs, toward))
      expect_lt(past[[setdiff(names(past), toward)]], 0.1, label = paste(obs))
    }
  })
})

test_that("a histogram stays readable when the permutations do not spread", {
  # Permutation values equal, or apart by rounding only: one narrow bar at
  # their value on an axis that reaches no negative values, rather than
  # breaks over a range of noise on an axis from 0.
  cases <- list(
    equal = list(perm = rep(2, 199), obs = 2),
    rounding = list(perm = 2 + (1:199) * 1e-16, obs = 2),
    near_zero = list(perm = rep(7e-31, 199), obs = 0)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    in_pdf({
      plot(with_observed(mite_res, case$perm, case$obs), type = "sumsq")
      usr <- par("usr")
      top <- max(case$perm, case$obs)
      expect_lt(diff(usr[1:2]), max(0.3 * top, 0.01), label = name)
      expect_gte(usr[1], -0.001, label = name)
      expect_gte(usr[2], case$obs, label = name)
    })
  }
})

test_that("a single panel takes its place in the caller's layout", {
  # Several one-panel plots fill a par(mfrow) page cell by cell, each
  # leaving the caller's margins as they were.
  in_pdf({
    par(mfrow = c(2, 2), mar = c(2, 2, 2, 2))
    cells <- list(c(1L, 1L), c(1L, 2L), c(2L, 1L), c(2L, 2L))
    types <- c("sumsq", "maxdev", "dens1", "difference")
    for (k in seq_along(types)) {
      plot(mite_res, type = types[k])
      expect_identical(par("mfg")[1:2], cells[[k]], label = types[k])
      expect_identical(par("mar"), c(2, 2, 2, 2), label = types[k])
    }
  })
})

test_that("a device too small for the panels says what to do", {
  in_pdf(expect_error(plot(mite_res, type = c("distribution", "map")),
                      "too small for 5 panels: enlarge it"),
         width = 4, height = 4)
})

test_that("a failed plot leaves the device as it was and the next plot works", {
  # A plot.new() that failed left margins and layout behind and the device's
  # graphics state invalid: every histogram after it failed with "invalid
  # graphics state". Each failure follows a plot that worked, as in a
  # session.
  cases <- list(
    "five panels" = list(type = c("distribution", "map"), args = list(),
                         size = c(4, 4), error = "too small for 5 panels"),
    "one map" = list(type = "difference", args = list(), size = c(1.6, 2.2),
                     error = "too small for this panel"),
    "a bad argument" = list(type = "map", args = list(xlim = "a"), size = c(7, 7),
                            error = "xlim")
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    in_pdf({
      plot(1:3)
      # Every plot, failed or not, sets the user coordinates and their ticks.
      before <- par(no.readonly = TRUE)
      kept <- setdiff(names(before), c("usr", "xaxp", "yaxp"))
      expect_error(do.call(plot, c(list(mite_res, type = case$type), case$args)),
                   case$error, label = name)
      expect_identical(par(no.readonly = TRUE)[kept], before[kept], label = name)
      expect_no_error(plot(mite_res, type = "sumsq"))
    }, width = case$size[1], height = case$size[2])
  }
})

test_that("a survey far longer than wide is drawn at a legible height", {
  # 10^20 times as wide as tall: every map failed ("device too small"). The
  # short side is stretched to a tenth of the long one.
  set.seed(3)
  x <- runif(30) * 1e20
  y <- runif(30)
  res <- morvane_test(x, y, rpois(30, 5) + 1, rpois(30, 5), nperm = 9)
  shapes <- double(0)
  hooks <- getHook("plot.new")
  setHook("plot.new", function() shapes <<- c(shapes, par("pin")[2] / par("pin")[1]))
  on.exit(setHook("plot.new", hooks, "replace"))
  in_pdf({
    expect_no_error(plot(res, type = "difference"))
    expect_no_error(plot(res, type = c("distribution", "map")))
  })
  expect_equal(shapes[c(1, 4:6)], rep(0.1, 4), tolerance = 0.01)
})

test_that("each map fills its panel, whatever the survey's shape", {
  # A map keeps one scale on both axes; the layout gives it a cell of the
  # survey's shape, so neither axis runs far beyond the locations (R pads
  # each range by 4% on both sides).
  cases <- list(
    list(res = mite_res, type = "map", width = 10, height = 6),
    list(res = mite_res, type = c("distribution", "map"), width = 12, height = 6),
    list(res = wide, type = "map", width = 8, height = 8),
    list(res = wide, type = c("distribution", "map"), width = 8, height = 9),
    list(res = landscape, type = "map", width = 10, height = 6)
  )
  for (case in cases) {
    label <- paste(case$res$data.name, paste(case$type, collapse = "+"))
    loc <- case$res$locations
    in_pdf({
      plot(case$res, type = case$type)
      usr <- par("usr")  # the last panel drawn: the difference map
      spread <- c(diff(usr[1:2]) / diff(range(loc$x)),
                  diff(usr[3:4]) / diff(range(loc$y)))
      expect_lt(max(spread), 1.2, label = label)
    }, width = case$width, height = case$height)
  }
})

test_that("on a square device a tall survey's maps keep most of its height", {
  # Histograms in a column beside three maps of the 2.5 m x 10 m mat left
  # the maps 1.3 inches of a 7-inch device; with the histograms in a row
  # above, the maps are as tall as the rest of the device allows.
  heights <- double(0)
  hooks <- getHook("plot.new")
  setHook("plot.new", function() heights <<- c(heights, par("pin")[2]))
  on.exit(setHook("plot.new", hooks, "replace"))
  in_pdf(plot(mite_res, type = c("distribution", "map")), width = 7, height = 7)
  expect_length(heights, 5)
  expect_true(all(heights[3:5] > 0.45 * 7), label = paste(heights, collapse = " "))
})

test_that("a map's key lists the classes found on it and no others", {
  # Presence-only data got four classes of which one was used, and skewed
  # counts keyed classes no location fell in. Both population maps share
  # one key.
  keyed <- function(res, panel) {
    maps <- morvane:::map_values(res, panel)
    shown <- morvane:::map_panel(panel, maps)
    e <- morvane:::key_entries(shown$classes, mark = FALSE)
    v <- if (panel == "difference") maps$difference else
      c(maps$share1, maps$share2)
    k <- morvane:::class_of(v, shown$classes)
    list(key = setdiff(e$labels, "absent"), found = length(unique(k[k > 0])),
         absent = "absent" %in% e$labels, zero = any(v == 0))
  }
  cases <- list(list(mite_res, "dens1"), list(mite_res, "difference"),
                list(wide, "dens2"), list(presence, "dens1"))
  for (case in cases) {
    got <- keyed(case[[1]], case[[2]])
    label <- paste(case[[1]]$data.name, case[[2]])
    expect_length(got$key, got$found)
    expect_identical(got$absent, got$zero, label = label)
  }
  expect_identical(keyed(presence, "dens2")$key, "present")
})

test_that("three maps of a landscape survey fill a landscape device", {
  # In one row the maps of a survey 1.5 times as wide as tall took 8% of a
  # 10 x 6 in device, leaving most of its height empty; two rows give each
  # map more room.
  areas <- double(0)
  hooks <- getHook("plot.new")
  setHook("plot.new", function() areas <<- c(areas, prod(par("pin"))))
  on.exit(setHook("plot.new", hooks, "replace"))
  in_pdf(plot(landscape, type = "map"), width = 10, height = 6)
  expect_length(areas, 3)
  expect_gt(sum(areas) / 60, 0.18)
})

test_that("the map's differences are the cumulative shares' definition", {
  # The root mean square over the four orientations of the cumulative
  # difference, from the definition with every pair of locations; fixtures
  # with ties on each axis, locations surveyed twice, one shared x and one
  # location.
  definition <- function(x, y, dens1, dens2) {
    w <- dens1 / sum(dens1) - dens2 / sum(dens2)
    sq <- 0
    for (o in list(c(1, 1), c(1, -1), c(-1, -1), c(-1, 1))) {
      xs <- o[1] * x
      ys <- o[2] * y
      sq <- sq + vapply(seq_along(x), function(i) {
        sum(w[xs <= xs[i] & ys <= ys[i]])
      }, double(1))^2
    }
    sqrt(sq / 4)
  }
  set.seed(8)
  fixtures <- list(
    random = list(x = runif(30), y = runif(30)),
    ties = list(x = sample(1:4, 40, TRUE), y = sample(1:5, 40, TRUE)),
    twice = list(x = c(1, 2, 2, 3, 1, 2), y = c(1, 1, 1, 2, 3, 1)),
    one_x = list(x = rep(5, 8), y = c(3, 1, 4, 1, 5, 9, 2, 6)),
    single = list(x = 1, y = 1)
  )
  for (name in names(fixtures)) {
    f <- fixtures[[name]]
    n <- length(f$x)
    dens1 <- c(1, rpois(n - 1, 3))
    dens2 <- c(2, rpois(n - 1, 3))
    expect_equal(morvane:::sweep_differences(f$x, f$y, dens1, dens2),
                 definition(f$x, f$y, dens1, dens2), tolerance = 1e-12,
                 label = name)
  }
  # Their squares add up to the library's sumsq; proportional populations
  # have the same cumulative proportions everywhere.
  d <- morvane:::sweep_differences(mites$x, mites$y, mites$LCIL, mites$Brachy)
  expect_equal(sum(d^2), unname(mite_res$statistic), tolerance = 1e-12)
  expect_identical(morvane:::sweep_differences(mites$x, mites$y, mites$LCIL,
                                               2 * mites$LCIL), rep(0, 70))
})

# A square survey of 400 random locations, population 2 denser eastwards.
square <- local({
  set.seed(2)
  x <- runif(400)
  y <- runif(400)
  morvane_test(x, y, rpois(400, 3), rpois(400, 3 + 2 * x), nperm = 99)
})

# The same population and a fifth of it thinned out: no real difference.
thinned <- local({
  set.seed(6)
  x <- runif(150)
  y <- runif(150)
  d <- rpois(150, 5)
  morvane_test(x, y, d, rbinom(150, d, 0.8), nperm = 99)
})

# A survey on a 12 x 9 grid of 10 m cells, seven cells missing.
grid <- local({
  g <- expand.grid(x = seq(5, 115, by = 10), y = seq(5, 85, by = 10))
  g <- g[-c(3, 17, 40, 41, 60, 77, 100), ]
  set.seed(11)
  g$oak <- rpois(nrow(g), 6 * exp(-g$x / 60))
  g$beech <- rpois(nrow(g), 3)
  morvane_test(x = "x", y = "y", dens1 = "oak", dens2 = "beech", data = g,
               nperm = 99)
})

# The values of argument `arg` of every call of graphics' `fun` while
# `code` draws into a PDF device (a vector of rectangles counts each).
calls_of <- function(fun, arg, code) {
  log <- new.env()
  log$seen <- character(0)
  tracer <- bquote(assign("seen", c(get("seen", envir = .(log)),
                                    as.character(.(as.name(arg)))),
                          envir = .(log)))
  suppressMessages(trace(fun, tracer = tracer, where = asNamespace("graphics"),
                         print = FALSE))
  on.exit(suppressMessages(untrace(fun, where = asNamespace("graphics"))))
  in_pdf(code)
  log$seen
}

test_that("the difference and signed maps of a call share one colour limit, which zlim fixes", {
  # Each map's classes came from its own largest value, so the difference
  # and the signed maps of one call, or two calls, had different colours
  # for one value.
  both <- c("difference", "lower.left", "upper.right")
  own <- morvane:::map_values(mite_res, both)
  top <- max(abs(c(own$difference, own$signed)))
  expect_gte(max(own$difference_classes$breaks), top)
  expect_gte(max(own$signed_classes$breaks), top)
  # With one zlim, two results get the same classes, whatever their values.
  fixed <- lapply(list(mite_res, thinned), function(res) {
    morvane:::map_values(res, both, morvane:::colour_limit(c(-30, 30)))
  })
  for (field in c("difference_classes", "signed_classes")) {
    for (part in c("breaks", "palette")) {
      expect_identical(fixed[[1]][[field]][[part]], fixed[[2]][[field]][[part]],
                       label = paste(field, part))
    }
  }
  expect_identical(max(fixed[[1]]$signed_classes$breaks), 30)
  # Their keys list the whole scale, so they match too.
  expect_true(all(fixed[[2]]$signed_classes$used))
  # Values beyond the limit fall in the outermost classes, keyed open.
  small <- morvane:::map_values(mite_res, both, 1)
  labels <- small$signed_classes$labels
  expect_identical(labels[c(1, length(labels))], c("-0.8 or less", "0.8 or more"))
  # The key lists the classes from the largest down.
  expect_match(morvane:::key_entries(small$difference_classes, FALSE)$labels[1],
               "or more$")
  cases <- list("a", 0, NA_real_, c(-1, 2), c(1, 2, 3), Inf)
  for (zlim in cases) {
    expect_error(plot(mite_res, zlim = zlim), "'zlim' must be the maps' colour limit",
                 label = deparse(zlim))
  }
  expect_identical(morvane:::colour_limit(c(0, 5)), 5)
  expect_identical(morvane:::colour_limit(-5), 5)
})

test_that("the maps of the differences say whether the test is significant", {
  cases <- list(
    list(p = 0.004, text = "sumsq p = 0.004", col = "firebrick"),
    list(p = 0.19, text = "sumsq p = 0.19: not significant at 5%", col = "grey35"),
    list(p = 0.05, text = "sumsq p = 0.05: not significant at 5%", col = "grey35")
  )
  for (case in cases) {
    note <- morvane:::verdict_note("sumsq", case$p, 99)
    expect_identical(note[c("text", "col")], case[c("text", "col")])
  }
  expect_null(morvane:::verdict_note("sumsq", NA_real_, 0))
  # Each map carries its statistic's verdict: sumsq's on the difference
  # map, maxdev's on the signed maps.
  notes <- morvane:::result_note(thinned)
  expect_match(notes$sumsq$text, paste("sumsq p =", thinned$p.value))
  expect_match(notes$maxdev$text, paste("maxdev p =", thinned$maxdev.p.value))
  drawn <- calls_of("mtext", "text", plot(thinned, type = c("dens1", "difference", "signed")))
  expect_identical(sum(startsWith(drawn, "sumsq p")), 1L)
  expect_identical(sum(startsWith(drawn, "maxdev p")), 4L)
})

test_that("'labels' names the populations; deparsed expressions are not names", {
  cases <- list(
    list(res = mite_res, labels = NULL, want = c("LCIL", "Brachy")),
    list(res = wide, labels = NULL, want = c("population 1", "population 2")),
    list(res = wide, labels = c("hickory", "maple"), want = c("hickory", "maple"))
  )
  for (case in cases) {
    got <- morvane:::population_labels(case$res, case$labels)
    expect_identical(unname(got[c("dens1", "dens2")]), case$want)
  }
  classes <- morvane:::map_values(wide, "upper.left",
                                  names = morvane:::population_labels(
                                    wide, c("hickory", "maple")))$signed_classes
  expect_identical(classes$ahead, c("hickory ahead", "maple ahead"))
  for (bad in list("one", c("a", NA), c("a", ""), 1:2)) {
    expect_error(plot(wide, labels = bad), "'labels' must name the two populations",
                 label = deparse(bad))
  }
})

test_that("a survey on a grid is drawn as its cells", {
  set.seed(12)
  full <- expand.grid(x = 1:20, y = seq(0, 1.9, by = 0.1))
  cases <- list(
    full = list(x = full$x, y = full$y, grid = c(1, 0.1)),
    holes = list(x = full$x[-(1:50)], y = full$y[-(1:50)], grid = c(1, 0.1)),
    random = list(x = runif(100), y = runif(100), grid = NULL),
    sparse = list(x = sample(1:100, 30), y = sample(1:100, 30), grid = NULL),
    twice = list(x = c(full$x, 1), y = c(full$y, 0), grid = NULL)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    got <- morvane:::survey_lattice(case$x, case$y)
    if (is.null(case$grid)) {
      expect_null(got, label = name)
    } else {
      expect_equal(c(got$dx, got$dy), case$grid, label = name)
    }
  }
  # One rectangle per cell, none for a survey of points or for symbols the
  # caller asked for.
  cells <- function(...) length(calls_of("rect", "xleft", plot(...)))
  expect_identical(cells(grid, type = "difference"), nrow(grid$locations))
  expect_identical(cells(mite_res, type = "difference"), 0L)
  expect_identical(cells(grid, type = "difference", pch = 21), 0L)
})

test_that("xlab and ylab name the maps' axes, not the histograms'", {
  args <- list(xlab = "x (m)", ylab = "y (m)")
  expect_identical(morvane:::panel_arguments(args, 1L, map = TRUE), args)
  expect_length(morvane:::panel_arguments(args, 1L, map = FALSE), 0L)
  # One value per panel still reaches each panel.
  per_panel <- list(xlab = c("a", "b"))
  expect_identical(morvane:::panel_arguments(per_panel, 2L, map = FALSE),
                   list(xlab = "b"))
})

test_that("a square survey's maps use most of a landscape page", {
  # Maps of nearly one size in one row, or in two rows of a landscape page,
  # left half of it blank. The box around the maps' figure regions (their
  # margins and keys) must cover more than 60% of the device; three maps
  # put the populations' in a column beside a larger map of the difference.
  figs <- list()
  pins <- list()
  hooks <- getHook("plot.new")
  setHook("plot.new", function() {
    figs[[length(figs) + 1L]] <<- c(grconvertX(0:1, "nfc", "ndc"),
                                     grconvertY(0:1, "nfc", "ndc"))
    pins[[length(pins) + 1L]] <<- par("pin")
  })
  on.exit(setHook("plot.new", hooks, "replace"))
  cases <- list(list(type = "signed", size = c(10, 6), maps = 4L),
                list(type = "signed", size = c(10, 8), maps = 4L),
                list(type = "map", size = c(10, 6), maps = 3L),
                list(type = "map", size = c(16, 9), maps = 3L))
  for (case in cases) {
    label <- paste(case$type, paste(case$size, collapse = " x "))
    figs <- list()
    pins <- list()
    in_pdf(plot(square, type = case$type), width = case$size[1],
           height = case$size[2])
    box <- do.call(rbind, figs)
    used <- (max(box[, 2]) - min(box[, 1])) * (max(box[, 4]) - min(box[, 3]))
    expect_length(figs, case$maps)
    expect_gt(used, 0.6, label = label)
    if (case$type == "map") {
      expect_gt(pins[[3]][1], 2 * pins[[1]][1], label = label)
    }
  }
})

test_that("the plots look as they did", {
  skip_if_not_installed("vdiffr")
  far <- with_observed(mite_res, seq(1, 2, length.out = 199), 40)
  # Populations more alike than after any exchange.
  below <- with_observed(mite_res, seq(10, 11, length.out = 199), 0.05)
  # Proportional populations: no difference anywhere, every exchange the
  # same statistic.
  alike <- local({
    set.seed(2)
    x <- runif(20)
    y <- runif(20)
    d <- rpois(20, 5) + 1
    morvane_test(x, y, d, 2 * d, nperm = 19)
  })
  # Populations on two locations of their own: this seed's four exchanges
  # all leave one population empty.
  set.seed(25)
  undefined <- morvane_test(c(0, 1), c(0, 1), c(1, 0), c(0, 1), nperm = 4)
  figures <- list(
    "distribution" = function() plot(mite_res, type = "distribution"),
    "map" = function() plot(mite_res, type = "map", xlab = "x (m)",
                            ylab = "y (m)"),
    "difference with labels" = function() {
      plot(mite_res, type = "difference", main = "LCIL against Brachy",
           xlab = "across the mat (m)", ylab = "along the mat (m)")
    },
    "sumsq far out, own breaks" = function() {
      plot(far, type = "sumsq", breaks = 20, border = "grey40",
           main = "observed far beyond")
    },
    "sumsq far below" = function() plot(below, type = "sumsq"),
    "wide survey, all panels" = function() {
      plot(wide, type = c("distribution", "map"))
    },
    "population maps, own symbols" = function() {
      plot(wide, type = c("dens1", "dens2"), pch = 22, cex = 1.5,
           main = c("first", "second"))
    },
    "populations alike" = function() plot(alike, type = c("sumsq", "difference")),
    # The keys draw the map's symbols: one fill colour leaves the classes
    # to sizes; the class colours go to a symbol without fill; with the
    # colour and the size fixed, one entry shows the symbol.
    "map, one fill colour" = function() {
      plot(mite_res, type = "map", pch = 22, bg = "red")
    },
    "map, symbols without fill" = function() plot(wide, type = "map", pch = 17),
    "difference, colour and size fixed" = function() {
      plot(wide, type = "difference", pch = 16, col = "navy", cex = 1.2)
    },
    "presence only" = function() plot(presence, type = "map"),
    "landscape survey, maps" = function() plot(landscape, type = "map"),
    # Long tick labels: as many ticks as their labels leave room for, and
    # none of the y axis's labels in the corner where the x axis's are.
    "large coordinates" = function() plot(utm, type = c("distribution", "map")),
    "every exchange undefined" = function() plot(undefined, type = "distribution"),
    # The difference and a signed map of one call on one colour limit, fixed
    # by zlim, with each statistic's verdict above its map; a survey with no
    # real difference on the same limit, marked not significant.
    "difference and signed, one limit" = function() {
      plot(mite_res, type = c("difference", "signed"), orientation = 3,
           zlim = c(-30, 30))
    },
    "not significant, same limit" = function() {
      plot(thinned, type = c("difference", "signed"), orientation = 3,
           zlim = c(-30, 30), labels = c("all", "thinned"))
    },
    "grid survey as cells" = function() plot(grid, type = "map"),
    "grid survey, signed cells" = function() plot(grid, xlab = "x (m)", ylab = "y (m)")
  )
  for (title in names(figures)) {
    vdiffr::expect_doppelganger(title, figures[[title]], cran = TRUE)
  }
  # The default view of a square survey on a landscape device, its axes
  # labelled.
  landscape_svg <- function(plot, file, title = "") {
    vdiffr:::svglite(file, width = 10, height = 6)
    on.exit(grDevices::dev.off())
    vdiffr:::print_plot(plot, title)
  }
  vdiffr::expect_doppelganger(
    "square survey, landscape device",
    function() plot(square, xlab = "x (m)", ylab = "y (m)"),
    writer = landscape_svg, cran = TRUE)
  vdiffr::expect_doppelganger(
    "square survey, three maps, landscape device",
    function() plot(square, type = "map"), writer = landscape_svg, cran = TRUE)
})

test_that("the usage's orientations are the maps' orientations", {
  # The defaults are written out so that ?plot.morvane_test shows them; they
  # must stay the orientations the maps know.
  for (f in list(morvane:::plot.morvane_test, morvane:::autoplot.morvane_test)) {
    expect_identical(eval(formals(f)$orientation), morvane:::orientations$name)
  }
})
