#include "dataset/frames.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "dataset/imagefiles.hpp"
#include "core/filestore.hpp"

namespace fs = std::filesystem;

namespace {

// Frame numbers in the benchmark's file names.
const char* const kNumberFormat = "%06d";
constexpr size_t kNumberDigits = 6;
const std::string kInputPrefix = "in";

}  // namespace

std::string objectsplit::frameNumber(int n) {
    char text[16];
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
    if (name.size() <= dot + 1 || name.compare(0, digits, kInputPrefix) != 0 || name[dot] != '.') {
        return false;
    }
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isAlnum = [&](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    if (!std::all_of(name.begin() + digits, name.begin() + dot, isDigit) ||
        !std::all_of(name.begin() + dot + 1, name.end(), isAlnum)) {
        return false;
    }
    number = std::stoi(name.substr(digits, kNumberDigits));
    extension = name.substr(dot + 1);
    return true;
}

// The frames of input/: in000001.EXT and on, without a gap.
std::string benchmarkFramesFind(VideoInput& input) {
    std::map<int, std::string> numbered;  // number -> extension
    std::error_code ec;
    for (fs::directory_iterator it(input.folder + "/input", ec), end; !ec && it != end;
         it.increment(ec)) {
        int number = 0;
        std::string extension;
        if (inputNameParse(it->path().filename().string(), number, extension)) {
            numbered.emplace(number, extension);
        }
    }
    if (ec) {
        return "cannot read folder " + input.folder + "/input: " + ec.message();
    }
    const auto first = numbered.find(1);
    if (first == numbered.end()) {
        return "cannot open input " + input.folder + ": input/ holds no frame in000001";
    }
    input.extension = first->second;
    int frames = 0;
    while (numbered.count(frames + 1) != 0 && numbered[frames + 1] == input.extension) {
        ++frames;
    }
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
    if (!fs::exists(roiPath, ec)) {
        return "cannot read region " + roiPath + ": " + std::strerror(ENOENT);
    }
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
        cv::compare(channel, 0, inside, cv::CMP_NE);
        input.roi |= inside;
    }

    for (int n = input.temporal.first; n <= input.temporal.last; ++n) {
        if (!fs::exists(truthName(input, n), ec)) {
            return "cannot read ground truth " + truthName(input, n) + ": " + std::strerror(ENOENT);
        }
    }
    input.scored = true;
    return "";
}

std::string inputOpen(const std::string& name, VideoInput& input, cv::VideoCapture& cap) {
    std::error_code ec;
    if (fs::is_directory(name, ec)) {
        input.folder = name;
        while (input.folder.size() > 1 && input.folder.back() == '/') {
            input.folder.pop_back();
        }
        if (!fs::is_directory(input.folder + "/input", ec)) {
            return "cannot open input " + name + ": a folder without input/";
        }
        std::string error = benchmarkFramesFind(input);
        if (error.empty() && fs::is_directory(input.folder + "/groundtruth", ec)) {
            error = benchmarkScoringPrepare(input);
        }
        if (!error.empty()) {
            return error;
        }
    } else {
        // A pattern names no file itself.
        if (name.find('%') == std::string::npos && !fs::exists(name, ec)) {
            return "cannot open input " + name + ": " + std::strerror(ENOENT);
        }
        input.source = name;
    }
    if (!input.folder.empty()) {
        return "";  // its frames are read by name, as the library's image reader reads them
    }
    if (name.find('%') == std::string::npos) {
        // A single file: the video reader, else the image reader. Other back ends
        // are not tried, as they print their own errors on a file they cannot read.
        cap.open(input.source, cv::CAP_FFMPEG);
        if (!cap.isOpened()) {
            cap.open(input.source, cv::CAP_IMAGES);
        }
    } else {
        cap.open(input.source, cv::CAP_ANY);
    }
    if (!cap.isOpened()) {
        return "cannot open input " + name + ": no video or image sequence the library reads";
    }
    input.frames = std::max(0, static_cast<int>(cap.get(cv::CAP_PROP_FRAME_COUNT)));
    return "";
}

bool inputFrameRead(const VideoInput& input, cv::VideoCapture& cap, int n, cv::Mat& frame) {
    if (input.folder.empty()) {
        return cap.read(frame) && !frame.empty();
    }
    return folderFrameRead(input, n, frame);
}

bool folderFrameRead(const VideoInput& input, int n, cv::Mat& frame) {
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
    if (!input.scored || !temporalRoiContains(input.temporal, n)) {
        return "";
    }
    if (truth.size() != mask.size() || input.roi.size() != mask.size()) {
        return "cannot score frame " + std::to_string(n) + ": ground truth " +
               std::to_string(truth.cols) + " x " + std::to_string(truth.rows) + ", region " +
               std::to_string(input.roi.cols) + " x " + std::to_string(input.roi.rows) +
               ", frame " + std::to_string(mask.cols) + " x " + std::to_string(mask.rows);
    }
    frameScore(counts, input.temporal, n, truth, mask, input.roi);
    return "";
}

VideoScore objectsplit::videoScoreRead(const std::string& category, const std::string& video,
                                       const std::string& inputFolder,
                                       const std::string& resultFolder, std::string& mask) {
    VideoScore score{category, video, std::nullopt, ""};
    const std::string statsPath = resultFolder + "/stats.txt";
    std::string text;
    Confusion counts;
    std::error_code ec;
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
        std::error_code inner;
        if (!category->is_directory(inner)) {
            continue;
        }
        for (fs::directory_iterator video(category->path(), inner); !inner && video != end;
             video.increment(inner)) {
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
    std::sort(videos.begin(), videos.end());
    return videos;
}
