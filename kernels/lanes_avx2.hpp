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

// The equations of eight pixels, stored at M in pixel order, from their
// bilinear samples r and the previous map's coefficients r0 (one pixel per
// vector, its five values in lanes 0..4), their flow dx, dy and which of them
// sampled inside the next map (all-ones lanes); where rowScale is not null
// (a row by an edge) every value is weighted by it. The pixel after the eight
// must be written later.
static inline void matricesFinish8(__m256 (&r)[8], __m256 (&r0)[8], __m256 dx, __m256 dy,
                                   __m256 insideMask, const float* rowScale, float* M) {
    const __m256 half = _mm256_set1_ps(0.5f), quarter = _mm256_set1_ps(0.25f);
    // Now one channel per vector, the pixels in lanes: r[c] is r2 + c, r0[c] channel c.
    transpose8(r);
    transpose8(r0);
    const __m256 in4 = _mm256_mul_ps(_mm256_add_ps(r0[2], r[2]), half);
    const __m256 in5 = _mm256_mul_ps(_mm256_add_ps(r0[3], r[3]), half);
    const __m256 in6 = _mm256_mul_ps(_mm256_add_ps(r0[4], r[4]), quarter);
    __m256 r2 = _mm256_and_ps(insideMask, r[0]);
    __m256 r3 = _mm256_and_ps(insideMask, r[1]);
    __m256 r4 = _mm256_blendv_ps(r0[2], in4, insideMask);
    __m256 r5 = _mm256_blendv_ps(r0[3], in5, insideMask);
    __m256 r6 = _mm256_blendv_ps(_mm256_mul_ps(r0[4], half), in6, insideMask);
    r2 = _mm256_mul_ps(_mm256_sub_ps(r0[0], r2), half);
    r3 = _mm256_mul_ps(_mm256_sub_ps(r0[1], r3), half);
    r2 = _mm256_add_ps(r2, _mm256_add_ps(_mm256_mul_ps(r4, dy), _mm256_mul_ps(r6, dx)));
    r3 = _mm256_add_ps(r3, _mm256_add_ps(_mm256_mul_ps(r6, dy), _mm256_mul_ps(r5, dx)));
    if (rowScale != nullptr) {
        const __m256 s = _mm256_set1_ps(*rowScale);
        r2 = _mm256_mul_ps(r2, s);
        r3 = _mm256_mul_ps(r3, s);
        r4 = _mm256_mul_ps(r4, s);
        r5 = _mm256_mul_ps(r5, s);
        r6 = _mm256_mul_ps(r6, s);
    }
    __m256 m[8] = {
        _mm256_add_ps(_mm256_mul_ps(r4, r4), _mm256_mul_ps(r6, r6)),
        _mm256_mul_ps(_mm256_add_ps(r4, r5), r6),
        _mm256_add_ps(_mm256_mul_ps(r5, r5), _mm256_mul_ps(r6, r6)),
        _mm256_add_ps(_mm256_mul_ps(r4, r2), _mm256_mul_ps(r6, r3)),
        _mm256_add_ps(_mm256_mul_ps(r6, r2), _mm256_mul_ps(r5, r3)),
        _mm256_setzero_ps(),
        _mm256_setzero_ps(),
        _mm256_setzero_ps(),
    };
    // The pixel after these eight is at most the last inside the frame, done later.
    coeffsStore8(m, M);
}
