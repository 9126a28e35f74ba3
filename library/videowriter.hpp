// Video files through FFmpeg's libraries, at any frame size: lossless FFV1 in
// Matroska, Motion JPEG in AVI, or H.264 (4:2:0, which players everywhere
// play) in MP4, an odd width or height padded by a copy of the last column or
// row. The video library's FFmpeg writer drops an odd column or row, and its
// own Motion JPEG writer overruns its buffer on frames of a few pixels.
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

enum class VideoCodec { Ffv1, Mjpeg, H264 };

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
    void planesFromBgr(const cv::Mat& bgr);
    void planesFromBgrEven(const cv::Mat& bgr);

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    VideoCodec videoCodec_ = VideoCodec::Ffv1;
    cv::Size size_;  // of the frames written
    cv::Mat yCrCb_;
    cv::Mat padded_;  // H.264: the frame at an even size
    cv::Mat i420_;
    int64_t next_ = 0;
};

}  // namespace objectsplit
