// Built with -mavx512f -mfma -ffp-contract=off; called only after a run-time
// check that the processor has AVX-512F besides AVX2 and FMA. The same fused
// multiply-add chains as adaptivethreshold_avx2.cpp, sixteen lanes at a time:
// every lane the chain of its column.
#include <immintrin.h>

#include <cstdint>

#include "kernels/adaptivethreshold_passes.hpp"

namespace {

struct FusedOps512 {
    using V = __m512;
    static constexpr int kLanes = 16;
    static constexpr int kRowVectors = 12;
    // Output rows of a block of the sliding vertical pass: 8 sums and 16 rows in registers.
    static constexpr int kBlockRows = 8;

    static V load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
    static V set1(float v) { return _mm512_set1_ps(v); }
    static V add(V a, V b) { return _mm512_add_ps(a, b); }
    static V rowStart(V x, V k) { return _mm512_fmadd_ps(x, k, _mm512_setzero_ps()); }
    static V rowStep(V x, V k, V sum) { return _mm512_fmadd_ps(x, k, sum); }
    static V columnStart(V x, V k) { return _mm512_fmadd_ps(x, k, _mm512_setzero_ps()); }
    static V columnStep(V pair, V k, V sum) { return _mm512_fmadd_ps(pair, k, sum); }
};

// Tap k = 16 q + r of vector i reads padded[16 (i + q) + r ...], which spans
// the aligned vectors i + q and i + q + 1: one aligned load per vector and tap
// group q, and a lane shift for two taps in three, in place of a load split
// across two cache lines; the third tap still loads at its offset, so that the
// loads and the shifts share the work. The sums start at zero, as rowStart's
// product is added to zero.
template <int R, int N>
inline void tapShifted(const float* group, const __m512 (&aligned)[N + 1], __m512 kk,
                       __m512 (&sum)[N]) {
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
        __m512 x;
        if constexpr (R == 0) {
            x = aligned[i];
        } else if constexpr (R % 3 == 1) {
            x = _mm512_loadu_ps(group + 16 * i + R);
        } else {
            x = _mm512_castsi512_ps(_mm512_maskz_alignr_epi32(static_cast<__mmask16>(-1),
                                                              _mm512_castps_si512(aligned[i + 1]),
                                                              _mm512_castps_si512(aligned[i]), R));
        }
        sum[i] = _mm512_fmadd_ps(x, kk, sum[i]);
    }
}

// Taps 16 q + R .. 16 q + 15 of the group, those in [from, to) of it.
template <int R, int N>
inline void tapGroup(const float* group, const __m512 (&aligned)[N + 1], const float* kernel,
                     int from, int to, __m512 (&sum)[N]) {
    if constexpr (R < 16) {
        if (R < to) {
            if (R >= from) {
                tapShifted<R, N>(group, aligned, _mm512_set1_ps(kernel[R]), sum);
            }
            tapGroup<R + 1, N>(group, aligned, kernel, from, to, sum);
        }
    }
}

// rowBlock of N vectors, taps [from, to) of them, for padded 64-byte aligned.
// padded holds 16 floats more than the last tap reads, for the aligned load
// past it.
template <int N>
inline void rowBlockAligned(const float* padded, float* out, const float* kernel, int from,
                            int to) {
    __m512 sum[N];
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
        sum[i] = _mm512_setzero_ps();
    }
    for (int q = from / 16; 16 * q < to; ++q) {
        __m512 aligned[N + 1];
#pragma GCC unroll 16
        for (int i = 0; i <= N; ++i) {
            aligned[i] = _mm512_load_ps(padded + 16 * (q + i));
        }
        tapGroup<0, N>(padded + 16 * q, aligned, kernel + 16 * q, from - 16 * q, to - 16 * q, sum);
    }
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
        _mm512_storeu_ps(out + 16 * i, sum[i]);
    }
}

// Blocks of N vectors that load each vector of an aligned row once per 16 taps.
struct AlignedBlocks {
    template <int N>
    static void run(const float* padded, float* out, const float* kernel, int from, int to) {
        rowBlockAligned<N>(padded, out, kernel, from, to);
    }
};

}  // namespace

void rowBlurFused512(const float* padded, float* out, int columns, const float* kernel, int taps) {
    if (reinterpret_cast<uintptr_t>(padded) % 64 != 0) {
        rowBlur<FusedOps512>(padded, out, columns, kernel, taps);
    } else {
        rowBlur<FusedOps512, AlignedBlocks>(padded, out, columns, kernel, taps);
    }
}

void columnBlurFused512(const ColumnPass& pass, int y0, int y1, int x0, int x1) {
    columnBlur<FusedOps512>(pass, y0, y1, x0, x1);
}
