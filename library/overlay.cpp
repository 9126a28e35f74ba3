// The masks laid over their frames: one picture, and a video of them.
#include <objectsplit/objectsplit.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "core/filestore.hpp"
#include "library/movedfrom.hpp"
#include "library/videowriter.hpp"
#include "pass/pass.hpp"

namespace objectsplit {

namespace {

// The order matters: overlayDraw uses the first four values as indexes into its colour table.
// kUnscored comes last because it has no colour there and is handled before the lookup.
enum PixelClass : uchar { kNone, kPositive, kFalsePositive, kFalseNegative, kUnscored };

// Equal size and type let classesMake walk the rows with raw pointers, without a bounds check of
// its own. An empty mask fails here too, since overlayDraw has already refused an empty frame.
void maskCheckSize(const cv::Mat& image, const char* name, const cv::Size& size) {
    if (image.type() != CV_8UC1 || image.size() != size) {
        throw std::invalid_argument(std::string("overlay: the ") + name +
                                    " is not one channel of 8 bits at the frame's size");
    }
}

// The frame as the pass sees it, 8-bit BGR, in pixels of its own.
cv::Mat frameBgr(const cv::Mat& frame) {
    // Copying a cv::Mat copies only its header, so bgr still shares the caller's pixels. If they
    // are still shared after the conversion step, they are cloned, because overlayDraw paints in
    // place and would otherwise change the caller's frame.
    cv::Mat bgr = frame;
    frameColourEnsure(bgr);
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
            // Exactly 255 counts as detected; a mask value of 254 is background.
            const bool detected = m[x] == 255;
            // Without ground truth nothing can be judged, so each detected pixel is positive and
            // the region is not consulted.
            if (t == nullptr) {
                c[x] = detected ? kPositive : kNone;
            } else if (t[x] == 170 || (r != nullptr && r[x] == 0)) {
                // This test comes before the others, so a pixel outside the region stays unscored
                // even where the truth is 255 and the mask detected it.
                c[x] = kUnscored;
            } else if (t[x] == 255) {
                c[x] = detected ? kPositive : kFalseNegative;
            } else {
                // Every truth value other than 170 and 255 lands here as background: truth 50 with
                // mask 255 is a false positive.
                c[x] = detected ? kFalsePositive : kNone;
            }
        }
    }
    return classes;
}

}  // namespace

cv::Mat overlayDraw(const cv::Mat& frame, const cv::Mat& mask, const cv::Mat& truth,
                    const cv::Mat& roi) {
    // This must come first: an empty mask has the same size and type as an empty frame and would
    // pass the checks below.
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
    // The grey is taken before any pixel is painted, so the tint depends on the frame alone.
    cv::cvtColor(out, grey, cv::COLOR_BGR2GRAY);
    const cv::Mat classes = classesMake(mask, truth, roi);
    // Indexed by PixelClass. The first entry only fills the place of kNone, which the loop skips.
    const cv::Scalar colours[] = {
        {}, kOverlayTruePositive, kOverlayFalsePositive, kOverlayFalseNegative};
    for (int y = 0; y < out.rows; ++y) {
        const uchar* c = classes.ptr<uchar>(y);
        const uchar* g = grey.ptr<uchar>(y);
        cv::Vec3b* o = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < out.cols; ++x) {
            if (c[x] == kNone) {
                continue;
            }
            if (c[x] == kUnscored) {
                for (int k = 0; k < 3; ++k) {
                    o[x][k] = static_cast<uchar>(o[x][k] / 2);
                }
                continue;
            }
            // A pixel is an edge when one of its four direct neighbours has another class. The
            // frame's border alone makes no edge, so an object cut off by it has no line there.
            // Since kNone pixels are skipped, the outline lies inside the object.
            const bool edge = (x > 0 && c[x - 1] != c[x]) ||
                              (x + 1 < out.cols && c[x + 1] != c[x]) ||
                              (y > 0 && classes.ptr<uchar>(y - 1)[x] != c[x]) ||
                              (y + 1 < out.rows && classes.ptr<uchar>(y + 1)[x] != c[x]);
            const cv::Scalar& colour = colours[c[x]];
            for (int k = 0; k < 3; ++k) {
                const int value = static_cast<int>(colour[k]);
                // Edges take the full colour, the inside the rounded mean of grey and colour: grey
                // 100 with channel value 255 gives (100 + 255 + 1) / 2 = 178. With both at 255 the
                // result is 255, so it still fits a byte.
                o[x][k] = static_cast<uchar>(edge ? value : (g[x] + value + 1) / 2);
            }
        }
    }
    return out;
}

namespace {

// The frame rates every container keeps as given: the Matroska muxer caps
// the rate at 1000.
constexpr double kOverlayFpsMin = 1;
constexpr double kOverlayFpsMax = 1000;

// The codec of each name's extension.
const struct {
    const char* extension;
    VideoCodec codec;
} kOverlayCodecs[] = {
    {".mkv", VideoCodec::Ffv1},
    {".avi", VideoCodec::Mjpeg},
    {".mp4", VideoCodec::H264},
};

// NaN fails both comparisons and is therefore refused as well.
bool overlayFpsHeld(double fps) {
    return fps >= kOverlayFpsMin && fps <= kOverlayFpsMax;
}

std::string sizeText(const cv::Size& size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// A stream drops trailing zeros, so 29.97 reads "29.97" where std::to_string would give
// "29.970000".
std::string numberText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// Why folder cannot hold a new file, empty when it can.
std::string folderProblem(const std::string& folder) {
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) {
        return errno == ENOENT ? "no folder " + folder : folder + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        return folder + " is not a folder";
    }
    return "";
}

}  // namespace

double overlayFps(double inputFps) {
    // An input rate of 0 or NaN, or one beyond the limits, gives the default, so the result suits
    // the constructor's check whenever the default does.
    return overlayFpsHeld(inputFps) ? inputFps : kOverlayFpsDefault;
}

// The video is written under temporary and gets the name path only in finish. An empty temporary
// means there is no file left to remove.
struct OverlayVideo::State {
    std::string path;
    std::string temporary;
    VideoCodec codec = VideoCodec::Ffv1;
    double fps = kOverlayFpsDefault;
    cv::Size size;
    int frames = 0;
    VideoFileWriter writer;

    // The writer is closed before its file is removed. Repeated calls do no harm: close resets its
    // pointers, and a failed removal is ignored.
    void discard() {
        writer.close();
        if (!temporary.empty()) {
            std::remove(temporary.c_str());
        }
    }

    // Whether the temporary file's file system has room for more.
    bool roomLeft() const {
        // If the file system cannot be asked, room is assumed, so that a full disk is reported
        // only when it was seen.
        struct statvfs room {};
        return statvfs(temporary.c_str(), &room) != 0 || room.f_bavail > 0;
    }

    [[noreturn]] void failed(const std::string& reason) const {
        throw std::runtime_error("cannot write overlay video " + path + ": " + reason);
    }

    // Each codec through FFmpeg's libraries, at any size.
    void open(const cv::Size& first) {
        size = first;
        if (const std::string reason = writer.open(temporary, codec, size, fps); !reason.empty()) {
            failed(reason);
        }
    }

    void write(const cv::Mat& bgr) {
        if (const std::string reason = writer.write(bgr); !reason.empty()) {
            failed(reason);
        }
    }

    // Empty when the file is whole, else why not.
    std::string close() { return writer.finish(); }
};

// Only checks and names are settled here; no file is created until the first add. A bad name or
// rate throws std::invalid_argument, a folder or target that cannot be used std::runtime_error.
OverlayVideo::OverlayVideo(const std::string& path, double fps)
    : state_(std::make_unique<State>()) {
    // A dot before the last slash belongs to a folder: "out.d/clip" has no extension, while
    // "out.d/clip.MKV" gives ".mkv" once lowered.
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    std::string extension = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                                ? ""
                                : path.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    const auto known =
        std::find_if(std::begin(kOverlayCodecs), std::end(kOverlayCodecs),
                     [&](const auto& entry) { return extension == entry.extension; });
    if (known == std::end(kOverlayCodecs)) {
        throw std::invalid_argument(
            "overlay video " + path +
            ": the name ends in none of .mkv (FFV1), .avi (Motion JPEG) and .mp4 (H.264)");
    }
    state_->codec = known->codec;
    if (!overlayFpsHeld(fps)) {
        throw std::invalid_argument(
            "overlay video " + path + ": " + numberText(fps) + " frames a second; a number from " +
            numberText(kOverlayFpsMin) + " to " + numberText(kOverlayFpsMax));
    }
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // For "/a.mkv" the text before the slash is empty, so the root is named outright; a bare name
    // means the current folder.
    std::string problem = folderProblem(slash == std::string::npos ? "."
                                        : slash == 0               ? "/"
                                                                   : path.substr(0, slash));
    if (problem.empty()) {
        // The finished video is renamed over the name, as fileReplace puts a file.
        problem = fileReplaceableCheck(path);
    }
    if (!problem.empty()) {
        throw std::runtime_error("cannot write overlay video " + path + ": " + problem);
    }
    // The temporary file sits in the target's own folder, so the final rename does not have to
    // cross file systems. For "out/a.mkv" and process 42 it is "out/.a.mkv.partial-42.mkv".
    state_->path = path;
    state_->fps = fps;
    // The container follows the temporary name's extension too.
    state_->temporary = folder + "." + name + ".partial-" + std::to_string(getpid()) + extension;
}

// A video that finish has not completed is thrown away with its object. A moved-from object has no
// state and nothing to clean up.
OverlayVideo::~OverlayVideo() {
    if (state_) {
        state_->discard();
    }
}
OverlayVideo::OverlayVideo(OverlayVideo&&) noexcept = default;
OverlayVideo& OverlayVideo::operator=(OverlayVideo&& other) noexcept {
    // The target's own unfinished video is discarded before the other's is taken over; without
    // this test, self-assignment would discard the video it should keep.
    if (this != &other) {
        if (state_) {
            state_->discard();
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

void OverlayVideo::add(const cv::Mat& image) {
    State& s = stateOf(state_, "OverlayVideo");
    if (image.empty()) {
        throw std::invalid_argument("overlay video " + s.path + ": frame " +
                                    std::to_string(s.frames + 1) + " is empty");
    }
    // The first frame fixes the size for the whole video. If opening throws, the count stays 0 and
    // the next add opens anew.
    if (s.frames == 0) {
        s.open(image.size());
    } else if (image.size() != s.size) {
        throw std::runtime_error("overlay video " + s.path + ": frame " +
                                 std::to_string(s.frames + 1) + " is " + sizeText(image.size()) +
                                 ", the first " + sizeText(s.size));
    }
    // The writers take 8-bit BGR alone.
    cv::Mat bgr = image;
    frameColourEnsure(bgr);
    s.write(bgr);
    // Counted only after a successful write, since finish compares this number with the frames it
    // reads back.
    ++s.frames;
}

// Returns an empty string once the video stands under its final name, else the reason, with the
// temporary file discarded.
std::string OverlayVideo::finish() {
    State& s = stateOf(state_, "OverlayVideo");
    if (s.frames == 0) {
        s.discard();
        return "no frame to write";
    }
    std::string reason = s.close();
    if (reason.empty()) {
        // Every frame read back: the file is whole.
        int frames = 0;
        cv::VideoCapture check(s.temporary, cv::CAP_FFMPEG);
        // A file that cannot be opened counts as 0 frames and so fails the comparison below.
        while (check.isOpened() && check.grab()) {
            ++frames;
        }
        if (frames != s.frames) {
            // The free space is asked while the temporary file still exists, before discard
            // removes it.
            reason = std::to_string(frames) + " of its " + std::to_string(s.frames) +
                     " frames could be read back" +
                     (s.roomLeft() ? "" : ": no space left on its file system");
        } else if (std::rename(s.temporary.c_str(), s.path.c_str()) != 0) {
            reason = std::strerror(errno);
        }
    }
    if (!reason.empty()) {
        s.discard();
        return reason;
    }
    // The file now belongs to the final name; with temporary empty, a later discard removes
    // nothing.
    s.temporary.clear();
    return "";
}

const std::string& OverlayVideo::path() const {
    // The reference points into the state, so it is valid no longer than that state lives.
    return stateOf(state_, "OverlayVideo").path;
}

}  // namespace objectsplit
