// Built with -mavx512f -mfma -ffp-contract=off; called only after a run-time
// check that the processor has AVX-512F besides AVX2 and FMA. The same fused
// multiply-add chains as adaptivethreshold_avx2.cpp, sixteen lanes at a time:
// every lane the chain of its column.
#include <immintrin.h>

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

}  // namespace

void rowBlurFused512(const float* padded, float* out, int columns, const float* kernel, int taps) {
    rowBlur<FusedOps512>(padded, out, columns, kernel, taps);
}

void columnBlurFused512(const ColumnPass& pass, int y0, int y1, int x0, int x1) {
    columnBlur<FusedOps512>(pass, y0, y1, x0, x1);
}
