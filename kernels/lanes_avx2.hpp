#pragma once

// Lane shuffles shared by the AVX2 and AVX-512 kernels of the flow. Internal
// to each file that includes them (static): each is compiled with that file's
// instruction set, and none may stand in for another.

#include <immintrin.h>

// Stores five channel vectors of eight pixels as interleaved pixels.
static inline void store5(float* out, const __m256 (&c)[8]) {
    alignas(32) float lanes[5][8];
    for (int k = 0; k < 5; k++) {
        _mm256_store_ps(lanes[k], c[k]);
    }
    for (int i = 0; i < 8; i++) {
        for (int k = 0; k < 5; k++) {
            out[i * 5 + k] = lanes[k][i];
        }
    }
}

// Transposes eight rows of eight floats in place: r[j][i] becomes r[i][j].
static inline void transpose8(__m256 (&r)[8]) {
    __m256 t[8], u[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_ps(r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_ps(r[k], r[k + 1]);
    }
    for (int k = 0; k < 8; k += 4) {
        u[k] = _mm256_shuffle_ps(t[k], t[k + 2], 0x44);
        u[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], 0xEE);
        u[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0x44);
        u[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0xEE);
    }
    for (int k = 0; k < 4; k++) {
        r[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
        r[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
    }
}

// Stores five channel vectors (coeff[0..4]; 5..7 are scratch) of eight pixels
// as interleaved pixels at out. Lanes 5..7 of each store land on the next
// pixel's first values, which the next store rewrites; the last one's land on
// the pixel after the eight, which the caller must write later.
static inline void coeffsStore8(__m256 (&coeff)[8], float* out) {
    transpose8(coeff);
    for (int i = 0; i < 8; i++) {
        _mm256_storeu_ps(out + i * 5, coeff[i]);
    }
}
