// Built with -mavx2 -mfma -ffp-contract=off; called only after a run-time check
// that the processor has both. The library's AVX2 filter kernels run one fused
// multiply-add per tap, from 0: the horizontal pass over all taps, the
// vertical one over the centre row and then the sum of the two rows at each
// distance. Its scalar ends of a row are fused alike, so every column is one
// and the same chain.
#include <immintrin.h>

#include "kernels/adaptivethreshold_passes.hpp"

namespace {

struct FusedOps {
    using V = __m256;
    static constexpr int kLanes = 8;
    // 12 chains of fused multiply-adds in flight cover the latency of one.
    static constexpr int kRowVectors = 12;
    static constexpr int kBlockRows = 4;

    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static V set1(float v) { return _mm256_set1_ps(v); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V rowStart(V x, V k) { return _mm256_fmadd_ps(x, k, _mm256_setzero_ps()); }
    static V rowStep(V x, V k, V sum) { return _mm256_fmadd_ps(x, k, sum); }
    static V columnStart(V x, V k) { return _mm256_fmadd_ps(x, k, _mm256_setzero_ps()); }
    static V columnStep(V pair, V k, V sum) { return _mm256_fmadd_ps(pair, k, sum); }
};

}  // namespace

void rowBlurFused(const float* padded, float* out, int columns, const float* kernel, int taps) {
    rowBlur<FusedOps>(padded, out, columns, kernel, taps);
}

void columnBlurFused(const ColumnPass& pass, int y0, int y1, int x0, int x1) {
    columnBlur<FusedOps>(pass, y0, y1, x0, x1);
}
