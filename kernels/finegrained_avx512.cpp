// Built with -mavx512f -mavx512bw -mavx512dq -mavx512vl -ffp-contract=off:
// lane for lane the same rounded steps as pixelSum in finegrained.cpp.
#include "kernels/finegrained_avx512.hpp"

// GCC 12 warns of the placeholder operands inside its own AVX-512 intrinsics
// (fixed in GCC 13), at their location in its headers.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

#include "kernels/finegrained_rows.hpp"

namespace {

// The AVX-512 operations of the column kernel in finegrained_rows.hpp.
struct Avx512Ops {
    using F = __m512;
    using I = __m512i;
    static constexpr int kLanes = 16;
    static F load(const float* p) { return _mm512_loadu_ps(p); }
    static I loadI(const int32_t* p) { return _mm512_loadu_si512(p); }
    static F set1(float v) { return _mm512_set1_ps(v); }
    static I set1I(int v) { return _mm512_set1_epi32(v); }
    static I zeroI() { return _mm512_setzero_si512(); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F div(F a, F b) { return _mm512_div_ps(a, b); }
    static F toFloat(I v) { return _mm512_cvtepi32_ps(v); }
    static I truncate(F v) { return _mm512_cvttps_epi32(v); }
    static I absLowByte(I t) {
        return _mm512_and_si512(_mm512_abs_epi32(t), _mm512_set1_epi32(0xFF));
    }
    static I addI(I a, I b) { return _mm512_add_epi32(a, b); }
    static I subI(I a, I b) { return _mm512_sub_epi32(a, b); }
    static I mulI(I a, I b) { return _mm512_mullo_epi32(a, b); }
    static I addWherePositive(I a, I b, I t) {
        return _mm512_mask_add_epi32(a, _mm512_cmpgt_epi32_mask(t, zeroI()), a, b);
    }
    static I maxI(I a, I b) { return _mm512_max_epi32(a, b); }
    static int reduceMax(I v) { return _mm512_reduce_max_epi32(v); }
    // Both sums at most 6 x 255: the narrowing keeps them whole.
    static void sumsStore(uint16_t* on, uint16_t* off, I onSum, I offSum) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(on), _mm512_cvtepi32_epi16(onSum));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(off), _mm512_cvtepi32_epi16(offSum));
    }
};

}  // namespace

int fineGrainedColumnsAvx512(FineGrainedRow& w, int xa, int xb, bool interior) {
    return columnsWith<Avx512Ops>(w, xa, xb, interior);
}
