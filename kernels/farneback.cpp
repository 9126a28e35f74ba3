// Built with -ffp-contract=off: every float and double step below must round
// on its own, in the order written, or the flow drifts from the reference.
#include "kernels/farneback.hpp"

#include "kernels/farneback_avx2.hpp"
#include "kernels/farneback_rows.hpp"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// A level narrower or lower than this is not built.
constexpr int kMinLevelSize = 32;

// Pixels within this distance of an edge get a smaller weight in the equations.
constexpr int kBorder = 5;
constexpr float kBorderWeights[kBorder] = {0.14f, 0.14f, 0.4472f, 0.4472f, 0.4472f};

// Pools of up to this many threads take the one-thread sweep of the flow.
constexpr int kStreamingThreads = 2;

// Bands per thread of the box filter's second pass, and the fewest rows of a band.
constexpr int kBandsPerThread = 1;
constexpr int kBandRowsMin = 16;
// Tasks per thread of its first pass, and the fewest columns (of the five
// interleaved channels, a multiple of the vector width) of one task.
constexpr int kColumnChunksPerThread = 2;
constexpr int kColumnChunkMin = 64;

PolyKernel polyKernelMake(double sigma) {
    PolyKernel k{};
    const int n = kFlowPolyN;
    if (sigma < FLT_EPSILON) {
        sigma = n * 0.3;
    }
    float* g = k.g + n;
    float* xg = k.xg + n;
    float* xxg = k.xxg + n;
    double s = 0.;
    for (int x = -n; x <= n; x++) {
        g[x] = static_cast<float>(std::exp(-x * x / (2 * sigma * sigma)));
        s += g[x];
    }
    s = 1. / s;
    for (int x = -n; x <= n; x++) {
        g[x] = static_cast<float>(g[x] * s);
        xg[x] = static_cast<float>(x * g[x]);
        xxg[x] = static_cast<float>(x * x * g[x]);
    }
    cv::Mat_<double> G(6, 6);
    G.setTo(0);
    for (int y = -n; y <= n; y++) {
        for (int x = -n; x <= n; x++) {
            G(0, 0) += g[y] * g[x];
            G(1, 1) += g[y] * g[x] * x * x;
            G(3, 3) += g[y] * g[x] * x * x * x * x;
            G(5, 5) += g[y] * g[x] * x * x * y * y;
        }
    }
    G(2, 2) = G(0, 3) = G(0, 4) = G(3, 0) = G(4, 0) = G(1, 1);
    G(4, 4) = G(3, 3);
    G(3, 4) = G(4, 3) = G(5, 5);
    const cv::Mat_<double> invG = G.inv(cv::DECOMP_CHOLESKY);
    k.ig11 = invG(1, 1);
    k.ig03 = invG(0, 3);
    k.ig33 = invG(3, 3);
    k.ig55 = invG(5, 5);
    return k;
}

const PolyKernel& polyKernel(double sigma, FarnebackBuffers& buffers) {
    if (buffers.kernelSigma != sigma) {
        buffers.kernel = polyKernelMake(sigma);
        buffers.kernelSigma = sigma;
    }
    return buffers.kernel;
}

#if CV_SIMD128 && CV_SIMD128_64F
// The baseline's 128-bit operations of the row kernels in farneback_rows.hpp.
struct Simd128Ops {
    using F = cv::v_float32x4;
    using D = cv::v_float64x2;
    static constexpr int kLanes = 4;
    static constexpr int kRowReserve = 0;
    static F load(const float* p) { return cv::v_load(p); }
    static void store(float* p, F v) { cv::v_store(p, v); }
    static F set1(float v) { return cv::v_setall_f32(v); }
    static F zero() { return cv::v_setzero_f32(); }
    static F add(F a, F b) { return a + b; }
    static F sub(F a, F b) { return a - b; }
    static F mul(F a, F b) { return a * b; }
    static void widen(F v, D& lo, D& hi) {
        lo = cv::v_cvt_f64(v);
        hi = cv::v_cvt_f64_high(v);
    }
    static D loadD(const double* p) { return cv::v_load(p); }
    static void storeD(double* p, D v) { cv::v_store(p, v); }
    static D set1D(double v) { return cv::v_setall_f64(v); }
    static D zeroD() { return cv::v_setzero_f64(); }
    static D addD(D a, D b) { return a + b; }
    static D mulD(D a, D b) { return a * b; }
    // Exactly the four pixels, in pixel order.
    static void coefficientsStore(const D (&lo)[5], const D (&hi)[5], float* out, bool) {
        float coeff[5][4];
        for (int c = 0; c < 5; c++) {
            cv::v_store(coeff[c], cv::v_cvt_f32(lo[c], hi[c]));
        }
        for (int i = 0; i < 4; i++) {
            for (int c = 0; c < 5; c++) {
                out[i * 5 + c] = coeff[c][i];
            }
        }
    }
};
#endif

// Vertical half of the expansion for row y: three sums per column into c0, c1,
// c2 (each with n columns of room on both sides), the edge columns repeated.
void expansionColumns(const cv::Mat& src, int y, const PolyKernel& pk, bool avx2, float* c0,
                      float* c1, float* c2) {
    const int n = kFlowPolyN;
    const int width = src.cols;
    const int last = src.rows - 1;
    const float* g = pk.g + n;
    const float* xg = pk.xg + n;
    const float* xxg = pk.xxg + n;
    const float* centre = src.ptr<float>(y);
    // Columns are independent: the vector part may do a prefix of them completely.
    int done = 0;
    if (avx2) {
        const float* base = src.ptr<float>();
        const size_t step = src.step / sizeof(float);
        if (cv::checkHardwareSupport(CV_CPU_AVX_512F)) {
            done = expansionColumnsAvx512(base, step, src.rows, y, width, pk, c0, c1, c2);
        }
        done += expansionColumnsAvx2(base + done, step, src.rows, y, width - done, pk, c0 + done,
                                     c1 + done, c2 + done);
    }
#if CV_SIMD128 && CV_SIMD128_64F
    done += expansionColumnsWith<Simd128Ops>(src.ptr<float>() + done, src.step / sizeof(float),
                                             src.rows, y, width - done, pk, c0 + done, c1 + done,
                                             c2 + done);
#endif
    for (int x = done; x < width; x++) {
        c0[x] = centre[x] * g[0];
        c1[x] = 0.f;
        c2[x] = 0.f;
    }
    for (int k = 1; k <= n; k++) {
        const float* up = src.ptr<float>(std::max(y - k, 0));
        const float* dn = src.ptr<float>(std::min(y + k, last));
        const float gk = g[k], xgk = xg[k], xxgk = xxg[k];
        for (int x = done; x < width; x++) {
            const float p = up[x] + dn[x];
            c0[x] = c0[x] + gk * p;
            c1[x] = c1[x] + xgk * (dn[x] - up[x]);
            c2[x] = c2[x] + xxgk * p;
        }
    }
    for (float* c : {c0, c1, c2}) {
        for (int j = 1; j <= n; j++) {
            c[-j] = c[0];
            c[width - 1 + j] = c[width - 1];
        }
    }
}

// Horizontal half for one pixel: the five coefficients the flow uses.
inline void expansionPixel(const float* c0, const float* c1, const float* c2, int x,
                           const PolyKernel& pk, float* out) {
    const int n = kFlowPolyN;
    const float* g = pk.g + n;
    const float* xg = pk.xg + n;
    const float* xxg = pk.xxg + n;
    double b1 = c0[x] * g[0], b2 = 0, b3 = c1[x] * g[0], b4 = 0, b5 = c2[x] * g[0], b6 = 0;
    for (int k = 1; k <= n; k++) {
        const double tg = c0[x + k] + c0[x - k];
        b1 += tg * g[k];
        b4 += tg * xxg[k];
        b2 += (c0[x + k] - c0[x - k]) * xg[k];
        b3 += (c1[x + k] + c1[x - k]) * g[k];
        b6 += (c1[x + k] - c1[x - k]) * xg[k];
        b5 += (c2[x + k] + c2[x - k]) * g[k];
    }
    out[1] = static_cast<float>(b2 * pk.ig11);
    out[0] = static_cast<float>(b3 * pk.ig11);
    out[3] = static_cast<float>(b1 * pk.ig03 + b4 * pk.ig33);
    out[2] = static_cast<float>(b1 * pk.ig03 + b5 * pk.ig33);
    out[4] = static_cast<float>(b6 * pk.ig55);
}

// Row y of the polynomial expansion of src into out (five coefficients a
// pixel), with c0, c1, c2 the column sums' room (kFlowPolyN more on both sides).
void expansionRow(const cv::Mat& src, int y, const PolyKernel& pk, bool avx2, float* c0, float* c1,
                  float* c2, float* out) {
    const int width = src.cols;
    expansionColumns(src, y, pk, avx2, c0, c1, c2);
    int x = 0;
    if (avx2) {
        if (cv::checkHardwareSupport(CV_CPU_AVX_512F)) {
            x = expansionRowAvx512(c0, c1, c2, width, pk, out);
        }
        x += expansionRowAvx2(c0 + x, c1 + x, c2 + x, width - x, pk, out + x * 5);
    }
#if CV_SIMD128 && CV_SIMD128_64F
    x += expansionRowWith<Simd128Ops>(c0 + x, c1 + x, c2 + x, width - x, pk, out + x * 5);
#endif
    for (; x < width; x++) {
        expansionPixel(c0, c1, c2, x, pk, out + x * 5);
    }
}

// Column sums' room for expansionRow: three rows of the width and 2 kFlowPolyN more.
struct ExpansionColumns {
    explicit ExpansionColumns(int width) : padded(width + 2 * kFlowPolyN), buffer(padded * 3) {}
    float* c(int k) { return buffer.data() + kFlowPolyN + padded * k; }
    int padded;
    cv::AutoBuffer<float> buffer;
};

// Polynomial expansion of a CV_32FC1 image into CV_32FC5 coefficients.
void polyExpand(const cv::Mat& src, const PolyKernel& pk, cv::Mat& dst) {
    dst.create(src.size(), CV_32FC(5));
    const bool avx2 = cv::checkHardwareSupport(CV_CPU_AVX2);
    // Race-free: each task writes only the rows of its range and its own column sums.
    cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& rows) {
        ExpansionColumns columns(src.cols);
        for (int y = rows.start; y < rows.end; y++) {
            expansionRow(src, y, pk, avx2, columns.c(0), columns.c(1), columns.c(2),
                         dst.ptr<float>(y));
        }
    });
}

// The expansion of one image made row by row in order on the calling thread,
// each row when it is first needed.
struct ExpansionOnDemand {
    ExpansionOnDemand(const cv::Mat& src, const PolyKernel& pk, cv::Mat& dst)
        : src(src),
          pk(pk),
          dst(dst),
          columns(src.cols),
          avx2(cv::checkHardwareSupport(CV_CPU_AVX2)) {
        dst.create(src.size(), CV_32FC(5));
    }
    // Makes the rows up to row last.
    void upTo(int last) {
        while (made < last) {
            made++;
            expansionRow(src, made, pk, avx2, columns.c(0), columns.c(1), columns.c(2),
                         dst.ptr<float>(made));
        }
    }
    const cv::Mat& src;
    const PolyKernel& pk;
    cv::Mat& dst;
    ExpansionColumns columns;
    bool avx2;
    int made = -1;
};

// The library's float floor: truncate (cvttss2si, which gives INT_MIN for NaN
// and values beyond the int range), then step down where that rounded up. The
// step wraps as the machine's does, so such values land outside every image.
inline int floorOf(float v) {
    const int i = v >= -2147483648.f && v < 2147483648.f ? static_cast<int>(v) : INT_MIN;
    return static_cast<int>(static_cast<unsigned>(i) - (static_cast<float>(i) > v ? 1u : 0u));
}

// The equations of one pixel from the expansions and its current flow.
inline void matricesPixel(const float* R0, const float* R1, size_t step1, int width, int height,
                          int x, int y, const float* flow, float* M) {
    const float dx = flow[x * 2], dy = flow[x * 2 + 1];
    float fx = x + dx, fy = y + dy;
    const int x1 = floorOf(fx), y1 = floorOf(fy);
    const float* r0 = R0 + x * 5;
    float r2, r3, r4, r5, r6;
    fx -= x1;
    fy -= y1;
    if (static_cast<unsigned>(x1) < static_cast<unsigned>(width - 1) &&
        static_cast<unsigned>(y1) < static_cast<unsigned>(height - 1)) {
        const float* ptr = R1 + static_cast<size_t>(y1) * step1 + static_cast<size_t>(x1) * 5;
        const float a00 = (1.f - fx) * (1.f - fy), a01 = fx * (1.f - fy), a10 = (1.f - fx) * fy,
                    a11 = fx * fy;
        r2 = a00 * ptr[0] + a01 * ptr[5] + a10 * ptr[step1] + a11 * ptr[step1 + 5];
        r3 = a00 * ptr[1] + a01 * ptr[6] + a10 * ptr[step1 + 1] + a11 * ptr[step1 + 6];
        r4 = a00 * ptr[2] + a01 * ptr[7] + a10 * ptr[step1 + 2] + a11 * ptr[step1 + 7];
        r5 = a00 * ptr[3] + a01 * ptr[8] + a10 * ptr[step1 + 3] + a11 * ptr[step1 + 8];
        r6 = a00 * ptr[4] + a01 * ptr[9] + a10 * ptr[step1 + 4] + a11 * ptr[step1 + 9];
        r4 = (r0[2] + r4) * 0.5f;
        r5 = (r0[3] + r5) * 0.5f;
        r6 = (r0[4] + r6) * 0.25f;
    } else {
        r2 = r3 = 0.f;
        r4 = r0[2];
        r5 = r0[3];
        r6 = r0[4] * 0.5f;
    }
    r2 = (r0[0] - r2) * 0.5f;
    r3 = (r0[1] - r3) * 0.5f;
    r2 += r4 * dy + r6 * dx;
    r3 += r6 * dy + r5 * dx;
    if (static_cast<unsigned>(x - kBorder) >= static_cast<unsigned>(width - kBorder * 2) ||
        static_cast<unsigned>(y - kBorder) >= static_cast<unsigned>(height - kBorder * 2)) {
        const float scale = (x < kBorder ? kBorderWeights[x] : 1.f) *
                            (x >= width - kBorder ? kBorderWeights[width - x - 1] : 1.f) *
                            (y < kBorder ? kBorderWeights[y] : 1.f) *
                            (y >= height - kBorder ? kBorderWeights[height - y - 1] : 1.f);
        r2 *= scale;
        r3 *= scale;
        r4 *= scale;
        r5 *= scale;
        r6 *= scale;
    }
    float* m = M + x * 5;
    m[0] = r4 * r4 + r6 * r6;
    m[1] = (r4 + r5) * r6;
    m[2] = r5 * r5 + r6 * r6;
    m[3] = r4 * r2 + r6 * r3;
    m[4] = r6 * r2 + r5 * r3;
}

// The equations of row y (width x 5 floats into m) from the expansions and row y of the flow.
void matricesRow(const cv::Mat& R0, const cv::Mat& R1, const cv::Mat& flow, int y, bool avx2,
                 float* m) {
    const int width = flow.cols, height = flow.rows;
    const float* r1 = R1.ptr<float>();
    const size_t step1 = R1.step / sizeof(float);
    const float* f = flow.ptr<float>(y);
    const float* r0 = R0.ptr<float>(y);
    int x = 0;
    if (avx2 && width >= 2 * kBorder) {
        for (; x < kBorder; x++) {
            matricesPixel(r0, r1, step1, width, height, x, y, f, m);
        }
        // A row by the top or bottom edge: the weight of its pixels away from
        // the left and right edges, multiplied as matricesPixel multiplies it.
        const float rowScale = 1.f * 1.f * (y < kBorder ? kBorderWeights[y] : 1.f) *
                               (y >= height - kBorder ? kBorderWeights[height - y - 1] : 1.f);
        const float* scale = y < kBorder || y >= height - kBorder ? &rowScale : nullptr;
        if (cv::checkHardwareSupport(CV_CPU_AVX_512F)) {
            x = matricesRowAvx512(r0, r1, step1, width, height, y, x, width - kBorder, f, scale, m);
        }
        x = matricesRowAvx2(r0, r1, step1, width, height, y, x, width - kBorder, f, scale, m);
    }
    for (; x < width; x++) {
        matricesPixel(r0, r1, step1, width, height, x, y, f, m);
    }
}

// The equations of every row. A flowScale other than 0 first scales the flow
// rows by it, as a level scales the coarser level's flow, in the same region.
void matricesUpdate(const cv::Mat& R0, const cv::Mat& R1, cv::Mat& flow, cv::Mat& M,
                    double flowScale) {
    M.create(flow.size(), CV_32FC(5));
    const bool avx2 = cv::checkHardwareSupport(CV_CPU_AVX2);
    // Race-free: each row reads the expansions and its own flow row, and writes only its own
    // flow row and equations.
    cv::parallel_for_(cv::Range(0, flow.rows), [&](const cv::Range& rows) {
        if (flowScale != 0) {
            cv::Mat part = flow.rowRange(rows.start, rows.end);
            part *= flowScale;
        }
        for (int y = rows.start; y < rows.end; y++) {
            matricesRow(R0, R1, flow, y, avx2, M.ptr<float>(y));
        }
    });
}

// One row of the box-filtered equations solved for the flow; vsum holds the
// row's vertical sums with (m + 1) pixels of room on both sides, sums has room
// for five running sums of every pixel.
void flowRowSolve(double* vsum, int width, int winSize, bool avx2, double* sums, float* flow) {
    const int m = winSize / 2;
    const double scale = 1. / (winSize * winSize);
    for (int x = 0; x < (m + 1) * 5; x++) {
        vsum[-1 - x] = vsum[4 - x];
        vsum[width * 5 + x] = vsum[width * 5 + x - 5];
    }
    if (avx2) {
        flowRowSolveAvx2(vsum, width, m, scale, flow);
        return;
    }
    double g11 = vsum[0] * (m + 2);
    double g12 = vsum[1] * (m + 2);
    double g22 = vsum[2] * (m + 2);
    double h1 = vsum[3] * (m + 2);
    double h2 = vsum[4] * (m + 2);
    for (int x = 1; x < m; x++) {
        g11 += vsum[x * 5];
        g12 += vsum[x * 5 + 1];
        g22 += vsum[x * 5 + 2];
        h1 += vsum[x * 5 + 3];
        h2 += vsum[x * 5 + 4];
    }
    double* s11 = sums;
    double* s12 = s11 + width;
    double* s22 = s12 + width;
    double* t1 = s22 + width;
    double* t2 = t1 + width;
    for (int x = 0; x < width; x++) {
        g11 += vsum[(x + m) * 5] - vsum[(x - m) * 5 - 5];
        g12 += vsum[(x + m) * 5 + 1] - vsum[(x - m) * 5 - 4];
        g22 += vsum[(x + m) * 5 + 2] - vsum[(x - m) * 5 - 3];
        h1 += vsum[(x + m) * 5 + 3] - vsum[(x - m) * 5 - 2];
        h2 += vsum[(x + m) * 5 + 4] - vsum[(x - m) * 5 - 1];
        s11[x] = g11;
        s12[x] = g12;
        s22[x] = g22;
        t1[x] = h1;
        t2[x] = h2;
    }
    int x = 0;
#if CV_SIMD128 && CV_SIMD128_64F
    const cv::v_float64x2 vscale = cv::v_setall_f64(scale), eps = cv::v_setall_f64(1e-3),
                          one = cv::v_setall_f64(1.);
    for (; x <= width - 4; x += 4) {
        cv::v_float64x2 u[2], v[2];
        for (int h = 0; h < 2; h++) {
            const int i = x + h * 2;
            const cv::v_float64x2 a11 = cv::v_load(s11 + i) * vscale;
            const cv::v_float64x2 a12 = cv::v_load(s12 + i) * vscale;
            const cv::v_float64x2 a22 = cv::v_load(s22 + i) * vscale;
            const cv::v_float64x2 b1 = cv::v_load(t1 + i) * vscale;
            const cv::v_float64x2 b2 = cv::v_load(t2 + i) * vscale;
            const cv::v_float64x2 idet = one / (a11 * a22 - a12 * a12 + eps);
            u[h] = (a11 * b2 - a12 * b1) * idet;
            v[h] = (a22 * b1 - a12 * b2) * idet;
        }
        cv::v_store_interleave(flow + x * 2, cv::v_cvt_f32(u[0], u[1]), cv::v_cvt_f32(v[0], v[1]));
    }
#endif
    for (; x < width; x++) {
        const double g11_ = s11[x] * scale;
        const double g12_ = s12[x] * scale;
        const double g22_ = s22[x] * scale;
        const double h1_ = t1[x] * scale;
        const double h2_ = t2[x] * scale;
        const double idet = 1. / (g11_ * g22_ - g12_ * g12_ + 1e-3);
        flow[x * 2] = static_cast<float>((g11_ * h2_ - g12_ * h1_) * idet);
        flow[x * 2 + 1] = static_cast<float>((g22_ * h1_ - g12_ * h2_) * idet);
    }
}

// The vertical window sum above row 0 of columns from .. to - 1: row 0 taken
// m + 2 times, then rows 1 .. m - 1 (the last row where there are fewer),
// with rowAt(r) giving row r of the equations.
template <typename RowAt>
void vsumStart(const RowAt& rowAt, int height, int m, int from, int to, double* vsum) {
    const float* top = rowAt(0);
    for (int x = from; x < to; x++) {
        vsum[x] = top[x] * (m + 2);
    }
    for (int y = 1; y < m; y++) {
        const float* row = rowAt(std::min(y, height - 1));
        for (int x = from; x < to; x++) {
            vsum[x] += row[x];
        }
    }
}

// Adds the change of the vertical window sum from one row to the next: the
// row entering below, less the row leaving above.
inline void vsumStep(const float* below, const float* above, int from, int to, bool avx2,
                     double* vsum) {
    int x = from;
    if (avx2) {
        if (cv::checkHardwareSupport(CV_CPU_AVX_512F)) {
            x = vsumStepAvx512(below, above, x, to, vsum);
        }
        x = vsumStepAvx2(below, above, x, to, vsum);
    }
#if CV_SIMD128 && CV_SIMD128_64F
    x = vsumStepWith<Simd128Ops>(below, above, x, to, vsum);
#endif
    for (; x < to; x++) {
        vsum[x] += below[x] - above[x];
    }
}

// The rows of the equations leaving and entering the window at row y.
inline void vsumStep(const cv::Mat& M, int y, int m, int from, int to, bool avx2, double* vsum) {
    vsumStep(M.ptr<float>(std::min(y + m, M.rows - 1)), M.ptr<float>(std::max(y - m - 1, 0)), from,
             to, avx2, vsum);
}

// Box-filtered equations of M solved for the flow, in two passes so both run
// in parallel: the vertical running sums down every column, kept at the start
// of each band of rows; then every band from its kept sums.
// The expansions to update the equations from, right after each flow row.
struct MatricesNext {
    const cv::Mat* R0;
    const cv::Mat* R1;
    cv::Mat* M;  // written; never the equations being solved
};

void flowSolve(const cv::Mat& M, int winSize, cv::Mat& flow, cv::Mat& vsumBands,
               const MatricesNext* next) {
    const int m = winSize / 2;
    const int width = flow.cols, height = flow.rows;
    const int columns = width * 5;
    // Any split gives the same sums; one band (on one thread) needs no first pass.
    const int threads = std::max(1, cv::getNumThreads());
    const int bandRows = std::max(
        kBandRowsMin, (height + threads * kBandsPerThread - 1) / (threads * kBandsPerThread));
    const int bands = threads == 1 ? 1 : (height + bandRows - 1) / bandRows;
    const int rowsPerBand = bands == 1 ? height : bandRows;
    vsumBands.create(bands, columns, CV_64FC1);
    const bool avx2 = cv::checkHardwareSupport(CV_CPU_AVX2);

    // Race-free: each task owns a range of columns of every band row.
    const int chunkColumns =
        std::max(kColumnChunkMin, (columns / (threads * kColumnChunksPerThread) + 7) / 8 * 8);
    const int chunks = (columns + chunkColumns - 1) / chunkColumns;
    cv::parallel_for_(cv::Range(0, chunks), [&](const cv::Range& range) {
        const int from = range.start * chunkColumns;
        const int to = std::min(columns, range.end * chunkColumns);
        double* vsum = vsumBands.ptr<double>(0);
        vsumStart([&M](int r) { return M.ptr<float>(r); }, height, m, from, to, vsum);
        for (int b = 1; b < bands; b++) {
            double* next = vsumBands.ptr<double>(b);
            std::memcpy(next + from, vsum + from, (to - from) * sizeof(double));
            vsum = next;
            for (int y = (b - 1) * rowsPerBand; y < b * rowsPerBand; y++) {
                vsumStep(M, y, m, from, to, avx2, vsum);
            }
        }
    });

    if (next != nullptr) {
        next->M->create(M.size(), M.type());
    }
    // Race-free: each task owns the flow rows of its bands, their new equations
    // and a private running sum; M itself is only read.
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        cv::AutoBuffer<double> buffer((width + m * 2 + 2) * 5 + width * 5);
        double* vsum = buffer.data() + (m + 1) * 5;
        double* sums = buffer.data() + (width + m * 2 + 2) * 5;
        for (int b = range.start; b < range.end; b++) {
            std::memcpy(vsum, vsumBands.ptr<double>(b), columns * sizeof(double));
            for (int y = b * rowsPerBand; y < std::min(height, (b + 1) * rowsPerBand); y++) {
                vsumStep(M, y, m, 0, columns, avx2, vsum);
                flowRowSolve(vsum, width, winSize, avx2, sums, flow.ptr<float>(y));
                if (next != nullptr) {
                    matricesRow(*next->R0, *next->R1, flow, y, avx2, next->M->ptr<float>(y));
                }
            }
        }
    });
}

}  // namespace

int sampledRowsEnd(const cv::Mat& flow, int y) {
    const float* f = flow.ptr<float>(y);
    // The lowest position is y plus the largest dy: a float sum rounds
    // monotonically, so the largest dy gives the largest y + dy.
    float down = 0;
    int x = 0;
#if CV_SSE2
    // MAXPS keeps its second operand where the first is not a number, so the
    // lanes stay numbers; the even lanes take the dx, left out at the end.
    // Four sets of lanes keep four maxima under way at once.
    __m128 lanes[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    for (; x <= flow.cols - 8; x += 8) {
        for (int k = 0; k < 4; k++) {
            lanes[k] = _mm_max_ps(_mm_loadu_ps(f + x * 2 + k * 4), lanes[k]);
        }
    }
    for (; x <= flow.cols - 2; x += 2) {
        lanes[0] = _mm_max_ps(_mm_loadu_ps(f + x * 2), lanes[0]);
    }
    alignas(16) float top[4];
    _mm_store_ps(top, _mm_max_ps(_mm_max_ps(lanes[0], lanes[1]), _mm_max_ps(lanes[2], lanes[3])));
    down = std::max(top[1], top[3]);
#endif
    for (; x < flow.cols; x++) {
        const float dy = f[x * 2 + 1];
        down = dy > down ? dy : down;
    }
    const float lowest = static_cast<float>(y) + down;
    const int last = flow.rows - 1;
    if (!(lowest < static_cast<float>(last))) {
        return last;
    }
    return std::min(std::max(floorOf(lowest) + 1, 1), last);
}

namespace {

// Every iteration on the calling thread alone, without the equations of the
// whole level. Each row of an iteration's equations is made from the
// expansions and the flow just before its running sum takes it in, into a
// ring of the 2m + 2 rows the window spans, and each flow row is solved in
// place once the rows its window reads are made (those rows still hold the
// flow they were made from). Iteration i runs i (m + 1) rows behind the one
// before it, so it makes its rows from flow rows that one has just solved,
// while the expansion rows both read are still in cache. The same floats as
// matricesUpdate then flowSolve, with far less memory to pass through.
void flowSolveStreaming(const cv::Mat& R0, ExpansionOnDemand& next, int winSize, int iterations,
                        cv::Mat& flow, cv::Mat& rings) {
    const cv::Mat& R1 = next.dst;
    const int m = winSize / 2;
    const int lag = m + 1;
    const int width = flow.cols, height = flow.rows;
    const int columns = width * 5;
    const int slots = std::min(height, 2 * m + 2);
    rings.create(slots * iterations, columns, CV_32F);
    const bool avx2 = cv::checkHardwareSupport(CV_CPU_AVX2);
    const int vsumSize = (width + m * 2 + 2) * 5;
    cv::AutoBuffer<double> buffer((vsumSize + width * 5) * iterations);
    std::vector<int> made(iterations, -1);  // the last row of equations each has made
    for (int step = 0; step < height + (iterations - 1) * lag; step++) {
        for (int i = 0; i < iterations; i++) {
            const int y = step - i * lag;
            if (y < 0 || y >= height) {
                continue;
            }
            const auto rowAt = [&, i](int r) {
                while (made[i] < r) {
                    made[i]++;
                    next.upTo(sampledRowsEnd(flow, made[i]));
                    matricesRow(R0, R1, flow, made[i], avx2,
                                rings.ptr<float>(i * slots + made[i] % slots));
                }
                return static_cast<const float*>(rings.ptr<float>(i * slots + r % slots));
            };
            double* vsum = buffer.data() + (vsumSize + width * 5) * i + (m + 1) * 5;
            double* sums = buffer.data() + (vsumSize + width * 5) * i + vsumSize;
            if (y == 0) {
                vsumStart(rowAt, height, m, 0, columns, vsum);
            }
            const float* below = rowAt(std::min(y + m, height - 1));
            const float* above = rowAt(std::max(y - m - 1, 0));
            vsumStep(below, above, 0, columns, avx2, vsum);
            flowRowSolve(vsum, width, winSize, avx2, sums, flow.ptr<float>(y));
        }
    }
}

// The map as the level sees it: float, blurred at full size, then scaled.
// The blur runs in row strips, each on the float rows of its own strip and of
// the rows the kernel reaches beyond it, converted by the task itself: a strip
// inside that image sees the rows beyond it exactly as in one call over the
// whole image, and the image's ends the library's border.
const cv::Mat& levelImage(const cv::Mat& map, cv::Size size, double sigma, int smoothSize,
                          FarnebackBuffers& buffers, FarnebackLevel& level) {
    buffers.mapBlurred.create(map.size(), CV_32F);
    cv::Mat& dst = buffers.mapBlurred;
    const int reach = smoothSize / 2;
    const int stripes = std::max(1, map.rows / 32);
    // Race-free: each task writes only its own rows of dst and its own float rows.
    cv::parallel_for_(
        cv::Range(0, map.rows),
        [&](const cv::Range& rows) {
            const int from = std::max(rows.start - reach, 0);
            const int to = std::min(rows.end + reach, map.rows);
            cv::Mat floats;
            map.rowRange(from, to).convertTo(floats, CV_32F);
            cv::Mat out = dst.rowRange(rows.start, rows.end);
            cv::GaussianBlur(floats.rowRange(rows.start - from, rows.end - from), out,
                             cv::Size(smoothSize, smoothSize), sigma, sigma);
        },
        stripes);
    if (size == map.size()) {
        return dst;  // the library's resize to the same size is a copy
    }
    cv::resize(dst, level.image, size, 0, 0, cv::INTER_LINEAR);
    return level.image;
}

bool mapsEqual(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) {
        return false;
    }
    const size_t rowBytes = a.cols * a.elemSize();
    for (int y = 0; y < a.rows; y++) {
        if (std::memcmp(a.ptr(y), b.ptr(y), rowBytes) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool farnebackCovers(const FlowSettings& flow) {
    return flow.polyN == kFlowPolyN && !flow.gaussianWindow;
}

void farnebackFlowCompute(const cv::Mat& prev, const cv::Mat& next, cv::Mat& flow,
                          FarnebackBuffers& buffers, const FlowSettings& settings) {
    CV_Assert(farnebackCovers(settings));
    CV_Assert(prev.type() == CV_8UC1 && next.type() == CV_8UC1 && prev.size() == next.size() &&
              !prev.empty());
    int levels = 0;
    double scale = 1;
    for (; levels < settings.levels; levels++) {
        scale *= settings.pyrScale;
        if (prev.cols * scale < kMinLevelSize || prev.rows * scale < kMinLevelSize) {
            break;
        }
    }
    buffers.levels.resize(levels + 1);
    // The kept expansions serve only a previous map with exactly their pixels,
    // expanded on the same levels with the same kernel.
    const FlowSettings& kept = buffers.expandedWith;
    const bool prevExpanded =
        mapsEqual(prev, buffers.expandedMap) && kept.pyrScale == settings.pyrScale &&
        kept.levels == settings.levels && kept.polySigma == settings.polySigma;
    buffers.expandedMap.release();

    flow.create(prev.size(), CV_32FC2);
    cv::Mat prevFlow;
    for (int k = levels; k >= 0; k--) {
        scale = 1;
        for (int i = 0; i < k; i++) {
            scale *= settings.pyrScale;
        }
        const double sigma = (1. / scale - 1) * 0.5;
        const int smoothSize = std::max(cvRound(sigma * 5) | 1, 3);
        const cv::Size size(cvRound(prev.cols * scale), cvRound(prev.rows * scale));

        FarnebackLevel& level = buffers.levels[k];
        cv::Mat& levelFlow = k > 0 ? level.flow : flow;
        levelFlow.create(size, CV_32FC2);
        // Up to two threads, the sweep on the calling thread alone is as fast
        // as the bands on both, for half the work: the other thread is left
        // to the rest of the program (reading the next frame, drawing).
        const bool streaming = cv::getNumThreads() <= kStreamingThreads;
        // The coarser level's flow scaled up by the library's expression; on
        // bands, row by row as the first equations are made.
        double flowScale = 0;
        if (prevFlow.empty()) {
            levelFlow.setTo(0);
        } else {
            cv::resize(prevFlow, levelFlow, size, 0, 0, cv::INTER_LINEAR);
            flowScale = 1. / settings.pyrScale;
        }
        if (flowScale != 0 && streaming) {
            // Race-free: each task scales only its own rows.
            cv::parallel_for_(cv::Range(0, size.height), [&](const cv::Range& rows) {
                cv::Mat part = levelFlow.rowRange(rows.start, rows.end);
                part *= flowScale;
            });
        }

        const PolyKernel& kernel = polyKernel(settings.polySigma, buffers);
        if (prevExpanded) {
            std::swap(level.expansion[0], level.expansion[1]);
        } else {
            polyExpand(levelImage(prev, size, sigma, smoothSize, buffers, level), kernel,
                       level.expansion[0]);
        }
        const cv::Mat& nextImage = levelImage(next, size, sigma, smoothSize, buffers, level);
        if (streaming) {
            // The next map's expansion rows made as the sweep first samples them.
            ExpansionOnDemand expansion(nextImage, kernel, level.expansion[1]);
            flowSolveStreaming(level.expansion[0], expansion, settings.winSize, settings.iterations,
                               levelFlow, level.matrices);
            prevFlow = levelFlow;
            continue;
        }
        polyExpand(nextImage, kernel, level.expansion[1]);
        matricesUpdate(level.expansion[0], level.expansion[1], levelFlow, level.matrices,
                       flowScale);
        // The library updates the equations in stripes the running sum has
        // passed; writing them to a second image right after each flow row
        // gives the same floats.
        for (int i = 0; i < settings.iterations; i++) {
            const bool update = i < settings.iterations - 1;
            const MatricesNext following{&level.expansion[0], &level.expansion[1],
                                         &level.matricesNext};
            flowSolve(level.matrices, settings.winSize, levelFlow, level.vsumBands,
                      update ? &following : nullptr);
            if (update) {
                std::swap(level.matrices, level.matricesNext);
            }
        }
        prevFlow = levelFlow;
    }
    next.copyTo(buffers.expandedMap);
    buffers.expandedWith = settings;
}
