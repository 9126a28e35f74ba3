// Built with -mavx512f -mavx512bw -mavx512dq -mavx512vl -ffp-contract=off:
// lane for lane the same rounded steps as pixelSum in finegrained.cpp.
#include "kernels/finegrained_avx512.hpp"

// GCC 12 warns of the placeholder operands inside its own AVX-512 intrinsics
// (fixed in GCC 13), at their location in its headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace {

constexpr int kLanes = 16;

// Sixteen columns from x, as the AVX2 kernel does eight: the low byte of |t|
// is the level of whichever of on and off is positive, the on sum takes it
// where t is positive and the off sum is what the on sum leaves of all levels.
template <bool Interior>
inline void columnsBlock(const FineGrainedRow& w, int x,
                         const __m512 (&den)[kFineGrainedScaleCount],
                         const __m512i (&heights)[kFineGrainedScaleCount], __m512i& maxOn,
                         __m512i& maxOff) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i lowByte = _mm512_set1_epi32(0xFF);
    const __m512 g = _mm512_loadu_ps(w.gray + x);
    __m512i onSum = zero;
    __m512i levelSum = zero;
#pragma GCC unroll 6
    for (int k = 0; k < kFineGrainedScaleCount; ++k) {
        const FineGrainedScaleRow& r = w.scales[k];
        const __m512 i22 = _mm512_loadu_ps(r.bottom + x + r.n + 1);
        const __m512 i11 = _mm512_loadu_ps(r.top + x - r.n + 1);
        const __m512 i21 = _mm512_loadu_ps(r.bottom + x - r.n + 1);
        const __m512 i12 = _mm512_loadu_ps(r.top + x + r.n + 1);
        __m512 d;
        if constexpr (Interior) {
            d = den[k];
        } else {
            const __m512i width = _mm512_loadu_si512(r.width + x);
            d = _mm512_cvtepi32_ps(
                _mm512_sub_epi32(_mm512_mullo_epi32(width, heights[k]), _mm512_set1_epi32(1)));
        }
        const __m512 s = _mm512_sub_ps(_mm512_sub_ps(_mm512_add_ps(i22, i11), i21), i12);
        const __m512 mean = _mm512_div_ps(_mm512_sub_ps(s, g), d);
        // 0x80000000 for NaN and values outside the 32-bit range, as in AVX2.
        const __m512i t = _mm512_cvttps_epi32(_mm512_sub_ps(g, mean));
        const __m512i level = _mm512_and_si512(_mm512_abs_epi32(t), lowByte);
        levelSum = _mm512_add_epi32(levelSum, level);
        onSum = _mm512_mask_add_epi32(onSum, _mm512_cmpgt_epi32_mask(t, zero), onSum, level);
    }
    const __m512i offSum = _mm512_sub_epi32(levelSum, onSum);
    // Both sums at most 6 x 255: the narrowing keeps them whole.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.on + x), _mm512_cvtepi32_epi16(onSum));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.off + x), _mm512_cvtepi32_epi16(offSum));
    maxOn = _mm512_max_epi32(maxOn, onSum);
    maxOff = _mm512_max_epi32(maxOff, offSum);
}

template <bool Interior>
int columnsSum(FineGrainedRow& w, int xa, int xb) {
    if (xb - xa < kLanes) {
        return xa;
    }
    __m512 den[kFineGrainedScaleCount];
    __m512i heights[kFineGrainedScaleCount];
    for (int k = 0; k < kFineGrainedScaleCount; ++k) {
        const FineGrainedScaleRow& r = w.scales[k];
        den[k] = _mm512_set1_ps(static_cast<float>(2 * r.n * r.height - 1));
        heights[k] = _mm512_set1_epi32(r.height);
    }
    __m512i maxOn = _mm512_set1_epi32(w.maxOn);
    __m512i maxOff = _mm512_set1_epi32(w.maxOff);
    int x = xa;
    for (; x + kLanes <= xb; x += kLanes) {
        columnsBlock<Interior>(w, x, den, heights, maxOn, maxOff);
    }
    // The remainder as the last sixteen columns: those done twice are written
    // again with the same sums.
    if (x < xb) {
        columnsBlock<Interior>(w, xb - kLanes, den, heights, maxOn, maxOff);
    }
    w.maxOn = _mm512_reduce_max_epi32(maxOn);
    w.maxOff = _mm512_reduce_max_epi32(maxOff);
    return xb;
}

}  // namespace

int fineGrainedColumnsAvx512(FineGrainedRow& w, int xa, int xb, bool interior) {
    return interior ? columnsSum<true>(w, xa, xb) : columnsSum<false>(w, xa, xb);
}
