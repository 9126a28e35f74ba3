// Built with -mavx2 -ffp-contract=off (and without -mfma): lane for lane the
// same rounded steps as pixelSum in finegrained.cpp.
#include "kernels/finegrained_avx2.hpp"

#include <immintrin.h>

#include "kernels/finegrained_rows.hpp"

namespace {

int reduceMaxOf(__m256i v) {
    __m128i m = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(m);
}

// The AVX2 operations of the column kernel in finegrained_rows.hpp.
struct Avx2Ops {
    using F = __m256;
    using I = __m256i;
    static constexpr int kLanes = 8;
    static F load(const float* p) { return _mm256_loadu_ps(p); }
    static I loadI(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const I*>(p)); }
    static F set1(float v) { return _mm256_set1_ps(v); }
    static I set1I(int v) { return _mm256_set1_epi32(v); }
    static I zeroI() { return _mm256_setzero_si256(); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F div(F a, F b) { return _mm256_div_ps(a, b); }
    static F toFloat(I v) { return _mm256_cvtepi32_ps(v); }
    static I truncate(F v) { return _mm256_cvttps_epi32(v); }
    static I absLowByte(I t) {
        return _mm256_and_si256(_mm256_abs_epi32(t), _mm256_set1_epi32(0xFF));
    }
    static I addI(I a, I b) { return _mm256_add_epi32(a, b); }
    static I subI(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I mulI(I a, I b) { return _mm256_mullo_epi32(a, b); }
    static I addWherePositive(I a, I b, I t) {
        return _mm256_add_epi32(a, _mm256_and_si256(b, _mm256_cmpgt_epi32(t, zeroI())));
    }
    static I maxI(I a, I b) { return _mm256_max_epi32(a, b); }
    static int reduceMax(I v) { return reduceMaxOf(v); }
    // The saturating pack works within 128-bit halves; the permute puts on in
    // the low half, off in the high.
    static void sumsStore(uint16_t* on, uint16_t* off, I onSum, I offSum) {
        const I packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(onSum, offSum), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(on), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(off), _mm256_extracti128_si256(packed, 1));
    }
};

}  // namespace

int fineGrainedColumnsAvx2(FineGrainedRow& w, int xa, int xb, bool interior) {
    return columnsWith<Avx2Ops>(w, xa, xb, interior);
}
