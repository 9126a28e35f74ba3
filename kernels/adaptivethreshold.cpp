// Built with -ffp-contract=off: every float step of the multiply-then-add path
// must round on its own, as the library's SSE kernels do.
//
// The library converts the image to float, blurs it with a separable Gaussian
// (edges repeated, the image isolated), rounds the mean to 8 bits and compares.
// Each output of the horizontal pass depends on one source row, each output of
// the vertical pass on one column of the horizontal result, so both passes
// split into rows and strips that give the same floats in any order.
#include "kernels/adaptivethreshold.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "kernels/adaptivethreshold_passes.hpp"

namespace {

// Below this the library filters with its small-kernel code, which the own
// passes do not replicate.
constexpr int kOwnBlockMin = 7;
// Beyond this the row lengths and the row table would not fit the own code's integers.
constexpr int kOwnBlockMax = 1 << 16;
// Beyond this the library's integer constant overflows.
constexpr double kDeltaLimit = 1 << 20;
// Work items per library thread, for the balance between threads.
constexpr int kRowStripesPerThread = 4;
constexpr int kColumnTasksPerThread = 8;
// The kernel of a direction the library does not blur: an image one pixel wide or high.
const float kUnitTap = 1.0f;

// The library's SSE4.1 and baseline kernels: a product rounded, then a sum rounded.
struct MultiplyAddOps {
    using V = __m128;
    static constexpr int kLanes = 4;
    static constexpr int kRowVectors = 12;
    static constexpr int kBlockRows = 2;

    static V load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, V v) { _mm_storeu_ps(p, v); }
    static V set1(float v) { return _mm_set1_ps(v); }
    static V add(V a, V b) { return _mm_add_ps(a, b); }
    static V rowStart(V x, V k) { return _mm_mul_ps(x, k); }
    static V rowStep(V x, V k, V sum) { return _mm_add_ps(_mm_mul_ps(x, k), sum); }
    // The library adds its delta, 0, to the first product.
    static V columnStart(V x, V k) { return _mm_add_ps(_mm_mul_ps(x, k), _mm_setzero_ps()); }
    static V columnStep(V pair, V k, V sum) { return _mm_add_ps(_mm_mul_ps(pair, k), sum); }
};

bool processorRunsFused() {
    static const bool runs = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return runs;
}

// padded[j] = src[j - radius] as float, the edge pixels repeated, j < length.
void rowPad(const uint8_t* src, int width, int radius, int length, float* padded) {
    std::fill(padded, padded + radius, static_cast<float>(src[0]));
    float* row = padded + radius;
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        _mm_storeu_ps(row + x, _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)));
        _mm_storeu_ps(row + x + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)));
        _mm_storeu_ps(row + x + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)));
        _mm_storeu_ps(row + x + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)));
    }
    for (; x < width; ++x) {
        row[x] = src[x];
    }
    std::fill(row + width, padded + length, static_cast<float>(src[width - 1]));
}

const cv::Mat& kernelFor(int blockSize, AdaptiveThresholdBuffers& buffers) {
    if (buffers.kernelSize != blockSize) {
        buffers.kernel = cv::getGaussianKernel(blockSize, 0, CV_32F);
        buffers.kernelSize = blockSize;
    }
    return buffers.kernel;
}

}  // namespace

void meansThreshold(const float* means, const uint8_t* src, uint8_t* dst, int count, int above,
                    uint8_t maxValue) {
    uint8_t srcPart[kStripColumns] = {};
    uint8_t dstPart[kStripColumns];
    const bool part = count < kStripColumns;
    if (part) {
        std::memcpy(srcPart, src, count);
    }
    const __m128i zero = _mm_setzero_si128();
    // To int by the current rounding mode, as the library's conversion; saturated to 0 .. 255.
    const __m128i low = _mm_packs_epi32(_mm_cvtps_epi32(_mm_load_ps(means)),
                                        _mm_cvtps_epi32(_mm_load_ps(means + 4)));
    const __m128i high = _mm_packs_epi32(_mm_cvtps_epi32(_mm_load_ps(means + 8)),
                                         _mm_cvtps_epi32(_mm_load_ps(means + 12)));
    const __m128i top = _mm_set1_epi16(255);
    const __m128i meanLow = _mm_min_epi16(_mm_max_epi16(low, zero), top);
    const __m128i meanHigh = _mm_min_epi16(_mm_max_epi16(high, zero), top);
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(part ? srcPart : src));
    // src - mean lies in -255 .. 255, so a limit clamped to -256 .. 255 compares the same.
    const __m128i limit = _mm_set1_epi16(static_cast<short>(std::clamp(above, -256, 255)));
    const __m128i value = _mm_set1_epi16(maxValue);
    const __m128i setLow =
        _mm_cmpgt_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(pixels, zero), meanLow), limit);
    const __m128i setHigh =
        _mm_cmpgt_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(pixels, zero), meanHigh), limit);
    const __m128i result =
        _mm_packus_epi16(_mm_and_si128(setLow, value), _mm_and_si128(setHigh, value));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(part ? dstPart : dst), result);
    if (part) {
        std::memcpy(dst, dstPart, count);
    }
}

void rowBlurMultiplyAdd(const float* padded, float* out, int columns, const float* kernel,
                        int taps) {
    rowBlur<MultiplyAddOps>(padded, out, columns, kernel, taps);
}

void columnBlurMultiplyAdd(const ColumnPass& pass, int y0, int y1, int x0, int x1) {
    columnBlur<MultiplyAddOps>(pass, y0, y1, x0, x1);
}

ThresholdPath adaptiveThresholdPath(const cv::Mat& src, double maxValue, int blockSize,
                                    double delta) {
    if (src.type() != CV_8UC1 || src.dims != 2 || src.empty() || blockSize < kOwnBlockMin ||
        blockSize > kOwnBlockMax || blockSize % 2 == 0 || !(maxValue >= 0) ||
        !std::isfinite(maxValue) || !(std::abs(delta) <= kDeltaLimit)) {
        return ThresholdPath::Library;
    }
    // The library's filters come in AVX2 (with FMA3), SSE4.1 and baseline builds; the last two
    // compute alike.
    if (!cv::checkHardwareSupport(CV_CPU_AVX2)) {
        return ThresholdPath::MultiplyThenAdd;
    }
    if (cv::checkHardwareSupport(CV_CPU_FMA3) && processorRunsFused()) {
        return ThresholdPath::FusedMultiplyAdd;
    }
    return ThresholdPath::Library;
}

namespace {

// Both passes of the blur on the own path; pass names where the result goes,
// the rest of it is filled in here.
void blurRun(const cv::Mat& src, ThresholdPath path, int blockSize, ColumnPass pass,
             AdaptiveThresholdBuffers& buffers) {
    const bool fused = path == ThresholdPath::FusedMultiplyAdd;
    // The fused chains are the same in sixteen lanes as in eight.
    const bool wide = fused && cv::checkHardwareSupport(CV_CPU_AVX_512F);
    const auto rowBlurOf = wide ? rowBlurFused512 : fused ? rowBlurFused : rowBlurMultiplyAdd;
    const auto columnBlurOf = wide    ? columnBlurFused512
                              : fused ? columnBlurFused
                                      : columnBlurMultiplyAdd;

    const int width = src.cols;
    const int height = src.rows;
    const cv::Mat& kernel = kernelFor(blockSize, buffers);
    const int tapsX = width > 1 ? blockSize : 1;
    const float* kernelX = width > 1 ? kernel.ptr<float>() : &kUnitTap;
    const int radiusY = height > 1 ? blockSize / 2 : 0;
    const int columns = (width + kStripColumns - 1) / kStripColumns * kStripColumns;
    // Whole 64-byte vectors a row, and one more, for aligned loads past the last tap.
    const int paddedLength = rowScanLength(columns, tapsX) + 16;
    const int threads = std::max(1, cv::getNumThreads());

    const int stripes = std::min(height, threads * kRowStripesPerThread);
    buffers.rowBlurred.create(height, columns, CV_32FC1);
    buffers.padded.create(stripes, paddedLength, CV_32FC1);
    cv::parallel_for_(
        cv::Range(0, stripes),
        [&](const cv::Range& range) {
            // Race-free: only stripe s writes padded row s and its rowBlurred rows; src is read.
            for (int s = range.start; s < range.end; ++s) {
                float* padded = buffers.padded.ptr<float>(s);
                const int yEnd = (s + 1) * height / stripes;
                for (int y = s * height / stripes; y < yEnd; ++y) {
                    rowPad(src.ptr<uint8_t>(y), width, tapsX / 2, paddedLength, padded);
                    rowBlurOf(padded, buffers.rowBlurred.ptr<float>(y), columns, kernelX, tapsX);
                }
            }
        },
        stripes);

    buffers.rows.resize(height + 2 * static_cast<size_t>(radiusY));
    for (int j = 0; j < static_cast<int>(buffers.rows.size()); ++j) {
        buffers.rows[j] = buffers.rowBlurred.ptr<float>(std::clamp(j - radiusY, 0, height - 1));
    }
    pass.rows = buffers.rows.data() + radiusY;
    pass.kernel = height > 1 ? kernel.ptr<float>() + radiusY : &kUnitTap;
    pass.radius = radiusY;
    pass.width = width;
    pass.src = src.data;
    pass.srcStep = src.step;

    const int strips = columns / kStripColumns;
    const int units = (height + kBandRowUnit - 1) / kBandRowUnit;
    const int bands = std::clamp((threads * kColumnTasksPerThread + strips - 1) / strips, 1, units);
    const int tasks = bands * strips;
    cv::parallel_for_(
        cv::Range(0, tasks),
        [&](const cv::Range& range) {
            // Race-free: only task t uses its band x strip of src and output; rowBlurred is read.
            for (int t = range.start; t < range.end; ++t) {
                const int band = t / strips;
                const int x0 = (t % strips) * kStripColumns;
                const int y0 = band * units / bands * kBandRowUnit;
                const int y1 = std::min(height, (band + 1) * units / bands * kBandRowUnit);
                columnBlurOf(pass, y0, y1, x0, std::min(width, x0 + kStripColumns));
            }
        },
        tasks);
}

}  // namespace

void adaptiveThresholdCompute(const cv::Mat& src, cv::Mat& dst, double maxValue, int blockSize,
                              double delta, AdaptiveThresholdBuffers& buffers) {
    const ThresholdPath path = adaptiveThresholdPath(src, maxValue, blockSize, delta);
    if (path == ThresholdPath::Library) {
        cv::adaptiveThreshold(src, dst, maxValue, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY,
                              blockSize, delta);
        return;
    }
    // src is read by the horizontal pass before dst is written, so dst may be src.
    dst.create(src.size(), CV_8UC1);
    ColumnPass pass{};
    pass.dst = dst.data;
    pass.dstStep = dst.step;
    pass.above = -cvCeil(delta);
    pass.maxValue = cv::saturate_cast<uint8_t>(maxValue);
    blurRun(src, path, blockSize, pass, buffers);
}

void adaptiveMeanCompute(const cv::Mat& src, cv::Mat& mean, int blockSize,
                         AdaptiveThresholdBuffers& buffers) {
    const cv::Mat source = src;  // mean may be src, and mean.create would change it
    const ThresholdPath path = adaptiveThresholdPath(source, 0, blockSize, 0);
    if (path == ThresholdPath::Library) {
        cv::Mat srcFloat;
        source.convertTo(srcFloat, CV_32F);
        cv::GaussianBlur(srcFloat, mean, cv::Size(blockSize, blockSize), 0, 0,
                         cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
        return;
    }
    mean.create(source.size(), CV_32FC1);
    ColumnPass pass{};
    pass.mean = mean.ptr<float>();
    pass.meanStep = mean.step1();
    blurRun(source, path, blockSize, pass, buffers);
}
