#pragma once

#include <string>

#include <opencv2/core.hpp>

// The benchmark's frame and ground-truth files, decoded to the same pixels as
// the library's image reader gives them, in less time for the files the
// benchmark holds: a baseline or progressive JPEG of one or three components
// is decoded by libjpeg straight into blue-green-red rows (the library decodes
// it with the same libjpeg to red-green-blue and swaps each row), and an 8-bit
// grey PNG by libdeflate and a vector unfilter. Any other file, and any file
// these decoders find the least fault in, is read by the library itself, so
// that what a broken file gives (an empty image, the library's warnings) is
// what the library gives.

// cv::imread(path, cv::IMREAD_UNCHANGED), but empty for a path that is not a
// regular file (a FIFO would block the library's reader).
cv::Mat frameFileRead(const std::string& path);

// cv::imread(path, cv::IMREAD_GRAYSCALE), likewise.
cv::Mat truthFileRead(const std::string& path);

// The decoders alone, on the bytes of a file: false where the file is not of
// their kind or is faulty, and image is then unspecified.
bool jpegDecode(const std::string& bytes, cv::Mat& image);
bool pngGreyDecode(const std::string& bytes, cv::Mat& image);
