# morvane_test(): the user's function and its documentation. Its default
# method turns vectors or column names into a survey (input.R) and tests it
# (survey.R); the generic follows it, and the formula method is in formula.R.

#' Randomisation test for two spatial distributions
#'
#' @description
#' Tests whether two populations surveyed at the same locations are spread
#' differently in the plane. At every location each population's cumulative
#' proportion is formed over the locations that lie, in both coordinates, on
#' one side of it, towards each of the four corners of the plane in turn. Two
#' statistics compare the two populations' cumulative proportions, each
#' averaged over the four orientations:
#' * `sumsq`, the sum over locations of the squared difference (of
#'   Cramér–von Mises form), reported as the test's `statistic`;
#' * `maxdev`, the largest absolute difference (of Kolmogorov–Smirnov form).
#'
#' Under the null hypothesis the two populations are spread alike, so at any
#' location their proportions could as well be exchanged. The test exchanges
#' them at every location with probability one half, `nperm` times, and
#' recomputes both statistics each time; large observed statistics speak
#' against the null hypothesis.
#'
#' @details
#' Each topic has one section below: **Inputs**, **p-values and tails**
#' (with the test's size and the choice of `exchange`),
#' **The exact test**, **Algorithms**, **Threads and plans** and **Reporting
#' a result**; the result's fields are under **Value**.
#' `vignette("morvane")` walks through a whole analysis. Figures quoted for
#' "the mite survey" are `LCIL` against `Brachy` in [mites], tested with
#' `set.seed(2024)` and `nperm = 999`.
#'
#' # Inputs
#' ## Vectors, data frames and formulas
#' The survey can be given in three ways, all of which give identical
#' results from the same seed:
#' * vectors: `morvane_test(x, y, dens1, dens2)`;
#' * column names of a data frame, tibble or sf layer:
#'   `morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
#'   data = mites)`, which suits loops over species (see also
#'   [morvane_pairs()]);
#' * a formula with the two densities on the left and the two coordinates on
#'   the right: `morvane_test(cbind(LCIL, Brachy) ~ x + y, data = mites)`,
#'   where `subset` selects locations as in [lm()]. Either side may hold
#'   expressions (`cbind(LCIL / area, Brachy / area) ~ x + y`).
#'
#' Unlike R's modelling functions, the formula method stops at missing
#' values by default (`na.action = na.fail`), as the default method does:
#' dropping locations changes the survey, so it should be asked for.
#'
#' ## sf point layers
#' With an sf layer of POINT geometry as `data`, leave out `x` and `y` to
#' take the coordinates from the points (in a formula, `cbind(LCIL, Brachy)
#' ~ 1`). Empty points count as missing. With a layer in a geographic
#' coordinate reference system (longitude and latitude) the quadrants are
#' cut along meridians and parallels, and a warning suggests projecting the
#' layer first ([sf::st_transform()]): over a large or high-latitude area
#' the order of the locations in degrees is not their order on the ground.
#'
#' ## terra rasters
#' A \pkg{terra} raster (`SpatRaster`) can hold the survey, each cell a
#' location at its centre, in the raster's own units, each population a
#' layer. Give it as `data` and name the two layers as `dens1` and `dens2`
#' (`names(r)` lists them), leaving out `x` and `y`; the formula
#' `cbind(LCIL, Brachy) ~ 1` does the same (the layers are the columns), and
#' [morvane_pairs()] takes one layer per species. The layers are named, not
#' taken in order, as the columns of a data frame are: which population is
#' the first should be written in the call. Two single-layer rasters (read
#' from two files, say) go in as `dens1 = r1, dens2 = r2`, the densities
#' being the rasters themselves: the call then checks that both lie on the
#' same grid (extent, resolution and coordinate reference system), which
#' `data = c(r1, r2)` does not do for the coordinate reference system (terra
#' only warns and keeps the first one's). Either way the test is that of the
#' data frame `terra::as.data.frame(r, xy = TRUE, na.rm = TRUE)`, bit for
#' bit.
#'
#' Cells outside the surveyed area are `NA` in most rasters. A cell `NA` in
#' either layer is a location with a missing density: `na.action = na.omit`
#' drops it and says how many were dropped (location numbers are the
#' raster's cell numbers), while the default [na.fail()] stops, so that
#' missing cells within the survey are not lost unseen. Cells where both
#' layers are zero are surveyed places where neither population was found,
#' and are kept (see "Densities, effort and empty locations" below). A
#' raster in longitude and latitude warns, as an sf layer does: project it
#' first ([terra::project()]). Note that [terra::rast()] gives a raster
#' built without `crs` longitude and latitude; give `crs = ""` (no reference
#' system) or the survey's own for coordinates in metres.
#'
#' ## Densities, effort and empty locations
#' Only each population's relative distribution matters: the test compares
#' proportions of each population's total, so multiplying a population's
#' densities by a constant changes nothing, and counts, densities per square
#' metre and percentages give the same result. When the survey effort
#' differs between locations (cores of different volume, tows of different
#' length, areas searched), test counts per unit effort; otherwise the test
#' compares where the effort went as much as where the animals were. Give
#' the effort as `effort` and the densities tested are `dens1 / effort` and
#' `dens2 / effort`, location by location: the same bits as dividing them
#' yourself. A positive density below about \eqn{10^{-308}}{1e-308} of its
#' population's total has a proportion that rounds to 0, so the test takes
#' the population as absent there (shared locations can then look
#' disjoint); a warning names the population and the locations. Each population can have its own (see `effort` for the forms),
#' for two species sorted from the same cores at different fractions, say.
#' The effort must be positive and finite: a location with no effort was
#' not surveyed and belongs out of the survey, so an effort of zero is an
#' error, not a location dropped. A missing effort (`NA`) makes its
#' location incomplete, which `na.action` decides, as for a missing
#' density.
#'
#' Locations where neither population was found change the answer. Nothing
#' can be exchanged there, but they are places at which the cumulative
#' proportions are compared, and `sumsq` sums over them: 30 empty cores
#' added at random over the mite survey move `sumsq` from 2.60 to 3.45 and
#' its p-value from 0.036 to 0.056. Include every location of the survey
#' design, empty or not, and drop none because of what was found there.
#'
#' ## Coordinates, orientation and ties
#' The quadrants are aligned with the coordinate axes, and only the order of
#' the values on each axis matters. Changing units, shifting or mirroring an
#' axis, exchanging `x` and `y` or transforming an axis monotonically (a
#' logarithm, say) leaves the result unchanged (mirroring and exchanging up
#' to the last bits). Rotating the coordinates by other than a multiple of
#' 90 degrees changes a given survey's result: rotating the mite survey by
#' 45 degrees moves its p-value from 0.036 to 0.002, although `sumsq`'s
#' power hardly depends on the direction of a difference (see "Which
#' p-value to report"). Use the survey's own axes (east and north, along
#' and across a transect), and say which in a report.
#'
#' Each location counts in its own quadrants, locations that share an `x`
#' (or a `y`) count in the quadrants on both sides of each other, and
#' locations at the same place count each other in all four orientations.
#' Ties are exact: coordinates meant to be equal must be equal. Coordinates
#' that went through a rotation or a change of projection differ in their
#' last digits where they were equal, which breaks their ties (rotating the
#' mite survey by 90 degrees moves `sumsq` from 2.60 to 2.53); round them
#' first (`round(x, 6)`), which restores the result.
#'
#' # p-values and tails
#' ## Which p-value to report
#' Report `sumsq` (the result's `statistic` and `p.value`), and decide so
#' before looking at the results: never report whichever of the two p-values
#' is smaller. In a simulation study (`bench/simulation.R` in the package's
#' sources: an 8 x 8 grid and 100 random locations, Poisson counts,
#' `nperm = 199`, 1000 surveys per design):
#' * under the null hypothesis both statistics rejected at close to the
#'   nominal rate there (0.039 to 0.060 at the 5% level, with sparse and
#'   with dense counts); this holds for Poisson counts at 50 to 100
#'   locations, and not for fewer locations or more variable densities (see
#'   "The test's size");
#' * `sumsq` was more powerful than `maxdev` in every design: by 3 to 7
#'   points for a shift along an axis, 7 to 9 along the diagonal, 2 to 7 for
#'   a hotspot and 16 to 18 for a difference in spread;
#' * on the grid, `sumsq` kept its power when the shift ran along the
#'   diagonal instead of an axis, while `maxdev` lost about a tenth of its
#'   own;
#' * against a difference in spread `sumsq` beat a weighted energy-distance
#'   test using the same exchanges by 17 to 19 points (a test of the
#'   distance between weighted centroids has no power there), while for
#'   pure shifts the energy and centroid tests were at most about 4 points
#'   ahead of `sumsq`, and sometimes behind.
#'
#' `maxdev` measures the single place where the two populations part most;
#' report it in addition only when that is the question asked.
#'
#' ## How the permutations are counted
#' Each p-value is \eqn{(1 + k) / (nperm + 1)}, where \eqn{k} counts the
#' permutations whose statistic is at least the observed one (under
#' `alternative = "greater"`), so it is never below `1 / (nperm + 1)`.
#'
#' "At least" allows for rounding. Permuted proportions are renormalised, and
#' the rounding of that division moves a permutation that exchanges nothing
#' (or everything, or only equal values) away from the observed statistic in
#' the last bits, in either direction; counting such ties by the raw bits
#' would count them at random. The rounding error of each cumulative
#' difference is absolute and below about \eqn{n \cdot 2^{-49}}{n * 2^-49}
#' for \eqn{n} locations, so the comparison allows
#' \eqn{\delta = n \cdot 2^{-46}}{delta = n * 2^-46} (eight times that bound;
#' about 1e-12 for 70 locations; the result's `tie.tolerance`) on the scale
#' of a difference: a permutation value \eqn{v} of `maxdev` counts when
#' \eqn{v \ge maxdev - \delta}{v >= maxdev - delta}, and one of `sumsq`
#' when \eqn{\sqrt{v / n} \ge \sqrt{sumsq / n} - \delta}{sqrt(v / n) >=
#' sqrt(sumsq / n) - delta} (the root mean square difference, whose error
#' is bounded by the same \eqn{\delta}). A relative tolerance would not do:
#' when the two populations are proportional, both statistics are rounding
#' noise near zero and every permutation must count, giving a p-value of 1.
#'
#' A permutation that leaves one population empty, with no mass at any
#' location, has no defined statistic. This can happen only when the two
#' populations never share a location, for a permutation that exchanges
#' every location where one of them was found and none where the other was.
#' Both of its statistics are stored as `NaN`, and both p-values count it as
#' at least as extreme: the conservative choice, which can only make a
#' p-value larger. Any other permutation has finite statistics, however
#' small the share of the mass it leaves one population (when each
#' population is concentrated where the other is sparse, say): each permuted
#' population is divided by its own total, accurate to rounding.
#'
#' ## Monte Carlo uncertainty
#' The p-value estimates, from `nperm` random exchanges, the p-value that all
#' \eqn{2^n} exchange patterns would give. The number \eqn{k} of exchanges
#' at least as extreme as the data is binomial with `nperm` trials and that
#' p-value as its probability, so each p-value carries an exact
#' (Clopper–Pearson) 95% interval from \eqn{k}: it covers the all-exchange
#' p-value with probability at least 0.95 whatever its value, stays valid
#' when \eqn{k = 0} (where an interval from the standard error would shrink
#' to a point), and contains the reported p-value. print() shows both
#' intervals (rounded outwards), summary() and as.data.frame() give them in
#' the columns `p.lower` and `p.upper`.
#'
#' The interval narrows with the square root of `nperm`. Near p = 0.05 it is
#' about 0.037 to 0.064 with 999 permutations and 0.046 to 0.054 with 9999;
#' with 999 permutations and no exchange as extreme as the data it is 0 to
#' 0.0037. When the interval straddles a threshold that matters for the
#' conclusion, run more permutations; for at most 30 locations, `exact =
#' TRUE` gives the all-exchange p-value itself (see "The exact test").
#'
#' ## Which tail
#' By default (`alternative = "greater"`) the test asks whether the two
#' populations are spread more differently than random exchange makes them:
#' large statistics count against the null hypothesis. `alternative =
#' "less"` asks the opposite question, whether they are more alike than
#' random exchange makes them, as two populations that avoid each other on
#' a regular mosaic are (each cell held by one of them, the cells of each
#' interleaved with the other's): random exchange then clumps them, and the
#' observed statistics lie below nearly all the permutations'. Its p-value
#' is formed in the same way from the permutations whose statistic is at
#' most the observed one, up to the same allowance \eqn{\delta}{delta} (a
#' permutation value \eqn{v} of `maxdev` counts when
#' \eqn{v \le maxdev + \delta}{v <= maxdev + delta}, and likewise for
#' \eqn{\sqrt{sumsq / n}}{sqrt(sumsq / n)}); `NaN` values count as
#' extreme, as under "greater". Decide on the alternative before looking at
#' the data, as on the statistic. A two-sided test is not offered: the
#' statistics measure how far apart the populations are, so "greater" is
#' already the test of a difference in any direction.
#'
#' On surveys where the null hypothesis holds (`bench/tails.R` in the
#' package's sources: 50 random locations with gamma densities, and sparse
#' Poisson counts on an 8 x 8 grid; `nperm = 199`, 400 surveys each),
#' "less" rejected at the 5% level in 3.3% to 3.7% of them; on an 8 x 8
#' chequerboard of the two populations it gave p = 0.001 with 999
#' permutations, where "greater" gives 1.
#'
#' When, under "greater", a statistic lies at or below at most 1% of at
#' least 99 permutation values, print() notes that the populations look more
#' alike than random exchange makes them and that `alternative = "less"`
#' tests that.
#'
#' ## The test's size
#' The default exchange rejects true null hypotheses more often than the
#' nominal level says when a few locations hold a large share of a
#' population, and at small \eqn{n}. Each population's proportions are its
#' densities divided by its own total; the exchange swaps proportions and
#' divides again, so every exchanged pattern is renormalised twice and the
#' observed one once, and the permutation distribution comes out too
#' narrow. Equivalently, it exchanges population 2's densities scaled by the
#' ratio of the two totals, a ratio estimated from the same few large
#' values that are exchanged. `maxdev`, which rests on the single place
#' where the populations part most, is affected more than `sumsq`.
#' `exact = TRUE` enumerates the same exchange distribution and more
#' permutations only estimate it better: neither changes the size.
#'
#' `exchange = "ratio"` divides population 2's proportions by a robust
#' estimate of the ratio of its abundance to population 1's, exchanges the
#' values location by location and divides each population by its own
#' total. The estimate is the weighted median of the ratios of their
#' proportions over the locations where both are present, each weighted by
#' the fourth root of its mean proportion, interpolated between the two
#' ratios that straddle the middle (so that no location is left out of the
#' exchange by holding the median itself); where the mass is spread evenly,
#' each of those locations has its own ratio, moved a fraction
#' \eqn{0.35 e^8}{0.35 e^8} of the way towards the median of the others
#' (\eqn{e} is the effective number of locations of the mean proportions
#' divided by \eqn{n}, 1 where every location holds as much), because there
#' any estimate follows the ratio of the totals and would narrow the
#' permutation distribution as the default does. It holds the upper tail.
#' Its lower tail is not calibrated (0.012 to 0.068 at 5%: conservative at
#' 10 to 20 locations, liberal for overdispersed and zero-inflated
#' densities at 20 to 300), so it refuses `alternative = "less"`, for which
#' the default exchange is conservative (0.004 to 0.063) and hence valid.
#'
#' Rejections of true null hypotheses at the 5% level, upper tail, `sumsq`
#' / `maxdev`, for both exchanges (`bench/calibration.R --full` in the
#' package's sources: uniform random locations, the two populations drawn
#' independently from one law, 1500 surveys a cell, `nperm = 199`; Monte
#' Carlo standard error 0.0056, so cells within 0.036 to 0.064 are
#' consistent with an exact 5%):
#' ```
#' design             exchange  n = 10    n = 20    n = 50    n = 100   n = 300
#' Poisson(20)        default   .075/.081 .061/.063 .056/.059 .045/.047 .048/.051
#'                    ratio     .038/.045 .053/.049 .049/.053 .043/.044 .044/.048
#' NB (mu 5, size .5) default   .055/.060 .068/.075 .049/.057 .054/.051 .053/.055
#'                    ratio     .046/.047 .051/.062 .042/.043 .051/.047 .052/.051
#' lognormal sdlog 1  default   .085/.095 .076/.091 .069/.062 .064/.059 .058/.055
#'                    ratio     .045/.057 .059/.060 .060/.049 .057/.050 .055/.049
#' lognormal sdlog 2  default   .102/.125 .097/.126 .089/.109 .091/.093 .089/.093
#'                    ratio     .041/.042 .053/.054 .047/.042 .051/.041 .050/.045
#' 60% zeros, lnorm 1 default   .039/.037 .042/.052 .069/.062 .069/.065 .057/.049
#'                    ratio     .037/.033 .035/.039 .059/.048 .060/.053 .050/.045
#' ```
#' Over all eight designs of the benchmark, at 5%, the default exchange's
#' upper tail lay in 0.039 to 0.102 (`sumsq`) and 0.037 to 0.126 (`maxdev`),
#' the ratio exchange's in 0.035 to 0.060 and 0.033 to 0.062; at 1% the
#' default reached 0.030 / 0.037, the ratio exchange 0.015 / 0.014. In
#' eight further null designs, of which only one took part in choosing the
#' exchange's weights (clustered and gridded locations, heavier
#' overdispersion, more zeros, other abundance ratios), the ratio
#' exchange's upper tail was at most 0.063 / 0.067 at 5% (the shared field
#' on a grid at 10 locations, 0.059 / 0.053 on another 1500 surveys), the
#' default's up to 0.122 / 0.114. Where it falls short: with many zeros at
#' 10 to 20 locations it is conservative, and so is an exchange by the
#' true ratio on the same surveys (0.036 / 0.029 at 10 locations, 0.040 /
#' 0.039 at 20). A location where both populations are absent does not
#' move in any exchange: with 60% zeros at 10 locations 6.4 locations move
#' on average, and their few distinct patterns allow a test of `nperm =
#' 199` at most 3.2% on average (2.9% with the ratio exchange, where the
#' one location holding both populations, when only one does, cannot move
#' either). Its power at 50 locations (4000
#' surveys each), as a share of the default's size-adjusted power: 101% /
#' 100% against a shifted bump, 97% / 92% against a quadrant three times as
#' dense, 102% / 112% against a narrower bump (standard errors 1 to 7
#' points).
#'
#' What to do: look at the result's `largest.share` and
#' `effective.locations` (each population's largest single-location share
#' and \eqn{1 / \sum p_i^2}{1 / sum(p^2)} of its proportions). print() and
#' summary() add a note for the default exchange when the survey has at
#' most 20 locations, or a population has a location holding more than a
#' fifth of it or fewer than 15 effective locations: of the benchmark's
#' surveys of 50 to 300 locations, the third beyond these limits rejected
#' 8.6% / 9.1% of true nulls at 5%, the others 5.5% / 5.3%. There, and
#' generally for the upper
#' tail, use `exchange = "ratio"`; report which exchange was used (the
#' result's `exchange`, shown by print()).
#'
#' # The exact test
#' With `exact = TRUE` the test evaluates every one of the \eqn{2^n}
#' exchange patterns of the \eqn{n} locations once, the unexchanged pattern
#' among them, and each p-value is the share of the patterns whose
#' statistic is as extreme as the observed one (up to the allowance
#' \eqn{\delta}{delta}): \eqn{k / 2^n}. This is the p-value that the
#' Monte Carlo p-values estimate, without their uncertainty; it is never
#' below \eqn{2 / 2^n}, since exchanging every location gives the
#' observed statistics again. `nperm` is not used and the result's `nperm`
#' is \eqn{2^n}. Up to 20 locations its `perm.sumsq` and `perm.maxdev` hold
#' the patterns' values in pattern order (location \eqn{i} exchanged when
#' bit \eqn{i - 1} of the pattern's number, from 0, is set). Beyond 20 the
#' result holds counts, not values: `perm.sumsq` and `perm.maxdev` are
#' `NULL`, and `exact.counts`, a 2 x 2 matrix (rows `sumsq` and `maxdev`,
#' columns `greater` and `less`), holds the number of patterns as extreme
#' as the data in each tail, counted as the p-values count them, so there
#' is no histogram to draw and summary() gives no quantiles. Each pattern's
#' proportions are formed and renormalised exactly as a random exchange
#' forms them, and its statistics are those of the pair loop, so a pattern
#' that a random run draws gets the same bits there and here; where only
#' counts are kept, each pattern is evaluated in fixed point within a
#' proven bound of those bits, and the few the bound leaves too close to
#' the observed value are evaluated by the pair loop, so the counts are
#' those the values would give. With `exchange = "ratio"` the patterns
#' exchange that exchange's values, so the p-values are those its random
#' runs estimate. The patterns are evaluated on `threads`
#' threads, with the same results on any number. No random number is
#' drawn: `.Random.seed` is the same before and after (and absent after
#' when it was absent), and the result's `rng` is `NULL`.
#'
#' The exact test is offered for up to 30 locations: on the machine the
#' README names, with its 15 threads, 22 locations take about a tenth of a
#' second and 30 about 20 s (`bench/enumerate.sh` in the package's sources
#' measures it), and each further location doubles that. Above that size
#' `exact = TRUE` stops with an error. When a Monte Carlo result has few enough locations for the
#' exact test to be quick (\eqn{2^n} at most
#' \eqn{10 \cdot nperm}{10 * nperm}, or at most \eqn{2^{16}}{2^16}),
#' print() says that it is available. `exact` is an argument of its own, as
#' in [wilcox.test()] and [ks.test()], rather than a value of `nperm`,
#' which stays a count.
#'
#' # Algorithms
#' `algorithm = "pairs"` compares every pair of locations, as
#' the package's bit-exact library does: \eqn{4 n^2}{4 n^2} comparisons per
#' evaluation, the same bits on every machine. That is fast up to some
#' thousands of locations (about 0.25 s per evaluation at 20000 locations on
#' a current x86-64 core) but grows with the square of \eqn{n}: about 6 s per
#' evaluation at \eqn{10^5}, so 999 permutations take hours.
#'
#' `algorithm = "sweep"` sorts the locations once per test and computes the
#' evaluations in \eqn{O(n \log n)}{O(n log n)} with a sweep and Fenwick
#' trees, several permutations in each pass over the locations and, for
#' large surveys, in bands of the locations that fit the processor's cache:
#' on one core of an AMD EPYC virtual machine about 13 ms per permutation
#' at \eqn{10^6} random locations and 0.15 s at \eqn{10^7}, some 20 times the
#' speed of one evaluation at a time (about 7 times on a processor without
#' AVX-512), and on its threads faster still (see "Threads" below;
#' `bench/batch.sh` and `bench/threads.sh` in the package's sources measure
#' them).
#'
#' The sweep draws exactly the random numbers the pair loop draws, so from
#' the same seed both test the same exchanges and leave `.Random.seed` in
#' the same state. Its arithmetic is exact up to one rounding of each weight
#' into 64-bit fixed point and one rounding of each statistic, so its
#' results are the same bits on every machine too, and closer to the exact
#' statistics than the pair loop's; they differ from the pair loop's in the
#' last bits, by at most \eqn{B = (n + 1) \cdot 2^{-51}}{B = (n + 1) *
#' 2^-51} on the scales of `maxdev` and of \eqn{\sqrt{sumsq / n}}{sqrt(sumsq
#' / n)} (for proportions, which total 1). \eqn{B} is at most a sixteenth of
#' the tie allowance \eqn{\delta}{delta} (see "How the permutations are
#' counted"), which therefore covers the sweep's rounding as well: both
#' algorithms give the same p-values, unless a permutation's statistic
#' happens to lie within \eqn{2B} of the edge of the allowance.
#'
#' Memory: a run keeps about 96 bytes per permutation until its p-values are
#' formed, and per location some 64 bytes for the pair loop on one thread;
#' the sweep adds about 160 bytes per location on random locations (R's
#' copies of the coordinates and proportions, the plan, swept in bands, and
#' the work arrays of a batch) and about 130 on a grid (one tree; the sort
#' that makes the plan takes the most there), measured from \eqn{10^5} to
#' \eqn{10^7} locations on 1 to 15 threads. The run checks what it needs,
#' from the sizes the native code allocates for the survey's form and the
#' threads, against the memory available before it starts: where only the
#' threads do not fit it runs on the most that fit, with a message; where
#' one thread does not fit it stops with an error that says whether the
#' permutations or the locations take most of it.
#'
#' When `algorithm` is not given, the size of the survey chooses, never a
#' timing, so identical calls choose alike: the pair loop, which gives the
#' library's own bits, while its nominal evaluation takes at most 15 ms (up
#' to 4958 locations, where a test of 999 permutations takes at most about
#' 15 s on one core and a second or two on the default threads), else the
#' sweep, which is then faster by tens of times and more (at \eqn{10^7}
#' locations minutes, where the pair loop would take days). The result's
#' `algorithm` and print() say which ran. A run that the default put on the
#' sweep says so in a message before it starts, with how long it is
#' expected to take and how long the pair loop would; [morvane_pairs()]
#' says it once for the job, choosing by its largest pair.
#'
#' Before a run expected to take more than about a minute (on the plan it
#' will run on, see "Several cores and machines"), a message says how long;
#' when `algorithm` is not given, it also says how long the other algorithm
#' would take. Both estimates are those of one formula for each algorithm,
#' of the number of locations, permutations, threads and workers alone
#' (never a timing, so identical calls give the same figures), with
#' constants measured on a 15-core AMD EPYC, where, on a quiet machine,
#' they came within 0.71 to 1.22 of whole runs of 10^3 to 10^7 locations on
#' one thread and on fifteen; `bench/estimates.sh` in the package's sources
#' measures them against whole runs and prints the constants that fit
#' another machine. On a machine busy with other work, runs on many threads
#' take longer than they say.
#'
#' # Threads and plans
#' ## Reproducibility
#' Every random number comes from R's generator, one uniform deviate per
#' location and permutation, so `set.seed()` before the call makes the whole
#' result reproducible, bit for bit, on any machine. Long runs are computed
#' in chunks of permutations (so that a progress bar can move and Ctrl-C can
#' stop the run); the chunks draw exactly the deviates that a single run
#' would, and the result does not depend on the chunk sizes. The
#' statistics, p-values and `.Random.seed` afterwards are the same bits for
#' every thread count, and under every future plan and number of workers
#' (see "Several cores and machines").
#'
#' ## Threads
#' In the session a run uses the cores R may use: `threads` native threads
#' evaluate the permutations. For R's default generator, Mersenne-Twister,
#' and for L'Ecuyer-CMRG (see [RNGkind()]), the package draws the random
#' numbers natively, reproducing these two generators exactly: from 4
#' threads on each thread draws its own permutations' numbers, starting
#' from `.Random.seed` moved ahead to the first of them (on fewer threads
#' R's thread draws them natively while the threads evaluate), and
#' `.Random.seed` is set afterwards to where R's own draws would leave it,
#' so the bits are those of a single run.
#' Every other kind (Wichmann-Hill, Marsaglia-Multicarry, Super-Duper,
#' Knuth-TAOCP, Knuth-TAOCP-2002, user-supplied) keeps the draws on R's own
#' thread while the threads evaluate, as a single run draws them, at about
#' 5 to 6 ns a deviate here, which then sets the floor of a run's time.
#' With `algorithm = "pairs"`, one thread, the default exchange and
#' evaluations under half a second, the library's own routine runs the test
#' instead (it forms and exchanges the proportions itself; with
#' `exchange = "ratio"` the threads' pair loop runs on one thread, with the
#' same bits as on several). On the workers of a future plan each worker
#' uses its own default (one core each on a local plan).
#'
#' Measured on the machine the README names (15 virtual cores), with R's
#' thread drawing (before the threads drew themselves): the sweep
#' at \eqn{10^6} random locations and 999 permutations took 21 s on one
#' thread and 7 s on the default 15, with 390 MB of memory; at \eqn{10^7}
#' random locations 246 s and 92 to 104 s with 3.0 GB, of which R's thread
#' drawing the \eqn{10^{10}}{10^10} deviates takes about 55 s (on a grid, which
#' the sweep handles with a single tree, 10 s and 6 s at \eqn{10^6}, 158 s
#' and 80 s with 1.7 GB at \eqn{10^7}). With the threads drawing, and the
#' checks, the inputs and the plan's sort on the threads too, on the same
#' machine after its CPU lost AVX-512 and shared with other work: at
#' \eqn{10^6} random locations and 999 permutations 4 to 4.4 s with 270 MB,
#' the first permutation starting 0.2 s after the call; at \eqn{10^7} 42 to
#' 61 s with 1.95 GB, the first permutation after 1.3 s. The pair loop at
#' 3000 locations and 999 permutations took 5.2 s on one thread and 0.86 s
#' on eight, as much as eight separate R processes do there at the same
#' time.
#'
#' ## Several cores and machines
#' `morvane_test()` follows the plan of the \pkg{future} package, which the
#' user sets; the package never sets one. With the default sequential plan,
#' or without \pkg{future} installed, everything runs in the R session.
#' To use the cores of one machine:
#' ```
#' future::plan(future::multisession, workers = 8)  # background R sessions
#' future::plan(future::multicore, workers = 8)     # forked (not on Windows,
#'                                                  # nor in RStudio)
#' ```
#' and for several machines, e.g.
#' `future::plan(future::cluster, workers = c("n1", "n1", "n2", "n2"))`
#' (R sessions started over SSH), or a scheduler such as Slurm, SGE or PBS
#' through \pkg{future.batchtools}
#' (`future::plan(future.batchtools::batchtools_slurm)`), where each chunk
#' becomes a job. Every worker needs the same version of morvane installed.
#' Both algorithms run this way. On the machine the README names, 8
#' workers ran tests of 3000 and 10000 locations 6.2 and 6.3 times as fast
#' as one session: 90% and 100% of what 8 separate R processes can do there
#' at all.
#'
#' Before sending the work out, the session draws, itself, the uniform
#' deviates the permutations consume and hands each chunk of permutations
#' the generator state at its start, so the result and `.Random.seed` are
#' those of a run in the session. This holds for every generator of
#' [RNGkind()] except `"user-supplied"`, whose state no worker can be
#' given, so such runs stay in the session. No seed is drawn for the
#' workers and `set.seed()` works as always.
#'
#' Runs expected to take less than about half a second stay in the session
#' even under a parallel plan, since starting work on the workers would
#' cost more than it saves; the estimate comes from timing the statistic
#' before the run (the pair loop on at most 512 locations, scaled by
#' \eqn{n^2}{n^2}; the sweep on the whole survey). A parallel run gives each
#' worker one chunk of permutations, or, for long runs, several chunks that
#' go to whichever worker is free. Each chunk of the pair loop repeats the
#' observed statistics once, and each worker sorts the locations for the
#' sweep once per run, so chunks are made large enough for that to cost at
#' most a few percent. The workers' start-up
#' (when the plan is set, or at the first run) is the plan's own cost.
#'
#' ## Progress and Ctrl-C
#' With `progress = TRUE`, a run expected to take more than about two
#' seconds shows a text bar with the time left. If \pkg{progressr} is
#' installed and you chose how it reports (`progressr::handlers(global =
#' TRUE)`, or handlers set with [progressr::handlers()]), the run reports
#' through it instead, with the time left in each update's message (the
#' "cli" and "progress" handlers show it; progressr's default text bar
#' shows no messages). On a parallel plan the bar moves as chunks finish
#' and counts the time down in between.
#'
#' Ctrl-C returns to the prompt at once, with a message saying how many
#' permutations had been completed (a condition of class
#' `morvane_interrupted`, with fields `completed` and `nperm`); no result is
#' returned, and `.Random.seed` is left as it was before the call, as after
#' any error. In the session a run on threads (the sweep, and the pair loop
#' unless the library's own routine runs it, see "Threads") stops within a
#' few hundredths of a second at any size: the threads are told, abandon the
#' permutation they are on and are joined (measured here: 0.02 to 0.15 s at
#' \eqn{10^5} and \eqn{10^7} locations). The library's own routine stops
#' between chunks of permutations, within about half a second.
#'
#' Chunks already running on workers cannot be stopped (workers that get
#' the Ctrl-C as well, as local ones do at a terminal, finish their chunk
#' all the same): they finish in the background and their values are
#' dropped, so the next parallel run may wait for those workers for up to
#' one chunk's time; on a scheduler, jobs already submitted run to their
#' end. A local worker that gets the Ctrl-C in the few milliseconds in
#' which future starts or returns a chunk drops it without answering: the
#' next run then stops with an error about that worker, or waits for it
#' (Ctrl-C gets out), and setting the plan again ([future::plan()]) starts
#' new workers. An error on a worker (for example a worker without morvane
#' installed, or one that ran out of memory) stops the run with an error
#' that gives the cause; no partial result is returned.
#'
#' # Reporting a result
#' Give the statistic, its p-value with the Monte Carlo interval, the number
#' of permutations, the seed and the package version, and say which axes
#' the coordinates are. The result records what it can of that itself:
#' `version`, the generator (`rng$kind`) and its state at the start
#' (`rng$seed`); print() shows the version, the algorithm and the
#' generator on one line, summary() also says whether the start state was
#' recorded, and `citation("morvane")` gives the reference. For the mite
#' survey: "LCIL and Brachy were spread differently over the mat (quadrant
#' randomisation test of morvane 0.1.0: sumsq = 2.60, p = 0.036, 95% Monte
#' Carlo interval 0.024 to 0.049; 999 permutations, seed 2024, R's
#' Mersenne-Twister generator)". `plot(res, type = "map")` shows where.
#'
#' @param x,y Numeric coordinates of the locations (any units; only their
#'   order matters; see "Coordinates, orientation and ties"). With `data`,
#'   the names of the two coordinate columns; left out for the points of an
#'   sf layer and always for a raster. The library rescales each axis to
#'   the unit range after adding a fixed shift of about 1e-16 to the
#'   distances; where that shift would make distinct coordinates equal
#'   (ranges of about 1e-16 and below), the coordinates are first multiplied
#'   by a power of two, which is exact and changes no comparison between
#'   them. Coordinates closer together than about 1e-16 of their range count
#'   as equal.
#' @param dens1,dens2 Numeric, non-negative densities (counts, biomass, catch
#'   rates, ...) of the two populations at each location, each with a
#'   positive total. With `data`, the names of the two columns (or of two
#'   layers of a raster). Or two single-layer terra rasters on the same
#'   grid, with `x`, `y` and `data` left out (see "terra rasters").
#' @param nperm Number of random exchanges, a whole number from 0 up to
#'   `.Machine$integer.max - 1` (for the memory they take, see
#'   "Algorithms").
#' @param ... For the formula method, arguments of the default method
#'   (`nperm`, `progress`, `algorithm`, `threads`, `alternative`, `exact`,
#'   `exchange`).
#'   For the default method not used: an error if given (so that a misspelt
#'   or unnamed `data` is not ignored silently).
#' @param data Optional data frame (a tibble will do), sf point layer or
#'   terra raster. When given, `x`, `y`, `dens1` and `dens2` are single
#'   strings naming its columns (or, for a raster, `dens1` and `dens2` its
#'   layers); see "Inputs".
#' @param effort Optional survey effort at each location (core volume, tow
#'   length, area or time searched), by which the densities are divided
#'   before the test (see "Densities, effort and empty locations"): a
#'   numeric vector for both populations, or a list of two (population 1's,
#'   then population 2's); with `data`, the name of one column (or raster
#'   layer), or of two; for a survey in rasters, also a single-layer raster
#'   on their grid. In the formula method an expression in the columns of
#'   `data`, unquoted as for `lm()`'s `weights` (`effort = vol`), or
#'   `cbind(vol1, vol2)` for one each. Positive and finite; `NA` makes a
#'   location incomplete (`na.action`). `NULL`, the default, divides
#'   nothing.
#' @param progress Show progress, with the time left, when the run is
#'   expected to take more than about two seconds (see "Progress and
#'   Ctrl-C"). Defaults to `TRUE` in interactive sessions.
#' @param algorithm `"pairs"` (every pair of locations, the bit-exact
#'   statistics) or `"sweep"` (\eqn{O(n \log n)}{O(n log n)} per
#'   evaluation, for surveys of thousands of locations and more; equal to
#'   the pair loop within a bound that the tie allowance covers). Left out,
#'   the pair loop for up to 4958 locations and the sweep above, with a
#'   message saying so. See "Algorithms" in [morvane_test()].
#' @param na.action What to do with locations where a coordinate or a
#'   density is missing (`NA`), as in R's modelling functions: a function or
#'   its name. [na.fail()], the default, stops with an error that lists those
#'   locations; [na.omit()] (or [na.exclude()]) drops them and says in a
#'   message how many. Dropping locations changes the survey tested (see
#'   "Densities, effort and empty locations"); report it.
#' @param threads The number of threads that evaluate the permutations in
#'   this session: `NULL` (the default) for the cores R may use,
#'   `parallelly::availableCores()` (which respects R CMD check's limit,
#'   cgroups, a scheduler's allocation and the workers of a future plan),
#'   or a whole number from 1 to 1024. Every thread count gives the same
#'   statistics and leaves the same `.Random.seed`. The workers of a future
#'   plan use their own default. See "Threads and plans" in
#'   [morvane_test()].
#' @param alternative `"greater"` (the default: the populations are spread
#'   more differently than random exchange makes them, large statistics
#'   count) or `"less"` (they are more alike than random exchange makes
#'   them, small statistics count). See "Which tail" in [morvane_test()].
#' @param exact `FALSE` (the default) for a Monte Carlo test of `nperm`
#'   random exchanges; `TRUE` to evaluate every one of the \eqn{2^n}
#'   exchange patterns and give exact p-values, for at most 30 locations
#'   (see "The exact test"). With `TRUE`, `nperm` is not used (a warning
#'   says so when it is given), no random number is drawn, and the pair
#'   loop runs (with a message, if `algorithm = "sweep"` was given).
#' @param exchange What the permutations exchange between the two
#'   populations at each location: `"proportions"` (the default: each
#'   population's share of its total, the library's exchange) or `"ratio"`
#'   (the densities, population 2's divided by a robust estimate of the
#'   ratio of the two populations' abundances, then each population divided
#'   by its own total), which holds the test's size in the upper tail where
#'   the default does not: few locations, or a few locations holding much of
#'   a population. `"ratio"` refuses `alternative = "less"`, whose size it
#'   does not hold. Both run on both algorithms, on threads, on workers and
#'   in the exact test, the same bits everywhere. See "The test's size".
#' @return An object of class `c("morvane_test", "htest")`, a list with
#' \item{statistic}{the observed squared-difference statistic, named `sumsq`.}
#' \item{p.value}{its p-value.}
#' \item{maxdev}{the observed maximum-difference statistic, named `maxdev`.}
#' \item{maxdev.p.value}{its p-value.}
#' \item{p.value.interval, maxdev.p.value.interval}{the Monte Carlo
#'   uncertainty of each p-value: a 95% interval (lower and upper bound,
#'   with attribute `conf.level`) for the p-value that all possible
#'   exchanges would give (see "Monte Carlo uncertainty").}
#' \item{alternative}{`"greater"` or `"less"`: which tail of the
#'   permutation distribution counts against the null hypothesis.}
#' \item{method}{a description of the test.}
#' \item{data.name}{which columns were tested.}
#' \item{variables}{the names of `x`, `y`, `dens1` and `dens2` as given (the
#'   columns, or the expressions), which label the plots.}
#' \item{nperm}{the number of permutations; for an exact test, the number
#'   of exchange patterns, \eqn{2^n}.}
#' \item{exact}{`TRUE` for an exact test (every exchange pattern; the
#'   intervals are then the p-values themselves, at `conf.level` 1), else
#'   `FALSE`.}
#' \item{perm.sumsq, perm.maxdev}{the `nperm` permutation values of each
#'   statistic, in the order they were drawn (for an exact test, in pattern
#'   order, see "The exact test"; `NULL` for an exact test of more than 20
#'   locations; `NaN` for a permutation that leaves a population empty; see
#'   "How the permutations are counted").}
#' \item{exact.counts}{only for an exact test of more than 20 locations:
#'   the number of exchange patterns as extreme as the data, a matrix with
#'   a row per statistic and a column per alternative (see "The exact
#'   test").}
#' \item{tie.tolerance}{the allowance \eqn{\delta}{delta} for rounding used
#'   in the p-values (see "How the permutations are counted").}
#' \item{algorithm}{`"pairs"` or `"sweep"`: the algorithm that ran, chosen
#'   by the survey's size when `algorithm` was not given (`"pairs"` for an
#'   exact test).}
#' \item{exchange}{`"proportions"` or `"ratio"`: what the permutations
#'   exchanged.}
#' \item{largest.share, effective.locations}{for each population (named
#'   `dens1`, `dens2`), the largest share of its total at one location and
#'   its effective number of locations, \eqn{1 / \sum p_i^2}{1 / sum(p^2)}
#'   of its proportions \eqn{p_i}: the default exchange's size depends on
#'   them (see "The test's size").}
#' \item{locations}{a data frame of the coordinates and densities tested,
#'   used by [plot.morvane_test()].}
#' \item{rng}{R's generator at the start of the run, before any draw: a
#'   list with `kind`, the three kinds of [RNGkind()] (named `kind`,
#'   `normal.kind`, `sample.kind`), and `seed`, the `.Random.seed` the run
#'   started from (`NULL` when the session had none yet, so that the run
#'   seeded itself from the clock). Putting `seed` back in `.Random.seed`
#'   and calling again repeats the run. `NULL` for an exact test.}
#' \item{version}{the version of morvane that ran the test, as a string.}
#'
#' @seealso `vignette("morvane")`, [plot.morvane_test()],
#'   [summary.morvane_test()], [mites].
#' @examples
#' set.seed(1)
#' res <- morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
#'                     data = mites, nperm = 199)
#' res
#' res$p.value
#' res$maxdev.p.value
#'
#' # Cores of different volumes: counts per litre (here made up)
#' litres <- rep(c(0.5, 1), length.out = nrow(mites))
#' set.seed(1)
#' per_litre <- morvane_test(mites$x, mites$y, mites$LCIL, mites$Brachy,
#'                           nperm = 199, effort = litres)
#' set.seed(1)
#' divided <- morvane_test(mites$x, mites$y, mites$LCIL / litres,
#'                         mites$Brachy / litres, nperm = 199)
#' identical(per_litre$perm.sumsq, divided$perm.sumsq)
#'
#' # The same test on plain vectors
#' set.seed(1)
#' same <- morvane_test(mites$x, mites$y, mites$LCIL, mites$Brachy, nperm = 199)
#' identical(same$perm.sumsq, res$perm.sumsq)
#'
#' # Populations more alike than random exchange makes them: a chequerboard
#' cells <- expand.grid(x = 1:8, y = 1:8)
#' black <- (cells$x + cells$y) %% 2
#' morvane_test(cells$x, cells$y, black, 1 - black, nperm = 199,
#'              alternative = "less")
#'
#' # An exact test: all 2^12 exchange patterns of the first 12 cores
#' few <- mites[1:12, ]
#' morvane_test(x = "x", y = "y", dens1 = "LCIL", dens2 = "Brachy",
#'              data = few, exact = TRUE)
#' @rdname morvane_test
#' @order 2
#' @importFrom stats na.fail
#' @export
morvane_test.default <- function(x, y, dens1, dens2, nperm = 999, ...,
                                 data = NULL, effort = NULL,
                                 progress = interactive(),
                                 algorithm = c("pairs", "sweep"),
                                 na.action = na.fail, threads = NULL,
                                 alternative = c("greater", "less"),
                                 exact = FALSE,
                                 exchange = c("proportions", "ratio")) {
  check_call(environment())
  seedless <- no_rng_state()
  check_dots(...)
  # What the user wrote for each argument labels it, unless it is a value
  # (do.call() passes values): then the argument's name does.
  effort.label <- expression_label(substitute(effort), "effort")
  survey <- if (is.null(data)) {
    variables <- c(x = expression_label(substitute(x), "x"),
                   y = expression_label(substitute(y), "y"),
                   dens1 = expression_label(substitute(dens1), "dens1"),
                   dens2 = expression_label(substitute(dens2), "dens2"))
    layers <- density_layers(dens1, dens2, variables)
    if (is.null(layers)) {
      survey_from(NULL, x, y, dens1, dens2, variables = variables,
                  na.action = na.action, effort = effort,
                  effort.label = effort.label)
    } else {
      # Two rasters on one grid: their cells, as the layers of one raster.
      added <- effort_layer(effort, layers, effort.label)
      survey_from(survey_data(added$data), dens1 = names(layers)[1L],
                  dens2 = names(layers)[2L], source = "their grid",
                  na.action = na.action, effort = added$effort,
                  effort.label = effort.label)
    }
  } else {
    source <- expression_label(substitute(data), "data")
    added <- effort_layer(effort, data, effort.label)
    survey_from(survey_data(added$data), x, y, dens1, dens2, source = source,
                na.action = na.action, effort = added$effort,
                effort.label = effort.label)
  }
  forget_input_seed(seedless)
  if (!isTRUE(exact)) warn_no_permutations(nperm) else if (!missing(nperm)) {
    warn_exact_nperm()
  }
  test_survey(survey, nperm, progress, algorithm, chosen = !missing(algorithm),
              threads = threads, alternative = alternative, exact = exact,
              exchange = exchange)
}

#' @rdname morvane_test
#' @order 1
#' @export
morvane_test <- function(x, ...) {
  # Dispatch evaluates x. When R cannot (most often a column name given
  # without quotes), the default method's checks say what to do, instead of
  # a bare "object not found".
  if (!missing(x) && !evaluates(x)) {
    call <- sys.call()
    call[[1L]] <- morvane_test.default
    return(eval(call, parent.frame()))
  }
  UseMethod("morvane_test")
}

evaluates <- function(x) tryCatch({
  force(x)
  TRUE
}, error = function(e) FALSE)
