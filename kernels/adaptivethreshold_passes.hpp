#pragma once

// The two blur passes of the Gaussian adaptive threshold, written once over a
// vector type. adaptivethreshold.cpp (SSE2, multiply then add),
// adaptivethreshold_avx2.cpp (AVX2 with fused multiply-add) and
// adaptivethreshold_avx512.cpp (the same, AVX-512) include this with their own
// vector operations. The templates sit in an unnamed namespace so
// that each translation unit keeps its own copy, built for its own
// instruction set: the linker must never pick the AVX2 copy for the baseline.
// Plain C++ only below: no library header, whose inline functions the two
// translation units would share.

#include <cstddef>
#include <cstdint>

// Columns of one vertical strip: the horizontal pass is computed for whole
// strips, so every vector load and store of both passes is a full one.
constexpr int kStripColumns = 16;

// The vertical pass over one call, and where its result goes: thresholded
// into dst, or as float into mean when that is set.
struct ColumnPass {
    const float* const*
        rows;  // rows[y]: horizontal pass row y, edges repeated, y in [-radius, height + radius)
    const float* kernel;  // kernel[0 .. radius]: centre tap, then outward
    int radius;
    int width;
    const uint8_t* src;
    size_t srcStep;
    uint8_t* dst;
    size_t dstStep;
    int above;         // a pixel is set when src - mean > above
    uint8_t maxValue;  // the value of a set pixel
    float* mean;
    size_t meanStep;  // in floats
};

// Rounds means[x] to 8 bits as the library's conversion does (to nearest even,
// saturated) and sets dst[x] = maxValue where src[x] - mean > above, else 0,
// for x < count <= kStripColumns. src and dst may be the same.
void meansThreshold(const float* means, const uint8_t* src, uint8_t* dst, int count, int above,
                    uint8_t maxValue);

// out[x] = sum of kernel[k] * padded[x + k] over k < taps, in the library's
// order, for x < columns (a multiple of kStripColumns). padded holds columns +
// taps - 1 floats rounded up to 16, then 16 more; a 64-byte aligned row lets the
// AVX-512 pass load whole vectors.
void rowBlurMultiplyAdd(const float* padded, float* out, int columns, const float* kernel,
                        int taps);
void rowBlurFused(const float* padded, float* out, int columns, const float* kernel, int taps);

// Rows [y0, y1) and columns [x0, x1) of the vertical pass, thresholded into
// pass.dst. y0, x0 and x1 (unless it is the width) are multiples of
// kBandRowUnit and kStripColumns.
void columnBlurMultiplyAdd(const ColumnPass& pass, int y0, int y1, int x0, int x1);
void columnBlurFused(const ColumnPass& pass, int y0, int y1, int x0, int x1);
// The fused ones sixteen lanes at a time, where the processor has AVX-512F too.
void rowBlurFused512(const float* padded, float* out, int columns, const float* kernel, int taps);
void columnBlurFused512(const ColumnPass& pass, int y0, int y1, int x0, int x1);
constexpr int kBandRowUnit = 8;

namespace {

// Ops supplies the vector type V with kLanes floats, kRowVectors (accumulators
// of the horizontal pass), kBlockRows (output rows of one vertical block), and
// load, store, set1, add, rowStart, rowStep, columnStart, columnStep, each
// rounding exactly as the library's kernel of that path does.

// The pixels are bytes and the weights positive, so every product of the
// horizontal pass is +0 or positive and every sum from +0 up never -0: a tap
// whose pixels are all zero adds +0, which leaves the sum as it is. Each block
// runs only the taps that reach a pixel of its row that is not zero.

// The floats of padded that a row of columns reads through taps, in whole
// vectors of 16.
constexpr int rowScanLength(int columns, int taps) {
    return (columns + taps - 1 + 15) / 16 * 16;
}

// True where the 16 floats at chunk are all zero.
inline bool chunkZero(const float* chunk) {
    bool any = false;
    for (int c = 0; c < 16; ++c) {
        any |= chunk[c] != 0.f;
    }
    return !any;
}

// [first, last] of the floats of padded[0, length) that are not zero (length a
// multiple of 16); first > last where all are. Each end is sought from its own
// side, so a row with pixels near both ends is read only there.
inline void nonZeroSpan(const float* padded, int length, int& first, int& last) {
    int j = 0;
    while (j < length && chunkZero(padded + j)) {
        j += 16;
    }
    if (j == length) {
        first = length;
        last = -1;
        return;
    }
    first = j;
    while (padded[first] == 0.f) {
        ++first;
    }
    int k = length - 16;
    while (chunkZero(padded + k)) {  // stops at chunk j at the latest
        k -= 16;
    }
    last = k + 15;
    while (padded[last] == 0.f) {
        --last;
    }
}

// The taps [from, to) of a block of width floats at x that reach the span.
inline void blockTaps(int first, int last, int x, int width, int taps, int& from, int& to) {
    from = first - x - width + 1 > 0 ? first - x - width + 1 : 0;
    to = last - x + 1 < taps ? last - x + 1 : taps;
}

template <class Ops, int N>
inline void rowBlock(const float* padded, float* out, const float* kernel, int from, int to) {
    using V = typename Ops::V;
    constexpr int L = Ops::kLanes;
    V sum[N];
    if (from >= to) {
#pragma GCC unroll 16
        for (int i = 0; i < N; ++i) {
            Ops::store(out + i * L, Ops::set1(0.f));
        }
        return;
    }
    const V k0 = Ops::set1(kernel[from]);
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
        sum[i] = Ops::rowStart(Ops::load(padded + from + i * L), k0);
    }
    for (int k = from + 1; k < to; ++k) {
        const V kk = Ops::set1(kernel[k]);
        const float* p = padded + k;
#pragma GCC unroll 16
        for (int i = 0; i < N; ++i) {
            sum[i] = Ops::rowStep(Ops::load(p + i * L), kk, sum[i]);
        }
    }
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
        Ops::store(out + i * L, sum[i]);
    }
}

// Blocks of N vectors that load each tap at its offset.
template <class Ops>
struct OffsetBlocks {
    template <int N>
    static void run(const float* padded, float* out, const float* kernel, int from, int to) {
        rowBlock<Ops, N>(padded, out, kernel, from, to);
    }
};

// The last vectors of a row, fewer than kRowVectors: n of them.
template <class Blocks, int N>
inline void rowRest(int n, const float* padded, float* out, const float* kernel, int from, int to) {
    if constexpr (N > 0) {
        if (n == N) {
            Blocks::template run<N>(padded, out, kernel, from, to);
        } else {
            rowRest<Blocks, N - 1>(n, padded, out, kernel, from, to);
        }
    }
}

// Blocks computes the blocks, kRowVectors vectors of Ops at a time.
template <class Ops, class Blocks = OffsetBlocks<Ops>>
void rowBlur(const float* padded, float* out, int columns, const float* kernel, int taps) {
    constexpr int step = Ops::kRowVectors * Ops::kLanes;
    int first = 0;
    int last = 0;
    nonZeroSpan(padded, rowScanLength(columns, taps), first, last);
    int from = 0;
    int to = 0;
    int x = 0;
    for (; x + step <= columns; x += step) {
        blockTaps(first, last, x, step, taps, from, to);
        Blocks::template run<Ops::kRowVectors>(padded + x, out + x, kernel, from, to);
    }
    blockTaps(first, last, x, columns - x, taps, from, to);
    rowRest<Blocks, Ops::kRowVectors - 1>((columns - x) / Ops::kLanes, padded + x, out + x, kernel,
                                          from, to);
}

// The means of rows [y, y + R) of the strip at column x, C vectors a row,
// thresholded into pass.dst or stored into pass.mean.
template <class Ops, int R, int C>
inline void blockOut(const ColumnPass& pass, int y, int x, const typename Ops::V (&sum)[R][C]) {
    constexpr int L = Ops::kLanes;
    alignas(64) float means[kStripColumns];
    const int count = pass.width - x < kStripColumns ? pass.width - x : kStripColumns;
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) {
#pragma GCC unroll 16
        for (int c = 0; c < C; ++c) {
            Ops::store(means + c * L, sum[i][c]);
        }
        const size_t row = static_cast<size_t>(y + i);
        if (pass.mean != nullptr) {
            for (int j = 0; j < count; ++j) {
                pass.mean[row * pass.meanStep + x + j] = means[j];
            }
        } else {
            meansThreshold(means, pass.src + row * pass.srcStep + x,
                           pass.dst + row * pass.dstStep + x, count, pass.above, pass.maxValue);
        }
    }
}

// Rows [y, y + R) of the strip at column x for a vector as wide as the strip.
// Tap k of output row i adds rows y + i + k and y + i - k: as k grows, the
// rows above and below slide by one row, so each tap loads two rows for all R
// outputs and keeps the window's others in registers. Row y + j sits in slot
// j mod R of its ring; the taps run R at a time, so that every slot a tap
// reads is known when it is compiled and the window slides without a move.
template <class Ops, int R>
inline void columnBlockSliding(const ColumnPass& pass, int y, int x) {
    using V = typename Ops::V;
    const float* const* centre = pass.rows + y;
    V plus[R];   // the rows below, for the tap about to be added
    V minus[R];  // the rows above
    V sum[R][1];
    const V k0 = Ops::set1(pass.kernel[0]);
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) {
        const V row = Ops::load(centre[i] + x);
        sum[i][0] = Ops::columnStart(row, k0);
        plus[i] = row;
        minus[i] = row;
    }
    for (int group = 0; group < pass.radius; group += R) {
#pragma GCC unroll 16
        for (int u = 0; u < R; ++u) {
            const int k = group + u + 1;
            if (k > pass.radius) {
                break;
            }
            // Row y + R - 1 + k replaces row y + k - 1, row y - k row y + R - k.
            plus[u] = Ops::load(centre[R - 1 + k] + x);
            minus[(R - 1 - u) % R] = Ops::load(centre[-k] + x);
            const V kk = Ops::set1(pass.kernel[k]);
#pragma GCC unroll 16
            for (int i = 0; i < R; ++i) {
                sum[i][0] = Ops::columnStep(
                    Ops::add(plus[(i + u + 1) % R], minus[(i - u - 1 + R) % R]), kk, sum[i][0]);
            }
        }
    }
    blockOut<Ops, R, 1>(pass, y, x, sum);
}

// Rows [y, y + R) of the strip at column x. Tap k of output row i adds rows
// y + i + k and y + i - k; the row pointers slide by one row per tap.
template <class Ops, int R>
inline void columnBlock(const ColumnPass& pass, int y, int x) {
    using V = typename Ops::V;
    constexpr int L = Ops::kLanes;
    constexpr int C = kStripColumns / L;
    if constexpr (C == 1) {
        columnBlockSliding<Ops, R>(pass, y, x);
        return;
    }
    const float* const* centre = pass.rows + y;
    const float* plus[R];
    const float* minus[R];
    V sum[R][C];
    const V k0 = Ops::set1(pass.kernel[0]);
#pragma GCC unroll 16
    for (int i = 0; i < R; ++i) {
        plus[i] = centre[i] + x;
        minus[i] = plus[i];
#pragma GCC unroll 16
        for (int c = 0; c < C; ++c) {
            sum[i][c] = Ops::columnStart(Ops::load(plus[i] + c * L), k0);
        }
    }
    for (int k = 1; k <= pass.radius; ++k) {
#pragma GCC unroll 16
        for (int i = 0; i + 1 < R; ++i) {
            plus[i] = plus[i + 1];
        }
        plus[R - 1] = centre[R - 1 + k] + x;
#pragma GCC unroll 16
        for (int i = R - 1; i > 0; --i) {
            minus[i] = minus[i - 1];
        }
        minus[0] = centre[-k] + x;
        const V kk = Ops::set1(pass.kernel[k]);
#pragma GCC unroll 16
        for (int i = 0; i < R; ++i) {
#pragma GCC unroll 16
            for (int c = 0; c < C; ++c) {
                const V pair = Ops::add(Ops::load(plus[i] + c * L), Ops::load(minus[i] + c * L));
                sum[i][c] = Ops::columnStep(pair, kk, sum[i][c]);
            }
        }
    }
    blockOut<Ops, R, C>(pass, y, x, sum);
}

// The last rows of a band, fewer than kBlockRows: n of them.
template <class Ops, int R>
inline void columnRest(int n, const ColumnPass& pass, int y, int x) {
    if constexpr (R > 0) {
        if (n == R) {
            columnBlock<Ops, R>(pass, y, x);
        } else {
            columnRest<Ops, R - 1>(n, pass, y, x);
        }
    }
}

// Strip by strip, so that the rows one strip reaches stay in the core's cache.
template <class Ops>
void columnBlur(const ColumnPass& pass, int y0, int y1, int x0, int x1) {
    static_assert(kBandRowUnit % Ops::kBlockRows == 0, "bands hold whole blocks");
    for (int x = x0; x < x1; x += kStripColumns) {
        int y = y0;
        for (; y + Ops::kBlockRows <= y1; y += Ops::kBlockRows) {
            columnBlock<Ops, Ops::kBlockRows>(pass, y, x);
        }
        columnRest<Ops, Ops::kBlockRows - 1>(y1 - y, pass, y, x);
    }
}

}  // namespace
