// Built with -mavx512f -ffp-contract=off: lane for lane the same rounded
// steps as the scalar code in farneback.cpp (explicit intrinsics, never a
// fused multiply-add).
#include "kernels/farneback_avx2.hpp"
#include "kernels/farneback_rows.hpp"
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

// The AVX-512 operations of the row kernels in farneback_rows.hpp.
struct Avx512Ops {
    using F = __m512;
    using D = __m512d;
    static constexpr int kLanes = 16;
    // The last eight of a row go to the AVX2 kernel, so the stores here end inside it.
    static constexpr int kRowReserve = 8;
    static F load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F set1(float v) { return _mm512_set1_ps(v); }
    static F zero() { return _mm512_setzero_ps(); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static void widen(F v, D& lo, D& hi) { ::widen(v, lo, hi); }
    static D loadD(const double* p) { return _mm512_loadu_pd(p); }
    static void storeD(double* p, D v) { _mm512_storeu_pd(p, v); }
    static D set1D(double v) { return _mm512_set1_pd(v); }
    static D zeroD() { return _mm512_setzero_pd(); }
    static D addD(D a, D b) { return _mm512_add_pd(a, b); }
    static D mulD(D a, D b) { return _mm512_mul_pd(a, b); }
    // Each half as the eight-pixel code stores it.
    static void coefficientsStore(const D (&lo)[5], const D (&hi)[5], float* out, bool) {
        for (int h = 0; h < 2; h++) {
            __m256 coeff[8] = {};
            for (int k = 0; k < 5; k++) {
                coeff[k] = _mm512_maskz_cvtpd_ps(kAll, h == 0 ? lo[k] : hi[k]);
            }
            coeffsStore8(coeff, out + h * 8 * 5);
        }
    }
};

}  // namespace

int expansionColumnsAvx512(const float* src, size_t step, int rows, int y, int width,
                           const PolyKernel& pk, float* c0, float* c1, float* c2) {
    return expansionColumnsWith<Avx512Ops>(src, step, rows, y, width, pk, c0, c1, c2);
}

int expansionRowAvx512(const float* c0, const float* c1, const float* c2, int width,
                       const PolyKernel& pk, float* out) {
    return expansionRowWith<Avx512Ops>(c0, c1, c2, width, pk, out);
}

int vsumStepAvx512(const float* below, const float* above, int from, int to, double* vsum) {
    return vsumStepWith<Avx512Ops>(below, above, from, to, vsum);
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
