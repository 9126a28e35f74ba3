// Built with -mavx2 -ffp-contract=off: one rounded float add an entry.
#include "kernels/integral_avx2.hpp"

#include <immintrin.h>

int integralEntriesAvx2(const uint8_t* image, const float* above, float* row, int from, int to,
                        int32_t& sum) {
    // Index 7 in all lanes: the permutes below use it to copy the last running sum of a half into
    // every lane.
    const __m256i last = _mm256_set1_epi32(7);
    __m256i before = _mm256_set1_epi32(sum);
    int x = from;
    for (; x + 16 <= to; x += 16) {
        __m256i run =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(image + x)));
        // Running sums within each half of eight.
        run = _mm256_add_epi16(run, _mm256_slli_si256(run, 2));
        // The byte shifts stay within each 128-bit half, so no sum crosses over here. Sixteen bits
        // are enough: eight pixels add up to at most 8 * 255 = 2040.
        run = _mm256_add_epi16(run, _mm256_slli_si256(run, 4));
        run = _mm256_add_epi16(run, _mm256_slli_si256(run, 8));
        const __m256i low = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(run));
        const __m256i high = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(run, 1));
        const __m256i lowTotal = _mm256_permutevar8x32_epi32(low, last);
        const __m256i highTotal = _mm256_permutevar8x32_epi32(high, last);
        const __m256i lowEntries = _mm256_add_epi32(low, before);
        // The second half lacks the first half's total, so it is added here, in whole numbers,
        // before any conversion to float.
        const __m256i highBefore = _mm256_add_epi32(before, lowTotal);
        const __m256i highEntries = _mm256_add_epi32(high, highBefore);
        before = _mm256_add_epi32(highBefore, highTotal);
        _mm256_storeu_ps(row + x + 1, _mm256_add_ps(_mm256_cvtepi32_ps(lowEntries),
                                                    _mm256_loadu_ps(above + x + 1)));
        _mm256_storeu_ps(row + x + 9, _mm256_add_ps(_mm256_cvtepi32_ps(highEntries),
                                                    _mm256_loadu_ps(above + x + 9)));
    }
    // All lanes of before are equal, so the lowest one is the sum. Up to fifteen columns are left
    // to the caller.
    sum = _mm256_cvtsi256_si32(before);
    return x;
}
