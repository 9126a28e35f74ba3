// Built with -mavx2 -ffp-contract=off (and without -mfma): lane for lane the
// same rounded steps as the scalar code in farneback.cpp.
#include "kernels/farneback_avx2.hpp"
#include "kernels/farneback_rows.hpp"
#include "kernels/lanes_avx2.hpp"

#include <immintrin.h>

#include <cstdint>

namespace {

// Lanes 0..3 of v go to lo and lanes 4..7 to hi. Float to double is exact, so a value is first
// rounded in the double arithmetic that follows.
inline void widen(__m256 v, __m256d& lo, __m256d& hi) {
    lo = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
    hi = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
}

// Reverses widen: each double is rounded once to float, lo landing in lanes 0..3 and hi in 4..7.
// The cast leaves the upper half undefined until the insert fills it, so the two must stay
// together.
inline __m256 narrow(__m256d lo, __m256d hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi),
                                1);
}

// The AVX2 operations of the row kernels in farneback_rows.hpp.
struct Avx2Ops {
    using F = __m256;
    using D = __m256d;
    static constexpr int kLanes = 8;
    static constexpr int kRowReserve = 0;
    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F set1(float v) { return _mm256_set1_ps(v); }
    static F zero() { return _mm256_setzero_ps(); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static void widen(F v, D& lo, D& hi) { ::widen(v, lo, hi); }
    static D loadD(const double* p) { return _mm256_loadu_pd(p); }
    static void storeD(double* p, D v) { _mm256_storeu_pd(p, v); }
    static D set1D(double v) { return _mm256_set1_pd(v); }
    static D zeroD() { return _mm256_setzero_pd(); }
    static D addD(D a, D b) { return _mm256_add_pd(a, b); }
    static D mulD(D a, D b) { return _mm256_mul_pd(a, b); }
    // lo[k] and hi[k] hold coefficient k of pixels 0..3 and 4..7, so coeff[k] holds it for all
    // eight; the last three vectors are zero filler. The AVX-512 counterpart ignores the last
    // argument, while here it selects the store.
    static void coefficientsStore(const D (&lo)[5], const D (&hi)[5], float* out, bool more) {
        __m256 coeff[8] = {narrow(lo[0], hi[0]), narrow(lo[1], hi[1]), narrow(lo[2], hi[2]),
                           narrow(lo[3], hi[3]), narrow(lo[4], hi[4]), _mm256_setzero_ps(),
                           _mm256_setzero_ps(),  _mm256_setzero_ps()};
        if (more) {
            coeffsStore8(coeff, out);
        } else {
            store5(out, coeff);
        }
    }
};

}  // namespace

// The loop is in the shared template and Avx2Ops supplies the vector width and arithmetic, so a
// change to the template reaches the AVX-512 kernel as well. Columns past the returned count are
// left to the caller.
int expansionColumnsAvx2(const float* src, size_t step, int rows, int y, int width,
                         const PolyKernel& pk, float* c0, float* c1, float* c2) {
    return expansionColumnsWith<Avx2Ops>(src, step, rows, y, width, pk, c0, c1, c2);
}

int expansionRowAvx2(const float* c0, const float* c1, const float* c2, int width,
                     const PolyKernel& pk, float* out) {
    return expansionRowWith<Avx2Ops>(c0, c1, c2, width, pk, out);
}

int vsumStepAvx2(const float* below, const float* above, int from, int to, double* vsum) {
    return vsumStepWith<Avx2Ops>(below, above, from, to, vsum);
}

// For each pixel, the position displaced by its flow is split into a whole pixel and a fraction,
// R1 is blended bilinearly from the four pixels around it, and matricesFinish8 combines that
// sample with R0 into five floats of M. step1 counts floats, not bytes. Fewer than eight remaining
// pixels are not touched.
int matricesRowAvx2(const float* R0, const float* R1, size_t step1, int width, int height, int y,
                    int xFrom, int xTo, const float* flow, const float* rowScale, float* M) {
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Moves lanes 3..7 to 0..4: the right-hand pixel loaded from two floats on,
    // so that no load reaches past the end of the last row.
    const __m256i fromThird = _mm256_setr_epi32(3, 4, 5, 6, 7, 7, 7, 7);
    const __m256i five = _mm256_set1_epi32(5);
    // AVX2 compares 32-bit integers only as signed; flipping the top bit of both sides gives
    // unsigned order. One comparison then rejects negatives too: -1 becomes INT_MAX, above the
    // limit. With width 640, x1 = 638 passes and 639 fails, since its right-hand neighbour would
    // be column 640.
    const __m256i sign = _mm256_set1_epi32(INT32_MIN);
    const __m256i xLimit = _mm256_xor_si256(_mm256_set1_epi32(width - 1), sign);
    const __m256i yLimit = _mm256_xor_si256(_mm256_set1_epi32(height - 1), sign);
    // Sample offsets are computed in 32-bit lanes, so the float offset of any sample inside the
    // map must fit an int.
    const __m256i rowStep = _mm256_set1_epi32(static_cast<int>(step1));
    const __m256 one = _mm256_set1_ps(1.f);
    const __m256 fy0 = _mm256_set1_ps(static_cast<float>(y));
    int x = xFrom;
    for (; x <= xTo - 8; x += 8) {
        const __m256 a = _mm256_loadu_ps(flow + x * 2), b = _mm256_loadu_ps(flow + x * 2 + 8);
        // The shuffle works within 128-bit halves and yields dx 0 1 4 5 | 2 3 6 7; permutation
        // 0xD8 swaps the middle pairs to restore pixel order. dy goes the same way.
        const __m256 dx = _mm256_castpd_ps(_mm256_permute4x64_pd(
            _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
        const __m256 dy = _mm256_castpd_ps(_mm256_permute4x64_pd(
            _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8));
        __m256 fx =
            _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), iota)), dx);
        __m256 fy = _mm256_add_ps(fy0, dy);
        // Floor as truncation stepped down; NaN and huge values give INT_MIN.
        __m256i x1 = _mm256_cvttps_epi32(fx), y1 = _mm256_cvttps_epi32(fy);
        // A true comparison is all ones, that is -1, so adding it steps down. For fx = -0.25
        // truncation gives 0, which is greater, so x1 becomes -1 and the fraction 0.75. INT_MIN
        // may wrap to INT_MAX here, but both fail the inside test.
        x1 = _mm256_add_epi32(
            x1, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(x1), fx, _CMP_GT_OQ)));
        y1 = _mm256_add_epi32(
            y1, _mm256_castps_si256(_mm256_cmp_ps(_mm256_cvtepi32_ps(y1), fy, _CMP_GT_OQ)));
        fx = _mm256_sub_ps(fx, _mm256_cvtepi32_ps(x1));
        fy = _mm256_sub_ps(fy, _mm256_cvtepi32_ps(y1));
        // Unsigned x1 < width - 1 and y1 < height - 1.
        const __m256i inside =
            _mm256_and_si256(_mm256_cmpgt_epi32(xLimit, _mm256_xor_si256(x1, sign)),
                             _mm256_cmpgt_epi32(yLimit, _mm256_xor_si256(y1, sign)));
        const __m256 insideMask = _mm256_castsi256_ps(inside);
        // Pixels outside sample the first pixel instead; their result is discarded.
        alignas(32) int offsets[8];
        // Zeroing the offset before the loads keeps them in bounds for any flow value. Such lanes
        // still read rows 0 and 1 of R1, so both rows must exist.
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(offsets),
            _mm256_and_si256(inside, _mm256_add_epi32(_mm256_mullo_epi32(y1, rowStep),
                                                      _mm256_mullo_epi32(x1, five))));
        const __m256 ax = _mm256_sub_ps(one, fx), ay = _mm256_sub_ps(one, fy);
        // Indexed by corner, then pixel: top left, top right, bottom left, bottom right. Fractions
        // fx = 0.25 and fy = 0.5 give 0.375, 0.125, 0.375 and 0.125.
        alignas(32) float weights[4][8];
        _mm256_store_ps(weights[0], _mm256_mul_ps(ax, ay));
        _mm256_store_ps(weights[1], _mm256_mul_ps(fx, ay));
        _mm256_store_ps(weights[2], _mm256_mul_ps(ax, fy));
        _mm256_store_ps(weights[3], _mm256_mul_ps(fx, fy));

        // Bilinear samples, one pixel per vector with the channels in lanes 0..4.
        __m256 r[8], r0[8];
        for (int i = 0; i < 8; i++) {
            const float* p = R1 + offsets[i];
            const __m256 p00 = _mm256_loadu_ps(p);
            const __m256 p01 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p + 2), fromThird);
            const __m256 p10 = _mm256_loadu_ps(p + step1);
            const __m256 p11 = _mm256_permutevar8x32_ps(_mm256_loadu_ps(p + step1 + 2), fromThird);
            // The four products are added strictly left to right; another grouping could round
            // differently and break equality with the scalar result.
            r[i] = _mm256_add_ps(
                _mm256_add_ps(
                    _mm256_add_ps(_mm256_mul_ps(_mm256_broadcast_ss(&weights[0][i]), p00),
                                  _mm256_mul_ps(_mm256_broadcast_ss(&weights[1][i]), p01)),
                    _mm256_mul_ps(_mm256_broadcast_ss(&weights[2][i]), p10)),
                _mm256_mul_ps(_mm256_broadcast_ss(&weights[3][i]), p11));
            // Loads eight floats for a five-float pixel, running three into the next one. The
            // caller's distance from the right edge keeps this inside the row.
            r0[i] = _mm256_loadu_ps(R0 + (x + i) * 5);
        }
        matricesFinish8(r, r0, dx, dy, insideMask, rowScale, M + x * 5);
    }
    return x;
}

// A window of 2m + 1 columns slides along the row, and each pixel's five scaled sums form a
// symmetric 2 x 2 system solved by Cramer's rule. vsum points at pixel 0 and is read from pixel -m
// - 1 to width + m - 1.
void flowRowSolveAvx2(const double* vsum, int width, int m, double scale, float* flow) {
    // The first four running sums side by side in one vector, each lane the
    // scalar code's chain; the fifth alone. Each four pixels' sums are solved
    // as soon as they are summed, so the solve overlaps the next sums' chain.
    const __m256d start = _mm256_set1_pd(m + 2);
    __m256d g = _mm256_mul_pd(_mm256_loadu_pd(vsum), start);
    double h2 = vsum[4] * (m + 2);
    for (int x = 1; x < m; x++) {
        g = _mm256_add_pd(g, _mm256_loadu_pd(vsum + x * 5));
        h2 += vsum[x * 5 + 4];
    }
    const __m256d vscale = _mm256_set1_pd(scale), eps = _mm256_set1_pd(1e-3),
                  one = _mm256_set1_pd(1.);
    int x = 0;
    for (; x <= width - 4; x += 4) {
        __m256d p[4];
        alignas(32) double h2s[4];
        for (int j = 0; j < 4; j++) {
            const int i = x + j;
            // Column i + m enters and column i - m - 1 leaves. The difference is taken first and
            // then added, and the same grouping must be kept for h2 and in the tail loop, or the
            // rounding changes.
            g = _mm256_add_pd(g, _mm256_sub_pd(_mm256_loadu_pd(vsum + (i + m) * 5),
                                               _mm256_loadu_pd(vsum + (i - m) * 5 - 5)));
            h2 += vsum[(i + m) * 5 + 4] - vsum[(i - m) * 5 - 1];
            p[j] = g;
            h2s[j] = h2;
        }
        // Four pixels' sums, transposed to one sum of four pixels per vector.
        const __m256d t0 = _mm256_unpacklo_pd(p[0], p[1]), t1 = _mm256_unpackhi_pd(p[0], p[1]),
                      t2 = _mm256_unpacklo_pd(p[2], p[3]), t3 = _mm256_unpackhi_pd(p[2], p[3]);
        const __m256d a11 = _mm256_mul_pd(_mm256_permute2f128_pd(t0, t2, 0x20), vscale);
        const __m256d a12 = _mm256_mul_pd(_mm256_permute2f128_pd(t1, t3, 0x20), vscale);
        const __m256d a22 = _mm256_mul_pd(_mm256_permute2f128_pd(t0, t2, 0x31), vscale);
        const __m256d b1 = _mm256_mul_pd(_mm256_permute2f128_pd(t1, t3, 0x31), vscale);
        const __m256d b2 = _mm256_mul_pd(_mm256_load_pd(h2s), vscale);
        const __m256d det = _mm256_sub_pd(_mm256_mul_pd(a11, a22), _mm256_mul_pd(a12, a12));
        // The added 1e-3 keeps a flat window from dividing by zero: with all sums zero, idet is
        // about 1000 and both flow components are 0.
        const __m256d idet = _mm256_div_pd(one, _mm256_add_pd(det, eps));
        const __m128 u = _mm256_cvtpd_ps(
            _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(a11, b2), _mm256_mul_pd(a12, b1)), idet));
        const __m128 v = _mm256_cvtpd_ps(
            _mm256_mul_pd(_mm256_sub_pd(_mm256_mul_pd(a22, b1), _mm256_mul_pd(a12, b2)), idet));
        _mm_storeu_ps(flow + x * 2, _mm_unpacklo_ps(u, v));
        _mm_storeu_ps(flow + x * 2 + 4, _mm_unpackhi_ps(u, v));
    }
    // The last pixels, at most three, carry on from the same g and h2, so the running sums are
    // never restarted; a row narrower than four pixels is done entirely here.
    for (; x < width; x++) {
        g = _mm256_add_pd(g, _mm256_sub_pd(_mm256_loadu_pd(vsum + (x + m) * 5),
                                           _mm256_loadu_pd(vsum + (x - m) * 5 - 5)));
        h2 += vsum[(x + m) * 5 + 4] - vsum[(x - m) * 5 - 1];
        alignas(32) double p[4];
        _mm256_store_pd(p, g);
        const double g11 = p[0] * scale, g12 = p[1] * scale, g22 = p[2] * scale, h1 = p[3] * scale,
                     h2x = h2 * scale;
        const double idet = 1. / (g11 * g22 - g12 * g12 + 1e-3);
        flow[x * 2] = static_cast<float>((g11 * h2x - g12 * h1) * idet);
        flow[x * 2 + 1] = static_cast<float>((g22 * h1 - g12 * h2x) * idet);
    }
}
