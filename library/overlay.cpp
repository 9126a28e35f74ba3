// The masks laid over their frames: one picture, and a video of them.
#include <objectsplit/objectsplit.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "pass/pass.hpp"

namespace objectsplit {

namespace {

// The values from kNone to kFalseNegative index the colours table in overlayDraw, so the two must
// keep the same order. kUnscored has no colour there and is handled before the lookup.
enum PixelClass : uchar { kNone, kPositive, kFalsePositive, kFalseNegative, kUnscored };

void maskCheckSize(const cv::Mat& image, const char* name, const cv::Size& size) {
    // classesMake walks all the images by row pointers with the mask's size, so a smaller one
    // would be read past its end.
    if (image.type() != CV_8UC1 || image.size() != size) {
        throw std::invalid_argument(std::string("overlay: the ") + name +
                                    " is not one channel of 8 bits at the frame's size");
    }
}

// The frame as the pass sees it, 8-bit BGR, in pixels of its own.
cv::Mat frameBgr(const cv::Mat& frame) {
    cv::Mat bgr = frame;
    frameColourEnsure(bgr);
    // Equal data pointers mean that no conversion took place and the pixels are still the
    // caller's. overlayDraw writes into the result, so it needs a copy then.
    return bgr.data == frame.data ? bgr.clone() : bgr;
}

cv::Mat classesMake(const cv::Mat& mask, const cv::Mat& truth, const cv::Mat& roi) {
    cv::Mat classes(mask.size(), CV_8UC1);
    for (int y = 0; y < mask.rows; ++y) {
        const uchar* m = mask.ptr<uchar>(y);
        const uchar* t = truth.empty() ? nullptr : truth.ptr<uchar>(y);
        const uchar* r = roi.empty() ? nullptr : roi.ptr<uchar>(y);
        uchar* c = classes.ptr<uchar>(y);
        for (int x = 0; x < mask.cols; ++x) {
            // Only 255 counts as detected; any other grey in the mask does not.
            const bool detected = m[x] == 255;
            // Without a ground truth nothing can be called wrong, and the region is not looked at
            // either.
            if (t == nullptr) {
                c[x] = detected ? kPositive : kNone;
            } else if (t[x] == 170 || (r != nullptr && r[x] == 0)) {
                c[x] = kUnscored;
            } else if (t[x] == 255) {
                c[x] = detected ? kPositive : kFalseNegative;
            } else {
                c[x] = detected ? kFalsePositive : kNone;
            }
        }
    }
    return classes;
}

}  // namespace

cv::Mat overlayDraw(const cv::Mat& frame, const cv::Mat& mask, const cv::Mat& truth,
                    const cv::Mat& roi) {
    if (frame.empty()) {
        throw std::invalid_argument("overlay: the frame is empty");
    }
    maskCheckSize(mask, "mask", frame.size());
    if (!truth.empty()) {
        maskCheckSize(truth, "ground truth", frame.size());
    }
    if (!roi.empty()) {
        maskCheckSize(roi, "region", frame.size());
    }
    cv::Mat out = frameBgr(frame);
    // The tint goes over the frame's grey, so that no object's own hue shifts a class colour.
    cv::Mat grey;
    cv::cvtColor(out, grey, cv::COLOR_BGR2GRAY);
    const cv::Mat classes = classesMake(mask, truth, roi);
    const cv::Scalar colours[] = {
        {}, kOverlayTruePositive, kOverlayFalsePositive, kOverlayFalseNegative};
    for (int y = 0; y < out.rows; ++y) {
        const uchar* c = classes.ptr<uchar>(y);
        const uchar* g = grey.ptr<uchar>(y);
        cv::Vec3b* o = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < out.cols; ++x) {
            // Pixels without a class keep the frame's own colours.
            if (c[x] == kNone) {
                continue;
            }
            if (c[x] == kUnscored) {
                for (int k = 0; k < 3; ++k) {
                    // Unscored pixels are shown at half brightness: 201 becomes 100.
                    o[x][k] = static_cast<uchar>(o[x][k] / 2);
                }
                continue;
            }
            // A pixel is an edge when one of its four neighbours has another class; the border of
            // the picture alone does not make one. The classes are compared, not the output, so
            // pixels already drawn do not matter.
            const bool edge = (x > 0 && c[x - 1] != c[x]) ||
                              (x + 1 < out.cols && c[x + 1] != c[x]) ||
                              (y > 0 && classes.ptr<uchar>(y - 1)[x] != c[x]) ||
                              (y + 1 < out.rows && classes.ptr<uchar>(y + 1)[x] != c[x]);
            const cv::Scalar& colour = colours[c[x]];
            for (int k = 0; k < 3; ++k) {
                const int value = static_cast<int>(colour[k]);
                // Edges get the pure class colour, the inside its rounded mean with the grey: grey
                // 100 and value 255 give (100 + 255 + 1) / 2 = 178. The sum is an int, so it
                // cannot overflow a byte.
                o[x][k] = static_cast<uchar>(edge ? value : (g[x] + value + 1) / 2);
            }
        }
    }
    return out;
}

struct OverlayVideo::State {
    std::string path;
    std::string temporary;
    int fourcc = 0;
    double fps = 25;
    cv::Size size;
    int frames = 0;
    cv::VideoWriter writer;

    // Closes the writer before removing its file. An empty temporary means that the video was
    // finished and must stay. Calling it again does no harm.
    void discard() {
        writer.release();
        if (!temporary.empty()) {
            std::remove(temporary.c_str());
        }
    }
};

OverlayVideo::OverlayVideo(const std::string& path, double fps)
    : state_(std::make_unique<State>()) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a folder: "runs.v2/out" has no extension and is
    // refused below.
    std::string extension = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                                ? ""
                                : path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (extension == ".mkv") {
        state_->fourcc = cv::VideoWriter::fourcc('F', 'F', 'V', '1');
    } else if (extension == ".avi") {
        state_->fourcc = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    } else {
        throw std::invalid_argument(
            "overlay video " + path +
            ": the name ends in neither .mkv (FFV1) nor .avi (Motion JPEG)");
    }
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    state_->path = path;
    state_->fps = fps;
    // The container follows the temporary name's extension too.
    state_->temporary = folder + "." + name + ".partial-" + std::to_string(getpid()) + extension;
}

OverlayVideo::~OverlayVideo() {
    // A moved-from object has no state. Otherwise a video that was not finished is thrown away
    // here.
    if (state_) {
        state_->discard();
    }
}
OverlayVideo::OverlayVideo(OverlayVideo&&) noexcept = default;
// Not defaulted, because this object's own unfinished file must be removed before its state is
// replaced.
OverlayVideo& OverlayVideo::operator=(OverlayVideo&& other) noexcept {
    if (this != &other) {
        if (state_) {
            state_->discard();
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

void OverlayVideo::add(const cv::Mat& image) {
    State& s = *state_;
    // The writer needs the frame size, so it is opened at the first image, which fixes the size
    // for all later ones. If opening fails, frames stays 0 and the next add tries again.
    if (s.frames == 0) {
        s.size = image.size();
        if (!s.writer.open(s.temporary, cv::CAP_FFMPEG, s.fourcc, s.fps, s.size, true)) {
            throw std::runtime_error("cannot write overlay video " + s.temporary +
                                     ": the video library cannot open it");
        }
    } else if (image.size() != s.size) {
        throw std::runtime_error(
            "overlay video " + s.path + ": frame " + std::to_string(s.frames + 1) + " is " +
            std::to_string(image.cols) + " x " + std::to_string(image.rows) + ", the first " +
            std::to_string(s.size.width) + " x " + std::to_string(s.size.height));
    }
    s.writer.write(image);
    ++s.frames;
}

// Returns an empty text on success, otherwise the reason. The target path is touched only by the
// rename, so a failure leaves a file already there as it was.
std::string OverlayVideo::finish() {
    State& s = *state_;
    if (s.frames == 0) {
        s.discard();
        return "no frame to write";
    }
    // Completes and closes the file, which must happen before it is read back.
    s.writer.release();
    // The writer reports no failed write: the frames read back tell.
    int frames = 0;
    {
        // The block ends the reader's life before the file is renamed or removed.
        cv::VideoCapture check(s.temporary, cv::CAP_FFMPEG);
        while (check.isOpened() && check.grab()) {
            ++frames;
        }
    }
    std::string reason;
    if (frames != s.frames) {
        reason = std::to_string(frames) + " of its " + std::to_string(s.frames) +
                 " frames could be read back (a full disk?)";
    } else if (std::rename(s.temporary.c_str(), s.path.c_str()) != 0) {
        reason = std::strerror(errno);
    }
    if (!reason.empty()) {
        s.discard();
        return reason;
    }
    // Cleared so that the destructor's discard finds nothing to remove.
    s.temporary.clear();
    return "";
}

const std::string& OverlayVideo::path() const {
    return state_->path;
}

}  // namespace objectsplit
