/* morvane.h: the native routines of the morvane randomisation test.
 *
 * The test asks whether two populations surveyed at the same n locations are
 * spread differently in the plane. It compares the two populations' bivariate
 * cumulative proportions in the four quadrant orientations and repeats the
 * comparison on randomly exchanged data drawn from the host's (R's) generator.
 *
 * Every routine has C linkage and takes every argument by address, so R can
 * call it with .C(). No routine checks its arguments, reports an error, keeps
 * state between calls or starts a thread; non-finite values flow through IEEE
 * arithmetic. Each multiplication and addition is rounded on its own (never
 * fused), and every sum runs in index order from 0.0, so results are the same
 * bits on every compiler and CPU. A count of zero or less means no elements.
 */
#ifndef MORVANE_H
#define MORVANE_H

#if defined(_WIN32)
#define MORVANE_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define MORVANE_EXPORT __attribute__((visibility("default")))
#else
#define MORVANE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* morvane_(x, y, dens1, dens2, n, nperm, sumsq, maxdev)
 *     The whole test in one call. Turns each population's densities into
 *     proportions of its total and rescales x and y in place to
 *     ((v - min) + eps) / (max - min) with eps = (double)1e-16f, where, per
 *     axis, min is the smallest of (double)1e25f and the coordinates and max
 *     the largest of -(double)1e25f and the coordinates (NaN coordinates are
 *     passed over). Then writes the observed statistic pair into element 0
 *     of sumsq and maxdev and, for k = 1 ... nperm, the pair of the k-th
 *     random exchange (permuteobs_) into element k; no other element.
 *     x, y [in,out] n coordinates, overwritten with the rescaled ones;
 *     dens1, dens2 [in] n densities, never modified; n, nperm [in] counts;
 *     sumsq, maxdev [out] max(nperm, 0) + 1 reals each.
 *     n <= 0 reads no input and writes 0.0 into elements 0 ... max(nperm, 0);
 *     each permutation still calls rndstart_ and rndend_ but draws nothing.
 *     An element whose teststat_ cannot obtain its work arrays is NaN. If a
 *     work array of morvane_ itself cannot be obtained, elements
 *     0 ... max(nperm, 0) are NaN, x and y are left unchanged and the host's
 *     generator is not touched (no rndstart_, no draw). */
MORVANE_EXPORT void morvane_(double *x, double *y, const double *dens1, const double *dens2,
                             const int *n, const int *nperm, double *sumsq, double *maxdev);

/* teststat_(x, y, n, w1, w2, sumsq, maxdev)
 *     Statistic pair averaged over the four quadrant orientations:
 *     0.25 * (orientation result) is added in the order (x, y), (x, -y),
 *     (-x, -y), (-x, y). sumsq is the mean of the four sums of squared
 *     cumulative differences, maxdev the mean of the four maxima. Works on
 *     two work arrays, copies of x and y, obtained and released every call.
 *     x, y [in] n coordinates, never modified; n [in] count;
 *     w1, w2 [in] n weights; sumsq, maxdev [out] one real each, overwritten.
 *     If a work array cannot be obtained, both outputs are NaN, whatever n;
 *     otherwise n <= 0 gives 0.0 and reads no array. */
MORVANE_EXPORT void teststat_(const double *x, const double *y, const int *n, const double *w1,
                              const double *w2, double *sumsq, double *maxdev);

/* dcumulative_(x, y, w1, w2, n, sumsq, maxdev)
 *     Statistic pair for one orientation. For each location i, F1 and F2 sum
 *     w1[j] and w2[j] over the locations j with x[j] <= x[i] and y[j] <= y[i]
 *     (so i counts itself and ties count each other; a NaN compares false);
 *     d = |F1 - F2|. sumsq is the sum of d*d, maxdev the largest d (a NaN d
 *     never becomes the maximum).
 *     x, y [in] n coordinates; w1, w2 [in] n weights; n [in] count (fifth
 *     here, third in teststat_); sumsq, maxdev [out] one real each.
 *     n <= 0 gives 0.0 and reads no array. */
MORVANE_EXPORT void dcumulative_(const double *x, const double *y, const double *w1,
                                 const double *w2, const int *n, double *sumsq, double *maxdev);

/* permuteobs_(prop1, prop2, n, perm1, perm2)
 *     One random exchange of paired proportions. Draws one uniform deviate
 *     per location in index order; a deviate above 0.5 exchanges the pair,
 *     0.5 or below keeps it. Then divides perm1 by its total S and perm2 by
 *     T = 2 - S, or, when |T| < 2^-2 (where S's rounding would leave T
 *     inaccurate), by perm2's own total summed in index order; a population
 *     left with no mass at all gives 0 / 0, NaN, throughout. The draws are
 *     bracketed by one rndstart_ and one rndend_, even when n <= 0 (then
 *     nothing is drawn and perm1, perm2 are untouched).
 *     prop1, prop2 [in] n proportions; n [in] count;
 *     perm1, perm2 [out] n reals each; they may be prop1, prop2 themselves. */
MORVANE_EXPORT void permuteobs_(const double *prop1, const double *prop2, const int *n,
                                double *perm1, double *perm2);

/* rndstart_()  Loads the host's generator state (R's GetRNGstate). R raises
 *              an error there when .Random.seed is corrupt, and that error
 *              unwinds through the caller (a morvane_ call would lose its
 *              work arrays): calling RNGkind() in R before the native call
 *              raises it in R instead, without drawing. */
MORVANE_EXPORT void rndstart_(void);

/* rndend_()    Stores the generator state back (R's PutRNGstate). */
MORVANE_EXPORT void rndend_(void);

/* unifrnd_()   The next uniform deviate on (0, 1) (R's unif_rand). */
MORVANE_EXPORT double unifrnd_(void);

/* normrnd_()   The next standard normal deviate (R's norm_rand). */
MORVANE_EXPORT double normrnd_(void);

#ifdef __cplusplus
}
#endif

#endif /* MORVANE_H */
