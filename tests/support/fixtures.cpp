/*
 * Gives tests scoped resources and helpers for text and images. TempDir, EnvSet and ThreadsSet
 * make or change something in the constructor and undo it in the destructor, so objects that touch
 * the same setting have to end in the reverse of the order they began. Two comparisons serve
 * different needs: imagesEqual compares values, while firstDifference compares bytes and describes
 * the first mismatch through pixelText.
 */
#include "fixtures.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "objectsplit-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs a writable buffer, and pattern holds the
    // real name afterwards.
    if (mkdtemp(&pattern[0]) == nullptr) {
        std::abort();
    }
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken rights away from the directory, and its entries cannot be removed
    // without them. The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

EnvSet::EnvSet(const std::string& n, const std::string& value) : name(n) {
    const char* current = std::getenv(name.c_str());
    had = current != nullptr;
    // Copied before setenv, which may invalidate the pointer from getenv. had keeps an unset
    // variable apart from an empty one.
    old = had ? current : "";
    setenv(name.c_str(), value.c_str(), 1);
}

EnvSet::~EnvSet() {
    if (had) {
        setenv(name.c_str(), old.c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

std::vector<std::string> linesSplit(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // A final newline adds no empty line: "a\n\nb\n" gives "a", "", "b", and empty text gives no
    // lines.
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

bool imagesEqual(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) {
        return false;
    }
    if (a.empty()) {
        return true;
    }
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    // countNonZero takes a single channel, so the channels are laid out as extra columns first.
    return cv::countNonZero(diff.reshape(1)) == 0;
}

namespace {

// A pixel's channels as text; floats with their bits.
std::string pixelText(const cv::Mat& image, int y, int x) {
    std::string text;
    for (int c = 0; c < image.channels(); ++c) {
        if (c > 0) {
            text += " ";
        }
        if (image.depth() == CV_32F) {
            const float v = image.ptr<float>(y)[x * image.channels() + c];
            uint32_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            char number[48];
            // Nine significant digits identify a float, and the bits tell apart values that print
            // alike, such as NaNs with different payloads.
            std::snprintf(number, sizeof number, "%.9g (0x%08x)", v, bits);
            text += number;
        } else {
            text += std::to_string(image.ptr<uchar>(y)[x * image.channels() + c]);
        }
    }
    return text;
}

}  // namespace

cv::Mat noiseImage(cv::Size size, int type, uint64_t seed, int low, int high) {
    cv::Mat image(size, type);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, low, high);
    return image;
}

std::string firstDifference(const cv::Mat& expected, const cv::Mat& actual) {
    if (expected.size() != actual.size() || expected.type() != actual.type()) {
        return "size or type differs";
    }
    const size_t pixelSize = expected.elemSize();
    int count = 0;
    cv::Point first;
    for (int y = 0; y < expected.rows; ++y) {
        for (int x = 0; x < expected.cols; ++x) {
            // Whole pixels are compared, so one with three differing channels counts once. By
            // bytes, 0.0 and -0.0 differ and identical NaNs match.
            if (std::memcmp(expected.ptr(y, x), actual.ptr(y, x), pixelSize) != 0) {
                if (count++ == 0) {
                    first = cv::Point(x, y);
                }
            }
        }
    }
    if (count == 0) {
        return "";
    }
    return std::to_string(count) + " pixels differ, first at (" + std::to_string(first.y) + ", " +
           std::to_string(first.x) + "): expected " + pixelText(expected, first.y, first.x) +
           ", actual " + pixelText(actual, first.y, first.x);
}

ThreadsSet::ThreadsSet(int threads) : old(cv::getNumThreads()) {
    cv::setNumThreads(threads);
}

ThreadsSet::~ThreadsSet() {
    cv::setNumThreads(old);
}

std::vector<int> threadCounts() {
    constexpr int kBandedThreads = 4;
    // Two cores give {1, 2, 4}, sixteen give {1, 2, 16}.
    return {1, 2, std::max(cv::getNumberOfCPUs(), kBandedThreads)};
}
