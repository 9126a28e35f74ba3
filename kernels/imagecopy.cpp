#include "kernels/imagecopy.hpp"

#include <algorithm>
#include <vector>

namespace {

// Below this many bytes in all, one thread copies them sooner than the pool.
constexpr size_t kParallelBytes = 1 << 20;

// Rows of one task: a few tens of kilobytes at the working size.
constexpr int kRowsPerTask = 16;

struct RowsCopy {
    const cv::Mat* from;
    cv::Mat* to;
    int firstTask;  // the index of its first task among all images' tasks
};

}  // namespace

void imagesCopy(const std::vector<std::pair<const cv::Mat*, cv::Mat*>>& images) {
    std::vector<RowsCopy> copies;
    size_t bytes = 0;
    int tasks = 0;
    for (const auto& [from, to] : images) {
        // Not copied row by row: empty, more than two dimensions, or the same pixels.
        if (from->empty() || from->dims > 2 || from->data == to->data) {
            from->copyTo(*to);
            continue;
        }
        to->create(from->size(), from->type());
        copies.push_back({from, to, tasks});
        tasks += (from->rows + kRowsPerTask - 1) / kRowsPerTask;
        bytes += from->total() * from->elemSize();
    }
    const auto run = [&copies](const cv::Range& range) {
        for (const RowsCopy& copy : copies) {
            const int rows = copy.from->rows;
            const int first = std::max(range.start - copy.firstTask, 0) * kRowsPerTask;
            const int end = std::min((range.end - copy.firstTask) * kRowsPerTask, rows);
            if (first < end) {
                cv::Mat part = copy.to->rowRange(first, end);
                copy.from->rowRange(first, end).copyTo(part);
            }
        }
    };
    if (bytes < kParallelBytes) {
        run(cv::Range(0, tasks));
        return;
    }
    // Race-free: each task writes only its own rows of one destination.
    cv::parallel_for_(cv::Range(0, tasks), run);
}
