# Survey effort: the densities tested are the densities divided by it,
# location by location, in every front end.

findings <- function(res) res[setdiff(names(res), c("data.name", "variables"))]

# The mite cores as if of three volumes (and, for LCIL, sieved with a
# fourth factor), so that the divisions round.
efforts <- transform(mites, vol = rep(c(1, 3, 7), length.out = nrow(mites)),
                     vol2 = rep(c(0.3, 11), length.out = nrow(mites)))

test_that("effort divides the densities, bit for bit, in every front end", {
  d <- efforts
  one <- list(d$x, d$y, d$LCIL / d$vol, d$Brachy / d$vol)
  two <- list(d$x, d$y, d$LCIL / d$vol, d$Brachy / d$vol2)
  reference <- function(v, nperm = 49) {
    set.seed(11)
    morvane_test(v[[1]], v[[2]], v[[3]], v[[4]], nperm = nperm)
  }
  vol <- d$vol
  vol2 <- d$vol2
  cases <- list(
    list(quote(morvane_test(d$x, d$y, d$LCIL, d$Brachy, nperm = 49,
                            effort = vol)),
         one, "d$LCIL and d$Brachy at (d$x, d$y), divided by vol"),
    list(quote(morvane_test(d$x, d$y, d$LCIL, d$Brachy, nperm = 49,
                            effort = list(vol, vol2))),
         two, "d$LCIL and d$Brachy at (d$x, d$y), divided by vol and vol2"),
    list(quote(morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                            data = d, nperm = 49, effort = "vol")),
         one, "LCIL and Brachy at (x, y) in d, divided by vol"),
    list(quote(morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                            data = d, nperm = 49, effort = c("vol", "vol2"))),
         two, "LCIL and Brachy at (x, y) in d, divided by vol and vol2"),
    list(quote(morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                            data = d, nperm = 49, effort = d$vol)),
         one, "LCIL and Brachy at (x, y) in d, divided by d$vol"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ x + y, data = d, nperm = 49,
                            effort = vol)),
         one, "LCIL and Brachy at (x, y) in d, divided by vol"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ x + y, data = d, nperm = 49,
                            effort = cbind(vol, vol2))),
         two, "LCIL and Brachy at (x, y) in d, divided by vol and vol2")
  )
  for (case in cases) {
    label <- deparse1(case[[1]])
    set.seed(11)
    res <- eval(case[[1]])
    expect_identical(findings(res), findings(reference(case[[2]])),
                     label = label)
    expect_identical(res$data.name, case[[3]], label = label)
  }
  # With subset, the effort of the rows kept.
  set.seed(11)
  res <- morvane_test(cbind(LCIL, Brachy) ~ x + y, data = d, nperm = 49,
                      subset = y < 5, effort = vol)
  kept <- d$y < 5
  expect_identical(findings(res),
                   findings(reference(lapply(one, `[`, kept))))
})

test_that("morvane_pairs() divides every species by the one effort", {
  divided <- transform(efforts, LCIL = LCIL / vol, Brachy = Brachy / vol,
                       ONOV = ONOV / vol)
  species <- c("LCIL", "Brachy", "ONOV")
  set.seed(8)
  ref <- morvane_pairs(divided, species = species, x = "x", y = "y",
                       nperm = 29)
  for (effort in list("vol", efforts$vol)) {
    set.seed(8)
    tab <- morvane_pairs(efforts, species = species, x = "x", y = "y",
                         nperm = 29, effort = effort)
    expect_identical(unclass(tab)[names(tab)], unclass(ref)[names(ref)])
    expect_identical(lapply(attr(tab, "tests"), findings),
                     lapply(attr(ref, "tests"), findings))
  }
  expect_error(morvane_pairs(efforts, species = species, x = "x", y = "y",
                             effort = c("vol", "vol2")),
               "^'effort' must be the name of one column .* or a numeric vector$")
  expect_error(morvane_pairs(efforts, species = species, x = "x", y = "y",
                             effort = "volume"),
               "^'data' has no column 'volume'; names\\(data\\): x, y, Brachy, .* \\(39 in all\\)$")
})

test_that("missing effort follows na.action", {
  holed <- efforts
  holed$vol[c(5, 12)] <- NA
  set.seed(3)
  expect_message(
    res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                        data = holed, nperm = 29, effort = "vol",
                        na.action = na.omit),
    "^2 of 70 locations dropped for missing values \\(locations 5, 12\\)")
  kept <- efforts[-c(5, 12), ]
  set.seed(3)
  ref <- morvane_test(kept$x, kept$y, kept$LCIL / kept$vol,
                      kept$Brachy / kept$vol, nperm = 29)
  expect_identical(findings(res), findings(ref))
  expect_error(morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                            data = holed, effort = "vol"),
               "^'effort' \\(column 'vol'\\) has NA, NaN or infinite values at locations 5, 12; na.action = na.omit drops")
})

test_that("bad effort gives an error naming it", {
  d <- efforts
  n <- nrow(d)
  zero <- replace(d$vol, 3, 0)
  run <- function(...) {
    morvane_test(d$x, d$y, d$LCIL, d$Brachy, nperm = 9, ...)
  }
  cases <- list(
    list(quote(run(effort = zero)),
         "^'effort' must be positive, but it is zero or negative at location 3: a location without effort was not surveyed, so leave it out of the survey$"),
    list(quote(run(effort = -d$vol)),
         "^'effort' must be positive, but it is zero or negative at locations 1, 2, 3, 4, 5, ... \\(70 in all\\)"),
    list(quote(run(effort = replace(d$vol, 4, Inf))),
         "^'effort' has NA, NaN or infinite values at location 4$"),
    list(quote(run(effort = list(d$vol, zero))),
         "^'effort\\[\\[2\\]\\]' must be positive, but it is zero or negative at location 3"),
    list(quote(run(effort = d$vol[-1])),
         "^'effort' has 69 values but 'x' has 70: give one effort per location$"),
    list(quote(run(effort = "vol")),
         "^'effort' must be a numeric vector \\(the survey effort at each location\\), not a character vector; to name a column, give the data frame as 'data = ...'$"),
    list(quote(run(effort = factor(d$vol))),
         "^'effort' must be a numeric vector .*, not a factor vector$"),
    list(quote(run(effort = list(d$vol, d$vol, d$vol))),
         "^'effort' as a list must hold two vectors"),
    list(quote(run(effort = rep(1e-320, n))),
         "^'dens1' divided by 'effort' is too large for double precision: rescale 'effort'"),
    list(quote(morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                            data = d, effort = "volume")),
         "^'data' has no column 'volume' \\(for 'effort'\\); names\\(data\\): x, y, Brachy, "),
    list(quote(morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                            data = d, effort = c("vol", "vol2", "x"))),
         "^with 'data', 'effort' must name one column .* or two"),
    list(quote(morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
                            data = d, effort = vol)),
         "^'effort': object 'vol' not found; with 'data', name the column in quotes: effort = \"vol\"$"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ x + y, data = d,
                            effort = "vol")),
         "^with a formula, give 'effort' as an expression in the columns of 'data', unquoted, as in effort = vol$"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ x + y, data = d,
                            effort = cbind(vol, vol2, x))),
         "^'effort' must give one value per location, or two, as in cbind\\(vol1, vol2\\); it has 3 columns$"),
    list(quote(morvane_test(cbind(LCIL, Brachy) ~ x + y, data = d,
                            effort = replace(vol, 2, 0))),
         "^'effort' \\(replace\\(vol, 2, 0\\)\\) must be positive, but it is zero or negative at location 2:"),
    list(quote(run(efort = d$vol)),
         "^unused argument 'efort': did you mean 'effort'\\?$")
  )
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), case[[2]], label = deparse1(case[[1]]))
    expect_null(conditionCall(err), label = deparse1(case[[1]]))
  }
})

test_that("a raster layer can be the effort", {
  skip_if_not_installed("terra")
  r <- terra::rast(ncols = 3, nrows = 3, nlyrs = 3, xmin = 0, xmax = 3,
                   ymin = 0, ymax = 3, crs = "")
  terra::values(r) <- cbind(c(1, 4, 2, 3, 0, 4, 5, 1, 2),
                            c(2, 1, 1, 0, 0, 3, 1, 2, 6),
                            c(1, 3, NA, 2, 7, 1, 1, 3, 2))
  names(r) <- c("a", "b", "cores")
  frame <- terra::as.data.frame(r, xy = TRUE, na.rm = TRUE)
  set.seed(2)
  ref <- morvane_test(frame$x, frame$y, frame$a / frame$cores,
                      frame$b / frame$cores, nperm = 19)
  cores <- r[["cores"]]
  for (call in list(
    quote(morvane_test(dens1 = "a", dens2 = "b", data = r, effort = "cores",
                       nperm = 19, na.action = na.omit)),
    quote(morvane_test(cbind(a, b) ~ 1, data = r, effort = cores, nperm = 19,
                       na.action = na.omit)),
    quote(morvane_test(dens1 = "a", dens2 = "b", data = r[[1:2]],
                       effort = cores, nperm = 19, na.action = na.omit)),
    quote(morvane_test(dens1 = r[["a"]], dens2 = r[["b"]], effort = cores,
                       nperm = 19, na.action = na.omit)))) {
    set.seed(2)
    expect_message(res <- eval(call), "^1 of 9 cells dropped .*cell 3\\)")
    expect_identical(findings(res), findings(ref), label = deparse1(call))
  }
  shifted <- terra::shift(cores, dx = 1)
  expect_error(morvane_test(dens1 = "a", dens2 = "b", data = r, effort = shifted),
               "^'effort' and the densities are not on the same grid: their extents \\(xmin, xmax, ymin, ymax\\) differ \\(0, 3, 0, 3 and 1, 4, 0, 3\\); resample one onto the other first, e.g. terra::resample\\(effort, data\\)$")
  expect_error(morvane_test(dens1 = "a", dens2 = "b", data = r, effort = r),
               "^'effort' has 3 layers: give one, as effort\\[\\[\"name\"\\]\\]$")
  layer <- cores
  expect_error(morvane_test(cbind(a, b) ~ x + y, data = frame, effort = layer),
               "^'formula': ")
  expect_error(morvane_test(x = "x", y = "y", dens1 = "a", dens2 = "b",
                            data = frame, effort = cores),
               "^'effort' is a raster, which needs the survey on its grid")
})
