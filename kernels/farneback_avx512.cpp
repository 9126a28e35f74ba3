// Built with -mavx512f -ffp-contract=off: lane for lane the same rounded
// steps as the scalar code in farneback.cpp (explicit intrinsics, never a
// fused multiply-add).
#include "kernels/farneback_avx2.hpp"
#include "kernels/lanes_avx2.hpp"

#include <immintrin.h>

namespace {

// The zero-masked forms with every lane kept: the plain ones start from an
// undefined register, which the compiler warns of.
constexpr __mmask8 kAll = 0xFF;
constexpr __mmask16 kAll16 = 0xFFFF;

// Lanes 0..7 (half 0) or 8..15 (half 1) of v.
template <int Half>
inline __m256 half(__m512 v) {
    return _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(kAll, _mm512_castps_pd(v), Half));
}

inline void widen(__m512 v, __m512d& lo, __m512d& hi) {
    lo = _mm512_maskz_cvtps_pd(kAll, half<0>(v));
    hi = _mm512_maskz_cvtps_pd(kAll, half<1>(v));
}

}  // namespace

int expansionRowAvx512(const float* c0, const float* c1, const float* c2, int width,
                       const PolyKernel& pk, float* out) {
    const int n = kFlowPolyN;
    const float* g = pk.g + n;
    const float* xg = pk.xg + n;
    const float* xxg = pk.xxg + n;
    const __m512 g0 = _mm512_set1_ps(g[0]);
    const __m512d ig11 = _mm512_set1_pd(pk.ig11), ig03 = _mm512_set1_pd(pk.ig03),
                  ig33 = _mm512_set1_pd(pk.ig33), ig55 = _mm512_set1_pd(pk.ig55);
    // Whole steps of sixteen pixels, and the last eight of the row left to the
    // eight-pixel code, whose stores end inside the row.
    int x = 0;
    for (; x <= width - 24; x += 16) {
        __m512d b1l, b1h, b3l, b3h, b5l, b5h;
        widen(_mm512_mul_ps(_mm512_loadu_ps(c0 + x), g0), b1l, b1h);
        widen(_mm512_mul_ps(_mm512_loadu_ps(c1 + x), g0), b3l, b3h);
        widen(_mm512_mul_ps(_mm512_loadu_ps(c2 + x), g0), b5l, b5h);
        __m512d b2l = _mm512_setzero_pd(), b2h = b2l, b4l = b2l, b4h = b2l, b6l = b2l, b6h = b2l;
        for (int k = 1; k <= n; k++) {
            const __m512 p0 = _mm512_loadu_ps(c0 + x + k), m0 = _mm512_loadu_ps(c0 + x - k);
            const __m512 p1 = _mm512_loadu_ps(c1 + x + k), m1 = _mm512_loadu_ps(c1 + x - k);
            const __m512 p2 = _mm512_loadu_ps(c2 + x + k), m2 = _mm512_loadu_ps(c2 + x - k);
            const __m512 gk = _mm512_set1_ps(g[k]), xgk = _mm512_set1_ps(xg[k]);
            const __m512d gkd = _mm512_set1_pd(g[k]), xxgkd = _mm512_set1_pd(xxg[k]);
            __m512d tl, th, lo, hi;
            widen(_mm512_add_ps(p0, m0), tl, th);
            b1l = _mm512_add_pd(b1l, _mm512_mul_pd(tl, gkd));
            b1h = _mm512_add_pd(b1h, _mm512_mul_pd(th, gkd));
            b4l = _mm512_add_pd(b4l, _mm512_mul_pd(tl, xxgkd));
            b4h = _mm512_add_pd(b4h, _mm512_mul_pd(th, xxgkd));
            widen(_mm512_mul_ps(_mm512_sub_ps(p0, m0), xgk), lo, hi);
            b2l = _mm512_add_pd(b2l, lo);
            b2h = _mm512_add_pd(b2h, hi);
            widen(_mm512_mul_ps(_mm512_add_ps(p1, m1), gk), lo, hi);
            b3l = _mm512_add_pd(b3l, lo);
            b3h = _mm512_add_pd(b3h, hi);
            widen(_mm512_mul_ps(_mm512_sub_ps(p1, m1), xgk), lo, hi);
            b6l = _mm512_add_pd(b6l, lo);
            b6h = _mm512_add_pd(b6h, hi);
            widen(_mm512_mul_ps(_mm512_add_ps(p2, m2), gk), lo, hi);
            b5l = _mm512_add_pd(b5l, lo);
            b5h = _mm512_add_pd(b5h, hi);
        }
        // Each half: eight pixels' five coefficients, stored in pixel order as
        // the eight-pixel code stores them.
        const __m512d halves[2][5] = {
            {_mm512_mul_pd(b3l, ig11), _mm512_mul_pd(b2l, ig11),
             _mm512_add_pd(_mm512_mul_pd(b1l, ig03), _mm512_mul_pd(b5l, ig33)),
             _mm512_add_pd(_mm512_mul_pd(b1l, ig03), _mm512_mul_pd(b4l, ig33)),
             _mm512_mul_pd(b6l, ig55)},
            {_mm512_mul_pd(b3h, ig11), _mm512_mul_pd(b2h, ig11),
             _mm512_add_pd(_mm512_mul_pd(b1h, ig03), _mm512_mul_pd(b5h, ig33)),
             _mm512_add_pd(_mm512_mul_pd(b1h, ig03), _mm512_mul_pd(b4h, ig33)),
             _mm512_mul_pd(b6h, ig55)}};
        for (int h = 0; h < 2; h++) {
            __m256 coeff[8] = {};
            for (int k = 0; k < 5; k++) {
                coeff[k] = _mm512_maskz_cvtpd_ps(kAll, halves[h][k]);
            }
            coeffsStore8(coeff, out + (x + h * 8) * 5);
        }
    }
    return x;
}

int matricesRowAvx512(const float* R0, const float* R1, size_t step1, int width, int height, int y,
                      int xFrom, int xTo, const float* flow, const float* rowScale, float* M) {
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i evens = _mm512_slli_epi32(iota, 1);
    const __m512i odds = _mm512_add_epi32(evens, _mm512_set1_epi32(1));
    // Lanes 5..9 to 0..4: the right-hand pixel of a sample onto the left-hand one.
    const __m512i nextPixel = _mm512_setr_epi32(5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9);
    const __m512i five = _mm512_set1_epi32(5);
    const __m512i xLimit = _mm512_set1_epi32(width - 1);
    const __m512i yLimit = _mm512_set1_epi32(height - 1);
    const __m512i rowStep = _mm512_set1_epi32(static_cast<int>(step1));
    const __m512i allOnes = _mm512_set1_epi32(-1);
    const __m512 one = _mm512_set1_ps(1.f);
    const __m512 fy0 = _mm512_set1_ps(static_cast<float>(y));
    // A sample's two pixels of one row, ten floats.
    constexpr __mmask16 kTwoPixels = 0x3FF;
    int x = xFrom;
    for (; x <= xTo - 16; x += 16) {
        const __m512 a = _mm512_loadu_ps(flow + x * 2), b = _mm512_loadu_ps(flow + x * 2 + 16);
        const __m512 dx = _mm512_permutex2var_ps(a, evens, b);
        const __m512 dy = _mm512_permutex2var_ps(a, odds, b);
        __m512 fx = _mm512_add_ps(
            _mm512_maskz_cvtepi32_ps(kAll16, _mm512_add_epi32(_mm512_set1_epi32(x), iota)), dx);
        __m512 fy = _mm512_add_ps(fy0, dy);
        // Floor as truncation stepped down; NaN and huge values give INT_MIN.
        __m512i x1 = _mm512_maskz_cvttps_epi32(kAll16, fx),
                y1 = _mm512_maskz_cvttps_epi32(kAll16, fy);
        x1 = _mm512_mask_add_epi32(
            x1, _mm512_cmp_ps_mask(_mm512_maskz_cvtepi32_ps(kAll16, x1), fx, _CMP_GT_OQ), x1,
            allOnes);
        y1 = _mm512_mask_add_epi32(
            y1, _mm512_cmp_ps_mask(_mm512_maskz_cvtepi32_ps(kAll16, y1), fy, _CMP_GT_OQ), y1,
            allOnes);
        fx = _mm512_sub_ps(fx, _mm512_maskz_cvtepi32_ps(kAll16, x1));
        fy = _mm512_sub_ps(fy, _mm512_maskz_cvtepi32_ps(kAll16, y1));
        // Unsigned x1 < width - 1 and y1 < height - 1.
        const __mmask16 inside =
            _mm512_cmplt_epu32_mask(x1, xLimit) & _mm512_cmplt_epu32_mask(y1, yLimit);
        // Pixels outside sample the first pixel instead; their result is discarded.
        alignas(64) int offsets[16];
        _mm512_store_si512(offsets, _mm512_maskz_add_epi32(inside, _mm512_mullo_epi32(y1, rowStep),
                                                           _mm512_mullo_epi32(x1, five)));
        const __m512 ax = _mm512_sub_ps(one, fx), ay = _mm512_sub_ps(one, fy);
        const __m512 w00 = _mm512_mul_ps(ax, ay), w01 = _mm512_mul_ps(fx, ay);
        const __m512 w10 = _mm512_mul_ps(ax, fy), w11 = _mm512_mul_ps(fx, fy);
        const __m512 insideLanes = _mm512_castsi512_ps(_mm512_maskz_mov_epi32(inside, allOnes));

        for (int h = 0; h < 2; h++) {
            // Bilinear samples, one pixel per vector with the channels in lanes 0..4:
            // each row of a sample is one load of both its pixels, weighted
            // lane by lane, the right-hand pixel's products then moved onto the
            // left-hand one's for the sums in the order of the scalar code.
            __m256 r[8], r0[8];
            for (int j = 0; j < 8; j++) {
                const int i = h * 8 + j;
                const float* p = R1 + offsets[i];
                const __m512i pick =
                    _mm512_mask_blend_epi32(0x3E0, _mm512_set1_epi32(i), _mm512_set1_epi32(16 + i));
                const __m512 top = _mm512_mul_ps(_mm512_permutex2var_ps(w00, pick, w01),
                                                 _mm512_maskz_loadu_ps(kTwoPixels, p));
                const __m512 bottom = _mm512_mul_ps(_mm512_permutex2var_ps(w10, pick, w11),
                                                    _mm512_maskz_loadu_ps(kTwoPixels, p + step1));
                const __m512 sum = _mm512_add_ps(
                    _mm512_add_ps(
                        _mm512_add_ps(top, _mm512_maskz_permutexvar_ps(kAll16, nextPixel, top)),
                        bottom),
                    _mm512_maskz_permutexvar_ps(kAll16, nextPixel, bottom));
                r[j] = half<0>(sum);
                r0[j] = _mm256_loadu_ps(R0 + (x + i) * 5);
            }
            matricesFinish8(r, r0, h == 0 ? half<0>(dx) : half<1>(dx),
                            h == 0 ? half<0>(dy) : half<1>(dy),
                            h == 0 ? half<0>(insideLanes) : half<1>(insideLanes), rowScale,
                            M + (x + h * 8) * 5);
        }
    }
    return x;
}

int expansionColumnsAvx512(const float* src, size_t step, int rows, int y, int width,
                           const PolyKernel& pk, float* c0, float* c1, float* c2) {
    const int n = kFlowPolyN;
    const float* g = pk.g + n;
    const float* xg = pk.xg + n;
    const float* xxg = pk.xxg + n;
    const float* up[kFlowPolyN + 1];
    const float* dn[kFlowPolyN + 1];
    for (int k = 1; k <= n; k++) {
        up[k] = src + static_cast<size_t>(y - k < 0 ? 0 : y - k) * step;
        dn[k] = src + static_cast<size_t>(y + k > rows - 1 ? rows - 1 : y + k) * step;
    }
    const float* centre = src + static_cast<size_t>(y) * step;
    const __m512 g0 = _mm512_set1_ps(g[0]);
    const int end = width - width % 16;
    // Sixteen columns at a time through every tap, the sums kept in registers.
    for (int x = 0; x < end; x += 16) {
        __m512 s0 = _mm512_mul_ps(_mm512_loadu_ps(centre + x), g0);
        __m512 s1 = _mm512_setzero_ps(), s2 = _mm512_setzero_ps();
        for (int k = 1; k <= n; k++) {
            const __m512 u = _mm512_loadu_ps(up[k] + x), d = _mm512_loadu_ps(dn[k] + x);
            const __m512 p = _mm512_add_ps(u, d);
            s0 = _mm512_add_ps(s0, _mm512_mul_ps(_mm512_set1_ps(g[k]), p));
            s1 = _mm512_add_ps(s1, _mm512_mul_ps(_mm512_set1_ps(xg[k]), _mm512_sub_ps(d, u)));
            s2 = _mm512_add_ps(s2, _mm512_mul_ps(_mm512_set1_ps(xxg[k]), p));
        }
        _mm512_storeu_ps(c0 + x, s0);
        _mm512_storeu_ps(c1 + x, s1);
        _mm512_storeu_ps(c2 + x, s2);
    }
    return end;
}

int vsumStepAvx512(const float* below, const float* above, int from, int to, double* vsum) {
    int x = from;
    for (; x <= to - 16; x += 16) {
        const __m512 d = _mm512_sub_ps(_mm512_loadu_ps(below + x), _mm512_loadu_ps(above + x));
        __m512d lo, hi;
        widen(d, lo, hi);
        _mm512_storeu_pd(vsum + x, _mm512_add_pd(_mm512_loadu_pd(vsum + x), lo));
        _mm512_storeu_pd(vsum + x + 8, _mm512_add_pd(_mm512_loadu_pd(vsum + x + 8), hi));
    }
    return x;
}
