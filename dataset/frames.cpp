/*
 * Opens the sources frames come from, reads their frames and prepares their scoring. inputOpen
 * sorts a name into a live source, a benchmark folder, or a file or pattern, and what it leaves in
 * VideoInput steers later calls: a non-empty folder means frames are read by file name, and live
 * means reads go through a thread with a time limit. A folder with ground truth also gets its
 * region and frame range checked on opening, which inputFrameScore then relies on. The last two
 * functions work on whole datasets, finding their videos and reading stored scores back.
 */
#include "dataset/frames.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio/registry.hpp>

#include "core/filestore.hpp"
#include "dataset/imagefiles.hpp"

namespace fs = std::filesystem;

namespace {

// Frame numbers in the benchmark's file names.
const char* const kNumberFormat = "%06d";
// Has to match the width in kNumberFormat: names are built with the one and taken apart with the
// other.
constexpr size_t kNumberDigits = 6;
const std::string kInputPrefix = "in";

}  // namespace

std::string objectsplit::frameNumber(int n) {
    char text[16];
    // Pads with zeros, 7 to "000007". A number above 999999 would come out longer, but
    // inputNameParse takes just six digits, so a folder's frames end before that.
    std::snprintf(text, sizeof text, kNumberFormat, n);
    return text;
}

std::string inputFrameName(const VideoInput& input, int n) {
    return input.folder + "/input/in" + frameNumber(n) + "." + input.extension;
}

std::string truthName(const VideoInput& input, int n) {
    return input.folder + "/groundtruth/gt" + frameNumber(n) + ".png";
}

// A frame file name of input/: "in", six digits, ".", an extension of letters and digits.
bool inputNameParse(const std::string& name, int& number, std::string& extension) {
    const size_t digits = kInputPrefix.size();
    const size_t dot = digits + kNumberDigits;
    // With the prefix "in", dot is 2 + 6 = 8. The length test comes first, so that name[8] exists
    // and at least one character of extension follows it.
    if (name.size() <= dot + 1 || name.compare(0, digits, kInputPrefix) != 0 || name[dot] != '.') {
        return false;
    }
    // Plain ASCII ranges, which do not depend on the locale.
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isAlnum = [&](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    if (!std::all_of(name.begin() + digits, name.begin() + dot, isDigit) ||
        !std::all_of(name.begin() + dot + 1, name.end(), isAlnum)) {
        return false;
    }
    // Six digits make at most 999999, so the conversion can neither fail nor overflow.
    number = std::stoi(name.substr(digits, kNumberDigits));
    extension = name.substr(dot + 1);
    return true;
}

// The frames of input/: in000001.EXT and on, without a gap.
std::string benchmarkFramesFind(VideoInput& input) {
    // Ordered by number, so the last entry is the highest frame found, whatever order the folder
    // lists its files in.
    std::map<int, std::string> numbered;  // number -> extension
    std::error_code ec;
    for (fs::directory_iterator it(input.folder + "/input", ec), end; !ec && it != end;
         it.increment(ec)) {
        int number = 0;
        std::string extension;
        if (inputNameParse(it->path().filename().string(), number, extension)) {
            // A number already present keeps its first extension.
            numbered.emplace(number, extension);
        }
    }
    // An error ends the loop just as the last entry does; ec tells the two apart.
    if (ec) {
        return "cannot read folder " + input.folder + "/input: " + ec.message();
    }
    const auto first = numbered.find(1);
    if (first == numbered.end()) {
        return "cannot open input " + input.folder + ": input/ holds no frame in000001";
    }
    // The first frame's extension holds for the whole sequence, as inputFrameName builds every
    // name with it.
    input.extension = first->second;
    int frames = 0;
    // The run stops at the first number that is missing or has another extension. count is asked
    // first, so that the subscript does not insert an entry.
    while (numbered.count(frames + 1) != 0 && numbered[frames + 1] == input.extension) {
        ++frames;
    }
    // Anything numbered beyond the run shows a gap: files 1, 2 and 4 give a run of 2 and a highest
    // number of 4, and the message names frame 3. A frame 0 is passed over.
    if (numbered.rbegin()->first > frames) {
        return "cannot read frame " + inputFrameName(input, frames + 1) +
               ": missing, later frames follow";
    }
    input.frames = frames;
    input.source = input.folder + "/input/in" + kNumberFormat + "." + input.extension;
    return "";
}

// temporalROI.txt, ROI.bmp and the ground truth of every scored frame.
std::string benchmarkScoringPrepare(VideoInput& input) {
    const std::string temporalPath = input.folder + "/temporalROI.txt";
    std::string text;
    std::string reason = fileRead(temporalPath, text);
    // Each check runs only while reason is empty, so the message gives the first thing that went
    // wrong.
    if (reason.empty()) {
        reason = temporalRoiParse(text, input.temporal);
    }
    if (reason.empty() && input.temporal.last > input.frames) {
        reason = "frames " + std::to_string(input.temporal.first) + " to " +
                 std::to_string(input.temporal.last) + ", but input/ ends at frame " +
                 std::to_string(input.frames);
    }
    if (!reason.empty()) {
        return "cannot read temporal region " + temporalPath + ": " + reason;
    }

    const std::string roiPath = input.folder + "/ROI.bmp";
    std::error_code ec;
    // Tested apart from reading, because imread returns an empty image for a missing file and an
    // unreadable one alike.
    if (!fs::exists(roiPath, ec)) {
        return "cannot read region " + roiPath + ": " + std::strerror(ENOENT);
    }
    // Read unconverted, since a conversion to grey can round a faint colour to 0: a blue of 1
    // weighs about 0.11.
    const cv::Mat roi = cv::imread(roiPath, cv::IMREAD_UNCHANGED);
    if (roi.empty()) {
        return "cannot read region " + roiPath + ": not an image the library reads";
    }
    // Inside wherever any channel is not 0.
    std::vector<cv::Mat> channels;
    cv::split(roi, channels);
    input.roi = cv::Mat::zeros(roi.size(), CV_8UC1);
    for (const cv::Mat& channel : channels) {
        cv::Mat inside;
        // compare writes 255 where it holds, so the channels' results can be joined with a bitwise
        // or.
        cv::compare(channel, 0, inside, cv::CMP_NE);
        input.roi |= inside;
    }

    // Looks for all the files before the first frame is processed, so that a missing one is
    // reported on opening. Whether they can be decoded shows later, in truthRead.
    for (int n = input.temporal.first; n <= input.temporal.last; ++n) {
        if (!fs::exists(truthName(input, n), ec)) {
            return "cannot read ground truth " + truthName(input, n) + ": " + std::strerror(ENOENT);
        }
    }
    // Set last, once all checks have passed; inputFrameScore does nothing without it.
    input.scored = true;
    return "";
}

std::string secondsText(double seconds) {
    char text[32];
    // Drops trailing zeros: 10.0 prints as "10" and 0.5 as "0.5".
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

namespace {

// A URL: SCHEME://..., the scheme a letter and then letters, digits, "+", "-" or ".".
bool isUrl(const std::string& name) {
    const size_t mark = name.find("://");
    if (mark == std::string::npos || mark == 0 ||
        !std::isalpha(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    // Testing the part before the mark keeps out a pipeline with a URL among its properties: its
    // blanks and "=" are no scheme characters. The casts are needed as isalpha and isalnum are
    // undefined for negative values.
    return std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(mark), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

bool isPipeline(const std::string& name) {
    // The blanks are part of the test, so a file named "a!b.avi" is no pipeline.
    return name.find(" ! ") != std::string::npos;
}

// A character device that is, or links to, /dev/video*.
bool isVideoDevice(const std::string& name) {
    struct stat file {};
    // stat follows links, so a link to a device passes here, and canonical below gives the
    // device's real path for the prefix test.
    if (stat(name.c_str(), &file) != 0 || !S_ISCHR(file.st_mode)) {
        return false;
    }
    std::error_code ec;
    const std::string real = fs::canonical(name, ec).string();
    return !ec && real.rfind("/dev/video", 0) == 0;
}

// What a call on a thread of its own left, for the caller that waits on it.
struct TimedCall {
    // Guards the members below. The waiting caller and the thread share ownership of the whole, so
    // it lasts until the later of the two lets go.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool result = false;
    cv::Mat frame;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    // The steady clock is not moved by changes of the system time.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using CaptureCall = std::function<bool(cv::VideoCapture&, cv::Mat&)>;

// Runs call on a thread of its own and waits for it up to seconds and a
// grace. False when it has not ended by then: it is left to end on its own,
// holding the capture.
bool captureCallTimed(const Capture& cap, double seconds, const CaptureCall& call, bool& result,
                      cv::Mat& frame) {
    const auto shared = std::make_shared<TimedCall>();
    // Captured by value: after a timeout the thread outlives this function, and references to its
    // parameters would dangle. The copy of cap keeps the capture alive for as long as the call
    // runs.
    std::thread([shared, cap, call] {
        cv::Mat made;
        bool ok = false;
        // An exception leaving the thread's function would end the program; here it counts as a
        // failed call.
        try {
            ok = call(*cap, made);
        } catch (...) {
            ok = false;
        }
        // Taken after the call has ended, so the lock is held just for handing over. The result
        // and the frame are stored before done can be seen as true.
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = ok;
        shared->frame = std::move(made);
        shared->done = true;
        shared->ended.notify_all();
    }).detach();
    // A back end that honours its own timeouts ends the call first, and cleanly.
    constexpr double kGraceSeconds = 1;
    constexpr double kLongestWait = 1e7;  // a wait the clock's count holds
    // A timeout of 5 waits 6 seconds at most.
    const double wait = std::min(seconds, kLongestWait) + kGraceSeconds;
    std::unique_lock<std::mutex> lock(shared->mutex);
    // The predicate covers a call that ended before the wait began, as well as wake-ups without
    // cause.
    if (!shared->ended.wait_for(lock, std::chrono::duration<double>(wait),
                                [&] { return shared->done; })) {
        // result and frame are left as the caller had them.
        return false;
    }
    result = shared->result;
    frame = std::move(shared->frame);
    return true;
}

// Opens a live source with open, within input.timeout seconds.
std::string liveOpen(const std::string& name, VideoInput& input, Capture& cap,
                     const std::function<bool(cv::VideoCapture&)>& open) {
    input.source = name;
    input.live = true;
    cap = std::make_shared<cv::VideoCapture>();
    bool opened = false;
    cv::Mat unused;
    const CaptureCall call = [open](cv::VideoCapture& c, cv::Mat&) { return open(c); };
    const auto start = std::chrono::steady_clock::now();
    const bool ended = captureCallTimed(cap, input.timeout, call, opened, unused);
    // Two forms of the same timeout: the call is still running, or the back end gave up by itself
    // once the time was over. With a timeout of 10, a failure after 0.2 s is reported below as a
    // source that cannot be opened, one after 10.1 s as no answer.
    if (!ended || (!opened && secondsSince(start) >= input.timeout)) {
        // Gives up this side's share. The thread may still be inside the capture, so it must not
        // be used from here again.
        cap.reset();
        return "cannot open input " + name + ": no answer within " + secondsText(input.timeout) +
               " s";
    }
    if (!opened || !cap->isOpened()) {
        return "cannot open input " + name + ": the video library cannot open it";
    }
    return "";
}

// The capture's timeouts, which its FFmpeg back end honours, in milliseconds.
std::vector<int> ffmpegTimeouts(double seconds) {
    // Held at 2e9, below the largest int of 2147483647, as converting a larger double would be
    // undefined. 2.5 seconds become 2500.
    const int ms = static_cast<int>(std::min(seconds * 1000, 2e9));
    // Pairs of property and value, the form in which open takes its parameters.
    return {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, ms, cv::CAP_PROP_READ_TIMEOUT_MSEC, ms};
}

// Standard input, "-", as FFmpeg reads a pipe.
constexpr const char* kStandardInput = "-";

// A URL, standard input, a pipeline or a video device: empty on success, else why not.
std::string sourceOpen(const std::string& name, VideoInput& input, Capture& cap) {
    if (name == kStandardInput) {
        const std::vector<int> params = ffmpegTimeouts(input.timeout);
        return liveOpen("standard input", input, cap, [params](cv::VideoCapture& c) {
            // "pipe:0" is FFmpeg's name for file descriptor 0.
            return c.open("pipe:0", cv::CAP_FFMPEG, params);
        });
    }
    if (isUrl(name)) {
        const std::vector<int> params = ffmpegTimeouts(input.timeout);
        return liveOpen(name, input, cap, [name, params](cv::VideoCapture& c) {
            return c.open(name, cv::CAP_FFMPEG, params);
        });
    }
    if (isPipeline(name)) {
        // Asked beforehand, so that the message can name the missing back end instead of a general
        // failure to open.
        if (!cv::videoio_registry::hasBackend(cv::CAP_GSTREAMER)) {
            return "cannot open input " + name +
                   ": a GStreamer pipeline, and this video library has no GStreamer";
        }
        return liveOpen(name, input, cap,
                        [name](cv::VideoCapture& c) { return c.open(name, cv::CAP_GSTREAMER); });
    }
    // What is left is a video device, as inputOpen passes on only the four kinds.
    return liveOpen(name, input, cap,
                    [name](cv::VideoCapture& c) { return c.open(name, cv::CAP_V4L2); });
}

}  // namespace

std::string inputOpen(const std::string& name, VideoInput& input, Capture& cap) {
    // The live kinds come first, since a URL, a pipeline or "-" would fail the file checks below
    // as a name that does not exist.
    if (name == kStandardInput || isUrl(name) || isPipeline(name) || isVideoDevice(name)) {
        return sourceOpen(name, input, cap);
    }
    std::error_code ec;
    if (fs::is_directory(name, ec)) {
        input.folder = name;
        // Turns "data/video//" into "data/video", so that the paths built from it hold no doubled
        // slash; a lone "/" stays.
        while (input.folder.size() > 1 && input.folder.back() == '/') {
            input.folder.pop_back();
        }
        if (!fs::is_directory(input.folder + "/input", ec)) {
            return "cannot open input " + name + ": a folder without input/";
        }
        std::string error = benchmarkFramesFind(input);
        // A folder without groundtruth/ is still a valid input, it just is not scored.
        if (error.empty() && fs::is_directory(input.folder + "/groundtruth", ec)) {
            error = benchmarkScoringPrepare(input);
        }
        if (!error.empty()) {
            return error;
        }
    } else {
        // A pattern names no file itself.
        if (name.find('%') == std::string::npos) {
            if (!fs::exists(name, ec)) {
                return "cannot open input " + name + ": " + std::strerror(ENOENT);
            }
            // A FIFO or another device would be read without end.
            if (!fs::is_regular_file(name, ec)) {
                return "cannot open input " + name + ": not a regular file";
            }
        }
        input.source = name;
    }
    if (!input.folder.empty()) {
        return "";  // its frames are read by name, as the library's image reader reads them
    }
    // Reached by files and patterns alone. They open on the calling thread without a time limit.
    cap = std::make_shared<cv::VideoCapture>();
    if (name.find('%') == std::string::npos) {
        // A single file: the video reader, else the image reader. Other back ends
        // are not tried, as they print their own errors on a file they cannot read.
        cap->open(input.source, cv::CAP_FFMPEG);
        if (!cap->isOpened()) {
            cap->open(input.source, cv::CAP_IMAGES);
        }
    } else {
        cap->open(input.source, cv::CAP_ANY);
    }
    if (!cap->isOpened()) {
        return "cannot open input " + name + ": no video or image sequence the library reads";
    }
    // The count is the back end's own statement, and may be negative when it has none; it is held
    // at 0 then.
    input.frames = std::max(0, static_cast<int>(cap->get(cv::CAP_PROP_FRAME_COUNT)));
    return "";
}

// Goes through liveOpen, so a camera is opened within the same time limit as the other live
// sources.
std::string cameraOpen(int index, VideoInput& input, Capture& cap) {
    return liveOpen("camera " + std::to_string(index), input, cap,
                    [index](cv::VideoCapture& c) { return c.open(index, cv::CAP_ANY); });
}

// n picks the frame in a folder only. A capture gives its next frame whatever n is, so its frames
// have to be asked for in order. stalled is written for live sources alone and otherwise keeps the
// caller's value.
bool inputFrameRead(const VideoInput& input, Capture& cap, int n, cv::Mat& frame, bool& stalled) {
    if (!input.folder.empty()) {
        return folderFrameRead(input, n, frame);
    }
    // Also the state after a stall, which resets cap: later calls end here instead of touching a
    // capture another thread may still be using.
    if (!cap) {
        frame.release();
        return false;
    }
    if (!input.live) {
        return cap->read(frame) && !frame.empty();
    }
    const auto start = std::chrono::steady_clock::now();
    bool read = false;
    const CaptureCall call = [](cv::VideoCapture& c, cv::Mat& made) { return c.read(made); };
    const bool ended = captureCallTimed(cap, input.timeout, call, read, frame);
    // A back end that honours the read timeout fails the read once it is over.
    stalled = !ended || (!read && secondsSince(start) >= input.timeout);
    // Clearing cap lets go of the capture on this side; a read still running holds its own share
    // until it returns.
    if (stalled) {
        cap.reset();
        frame.release();
        return false;
    }
    // A live read that fails before the time is over counts as the end of the stream: false, with
    // stalled false.
    return read && !frame.empty();
}

bool folderFrameRead(const VideoInput& input, int n, cv::Mat& frame) {
    // benchmarkFramesFind has counted the frames without a gap, so every number in this range had
    // a file then.
    if (n < 1 || n > input.frames) {
        frame.release();
        return false;
    }
    // By file name: a folder's path may hold "%", which a pattern would read as one.
    frame = frameFileRead(inputFrameName(input, n));
    return !frame.empty();
}

std::string truthRead(const VideoInput& input, int n, cv::Mat& truth) {
    truth = truthFileRead(truthName(input, n));
    if (truth.empty()) {
        return "cannot read ground truth " + truthName(input, n) +
               ": not an image the library reads";
    }
    return "";
}

std::string inputFrameScore(const VideoInput& input, int n, const cv::Mat& mask,
                            const cv::Mat& truth, Confusion& counts) {
    // Returns before looking at truth, so an empty image will do for a frame that is not scored.
    if (!input.scored || !temporalRoiContains(input.temporal, n)) {
        return "";
    }
    // frameScore would throw on differing sizes; checked here, they become a line that gives all
    // three.
    if (truth.size() != mask.size() || input.roi.size() != mask.size()) {
        return "cannot score frame " + std::to_string(n) + ": ground truth " +
               std::to_string(truth.cols) + " x " + std::to_string(truth.rows) + ", region " +
               std::to_string(input.roi.cols) + " x " + std::to_string(input.roi.rows) +
               ", frame " + std::to_string(mask.cols) + " x " + std::to_string(mask.rows);
    }
    frameScore(counts, input.temporal, n, truth, mask, input.roi);
    return "";
}

// The checks run from the outside in: ground truth, a readable stats.txt, a valid line in it. The
// result carries either counts or a note that says which check failed.
VideoScore objectsplit::videoScoreRead(const std::string& category, const std::string& video,
                                       const std::string& inputFolder,
                                       const std::string& resultFolder, std::string& mask) {
    VideoScore score{category, video, std::nullopt, ""};
    const std::string statsPath = resultFolder + "/stats.txt";
    std::string text;
    Confusion counts;
    std::error_code ec;
    // statsParse leaves mask alone when the text names none, so a value from an earlier video
    // would otherwise remain.
    mask.clear();
    if (!fs::is_directory(inputFolder + "/groundtruth", ec)) {
        score.note = "not scored: no groundtruth/";
    } else if (const std::string reason = fileReadBounded(statsPath, text, kStatsMaxBytes);
               !reason.empty()) {
        score.note = "no result: " + statsPath + ": " + reason;
    } else if (!statsParse(text, counts, mask)) {
        score.note = "no result: " + statsPath + ": no valid \"cm:\" line";
    } else {
        score.counts = counts;
    }
    return score;
}

std::vector<std::pair<std::string, std::string>> objectsplit::datasetVideos(
    const std::string& dataset) {
    std::vector<std::pair<std::string, std::string>> videos;
    std::error_code ec;
    for (fs::directory_iterator category(dataset, ec), end; !ec && category != end;
         category.increment(ec)) {
        // Has its own error code, so a category that cannot be read is left out without ending the
        // outer loop. An error in ec, from the dataset folder itself, does end it and is thrown
        // below.
        std::error_code inner;
        if (!category->is_directory(inner)) {
            continue;
        }
        for (fs::directory_iterator video(category->path(), inner); !inner && video != end;
             video.increment(inner)) {
            // Separate once more: a failed probe for input/ skips this entry and not the rest of
            // the category.
            std::error_code probe;
            if (fs::is_directory(video->path() / "input", probe)) {
                videos.emplace_back(category->path().filename().string(),
                                    video->path().filename().string());
            }
        }
    }
    if (ec) {
        throw std::runtime_error("cannot read dataset " + dataset + ": " + ec.message());
    }
    if (videos.empty()) {
        throw std::runtime_error("cannot read dataset " + dataset +
                                 ": no CATEGORY/VIDEO/input/ folder in it");
    }
    // Folders are listed in no fixed order; the pairs sort by category, then by video.
    std::sort(videos.begin(), videos.end());
    return videos;
}
