#include "library/videowriter.hpp"

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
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

std::string errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

}  // namespace

VideoFileWriter::~VideoFileWriter() {
    close();
}

std::string VideoFileWriter::open(const std::string& path, VideoCodec videoCodec, cv::Size size,
                                  double fps) {
    close();
    videoCodec_ = videoCodec;
    const bool ffv1 = videoCodec == VideoCodec::Ffv1;
    int error =
        avformat_alloc_output_context2(&format_, nullptr, ffv1 ? "matroska" : "avi", path.c_str());
    if (error < 0) {
        return errorText(error);
    }
    const AVCodec* codec = avcodec_find_encoder(ffv1 ? AV_CODEC_ID_FFV1 : AV_CODEC_ID_MJPEG);
    if (codec == nullptr) {
        return ffv1 ? "FFmpeg has no FFV1 encoder" : "FFmpeg has no Motion JPEG encoder";
    }
    stream_ = avformat_new_stream(format_, nullptr);
    codec_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (stream_ == nullptr || codec_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
        return errorText(AVERROR(ENOMEM));
    }
    const AVRational rate = av_d2q(fps, kRateDenominatorMax);
    codec_->width = size.width;
    codec_->height = size.height;
    // FFV1: blue, green, red and a byte unused, the pixels as they are.
    // Motion JPEG: JPEG's full-range YCbCr, no plane subsampled, so that any
    // size holds.
    codec_->pix_fmt = ffv1 ? AV_PIX_FMT_0RGB32 : AV_PIX_FMT_YUVJ444P;
    if (!ffv1) {
        codec_->flags |= AV_CODEC_FLAG_QSCALE;
        codec_->global_quality = FF_QP2LAMBDA * kMjpegScale;
    }
    codec_->time_base = av_inv_q(rate);
    codec_->framerate = rate;
    if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
        codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if ((error = avcodec_open2(codec_, codec, nullptr)) < 0 ||
        (error = avcodec_parameters_from_context(stream_->codecpar, codec_)) < 0) {
        return errorText(error);
    }
    stream_->time_base = codec_->time_base;
    stream_->avg_frame_rate = rate;
    frame_->format = codec_->pix_fmt;
    frame_->width = size.width;
    frame_->height = size.height;
    if ((error = av_frame_get_buffer(frame_, 0)) < 0 ||
        (error = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0 ||
        (error = avformat_write_header(format_, nullptr)) < 0) {
        return errorText(error);
    }
    next_ = 0;
    return "";
}

std::string VideoFileWriter::write(const cv::Mat& bgr) {
    CV_Assert(bgr.type() == CV_8UC3 && bgr.cols == codec_->width && bgr.rows == codec_->height);
    if (const int error = av_frame_make_writable(frame_); error < 0) {
        return errorText(error);
    }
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
    } else {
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
    }
    frame_->pts = next_++;
    if (const int error = avcodec_send_frame(codec_, frame_); error < 0) {
        return errorText(error);
    }
    return drain();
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
