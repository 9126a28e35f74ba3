// Built with -mavx2 -ffp-contract=off (and without -mfma): lane for lane the
// same rounded steps as pixelSum in finegrained.cpp.
#include "kernels/finegrained_avx2.hpp"

#include <immintrin.h>

namespace {

constexpr int kLanes = 8;

// Eight columns from x. The truncation gives 0x80000000 for NaN and values
// outside the 32-bit range, whose low byte is 0 as the scalar level wrap has
// it. Since mean - g is exactly -(g - mean) and truncation is symmetric, the
// low byte of |t| is the level of whichever of on and off is positive, and
// the off sum is the sum of all levels less the on sum.
template <bool Interior>
inline void columnsBlock(const FineGrainedRow& w, int x,
                         const __m256 (&den)[kFineGrainedScaleCount],
                         const __m256i (&heights)[kFineGrainedScaleCount], __m256i& maxOn,
                         __m256i& maxOff) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    const __m256 g = _mm256_loadu_ps(w.gray + x);
    __m256i onSum = zero;
    __m256i levelSum = zero;
#pragma GCC unroll 6
    for (int k = 0; k < kFineGrainedScaleCount; ++k) {
        const FineGrainedScaleRow& r = w.scales[k];
        const __m256 i22 = _mm256_loadu_ps(r.bottom + x + r.n + 1);
        const __m256 i11 = _mm256_loadu_ps(r.top + x - r.n + 1);
        const __m256 i21 = _mm256_loadu_ps(r.bottom + x - r.n + 1);
        const __m256 i12 = _mm256_loadu_ps(r.top + x + r.n + 1);
        __m256 d;
        if constexpr (Interior) {
            d = den[k];
        } else {
            const __m256i width = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r.width + x));
            d = _mm256_cvtepi32_ps(
                _mm256_sub_epi32(_mm256_mullo_epi32(width, heights[k]), _mm256_set1_epi32(1)));
        }
        const __m256 s = _mm256_sub_ps(_mm256_sub_ps(_mm256_add_ps(i22, i11), i21), i12);
        const __m256 mean = _mm256_div_ps(_mm256_sub_ps(s, g), d);
        const __m256i t = _mm256_cvttps_epi32(_mm256_sub_ps(g, mean));
        const __m256i level = _mm256_and_si256(_mm256_abs_epi32(t), lowByte);
        levelSum = _mm256_add_epi32(levelSum, level);
        onSum = _mm256_add_epi32(onSum, _mm256_and_si256(level, _mm256_cmpgt_epi32(t, zero)));
    }
    const __m256i offSum = _mm256_sub_epi32(levelSum, onSum);
    // Both sums at most 6 x 255, so the saturating pack keeps them; it packs
    // within 128-bit halves, the permute puts on in the low half, off in the high.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(onSum, offSum), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w.on + x), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w.off + x), _mm256_extracti128_si256(packed, 1));
    maxOn = _mm256_max_epi32(maxOn, onSum);
    maxOff = _mm256_max_epi32(maxOff, offSum);
}

int reduceMax(__m256i v) {
    __m128i m = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(m);
}

template <bool Interior>
int columnsSum(FineGrainedRow& w, int xa, int xb) {
    if (xb - xa < kLanes) {
        return xa;
    }
    __m256 den[kFineGrainedScaleCount];
    __m256i heights[kFineGrainedScaleCount];
    for (int k = 0; k < kFineGrainedScaleCount; ++k) {
        const FineGrainedScaleRow& r = w.scales[k];
        den[k] = _mm256_set1_ps(static_cast<float>(2 * r.n * r.height - 1));
        heights[k] = _mm256_set1_epi32(r.height);
    }
    __m256i maxOn = _mm256_set1_epi32(w.maxOn);
    __m256i maxOff = _mm256_set1_epi32(w.maxOff);
    int x = xa;
    for (; x + kLanes <= xb; x += kLanes) {
        columnsBlock<Interior>(w, x, den, heights, maxOn, maxOff);
    }
    // The remainder as the last eight columns: those done twice are written
    // again with the same sums.
    if (x < xb) {
        columnsBlock<Interior>(w, xb - kLanes, den, heights, maxOn, maxOff);
    }
    w.maxOn = reduceMax(maxOn);
    w.maxOff = reduceMax(maxOff);
    return xb;
}

}  // namespace

int fineGrainedColumnsAvx2(FineGrainedRow& w, int xa, int xb, bool interior) {
    return interior ? columnsSum<true>(w, xa, xb) : columnsSum<false>(w, xa, xb);
}
