// Built with -mavx512f -ffp-contract=off: lane for lane the same rounded
// steps as the scalar code in farneback.cpp (explicit intrinsics, never a
// fused multiply-add).
#include "kernels/farneback_avx2.hpp"
#include "kernels/farneback_rows.hpp"
#include "kernels/lanes_avx2.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <type_traits>

namespace {

// The zero-masked forms with every lane kept: the plain ones start from an
// undefined register, which the compiler warns of.
constexpr __mmask8 kAll = 0xFF;
constexpr __mmask16 kAll16 = 0xFFFF;

// Lanes 0..7 (half 0) or 8..15 (half 1) of v.
template <int Half>
inline __m256 half(__m512 v) {
    return _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(kAll, _mm512_castps_pd(v), Half));
}

inline void widen(__m512 v, __m512d& lo, __m512d& hi) {
    lo = _mm512_maskz_cvtps_pd(kAll, half<0>(v));
    hi = _mm512_maskz_cvtps_pd(kAll, half<1>(v));
}

// The AVX-512 operations of the row kernels in farneback_rows.hpp.
struct Avx512Ops {
    using F = __m512;
    using D = __m512d;
    static constexpr int kLanes = 16;
    // The last eight of a row go to the AVX2 kernel, so the stores here end inside it.
    static constexpr int kRowReserve = 8;
    static F load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, F v) { _mm512_storeu_ps(p, v); }
    static F set1(float v) { return _mm512_set1_ps(v); }
    static F zero() { return _mm512_setzero_ps(); }
    static F add(F a, F b) { return _mm512_add_ps(a, b); }
    static F sub(F a, F b) { return _mm512_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static void widen(F v, D& lo, D& hi) { ::widen(v, lo, hi); }
    static D loadD(const double* p) { return _mm512_loadu_pd(p); }
    static void storeD(double* p, D v) { _mm512_storeu_pd(p, v); }
    static D set1D(double v) { return _mm512_set1_pd(v); }
    static D zeroD() { return _mm512_setzero_pd(); }
    static D addD(D a, D b) { return _mm512_add_pd(a, b); }
    static D mulD(D a, D b) { return _mm512_mul_pd(a, b); }
    // Each half as the eight-pixel code stores it.
    static void coefficientsStore(const D (&lo)[5], const D (&hi)[5], float* out, bool) {
        for (int h = 0; h < 2; h++) {
            __m256 coeff[8] = {};
            for (int k = 0; k < 5; k++) {
                coeff[k] = _mm512_maskz_cvtpd_ps(kAll, h == 0 ? lo[k] : hi[k]);
            }
            coeffsStore8(coeff, out + h * 8 * 5);
        }
    }
};

// Sixteen pixels of five floats each, in pixel order (AoS) over five vectors,
// or one vector per channel (SoA). Regrouped either way, output lane j of
// vector v takes its element from input vectors 0 and 1 (their lane pair01),
// 2 and 3 (lane pair23, where lanes23) or 4 (lane last, where lanes4).
struct Regroup {
    int pair01[5][16], pair23[5][16], last[5][16];
    uint16_t lanes23[5], lanes4[5];
};

constexpr Regroup regroupMake(bool toChannels) {
    Regroup t{};
    for (int v = 0; v < 5; v++) {
        for (int j = 0; j < 16; j++) {
            // The input element q: to channels, channel v of pixel j (AoS
            // element 5 j + v); to pixels, AoS element e = 16 v + j, channel
            // e % 5 of pixel e / 5 (SoA element 16 (e % 5) + e / 5).
            const int e = 16 * v + j;
            const int q = toChannels ? 5 * j + v : 16 * (e % 5) + e / 5;
            t.pair01[v][j] = q & 31;
            t.pair23[v][j] = (q - 32) & 31;
            t.last[v][j] = (q - 64) & 15;
            t.lanes23[v] |= static_cast<uint16_t>(q >= 32 && q < 64 ? 1 << j : 0);
            t.lanes4[v] |= static_cast<uint16_t>(q >= 64 ? 1 << j : 0);
        }
    }
    return t;
}

alignas(64) constexpr Regroup kToChannels = regroupMake(true);
alignas(64) constexpr Regroup kToPixels = regroupMake(false);

// The AoS lanes: lane j of vector v holds pixel expand[v][j]; sumLanes are
// those of channels 2..4, factor is 0.25 for channel 4, else 0.5.
struct AosLanes {
    int expand[5][16];
    uint16_t sumLanes[5];
    float factor[5][16];
};

constexpr AosLanes aosLanesMake() {
    AosLanes t{};
    for (int v = 0; v < 5; v++) {
        for (int j = 0; j < 16; j++) {
            const int e = 16 * v + j, c = e % 5;
            t.expand[v][j] = e / 5;
            t.sumLanes[v] |= static_cast<uint16_t>(c >= 2 ? 1 << j : 0);
            t.factor[v][j] = c == 4 ? 0.25f : 0.5f;
        }
    }
    return t;
}

alignas(64) constexpr AosLanes kAosLanes = aosLanesMake();

inline __m512i indices(const int (&lanes)[16]) {
    return _mm512_loadu_si512(lanes);
}

inline void regroup(const Regroup& t, const __m512 (&in)[5], __m512 (&out)[5]) {
    for (int v = 0; v < 5; v++) {
        __m512 o = _mm512_permutex2var_ps(in[0], indices(t.pair01[v]), in[1]);
        o = _mm512_mask_blend_ps(t.lanes23[v], o,
                                 _mm512_permutex2var_ps(in[2], indices(t.pair23[v]), in[3]));
        out[v] = _mm512_mask_permutexvar_ps(o, t.lanes4[v], indices(t.last[v]), in[4]);
    }
}

// The AoS lane masks of a mask of sixteen pixels: each bit five times.
inline void laneMasks(__mmask16 pixels, __mmask16 (&lanes)[5]) {
    constexpr auto fives = [] {
        std::array<uint32_t, 16> f{};
        for (int n = 0; n < 16; n++) {
            for (int b = 0; b < 4; b++) {
                f[n] |= (n >> b & 1) != 0 ? 0x1Fu << (5 * b) : 0;
            }
        }
        return f;
    }();
    const unsigned p = pixels;
    const unsigned __int128 all = static_cast<unsigned __int128>(fives[p & 15]) |
                                  static_cast<unsigned __int128>(fives[p >> 4 & 15]) << 20 |
                                  static_cast<unsigned __int128>(fives[p >> 8 & 15]) << 40 |
                                  static_cast<unsigned __int128>(fives[p >> 12 & 15]) << 60;
    for (int v = 0; v < 5; v++) {
        lanes[v] = static_cast<__mmask16>(all >> (16 * v));
    }
}

// Whether the sixteen offsets d take at most two neighbouring values: then
// base is the lower and step the lanes at base + 1.
inline bool offsetsNear(__m512i d, int& base, __mmask16& step) {
    const int d0 = _mm_cvtsi128_si32(_mm512_maskz_extracti32x4_epi32(kAll, d, 0));
    const __mmask16 same = _mm512_cmpeq_epi32_mask(d, _mm512_set1_epi32(d0));
    if (same == kAll16) {
        base = d0;
        step = 0;
        return true;
    }
    const __mmask16 above = _mm512_cmpeq_epi32_mask(d, _mm512_set1_epi32(d0 + 1));
    if ((same | above) == kAll16) {
        base = d0;
        step = above;
        return true;
    }
    const __mmask16 below = _mm512_cmpeq_epi32_mask(d, _mm512_set1_epi32(d0 - 1));
    if ((same | below) == kAll16) {
        base = d0 - 1;
        step = same;
        return true;
    }
    return false;
}

// The equations of pixels x .. x + 15, whose samples all lie inside the next
// map, at x1 = x + i + baseX (+ 1 where sx) and y1 = y + baseY (+ 1 where sy):
// the rows and columns of the samples are loaded as runs of whole pixels and
// picked lane by lane, so every sum is the scalar code's, in its order, with
// no gather. The equations are finished as matricesFinish8 finishes those of
// pixels that sample inside, and stored whole.
template <bool StepX, bool StepY>
__attribute__((always_inline)) inline void matricesNear(const float* R0, const float* R1,
                                                        size_t step1, int x, int baseX, int baseY,
                                                        __mmask16 sx, __mmask16 sy, __m512 fx,
                                                        __m512 fy, __m512 dx, __m512 dy, int y,
                                                        const float* rowScale, float* M) {
    const AosLanes& t = kAosLanes;
    const __m512 one = _mm512_set1_ps(1.f);
    __mmask16 sxLanes[5], syLanes[5];
    laneMasks(sx, sxLanes);
    laneMasks(sy, syLanes);
    const float* p =
        R1 + static_cast<size_t>(y + baseY) * step1 + static_cast<size_t>(x + baseX) * 5;
    __m512 part[5];
    for (int v = 0; v < 5; v++) {
        const __m512 fxv = _mm512_maskz_permutexvar_ps(kAll16, indices(t.expand[v]), fx);
        const __m512 fyv = _mm512_maskz_permutexvar_ps(kAll16, indices(t.expand[v]), fy);
        const __m512 ax = _mm512_sub_ps(one, fxv), ay = _mm512_sub_ps(one, fyv);
        const __m512 w00 = _mm512_mul_ps(ax, ay), w01 = _mm512_mul_ps(fxv, ay);
        const __m512 w10 = _mm512_mul_ps(ax, fyv), w11 = _mm512_mul_ps(fxv, fyv);
        // Row r, pixel column s of the run.
        const auto at = [&](int r, int s) {
            return _mm512_loadu_ps(p + r * step1 + s * 5 + 16 * v);
        };
        const auto row = [&](int r, int s) {
            return StepY ? _mm512_mask_blend_ps(syLanes[v], at(r, s), at(r + 1, s)) : at(r, s);
        };
        const auto pick = [&](int r, int s) {
            return StepX ? _mm512_mask_blend_ps(sxLanes[v], row(r, s), row(r, s + 1)) : row(r, s);
        };
        const __m512 sum = _mm512_add_ps(
            _mm512_add_ps(
                _mm512_add_ps(_mm512_mul_ps(w00, pick(0, 0)), _mm512_mul_ps(w01, pick(0, 1))),
                _mm512_mul_ps(w10, pick(1, 0))),
            _mm512_mul_ps(w11, pick(1, 1)));
        // r2, r3 as (r0 - sample) * 0.5; r4, r5, r6 as (r0 + sample) times 0.5 or 0.25.
        const __m512 r0 = _mm512_loadu_ps(R0 + x * 5 + 16 * v);
        part[v] = _mm512_mul_ps(
            _mm512_mask_blend_ps(t.sumLanes[v], _mm512_sub_ps(r0, sum), _mm512_add_ps(r0, sum)),
            _mm512_loadu_ps(t.factor[v]));
    }
    __m512 r[5];
    regroup(kToChannels, part, r);
    r[0] = _mm512_add_ps(r[0], _mm512_add_ps(_mm512_mul_ps(r[2], dy), _mm512_mul_ps(r[4], dx)));
    r[1] = _mm512_add_ps(r[1], _mm512_add_ps(_mm512_mul_ps(r[4], dy), _mm512_mul_ps(r[3], dx)));
    if (rowScale != nullptr) {
        const __m512 s = _mm512_set1_ps(*rowScale);
        for (auto& c : r) {
            c = _mm512_mul_ps(c, s);
        }
    }
    const __m512 r2 = r[0], r3 = r[1], r4 = r[2], r5 = r[3], r6 = r[4];
    const __m512 m[5] = {
        _mm512_add_ps(_mm512_mul_ps(r4, r4), _mm512_mul_ps(r6, r6)),
        _mm512_mul_ps(_mm512_add_ps(r4, r5), r6),
        _mm512_add_ps(_mm512_mul_ps(r5, r5), _mm512_mul_ps(r6, r6)),
        _mm512_add_ps(_mm512_mul_ps(r4, r2), _mm512_mul_ps(r6, r3)),
        _mm512_add_ps(_mm512_mul_ps(r6, r2), _mm512_mul_ps(r5, r3)),
    };
    __m512 out[5];
    regroup(kToPixels, m, out);
    for (int v = 0; v < 5; v++) {
        _mm512_storeu_ps(M + x * 5 + 16 * v, out[v]);
    }
}

}  // namespace

int expansionColumnsAvx512(const float* src, size_t step, int rows, int y, int width,
                           const PolyKernel& pk, float* c0, float* c1, float* c2) {
    return expansionColumnsWith<Avx512Ops>(src, step, rows, y, width, pk, c0, c1, c2);
}

int expansionRowAvx512(const float* c0, const float* c1, const float* c2, int width,
                       const PolyKernel& pk, float* out) {
    return expansionRowWith<Avx512Ops>(c0, c1, c2, width, pk, out);
}

int vsumStepAvx512(const float* below, const float* above, int from, int to, double* vsum) {
    return vsumStepWith<Avx512Ops>(below, above, from, to, vsum);
}

int matricesRowAvx512(const float* R0, const float* R1, size_t step1, int width, int height, int y,
                      int xFrom, int xTo, const float* flow, const float* rowScale, float* M) {
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i evens = _mm512_slli_epi32(iota, 1);
    const __m512i odds = _mm512_add_epi32(evens, _mm512_set1_epi32(1));
    // Lanes 5..9 to 0..4: the right-hand pixel of a sample onto the left-hand one.
    const __m512i nextPixel = _mm512_setr_epi32(5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9);
    const __m512i five = _mm512_set1_epi32(5);
    const __m512i xLimit = _mm512_set1_epi32(width - 1);
    const __m512i yLimit = _mm512_set1_epi32(height - 1);
    const __m512i rowStep = _mm512_set1_epi32(static_cast<int>(step1));
    const __m512i allOnes = _mm512_set1_epi32(-1);
    const __m512 one = _mm512_set1_ps(1.f);
    const __m512 fy0 = _mm512_set1_ps(static_cast<float>(y));
    // A sample's two pixels of one row, ten floats.
    constexpr __mmask16 kTwoPixels = 0x3FF;
    int x = xFrom;
    for (; x <= xTo - 16; x += 16) {
        // The previous map's expansion comes from far in memory: fetched four steps ahead.
        const float* ahead = R0 + std::min(x + 64, xTo - 16) * 5;
        for (int v = 0; v < 5; v++) {
            _mm_prefetch(reinterpret_cast<const char*>(ahead + 16 * v), _MM_HINT_T0);
        }
        const __m512 a = _mm512_loadu_ps(flow + x * 2), b = _mm512_loadu_ps(flow + x * 2 + 16);
        const __m512 dx = _mm512_permutex2var_ps(a, evens, b);
        const __m512 dy = _mm512_permutex2var_ps(a, odds, b);
        const __m512i columns = _mm512_add_epi32(_mm512_set1_epi32(x), iota);
        __m512 fx = _mm512_add_ps(_mm512_maskz_cvtepi32_ps(kAll16, columns), dx);
        __m512 fy = _mm512_add_ps(fy0, dy);
        // Floor as truncation stepped down; NaN and huge values give INT_MIN.
        __m512i x1 = _mm512_maskz_cvttps_epi32(kAll16, fx),
                y1 = _mm512_maskz_cvttps_epi32(kAll16, fy);
        x1 = _mm512_mask_add_epi32(
            x1, _mm512_cmp_ps_mask(_mm512_maskz_cvtepi32_ps(kAll16, x1), fx, _CMP_GT_OQ), x1,
            allOnes);
        y1 = _mm512_mask_add_epi32(
            y1, _mm512_cmp_ps_mask(_mm512_maskz_cvtepi32_ps(kAll16, y1), fy, _CMP_GT_OQ), y1,
            allOnes);
        fx = _mm512_sub_ps(fx, _mm512_maskz_cvtepi32_ps(kAll16, x1));
        fy = _mm512_sub_ps(fy, _mm512_maskz_cvtepi32_ps(kAll16, y1));
        // Unsigned x1 < width - 1 and y1 < height - 1.
        const __mmask16 inside =
            _mm512_cmplt_epu32_mask(x1, xLimit) & _mm512_cmplt_epu32_mask(y1, yLimit);
        int baseX = 0, baseY = 0;
        __mmask16 sx = 0, sy = 0;
        if (inside == kAll16 && offsetsNear(_mm512_sub_epi32(x1, columns), baseX, sx) &&
            offsetsNear(_mm512_sub_epi32(y1, _mm512_set1_epi32(y)), baseY, sy) &&
            // The runs loaded: pixels x + baseX .. x + baseX + 16 (+ 1), rows y + baseY ..
            // y + baseY + 1 (+ 1).
            x + baseX >= 0 && x + baseX + 16 + (sx != 0) <= width - 1 && y + baseY >= 0 &&
            y + baseY + 1 + (sy != 0) <= height - 1) {
            const auto near = [&](auto stepX, auto stepY) {
                matricesNear<decltype(stepX)::value, decltype(stepY)::value>(
                    R0, R1, step1, x, baseX, baseY, sx, sy, fx, fy, dx, dy, y, rowScale, M);
            };
            const std::true_type step;
            const std::false_type still;
            if (sx != 0) {
                sy != 0 ? near(step, step) : near(step, still);
            } else {
                sy != 0 ? near(still, step) : near(still, still);
            }
            continue;
        }
        // Pixels outside sample the first pixel instead; their result is discarded.
        alignas(64) int offsets[16];
        _mm512_store_si512(offsets, _mm512_maskz_add_epi32(inside, _mm512_mullo_epi32(y1, rowStep),
                                                           _mm512_mullo_epi32(x1, five)));
        const __m512 ax = _mm512_sub_ps(one, fx), ay = _mm512_sub_ps(one, fy);
        const __m512 w00 = _mm512_mul_ps(ax, ay), w01 = _mm512_mul_ps(fx, ay);
        const __m512 w10 = _mm512_mul_ps(ax, fy), w11 = _mm512_mul_ps(fx, fy);
        const __m512 insideLanes = _mm512_castsi512_ps(_mm512_maskz_mov_epi32(inside, allOnes));

        for (int h = 0; h < 2; h++) {
            // Bilinear samples, one pixel per vector with the channels in lanes 0..4:
            // each row of a sample is one load of both its pixels, weighted
            // lane by lane, the right-hand pixel's products then moved onto the
            // left-hand one's for the sums in the order of the scalar code.
            __m256 r[8], r0[8];
            for (int j = 0; j < 8; j++) {
                const int i = h * 8 + j;
                const float* p = R1 + offsets[i];
                const __m512i pick =
                    _mm512_mask_blend_epi32(0x3E0, _mm512_set1_epi32(i), _mm512_set1_epi32(16 + i));
                const __m512 top = _mm512_mul_ps(_mm512_permutex2var_ps(w00, pick, w01),
                                                 _mm512_maskz_loadu_ps(kTwoPixels, p));
                const __m512 bottom = _mm512_mul_ps(_mm512_permutex2var_ps(w10, pick, w11),
                                                    _mm512_maskz_loadu_ps(kTwoPixels, p + step1));
                const __m512 sum = _mm512_add_ps(
                    _mm512_add_ps(
                        _mm512_add_ps(top, _mm512_maskz_permutexvar_ps(kAll16, nextPixel, top)),
                        bottom),
                    _mm512_maskz_permutexvar_ps(kAll16, nextPixel, bottom));
                r[j] = half<0>(sum);
                r0[j] = _mm256_loadu_ps(R0 + (x + i) * 5);
            }
            matricesFinish8(r, r0, h == 0 ? half<0>(dx) : half<1>(dx),
                            h == 0 ? half<0>(dy) : half<1>(dy),
                            h == 0 ? half<0>(insideLanes) : half<1>(insideLanes), rowScale,
                            M + (x + h * 8) * 5);
        }
    }
    return x;
}
