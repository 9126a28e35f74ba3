// Video files through FFmpeg's libraries, at any frame size: lossless FFV1 in
// Matroska, or Motion JPEG in AVI. The video library's FFmpeg writer drops an
// odd column or row, and its own Motion JPEG writer overruns its buffer on
// frames of a few pixels.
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

enum class VideoCodec { Ffv1, Mjpeg };

class VideoFileWriter {
public:
    VideoFileWriter() = default;
    ~VideoFileWriter();
    VideoFileWriter(const VideoFileWriter&) = delete;
    VideoFileWriter& operator=(const VideoFileWriter&) = delete;

    // Each returns empty on success, else the reason (FFmpeg's words for it).
    // Creates path for frames of size at fps frames a second.
    std::string open(const std::string& path, VideoCodec codec, cv::Size size, double fps);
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
    VideoCodec videoCodec_ = VideoCodec::Ffv1;
    cv::Mat yCrCb_;
    int64_t next_ = 0;
};

}  // namespace objectsplit
