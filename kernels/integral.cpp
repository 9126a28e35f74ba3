// Built with -ffp-contract=off: every float step below rounds as the library's does.
#include "kernels/integral.hpp"
#include "kernels/integral_avx2.hpp"

#include <algorithm>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

// The library computes each row of the table as the row's running sum plus the
// row above. While the running sum is a whole number below 2^24 it is exact
// in float, so each entry is the float sum of two exact terms, whoever adds
// them up. Here the image is cut into blocks of columns: one task per block
// runs down all rows, starting each row's running sum from the sums of the
// blocks before it. Only the library's last columns, after its last whole
// vector, differ: it takes their running sum back out of the rounded entry
// before them, so the block that holds them does the same.

namespace {

// Threads of the pool from which the blocks end sooner than the library's own
// loop along the rows on one; tasks a thread gets, and the fewest columns of one.
constexpr int kThreadsMin = 3;
constexpr int kBlocksPerThread = 2;
constexpr int kBlockColumnsMin = 32;
// Rows ahead of its current one whose pixels a task asks the memory for.
constexpr int kRowsAhead = 12;
// Beyond this width a row's running sum may no longer be exact in float.
constexpr int kExactColumns = (1 << 24) / 255;

// Columns of the image the library sums in whole vectors: a multiple of its
// widest 16-bit vector on this processor, as it dispatches.
int vectorColumnsOf(int cols) {
    const int lanes = cv::checkHardwareSupport(CV_CPU_AVX512_SKX) ? 32
                      : cv::checkHardwareSupport(CV_CPU_AVX2)     ? 16
                                                                  : 8;
    return cols / lanes * lanes;
}

// The sum of n bytes.
int32_t bytesSum(const uint8_t* bytes, int n) {
    int x = 0;
    uint32_t sum = 0;
#if CV_SIMD128
    using namespace cv;
    const v_uint8x16 zero = v_setzero_u8();
    for (; x + 16 <= n; x += 16) {
        sum += v_reduce_sad(v_load(bytes + x), zero);
    }
#endif
    for (; x < n; ++x) {
        sum += bytes[x];
    }
    return static_cast<int32_t>(sum);
}

// Entries of columns [from, to) of one row of the table: sum is the row's
// running sum before from.
void entriesExact(const uint8_t* image, const float* above, float* row, int from, int to,
                  int32_t sum, bool avx2) {
    int x = avx2 ? integralEntriesAvx2(image, above, row, from, to, sum) : from;
#if CV_SIMD128
    using namespace cv;
    v_int32x4 before = v_setall_s32(sum);
    for (; x + 8 <= to; x += 8) {
        v_int16x8 run = v_reinterpret_as_s16(v_load_expand(image + x));
        run += v_rotate_left<1>(run);
        run += v_rotate_left<2>(run);
        run += v_rotate_left<4>(run);
        v_int32x4 low;
        v_int32x4 high;
        v_expand(run, low, high);
        low += before;
        high += before;
        v_store(row + x + 1, v_cvt_f32(low) + v_load(above + x + 1));
        v_store(row + x + 5, v_cvt_f32(high) + v_load(above + x + 5));
        before = v_broadcast_element<3>(high);
    }
    sum = v_extract_n<0>(before);
#endif
    for (; x < to; ++x) {
        sum += image[x];
        row[x + 1] = static_cast<float>(sum) + above[x + 1];
    }
}

}  // namespace

cv::Mat integralPadded(const cv::Mat& image, int padLeft, int padRight, cv::Mat& padded,
                       std::vector<int32_t>& offsets) {
    CV_Assert(!image.empty() && image.type() == CV_8UC1 && padLeft >= 0 && padRight >= 0);
    const int rows = image.rows;
    const int cols = image.cols;
    padded.create(rows + 1, padLeft + cols + 1 + padRight, CV_32FC1);
    cv::Mat table = padded.colRange(padLeft, padLeft + cols + 1);
    // Race-free: each task pads only its own rows.
    const auto padsFill = [&] {
        cv::parallel_for_(cv::Range(0, rows + 1), [&](const cv::Range& range) {
            for (int y = range.start; y < range.end; ++y) {
                float* line = padded.ptr<float>(y);
                std::fill(line, line + padLeft, line[padLeft]);
                std::fill(line + padLeft + cols + 1, line + padded.cols, line[padLeft + cols]);
            }
        });
    };
    const int threads = cv::getNumThreads();
    if (threads < kThreadsMin || cols > kExactColumns) {
        cv::integral(image, table, CV_32F);
        CV_Assert(table.data == padded.ptr(0, padLeft));  // computed in place
        padsFill();
        return table;
    }
    // The library's last columns, after its whole vectors, belong to the last
    // block, with the column before them whose entry their running sum starts from.
    const int vectorColumns = vectorColumnsOf(cols);
    const bool avx2 = cv::checkHardwareSupport(CV_CPU_AVX2);
    const int wanted = threads * kBlocksPerThread;
    const int blockColumns =
        std::max(kBlockColumnsMin,
                 static_cast<int>(cv::alignSize((vectorColumns + wanted - 1) / wanted, 8)));
    const int blocks = vectorColumns == 0 ? 1 : (vectorColumns - 1) / blockColumns + 1;
    // The running sum of every row before each block, block after block.
    // Race-free: each task writes only its own rows' sums.
    offsets.resize(static_cast<size_t>(blocks) * rows);
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
        for (int y = range.start; y < range.end; ++y) {
            const uint8_t* line = image.ptr<uint8_t>(y);
            int32_t sum = 0;
            for (int b = 0; b < blocks; ++b) {
                offsets[static_cast<size_t>(b) * rows + y] = sum;
                if (b + 1 < blocks) {
                    sum += bytesSum(line + b * blockColumns, blockColumns);
                }
            }
        }
    });
    // Race-free: each task writes only its own block's columns of the table,
    // the first task its first column too.
    cv::parallel_for_(
        cv::Range(0, blocks),
        [&](const cv::Range& range) {
            for (int b = range.start; b < range.end; ++b) {
                const bool last = b == blocks - 1;
                const int from = b * blockColumns;
                const int to = last ? vectorColumns : from + blockColumns;
                const int end = last ? cols : to;
                const int first = b == 0 ? 0 : from + 1;
                float* top = table.ptr<float>(0);
                std::fill(top + first, top + end + 1, 0.0f);
                const int32_t* before = offsets.data() + static_cast<size_t>(b) * rows;
                for (int y = 0; y < rows; ++y) {
                    if (y + kRowsAhead < rows) {
                        const uint8_t* ahead = image.ptr<uint8_t>(y + kRowsAhead);
                        __builtin_prefetch(ahead + from);
                        __builtin_prefetch(ahead + end - 1);
                    }
                    const uint8_t* line = image.ptr<uint8_t>(y);
                    const float* above = table.ptr<float>(y);
                    float* row = table.ptr<float>(y + 1);
                    if (b == 0) {
                        row[0] = 0;
                    }
                    entriesExact(line, above, row, from, to, before[y], avx2);
                    if (last) {
                        // The library's own rule for its last columns.
                        float sum = row[to] - above[to];
                        for (int x = to; x < cols; ++x) {
                            sum += line[x];
                            row[x + 1] = sum + above[x + 1];
                        }
                    }
                }
            }
        },
        blocks);
    padsFill();
    return table;
}
