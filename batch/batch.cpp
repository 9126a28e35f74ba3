// objectsplit-batch: the interactive tool's pass on every frame of a video,
// without windows; every frame's mask goes to a file, and a video folder of
// the change-detection benchmark is scored against its ground truth.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cdnetscore.hpp"
#include "filestore.hpp"
#include "methods/methods.hpp"
#include "objectsplit.hpp"
#include "scoredmask.hpp"
#include "settings.hpp"
#include "ui.hpp"

namespace fs = std::filesystem;

namespace {

const char* const kProgram = "objectsplit-batch";

const char* const kUsage =
    "usage: objectsplit-batch [--images] [--mask=NAME] [--threads=N] [--verbose]\n"
    "                         [--settings=FILE] [--set=KEY=VALUE]...\n"
    "                         INPUT OUTDIR [METHOD [SUBMETHOD]]\n"
    "       objectsplit-batch [--settings=FILE] [--set=KEY=VALUE]... --print-settings\n"
    "       objectsplit-batch --table DATASET RESULTS\n"
    "\n"
    "Runs the pass of objectsplit (read, resize to 1066 x 600, saliency map, mask,\n"
    "method) on every frame of INPUT, without windows, and writes the mask of every\n"
    "frame as OUTDIR/binNNNNNN.png (frames numbered from 1), scaled back to the\n"
    "input frame's size, 0 and 255. The mask is the method's own result: optflow\n"
    "its thresholded flow magnitude (flowResult, all 0 on the first frame),\n"
    "framecnt its framecnt image, motionseg and none the salient mask (binary).\n"
    "\n"
    "  INPUT      a video file, an image-sequence pattern (frames/%04d.png) or a\n"
    "             video folder of the change-detection benchmark (input/in000001.jpg\n"
    "             ...); with groundtruth/, ROI.bmp and temporalROI.txt the masks are\n"
    "             scored: OUTDIR/stats.txt gets the line \"cm: TP FP FN TN SHADOWERRORS\"\n"
    "             and the seven figures go to standard output\n"
    "  OUTDIR     created if missing\n"
    "  METHOD     optflow, framecnt, motionseg or none (default)\n"
    "  SUBMETHOD  for optflow: otsu or adaptive (default)\n"
    "\n"
    "  --images     also write the images of every frame at the working size:\n"
    "               OUTDIR/raw/raw000001.png, map/, binary/, flowMagnitude/, flowResult/\n"
    "               and, for framecnt, framecnt/\n"
    "  --mask=NAME  write and score another image: binary (the salient mask as the\n"
    "               method left it), flowResult (optflow) or framecnt (framecnt)\n"
    "  --threads=N  threads of the image library's pool, which the flow and the\n"
    "               adaptive thresholds run on: 0 (the calling thread alone) to 1024\n"
    "               (default: OPENCV_FOR_THREADS_NUM, else one per core)\n"
    "  --verbose    let the image and video libraries print their own messages\n"
    "  --settings=FILE  read the pass's settings (OpenCV YAML, nested by the key's\n"
    "               part before the dot: mask: { blockSize: 51 }); OUTDIR/settings.yml\n"
    "               records every run's\n"
    "  --set=KEY=VALUE  set one setting (mask.blockSize=51), after the file\n"
    "  --print-settings  print every setting with its value, as a settings file\n"
    "  --table      print the score table of a benchmark tree instead: every video of\n"
    "               DATASET/CATEGORY/VIDEO/ with its RESULTS/CATEGORY/VIDEO/stats.txt,\n"
    "               the mean of each category and the mean of the categories\n"
    "  --help       print this help\n"
    "\n"
    "Progress goes to standard error. Exit status: 0 done, 1 failed, 2 bad command line.\n";

const char* const kOptions[] = {"help",    "h",        "usage", "?",
                                "images",  "mask",     "table", "threads",
                                "verbose", "settings", "set",   "print-settings"};
// Options that take a value, written --name=VALUE or --name VALUE.
const char* const kValueOptions[] = {"mask", "threads", "settings", "set"};
constexpr int kMaxThreads = 1024;
constexpr int kPositionals = 4;
const char* const kNoMethod = "none";
const char* const kDefaultSubmethod = "adaptive";
const char* const kSubmethods[] = {"otsu", "adaptive"};

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The images --images writes, by folder and file stem: the interactive store's five, then
// the framecnt image.
const std::pair<const char*, cv::Mat LoopState::*> kImages[] = {
    {"raw", &LoopState::frame},
    {"map", &LoopState::saliencyMap},
    {"binary", &LoopState::saliencyBinary},
    {"flowMagnitude", &LoopState::flowMagnitude},
    {"flowResult", &LoopState::flowProcessResult},
    {"framecnt", &LoopState::framecntResult},
};

// The stats.txt line that names the image scored; the benchmark's tools read the "cm:" line only.
const std::string kMaskLinePrefix = "# mask: ";

// Frame numbers in the benchmark's file names.
const char* const kNumberFormat = "%06d";
constexpr size_t kNumberDigits = 6;
const std::string kInputPrefix = "in";

using Clock = std::chrono::steady_clock;
// Progress on a terminal is redrawn this often; otherwise one line per period.
constexpr double kTerminalPeriod = 0.25;
constexpr double kLogPeriod = 10;

// Where the figures and the table go: standard output as the program found it.
// The process's own standard output goes to standard error instead, so that
// no library's message can land among the figures.
FILE* g_results = stdout;

bool g_progressOnTerminal = false;
bool g_progressDrawn = false;

void progressClear() {
    if (g_progressDrawn) {
        std::fputs("\r\033[K", stderr);
        g_progressDrawn = false;
    }
}

// One line on standard error, after the program's name.
void errorPrint(const std::string& line) {
    progressClear();
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

std::string frameNumber(int n) {
    char text[16];
    std::snprintf(text, sizeof text, kNumberFormat, n);
    return text;
}

std::string durationText(double seconds) {
    const long total = std::lround(seconds);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ldh%02ldm%02lds", total / 3600, total / 60 % 60,
                      total % 60);
    } else if (total >= 60) {
        std::snprintf(text, sizeof text, "%ldm%02lds", total / 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%.1fs", seconds);
    }
    return text;
}

struct Progress {
    Clock::time_point start = Clock::now();
    Clock::time_point shown = Clock::now();
    int total = 0;  // 0 when unknown
};

void progressShow(Progress& progress, int done) {
    const Clock::time_point now = Clock::now();
    const double sinceShown = std::chrono::duration<double>(now - progress.shown).count();
    if (sinceShown < (g_progressOnTerminal ? kTerminalPeriod : kLogPeriod)) {
        return;
    }
    progress.shown = now;
    const double elapsed = std::chrono::duration<double>(now - progress.start).count();
    const double fps = done / elapsed;
    std::string line = "frame " + std::to_string(done);
    char rate[64];
    if (progress.total >= done) {
        std::snprintf(rate, sizeof rate, " of %d (%d %%), %.1f frames/s, ", progress.total,
                      100 * done / progress.total, fps);
        line += rate + durationText((progress.total - done) / fps) + " left";
    } else {
        std::snprintf(rate, sizeof rate, ", %.1f frames/s", fps);
        line += rate;
    }
    if (g_progressOnTerminal) {
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        g_progressDrawn = true;
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// Drops what is written to it: the passes' status lines ("Thresh: ...").
struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string fileRead(const std::string& path, std::string& text) {
    std::ifstream in(path);
    if (!in) {
        return std::strerror(errno);
    }
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return "";
}

std::string folderEnsure(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        return "";
    }
    if (fs::exists(path, ec)) {
        return std::strerror(ENOTDIR);
    }
    fs::create_directories(path, ec);
    return ec ? ec.message() : "";
}

// What the run reads and how it is scored.
struct BatchInput {
    std::string source;  // what the capture opens
    int api = cv::CAP_ANY;
    std::string folder;     // the benchmark video folder; empty for a video or pattern
    std::string extension;  // of its frame files
    int frames = 0;         // frames known to come; 0 when unknown
    bool scored = false;
    TemporalRoi temporal;
    cv::Mat roi;  // CV_8UC1, 255 inside
};

std::string inputFrameName(const BatchInput& input, int n) {
    return input.folder + "/input/in" + frameNumber(n) + "." + input.extension;
}

std::string truthName(const BatchInput& input, int n) {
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
std::string benchmarkFramesFind(BatchInput& input) {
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
    // The library's own image reader, never a video decoder's: the frames are
    // decoded exactly as the interactive tool decodes a still.
    input.api = cv::CAP_IMAGES;
    return "";
}

// temporalROI.txt, ROI.bmp and the ground truth of every scored frame.
std::string benchmarkScoringPrepare(BatchInput& input) {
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

std::string inputOpen(const std::string& name, BatchInput& input, cv::VideoCapture& cap) {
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
    if (input.folder.empty() && name.find('%') == std::string::npos) {
        // A single file: the video reader, else the image reader. Other back ends
        // are not tried, as they print their own errors on a file they cannot read.
        cap.open(input.source, cv::CAP_FFMPEG);
        if (!cap.isOpened()) {
            cap.open(input.source, cv::CAP_IMAGES);
        }
    } else {
        cap.open(input.source, input.api);
    }
    if (!cap.isOpened()) {
        return "cannot open input " + name + ": no video or image sequence the library reads";
    }
    if (input.folder.empty()) {
        input.frames = std::max(0, static_cast<int>(cap.get(cv::CAP_PROP_FRAME_COUNT)));
    }
    return "";
}

struct BatchSettings {
    std::string input;
    std::string outdir;
    std::string method;
    std::string submethod;
    const ScoredImage* scored = nullptr;
    bool images = false;
    PassSettings pass;
};

// Stores the images of the pass as the interactive store does, one folder each.
std::string imagesWrite(const LoopState& state, const std::string& outdir, int n) {
    for (const auto& [name, member] : kImages) {
        const cv::Mat& image = state.*member;
        if (image.empty()) {
            continue;  // the flow images exist only after a flow was computed
        }
        const std::string folder = outdir + "/" + name;
        std::string reason = folderEnsure(folder);
        if (!reason.empty()) {
            return "cannot create folder " + folder + ": " + reason;
        }
        const std::string path = folder + "/" + name + frameNumber(n) + ".png";
        reason = pngStore(path, image, kPngFastParams);
        if (!reason.empty()) {
            return "cannot write " + path + ": " + reason;
        }
    }
    return "";
}

int videoRun(const BatchSettings& settings) {
    BatchInput input;
    LoopState state;
    state.settings = settings.pass;
    std::string error = inputOpen(settings.input, input, state.cap);
    std::error_code ec;
    const bool outdirMade = error.empty() && !fs::exists(settings.outdir, ec);
    if (error.empty()) {
        const std::string reason = folderEnsure(settings.outdir);
        if (!reason.empty()) {
            error = "cannot create output folder " + settings.outdir + ": " + reason;
        }
    }
    const std::string statsPath = settings.outdir + "/stats.txt";
    if (error.empty() && input.scored && fs::exists(statsPath, ec) &&
        unlink(statsPath.c_str()) != 0) {
        // An earlier score must not stay beside masks it does not belong to.
        error = "cannot remove " + statsPath + ": " + std::strerror(errno);
    }
    if (error.empty() && !input.folder.empty() && !input.scored) {
        std::fprintf(stderr, "%s: %s has no groundtruth/, the masks are not scored\n", kProgram,
                     settings.input.c_str());
    }
    loopStateInit(state, 1);
    g_processMethod = settings.method;

    Progress progress;
    progress.total = input.frames;
    Confusion counts;
    cv::Mat mask;
    int done = 0;
    // A benchmark folder ends at its last frame file, read no further.
    while (error.empty() && (input.folder.empty() || done < input.frames) &&
           frameProcess(state, settings.submethod)) {
        const int n = done + 1;
        if (n == 1) {
            // How the masks are made, beside the first of them.
            const std::string path = settings.outdir + "/settings.yml";
            const std::string text = settingsText(settings.pass, {{"method", settings.method},
                                                                  {"submethod", settings.submethod},
                                                                  {"mask", settings.scored->name}});
            const std::string reason =
                fileReplace(path, std::vector<uchar>(text.begin(), text.end()));
            if (!reason.empty()) {
                error = "cannot write " + path + ": " + reason;
                break;
            }
        }
        // The method's result, at the size the frame was read.
        scoredMaskMake(state, *settings.scored, state.frameDecoded.size(), mask);
        const std::string maskPath = settings.outdir + "/bin" + frameNumber(n) + ".png";
        const std::string reason = pngStore(maskPath, mask, kPngFastParams);
        if (!reason.empty()) {
            error = "cannot write " + maskPath + ": " + reason;
            break;
        }
        if (settings.images) {
            error = imagesWrite(state, settings.outdir, n);
        }
        if (error.empty() && input.scored && temporalRoiContains(input.temporal, n)) {
            const cv::Mat truth = cv::imread(truthName(input, n), cv::IMREAD_GRAYSCALE);
            if (truth.empty()) {
                error = "cannot read ground truth " + truthName(input, n) +
                        ": not an image the library reads";
            } else if (truth.size() != mask.size() || input.roi.size() != mask.size()) {
                error = "cannot score frame " + std::to_string(n) + ": ground truth " +
                        std::to_string(truth.cols) + " x " + std::to_string(truth.rows) +
                        ", region " + std::to_string(input.roi.cols) + " x " +
                        std::to_string(input.roi.rows) + ", frame " + std::to_string(mask.cols) +
                        " x " + std::to_string(mask.rows);
            } else {
                frameScore(counts, input.temporal, n, truth, mask, input.roi);
            }
        }
        done = n;
        progressShow(progress, done);
    }
    if (error.empty() && !input.folder.empty() && done < input.frames) {
        error = "cannot read frame " + inputFrameName(input, done + 1) +
                ": not an image the library reads";
    }
    if (error.empty() && done == 0) {
        error = "cannot read a frame of " + settings.input;
        if (outdirMade) {
            fs::remove(settings.outdir, ec);  // still empty: nothing was written
        }
    }
    if (!error.empty()) {
        errorPrint(error);
        return kExitFailed;
    }

    progressClear();
    if (input.scored) {
        const std::string line =
            confusionLine(counts) + "\n" + kMaskLinePrefix + settings.scored->name + "\n";
        const std::string reason =
            fileReplace(statsPath, std::vector<uchar>(line.begin(), line.end()));
        if (!reason.empty()) {
            errorPrint("cannot write " + statsPath + ": " + reason);
            return kExitFailed;
        }
        std::fputs(figuresText(figuresCompute(counts)).c_str(), g_results);
        std::fflush(g_results);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - progress.start).count();
    std::fprintf(stderr, "%s: %d frames in %s, %.1f frames/s; masks in %s\n", kProgram, done,
                 durationText(elapsed).c_str(), done / elapsed, settings.outdir.c_str());
    if (input.folder.empty() && input.frames > done) {
        std::fprintf(stderr, "%s: the video ended after %d of the %d frames its header announced\n",
                     kProgram, done, input.frames);
    }
    return 0;
}

// Every DATASET/CATEGORY/VIDEO/ folder holding input/, sorted.
std::vector<std::pair<std::string, std::string>> datasetVideos(const std::string& dataset,
                                                               std::string& error) {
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
        error = "cannot read dataset " + dataset + ": " + ec.message();
    } else if (videos.empty()) {
        error = "cannot read dataset " + dataset + ": no CATEGORY/VIDEO/input/ folder in it";
    }
    std::sort(videos.begin(), videos.end());
    return videos;
}

// The confusion matrix of stats.txt and the image it scored (empty when the
// file does not say: results of an earlier version scored "binary").
bool statsParse(const std::string& text, Confusion& counts, std::string& mask) {
    bool found = false;
    for (const std::string& line : linesOf(text)) {
        if (line.compare(0, kMaskLinePrefix.size(), kMaskLinePrefix) == 0) {
            mask = line.substr(kMaskLinePrefix.size());
        } else if (!found) {
            found = confusionLineParse(line, counts);
        }
    }
    return found;
}

int tableRun(const std::string& dataset, const std::string& results) {
    std::string error;
    const auto videos = datasetVideos(dataset, error);
    if (!error.empty()) {
        errorPrint(error);
        return kExitFailed;
    }
    std::vector<VideoScore> scores;
    int missing = 0;
    std::set<std::string> masks;  // the images the results scored
    for (const auto& [category, video] : videos) {
        VideoScore score{category, video, std::nullopt, ""};
        const std::string statsPath = results + "/" + category + "/" + video + "/stats.txt";
        std::string text;
        Confusion counts;
        std::string mask;
        std::error_code ec;
        if (!fs::is_directory(dataset + "/" + category + "/" + video + "/groundtruth", ec)) {
            score.note = "not scored: no groundtruth/";
        } else if (const std::string reason = fileRead(statsPath, text); !reason.empty()) {
            score.note = "no result: " + statsPath + ": " + reason;
            ++missing;
        } else if (!statsParse(text, counts, mask)) {
            score.note = "no result: " + statsPath + ": no \"cm:\" line";
            ++missing;
        } else {
            score.counts = counts;
            masks.insert(mask);
        }
        scores.push_back(score);
    }
    std::fputs(scoreTable(scores).c_str(), g_results);
    std::fflush(g_results);
    if (masks.size() > 1) {
        std::string names;
        for (const std::string& mask : masks) {
            names += (names.empty() ? "" : ", ") + (mask.empty() ? "unrecorded" : mask);
        }
        errorPrint("the results score different images: " + names);
    }
    if (missing > 0) {
        errorPrint(std::to_string(missing) + " of " + std::to_string(videos.size()) +
                   " videos without a result, left out of the means");
        return kExitFailed;
    }
    return 0;
}

// The command line: options (--name, --name=VALUE or --name VALUE for those
// with a value) anywhere, then up to four positionals.
struct CommandLine {
    std::map<std::string, std::vector<std::string>> options;  // name -> values, in order
    std::vector<std::string> positionals;
    bool has(const std::string& name) const { return options.count(name) != 0; }
    // The last value given for name, or fallback.
    std::string value(const std::string& name, const std::string& fallback) const {
        const auto it = options.find(name);
        return it == options.end() ? fallback : it->second.back();
    }
    std::vector<std::string> values(const std::string& name) const {
        const auto it = options.find(name);
        return it == options.end() ? std::vector<std::string>() : it->second;
    }
};

std::string commandLineParse(int argc, char** argv, CommandLine& command) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            command.positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
        const size_t eq = body.find('=');
        const std::string name = body.substr(0, eq);
        if (std::find(std::begin(kOptions), std::end(kOptions), name) == std::end(kOptions)) {
            return "unknown option " + arg;
        }
        const bool takesValue = std::find(std::begin(kValueOptions), std::end(kValueOptions),
                                          name) != std::end(kValueOptions);
        if (!takesValue) {
            if (eq != std::string::npos) {
                return "--" + name + " takes no value";
            }
            command.options[name];
        } else if (eq != std::string::npos) {
            command.options[name].push_back(body.substr(eq + 1));
        } else if (i + 1 < argc) {
            command.options[name].push_back(argv[++i]);
        } else {
            return "--" + name + " needs a value";
        }
    }
    if (command.positionals.size() > kPositionals) {
        return "too many arguments";
    }
    return "";
}

// --threads: a whole number from 0 to kMaxThreads.
bool threadsParse(const std::string& text, int& threads) {
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    threads = std::stoi(text);
    return threads <= kMaxThreads;
}

// Keeps the figures alone on standard output: whatever else writes to it (a
// library's log raised by its own setting) goes to standard error.
void resultsStreamSeparate() {
    std::fflush(stdout);
    const int results = dup(STDOUT_FILENO);
    FILE* stream = results >= 0 ? fdopen(results, "w") : nullptr;
    if (stream != nullptr && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
        g_results = stream;
    } else if (stream != nullptr) {
        std::fclose(stream);
    }
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine command;
    const std::string commandError = commandLineParse(argc, argv, command);
    if (!commandError.empty()) {
        errorPrint(commandError + " (see --help)");
        return kExitUsage;
    }
    if (command.has("help") || command.has("h") || command.has("usage") || command.has("?")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!command.has("verbose")) {
        libraryMessagesQuiet();
    }
    resultsStreamSeparate();
    const std::vector<std::string>& positionals = command.positionals;
    BatchSettings settings;
    settings.input = positionals.size() > 0 ? positionals[0] : "";
    settings.outdir = positionals.size() > 1 ? positionals[1] : "";
    settings.method = positionals.size() > 2 ? positionals[2] : kNoMethod;
    settings.submethod = positionals.size() > 3 ? positionals[3] : kDefaultSubmethod;
    settings.images = command.has("images");
    if (command.has("settings")) {
        const std::string error = settingsFileRead(settings.pass, command.value("settings", ""));
        if (!error.empty()) {
            errorPrint(error);
            return kExitUsage;
        }
    }
    for (const std::string& assignment : command.values("set")) {
        const size_t eq = assignment.find('=');
        const std::string error =
            eq == std::string::npos
                ? "--set " + assignment + ": not KEY=VALUE"
                : settingSet(settings.pass, assignment.substr(0, eq), assignment.substr(eq + 1));
        if (!error.empty()) {
            errorPrint(error);
            return kExitUsage;
        }
    }
    if (const std::string error = settingsCheck(settings.pass); !error.empty()) {
        errorPrint(error);
        return kExitUsage;
    }
    if (command.has("print-settings")) {
        std::fputs(settingsText(settings.pass).c_str(), g_results);
        return 0;
    }
    if (settings.input.empty() || settings.outdir.empty()) {
        errorPrint("INPUT and OUTDIR are needed (see --help)");
        return kExitUsage;
    }
    if (command.has("table")) {
        return tableRun(settings.input, settings.outdir);
    }
    if (settings.method != kNoMethod && methodFind(settings.method) == nullptr) {
        errorPrint("unknown method " + settings.method + " (optflow, framecnt, motionseg, none)");
        return kExitUsage;
    }
    if (std::find(std::begin(kSubmethods), std::end(kSubmethods), settings.submethod) ==
        std::end(kSubmethods)) {
        errorPrint("unknown submethod " + settings.submethod + " (otsu, adaptive)");
        return kExitUsage;
    }
    settings.scored = &scoredImageDefault(settings.method);
    if (command.has("mask")) {
        std::string error;
        settings.scored = scoredImageFind(command.value("mask", ""), settings.method, error);
        if (settings.scored == nullptr) {
            errorPrint("--mask: " + error);
            return kExitUsage;
        }
    }
    if (command.has("threads")) {
        int threads = 0;
        const std::string text = command.value("threads", "");
        if (!threadsParse(text, threads)) {
            errorPrint("--threads=" + text + ": not a whole number from 0 to " +
                       std::to_string(kMaxThreads));
            return kExitUsage;
        }
        cv::setNumThreads(threads);
    } else {
        threadsConfigure();
    }

    // No window and no key poll: the methods' windows go nowhere, their status
    // lines too; standard output carries the figures alone.
    showSinkSet([](const std::string&, const cv::Mat&) {});
    keySourceSet([](int) { return -1; });
    NullBuffer nullBuffer;
    std::streambuf* const savedOut = std::cout.rdbuf(&nullBuffer);
    g_progressOnTerminal = isatty(STDERR_FILENO) == 1;
    int status = kExitFailed;
    try {
        status = videoRun(settings);
    } catch (const cv::Exception& e) {
        errorPrint("the image library failed: " + e.msg);
    }
    std::cout.rdbuf(savedOut);
    return status;
}
