#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// Fixtures of every kind of test, on no part of objectsplit.

// A fresh directory under the system's temporary directory, removed with its contents.
struct TempDir {
    std::string path;  // without a trailing slash
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Sets an environment variable for the lifetime of the object.
struct EnvSet {
    std::string name;
    std::string old;
    bool had;
    EnvSet(const std::string& name, const std::string& value);
    ~EnvSet();
};

// Lines of text, split at newlines.
std::vector<std::string> linesSplit(const std::string& text);

// Uniform noise in [low, high) of every channel, the same for the same seed.
cv::Mat noiseImage(cv::Size size, int type, uint64_t seed, int low = 0, int high = 256);

// True when both images have the same size, type and every pixel.
bool imagesEqual(const cv::Mat& a, const cv::Mat& b);

// Empty when both images hold the same bits (floats compared bit for bit), else
// how many pixels differ and the first of them.
std::string firstDifference(const cv::Mat& expected, const cv::Mat& actual);

// Sets the size of the library's thread pool for the lifetime of the object.
struct ThreadsSet {
    int old;
    explicit ThreadsSet(int threads);
    ~ThreadsSet();
    ThreadsSet(const ThreadsSet&) = delete;
    ThreadsSet& operator=(const ThreadsSet&) = delete;
};

// One thread, two, and every core, at least four: above two the flow takes
// its banded path, which a machine of two cores would otherwise never test.
std::vector<int> threadCounts();
