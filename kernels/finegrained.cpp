// Built with -ffp-contract=off: every float step below must round on its own,
// in the order written, or the map drifts from the reference by a level.
#include "kernels/finegrained.hpp"
#include "kernels/finegrained_avx512.hpp"
#include "kernels/integral.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Half sizes of the six centre-surround neighbourhoods, in the order they are summed.
constexpr int kNeighbourhoods[] = {12, 24, 48, 28, 56, 112};
constexpr int kScaleCount = static_cast<int>(std::size(kNeighbourhoods));
constexpr int kNeighbourhoodMax = [] {
    int largest = 0;
    for (const int n : kNeighbourhoods) {
        largest = std::max(largest, n);
    }
    return largest;
}();
// Columns of the box-sum table repeated beyond each edge, so that a corner
// column clamped into the table is a plain load: x - n + 1 reaches down to
// 1 - nmax, x + n + 1 up to cols + nmax.
constexpr int kPadLeft = kNeighbourhoodMax - 1;
constexpr int kPadRight = kNeighbourhoodMax;
// The grey level is smoothed this many times with this kernel before anything else.
constexpr int kBlurPasses = 2;
const cv::Size kBlurKernel(3, 3);
// Rows beyond a pixel that the blur reads, and rows of one task of the grey
// conversion and the blurs.
constexpr int kBlurReach = 1;
constexpr int kStripeRows = 32;
// Largest level of one scale, and of the sum over all scales.
constexpr int kLevelMax = 255;
constexpr int kSumMax = kLevelMax * kScaleCount;
// Entries of one lookup of the AVX-512 mix: the level tables hold whole
// chunks, the entries past the last sum 0.
constexpr int kTableChunk = 128;
constexpr int chunksWhole(int entries) {
    return (entries + kTableChunk - 1) / kTableChunk * kTableChunk;
}
static_assert(chunksWhole(2 * kLevelMax + 1) == 512, "the mix table fills four chunks");

// A cast of float or double to uchar as x86-64 performs it: through a 32-bit
// integer whose low 8 bits are kept, so 300.7 gives 44; NaN and values outside
// the 32-bit range give 0x80000000, whose low 8 bits are 0.
template <typename T>
inline uint8_t levelWrap(T v) {
    if (!(v > -2147483648.0 && v < 2147483648.0)) {
        return 0;
    }
    return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(v)) & 0xFFu);
}

static_assert(kScaleCount == kFineGrainedScaleCount, "the row holds every scale");
using ScaleRow = FineGrainedScaleRow;
using RowWork = FineGrainedRow;

// The wider kernels the processor runs, as OpenCV reports its features (which
// honours OPENCV_CPU_DISABLE).
struct WideKernels {
    bool avx2;    // the column sums eight at a time
    bool avx512;  // the column sums sixteen at a time
    bool vbmi;    // the map levels 64 at a time
};

WideKernels wideKernelsFind() {
    const auto has = [](int feature) { return cv::checkHardwareSupport(feature); };
    const bool avx2 = has(CV_CPU_AVX2);
    const bool avx512bw = avx2 && has(CV_CPU_AVX_512F) && has(CV_CPU_AVX_512BW);
    return {avx2, avx512bw && has(CV_CPU_AVX_512DQ) && has(CV_CPU_AVX_512VL),
            avx512bw && has(CV_CPU_AVX_512VBMI)};
}

// Sums of the on and off levels of all scales at column x, one pixel at a
// time, exactly as the reference writes it.
void pixelSum(RowWork& w, int x) {
    const float g = w.gray[x];
    int on = 0;
    int off = 0;
    for (const ScaleRow& r : w.scales) {
        const int x1 = x - r.n + 1;
        const int x2 = x + r.n + 1;
        const float s = ((r.bottom[x2] + r.top[x1]) - r.bottom[x1]) - r.top[x2];
        const float mean = (s - g) / static_cast<float>(r.width[x] * r.height - 1);
        const float onValue = g - mean;
        const float offValue = mean - g;
        on += onValue > 0 ? levelWrap(onValue) : 0;
        off += offValue > 0 ? levelWrap(offValue) : 0;
    }
    w.on[x] = static_cast<uint16_t>(on);
    w.off[x] = static_cast<uint16_t>(off);
    w.maxOn = std::max(w.maxOn, on);
    w.maxOff = std::max(w.maxOff, off);
}

// Sums of columns [xa, xb). Interior: no scale clamps a corner column there,
// so every divisor of a scale is the same. Vector lanes use that mean - g is
// exactly -(g - mean) in IEEE arithmetic and that truncation toward zero is
// symmetric, so one truncation gives both levels.
template <bool Interior>
void columnsSum(RowWork& w, int xa, int xb) {
    int x = xa;
#if CV_SIMD
    using namespace cv;
    constexpr int lanes = v_float32::nlanes;
#if !CV_SSE2
    const v_float32 rangeEnd = vx_setall_f32(2147483648.0f);
#endif
    const v_int32 lowByte = vx_setall_s32(0xFF);
    const v_int32 zero = vx_setzero_s32();
    const v_int32 one = vx_setall_s32(1);
    v_float32 denInterior[kScaleCount];
    v_int32 heights[kScaleCount];
    for (int k = 0; k < kScaleCount; ++k) {
        const ScaleRow& r = w.scales[k];
        denInterior[k] = vx_setall_f32(static_cast<float>(2 * r.n * r.height - 1));
        heights[k] = vx_setall_s32(r.height);
    }
    v_int32 maxOn = vx_setall_s32(w.maxOn);
    v_int32 maxOff = vx_setall_s32(w.maxOff);
    for (; x + lanes <= xb; x += lanes) {
        const v_float32 g = vx_load(w.gray + x);
        v_int32 onSum = zero;
        v_int32 offSum = zero;
#pragma GCC unroll 6
        for (int k = 0; k < kScaleCount; ++k) {
            const ScaleRow& r = w.scales[k];
            const v_float32 i22 = vx_load(r.bottom + x + r.n + 1);
            const v_float32 i11 = vx_load(r.top + x - r.n + 1);
            const v_float32 i21 = vx_load(r.bottom + x - r.n + 1);
            const v_float32 i12 = vx_load(r.top + x + r.n + 1);
            const v_float32 den =
                Interior ? denInterior[k] : v_cvt_f32(vx_load(r.width + x) * heights[k] - one);
            const v_float32 s = ((i22 + i11) - i21) - i12;
            const v_float32 mean = (s - g) / den;
            const v_float32 onValue = g - mean;
            // Outside the 32-bit range (or NaN) the conversion must yield 0x80000000,
            // so level 0 either way; SSE2's truncating conversion does so itself.
#if CV_SSE2
            const v_int32 t = v_trunc(onValue);
#else
            const v_int32 inRange = v_reinterpret_as_s32(v_abs(onValue) < rangeEnd);
            const v_int32 t = v_select(inRange, v_trunc(onValue), vx_setall_s32(INT32_MIN));
#endif
            onSum += t & lowByte & (t > zero);
            offSum += (zero - t) & lowByte & (t < zero);
        }
        v_pack_u_store(w.on + x, onSum);
        v_pack_u_store(w.off + x, offSum);
        maxOn = v_max(maxOn, onSum);
        maxOff = v_max(maxOff, offSum);
    }
    w.maxOn = v_reduce_max(maxOn);
    w.maxOff = v_reduce_max(maxOff);
    vx_cleanup();
#endif
    for (; x < xb; ++x) {
        pixelSum(w, x);
    }
}

// Sums of columns [xa, xb): sixteen at a time where the processor has AVX-512,
// eight where it has AVX2, what is left as above.
template <bool Interior>
void rangeSum(RowWork& w, int xa, int xb, WideKernels wide) {
    int x = wide.avx512 ? fineGrainedColumnsAvx512(w, xa, xb, Interior) : xa;
    x = wide.avx2 ? fineGrainedColumnsAvx2(w, x, xb, Interior) : x;
    columnsSum<Interior>(w, x, xb);
}

// Converts a row of gray to float.
void grayRowLoad(const uint8_t* src, float* dst, int cols) {
    int x = 0;
#if CV_SIMD
    using namespace cv;
    constexpr int lanes = v_float32::nlanes;
    for (; x + lanes <= cols; x += lanes) {
        v_store(dst + x, v_cvt_f32(v_reinterpret_as_s32(vx_load_expand_q(src + x))));
    }
    vx_cleanup();
#endif
    for (; x < cols; ++x) {
        dst[x] = static_cast<float>(src[x]);
    }
}

// x2 - x1 of every column and scale, both corners clamped into [0, cols].
void widthsFill(std::vector<int32_t>& widths, int cols) {
    widths.resize(static_cast<size_t>(kScaleCount) * cols);
    for (int k = 0; k < kScaleCount; ++k) {
        const int n = kNeighbourhoods[k];
        for (int x = 0; x < cols; ++x) {
            widths[static_cast<size_t>(k) * cols + x] =
                std::min(x + n + 1, cols) - std::max(x - n + 1, 0);
        }
    }
}

// Sums the on and off levels of every scale into sumOn and sumOff;
// returns their image-wide maxima.
std::pair<int, int> responsesSum(FineGrainedBuffers& b, WideKernels wide) {
    const int rows = b.gray.rows;
    const int cols = b.gray.cols;
    const cv::Mat table =
        integralPadded(b.gray, kPadLeft, kPadRight, b.integral, b.integralOffsets);
    widthsFill(b.widths, cols);
    b.sumOn.create(rows, cols, CV_16UC1);
    b.sumOff.create(rows, cols, CV_16UC1);
    // Columns where no scale clamps a corner column.
    const int interiorStart = std::min(kNeighbourhoodMax - 1, cols);
    const int interiorEnd = std::max(cols - kNeighbourhoodMax, interiorStart);
    std::mutex maximaLock;
    int maxOn = 0;
    int maxOff = 0;
    // Race-free: each task writes only its own rows of the sums and its own row
    // buffer; the image-wide maxima are merged under the lock.
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        std::vector<float> grayRow(cols);
        RowWork w{};
        for (int y = range.start; y < range.end; ++y) {
            grayRowLoad(b.gray.ptr<uint8_t>(y), grayRow.data(), cols);
            for (int k = 0; k < kScaleCount; ++k) {
                const int n = kNeighbourhoods[k];
                const int y1 = std::clamp(y - n + 1, 0, rows);
                const int y2 = std::clamp(y + n + 1, 0, rows);
                w.scales[k] = ScaleRow{table.ptr<float>(y1), table.ptr<float>(y2),
                                       b.widths.data() + static_cast<size_t>(k) * cols, n, y2 - y1};
            }
            w.gray = grayRow.data();
            w.on = b.sumOn.ptr<uint16_t>(y);
            w.off = b.sumOff.ptr<uint16_t>(y);
            rangeSum<false>(w, 0, interiorStart, wide);
            rangeSum<true>(w, interiorStart, interiorEnd, wide);
            rangeSum<false>(w, interiorEnd, cols, wide);
        }
        const std::lock_guard<std::mutex> hold(maximaLock);
        maxOn = std::max(maxOn, w.maxOn);
        maxOff = std::max(maxOff, w.maxOff);
    });
    return {maxOn, maxOff};
}

// Table of the intensity of every possible sum: 255 x sum / max, the quotient
// in float and the product in double.
void intensityTable(std::vector<uint8_t>& table, int maxSum) {
    table.assign(chunksWhole(kSumMax + 1), 0);
    for (int s = 0; s <= kSumMax; ++s) {
        const float ratio = static_cast<float>(s) / static_cast<float>(maxSum);
        table[s] = levelWrap(255.0 * static_cast<double>(ratio));
    }
}

// Table of the map level of every on + off intensity sum: 255 x sum / maxLevel
// in double.
void mixTable(std::vector<uint8_t>& table, int maxLevel) {
    table.assign(chunksWhole(2 * kLevelMax + 1), 0);
    for (int k = 0; k <= 2 * kLevelMax; ++k) {
        const double level = 255.0 * static_cast<double>(static_cast<float>(k));
        table[k] = levelWrap(level / static_cast<double>(static_cast<float>(maxLevel)));
    }
}

}  // namespace

void saliencyFineGrainedCompute(const cv::Mat& image, cv::Mat& saliencyMap,
                                FineGrainedBuffers& buffers) {
    if (image.empty() || (image.type() != CV_8UC1 && image.type() != CV_8UC3)) {
        CV_Error(cv::Error::StsUnsupportedFormat,
                 "fine-grained saliency needs a non-empty 8-bit image of 1 or 3 channels");
    }
    FineGrainedBuffers& b = buffers;
    b.gray.create(image.size(), CV_8UC1);
    // One task per row strip, in one region: the grey level of the strip and
    // the rows its blurs reach beyond it, then each blur. The library blurs an
    // 8-bit image that is part of a larger one by another method, so each blur
    // runs on an image of its own: the rows it reads beyond the ones kept give
    // every kept row the neighbours it has in the whole image, and the image's
    // own first and last rows the library's border.
    const int stripes = std::max(1, image.rows / kStripeRows);
    // Race-free: each task writes only its own rows of gray; the rest is its own.
    cv::parallel_for_(
        cv::Range(0, image.rows),
        [&](const cv::Range& rows) {
            int from = std::max(rows.start - kBlurPasses * kBlurReach, 0);
            int to = std::min(rows.end + kBlurPasses * kBlurReach, image.rows);
            cv::Mat level;
            if (image.channels() == 1) {
                level = image.rowRange(from, to).clone();
            } else {
                cv::cvtColor(image.rowRange(from, to), level, cv::COLOR_BGR2GRAY);
            }
            for (int i = 0; i < kBlurPasses; ++i) {
                cv::Mat blurred;
                cv::GaussianBlur(level, blurred, kBlurKernel, 0, 0);
                // Rows next to a cut end saw the library's border instead of
                // their neighbours: the next blur reads one row fewer there.
                const int keepFrom = from == 0 ? 0 : from + kBlurReach;
                const int keepTo = to == image.rows ? to : to - kBlurReach;
                level = blurred.rowRange(keepFrom - from, keepTo - from).clone();
                from = keepFrom;
                to = keepTo;
            }
            level.rowRange(rows.start - from, rows.end - from)
                .copyTo(b.gray.rowRange(rows.start, rows.end));
        },
        stripes);

    const WideKernels wide = wideKernelsFind();
    // Plain variables: C++17 lets no lambda capture a structured binding.
    const std::pair<int, int> maxSums = responsesSum(b, wide);
    const int maxOn = maxSums.first;
    const int maxOff = maxSums.second;
    intensityTable(b.levelOn, maxOn);
    intensityTable(b.levelOff, maxOff);
    // The tables rise with the sum and stay within 0..255 (or are 0 for a zero
    // maximum), so the largest intensity of the image is that of the largest sum.
    const int maxLevel = std::max(b.levelOn[maxOn], b.levelOff[maxOff]);
    mixTable(b.levelMix, maxLevel);

    saliencyMap.create(image.size(), CV_8UC1);
    // Race-free: each task writes only its own rows of the map.
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& range) {
        // Locals of the task: a byte store may alias anything reached through
        // a reference, so these would be read again for every pixel.
        const uint8_t* const levelOn = b.levelOn.data();
        const uint8_t* const levelOff = b.levelOff.data();
        const uint8_t* const levelMix = b.levelMix.data();
        const int cols = image.cols;
        for (int y = range.start; y < range.end; ++y) {
            const uint16_t* onLine = b.sumOn.ptr<uint16_t>(y);
            const uint16_t* offLine = b.sumOff.ptr<uint16_t>(y);
            uint8_t* mapLine = saliencyMap.ptr<uint8_t>(y);
            int x = wide.vbmi ? fineGrainedMixVbmi(onLine, offLine, mapLine, cols, levelOn, maxOn,
                                                   levelOff, maxOff, levelMix)
                              : 0;
            for (; x < cols; ++x) {
                mapLine[x] = levelMix[levelOn[onLine[x]] + levelOff[offLine[x]]];
            }
        }
    });
}
