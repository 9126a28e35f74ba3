#include "library/videowriter.hpp"

#include <algorithm>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/rational.h>
}

namespace objectsplit {

namespace {

// The largest denominator of the frame rate's fraction: 29.97 is 2997/100.
constexpr int kRateDenominatorMax = 1 << 16;
// Motion JPEG's quantiser scale, 1 best to 31: about the video library's
// quality 95.
constexpr int kMjpegScale = 2;
// H.264's constant rate factor, 0 lossless to 51: 18 looks as the frames.
constexpr const char* kH264Quality = "18";

// How each codec is written: its container, FFmpeg's encoder and its pixels.
struct CodecWay {
    VideoCodec codec;
    const char* container;
    const char* encoder;
    AVPixelFormat pixels;
    const char* missing;  // the reason when FFmpeg lacks the encoder
};

// FFV1: blue, green, red and a byte unused, the pixels as they are. Motion
// JPEG: JPEG's full-range YCbCr, no plane subsampled, so that any size holds.
// H.264: 4:2:0 at an even size, what players everywhere take.
const CodecWay kCodecWays[] = {
    {VideoCodec::Ffv1, "matroska", "ffv1", AV_PIX_FMT_0RGB32, "FFmpeg has no FFV1 encoder"},
    {VideoCodec::Mjpeg, "avi", "mjpeg", AV_PIX_FMT_YUVJ444P, "FFmpeg has no Motion JPEG encoder"},
    {VideoCodec::H264, "mp4", "libx264", AV_PIX_FMT_YUV420P,
     "FFmpeg has no H.264 encoder (libx264)"},
};

const CodecWay& codecWay(VideoCodec codec) {
    for (const CodecWay& way : kCodecWays) {
        if (way.codec == codec) {
            return way;
        }
    }
    CV_Error(cv::Error::StsBadArg, "no such video codec");
}

std::string errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// The size the codec codes a frame of size at: 4:2:0 halves both, so even.
cv::Size codedSize(VideoCodec codec, cv::Size size) {
    if (codec != VideoCodec::H264) {
        return size;
    }
    return {size.width + size.width % 2, size.height + size.height % 2};
}

// The encoder's own options: the quality, and x264 silent on standard error.
AVDictionary* encoderOptions(VideoCodec codec) {
    AVDictionary* options = nullptr;
    if (codec == VideoCodec::H264) {
        av_dict_set(&options, "crf", kH264Quality, 0);
        av_dict_set(&options, "x264-params", "log=-1", 0);
    }
    return options;
}

}  // namespace

VideoFileWriter::~VideoFileWriter() {
    close();
}

std::string VideoFileWriter::open(const std::string& path, VideoCodec videoCodec, cv::Size size,
                                  double fps) {
    close();
    videoCodec_ = videoCodec;
    size_ = size;
    const CodecWay& way = codecWay(videoCodec);
    int error = avformat_alloc_output_context2(&format_, nullptr, way.container, path.c_str());
    if (error < 0) {
        return errorText(error);
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(way.encoder);
    if (codec == nullptr) {
        return way.missing;
    }
    stream_ = avformat_new_stream(format_, nullptr);
    codec_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (stream_ == nullptr || codec_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
        return errorText(AVERROR(ENOMEM));
    }
    const AVRational rate = av_d2q(fps, kRateDenominatorMax);
    const cv::Size coded = codedSize(videoCodec, size);
    codec_->width = coded.width;
    codec_->height = coded.height;
    codec_->pix_fmt = way.pixels;
    if (videoCodec == VideoCodec::Mjpeg) {
        codec_->flags |= AV_CODEC_FLAG_QSCALE;
        codec_->global_quality = FF_QP2LAMBDA * kMjpegScale;
    }
    if (videoCodec == VideoCodec::H264) {
        // The video library's conversion to 4:2:0: BT.601, limited range.
        codec_->color_range = AVCOL_RANGE_MPEG;
        codec_->colorspace = AVCOL_SPC_SMPTE170M;
    }
    codec_->time_base = av_inv_q(rate);
    codec_->framerate = rate;
    // H.264 keeps its headers in the stream, where the MP4 muxer finds them:
    // as global headers x264 prints its own on standard error.
    if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0 && videoCodec != VideoCodec::H264) {
        codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* options = encoderOptions(videoCodec);
    error = avcodec_open2(codec_, codec, &options);
    av_dict_free(&options);
    if (error < 0 || (error = avcodec_parameters_from_context(stream_->codecpar, codec_)) < 0) {
        return errorText(error);
    }
    stream_->time_base = codec_->time_base;
    stream_->avg_frame_rate = rate;
    frame_->format = codec_->pix_fmt;
    frame_->width = coded.width;
    frame_->height = coded.height;
    if ((error = av_frame_get_buffer(frame_, 0)) < 0 ||
        (error = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) {
        return errorText(error);
    }
    if ((error = avformat_write_header(format_, nullptr)) < 0) {
        return errorText(error);
    }
    next_ = 0;
    return "";
}

std::string VideoFileWriter::write(const cv::Mat& bgr) {
    CV_Assert(bgr.type() == CV_8UC3 && bgr.size() == size_);
    if (const int error = av_frame_make_writable(frame_); error < 0) {
        return errorText(error);
    }
    planesFromBgr(bgr);
    frame_->pts = next_++;
    if (const int error = avcodec_send_frame(codec_, frame_); error < 0) {
        return errorText(error);
    }
    return drain();
}

void VideoFileWriter::planesFromBgr(const cv::Mat& bgr) {
    if (videoCodec_ == VideoCodec::Ffv1) {
        for (int y = 0; y < bgr.rows; ++y) {
            const uchar* in = bgr.ptr<uchar>(y);
            uint8_t* out = frame_->data[0] + static_cast<ptrdiff_t>(y) * frame_->linesize[0];
            for (int x = 0; x < bgr.cols; ++x) {
                out[4 * x] = in[3 * x];
                out[4 * x + 1] = in[3 * x + 1];
                out[4 * x + 2] = in[3 * x + 2];
                out[4 * x + 3] = 0;
            }
        }
    } else if (videoCodec_ == VideoCodec::Mjpeg) {
        cv::cvtColor(bgr, yCrCb_, cv::COLOR_BGR2YCrCb);
        // Planes Y, Cb, Cr from the channels Y, Cr, Cb.
        const int channelOfPlane[] = {0, 2, 1};
        for (int y = 0; y < bgr.rows; ++y) {
            const uchar* in = yCrCb_.ptr<uchar>(y);
            for (int plane = 0; plane < 3; ++plane) {
                uint8_t* out =
                    frame_->data[plane] + static_cast<ptrdiff_t>(y) * frame_->linesize[plane];
                for (int x = 0; x < bgr.cols; ++x) {
                    out[x] = in[3 * x + channelOfPlane[plane]];
                }
            }
        }
        frame_->quality = codec_->global_quality;
    } else {
        cv::copyMakeBorder(bgr, padded_, 0, codec_->height - bgr.rows, 0, codec_->width - bgr.cols,
                           cv::BORDER_REPLICATE);
        planesFromBgrEven(padded_);
    }
}

// 4:2:0 from a frame of even size: the video library's planes Y, U and V,
// one after the other, into the frame's.
void VideoFileWriter::planesFromBgrEven(const cv::Mat& bgr) {
    cv::cvtColor(bgr, i420_, cv::COLOR_BGR2YUV_I420);
    const uchar* in = i420_.data;
    for (int plane = 0; plane < 3; ++plane) {
        const int width = plane == 0 ? bgr.cols : bgr.cols / 2;
        const int height = plane == 0 ? bgr.rows : bgr.rows / 2;
        for (int y = 0; y < height; ++y, in += width) {
            std::copy(in, in + width,
                      frame_->data[plane] + static_cast<ptrdiff_t>(y) * frame_->linesize[plane]);
        }
    }
}

std::string VideoFileWriter::drain() {
    for (;;) {
        int error = avcodec_receive_packet(codec_, packet_);
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) {
            return "";
        }
        if (error < 0) {
            return errorText(error);
        }
        av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        if ((error = av_interleaved_write_frame(format_, packet_)) < 0) {
            return errorText(error);
        }
    }
}

std::string VideoFileWriter::finish() {
    int error = avcodec_send_frame(codec_, nullptr);
    std::string reason = error < 0 ? errorText(error) : drain();
    if (reason.empty() && (error = av_write_trailer(format_)) < 0) {
        reason = errorText(error);
    }
    // A write that failed in the buffer shows only here.
    if (reason.empty()) {
        avio_flush(format_->pb);
        if (format_->pb->error < 0) {
            reason = errorText(format_->pb->error);
        }
    }
    if (reason.empty() && (error = avio_closep(&format_->pb)) < 0) {
        reason = errorText(error);
    }
    close();
    return reason;
}

void VideoFileWriter::close() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
    if (format_ != nullptr) {
        if (format_->pb != nullptr) {
            avio_closep(&format_->pb);
        }
        avformat_free_context(format_);
        format_ = nullptr;
    }
    stream_ = nullptr;
}

}  // namespace objectsplit
