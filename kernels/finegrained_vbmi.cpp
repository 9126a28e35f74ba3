// Built with -mavx512f -mavx512bw -mavx512vbmi: table lookups of 64 bytes at a
// time, each from 128 bytes of a table held in two registers.
#include "kernels/finegrained_avx512.hpp"

// GCC 12 warns of the placeholder operands inside its own AVX-512 intrinsics
// (fixed in GCC 13), at their location in its headers.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace {

constexpr int kLanes = 64;
constexpr int kChunk = 128;

// The low bytes of 64 16-bit words, the first 32 words in a, the others in b.
inline __m512i lowBytes(__m512i a, __m512i b) {
    alignas(64) static constexpr uint8_t kEven[kLanes] = {
        0,  2,  4,   6,   8,   10,  12,  14,  16,  18,  20,  22,  24,  26,  28,  30,
        32, 34, 36,  38,  40,  42,  44,  46,  48,  50,  52,  54,  56,  58,  60,  62,
        64, 66, 68,  70,  72,  74,  76,  78,  80,  82,  84,  86,  88,  90,  92,  94,
        96, 98, 100, 102, 104, 106, 108, 110, 112, 114, 116, 118, 120, 122, 124, 126};
    return _mm512_permutex2var_epi8(a, _mm512_load_si512(kEven), b);
}

// table[sum] of 64 sums from sums, the table read in chunks of 128 bytes: the
// lookup takes the low 7 bits of each index, the chunk number picks the result.
inline __m512i lookup(const uint16_t* sums, const uint8_t* table, int chunks) {
    const __m512i a = _mm512_loadu_si512(sums);
    const __m512i b = _mm512_loadu_si512(sums + kLanes / 2);
    const __m512i index = lowBytes(a, b);
    const __m512i chunk = lowBytes(_mm512_srli_epi16(a, 7), _mm512_srli_epi16(b, 7));
    __m512i level =
        _mm512_permutex2var_epi8(_mm512_loadu_si512(table), index, _mm512_loadu_si512(table + 64));
    for (int c = 1; c < chunks; ++c) {
        const uint8_t* part = table + c * kChunk;
        const __m512i found = _mm512_permutex2var_epi8(_mm512_loadu_si512(part), index,
                                                       _mm512_loadu_si512(part + 64));
        level = _mm512_mask_mov_epi8(
            level, _mm512_cmpeq_epi8_mask(chunk, _mm512_set1_epi8(static_cast<char>(c))), found);
    }
    return level;
}

inline void mixBlock(const uint16_t* on, const uint16_t* off, uint8_t* map, const uint8_t* levelOn,
                     int onChunks, const uint8_t* levelOff, int offChunks,
                     const __m512i (&mix)[8]) {
    const __m512i a = lookup(on, levelOn, onChunks);
    const __m512i b = lookup(off, levelOff, offChunks);
    // a + b in 9 bits: the byte sum, and its carry out as the high bit. Bit 7
    // and the carry pick one of the four 128-byte chunks of the mix table.
    const __m512i sum = _mm512_add_epi8(a, b);
    const __mmask64 carry = _mm512_cmplt_epu8_mask(sum, a);
    const __mmask64 bit7 = _mm512_movepi8_mask(sum);
    const __m512i low = _mm512_mask_blend_epi8(bit7, _mm512_permutex2var_epi8(mix[0], sum, mix[1]),
                                               _mm512_permutex2var_epi8(mix[2], sum, mix[3]));
    const __m512i high = _mm512_mask_blend_epi8(bit7, _mm512_permutex2var_epi8(mix[4], sum, mix[5]),
                                                _mm512_permutex2var_epi8(mix[6], sum, mix[7]));
    _mm512_storeu_si512(map, _mm512_mask_blend_epi8(carry, low, high));
}

}  // namespace

int fineGrainedMixVbmi(const uint16_t* on, const uint16_t* off, uint8_t* map, int cols,
                       const uint8_t* levelOn, int maxOn, const uint8_t* levelOff, int maxOff,
                       const uint8_t* levelMix) {
    if (cols < kLanes) {
        return 0;
    }
    const int onChunks = maxOn / kChunk + 1;
    const int offChunks = maxOff / kChunk + 1;
    __m512i mix[8];
    for (int i = 0; i < 8; ++i) {
        mix[i] = _mm512_loadu_si512(levelMix + i * kLanes);
    }
    int x = 0;
    for (; x + kLanes <= cols; x += kLanes) {
        mixBlock(on + x, off + x, map + x, levelOn, onChunks, levelOff, offChunks, mix);
    }
    // The remainder as the last 64 pixels: those done twice get the same level.
    if (x < cols) {
        x = cols - kLanes;
        mixBlock(on + x, off + x, map + x, levelOn, onChunks, levelOff, offChunks, mix);
    }
    return cols;
}
