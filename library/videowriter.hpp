// Lossless FFV1 video in Matroska through FFmpeg's libraries, at any frame
// size: the video library's own writer drops an odd column or row.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace objectsplit {

class Ffv1Writer {
public:
    Ffv1Writer() = default;
    ~Ffv1Writer();
    Ffv1Writer(const Ffv1Writer&) = delete;
    Ffv1Writer& operator=(const Ffv1Writer&) = delete;

    // Each returns empty on success, else the reason (FFmpeg's words for it).
    // Creates path for frames of size at fps frames a second.
    std::string open(const std::string& path, cv::Size size, double fps);
    // Adds a CV_8UC3 frame of the size opened.
    std::string write(const cv::Mat& bgr);
    // Writes what the encoder holds and the file's index, and closes it.
    std::string finish();
    // Closes the file as it is, whatever state it is in.
    void close();

private:
    std::string drain();

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int64_t next_ = 0;
};

}  // namespace objectsplit
