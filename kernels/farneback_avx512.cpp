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
