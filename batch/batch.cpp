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
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "benchmark/cdnetscore.hpp"
#include "benchmark/frames.hpp"
#include "cli/commandline.hpp"
#include "cli/progress.hpp"
#include "core/filestore.hpp"
#include "core/settings.hpp"
#include "pass/methodtable.hpp"
#include "pass/pass.hpp"
#include "pass/scoredmask.hpp"
#include "saliency/objectsplit.hpp"
#include "saliency/ui.hpp"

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
    "framecnt its framecnt image, motionseg and none the salient mask (binary),\n"
    "a baseline its foreground mask with shadows as not motion (binary).\n"
    "\n"
    "  INPUT      a video file, an image-sequence pattern (frames/%04d.png) or a\n"
    "             video folder of the change-detection benchmark (input/in000001.jpg\n"
    "             ...); with groundtruth/, ROI.bmp and temporalROI.txt the masks are\n"
    "             scored: OUTDIR/stats.txt gets the line \"cm: TP FP FN TN SHADOWERRORS\"\n"
    "             and the seven figures go to standard output\n"
    "  OUTDIR     created if missing\n"
    "  METHOD     optflow, framecnt, motionseg or none (default), or a baseline\n"
    "             background subtractor of the image library, which runs on the\n"
    "             working-size frame without a saliency map: mog2, knn, mog, gmg,\n"
    "             cnt, gsoc or lsbp\n"
    "  SUBMETHOD  for optflow: otsu or adaptive (default)\n"
    "\n"
    "  --images     also write the images of every frame at the working size:\n"
    "               OUTDIR/raw/raw000001.png, map/, binary/, flowMagnitude/, flowResult/\n"
    "               and, for framecnt, framecnt/; a baseline writes raw/, binary/\n"
    "               and background/ (its model's background image, where it has one)\n"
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
constexpr int kPositionals = 4;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Where the figures and the table go: standard output as the program found it.
// The process's own standard output goes to standard error instead, so that
// no library's message can land among the figures.
FILE* g_results = stdout;

// One line on standard error, after the program's name.
void errorPrint(const std::string& line) {
    progressClear();
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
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
    for (const PassImage& passImage : passImages()) {
        const std::string name = passImage.name;
        const cv::Mat& image = state.*passImage.image;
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
    state.backgroundWanted = settings.images;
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

    Progress progress;
    progress.total = input.frames;
    progress.onTerminal = isatty(STDERR_FILENO) == 1;
    Confusion counts;
    cv::Mat mask;
    int done = 0;
    // Frames in order until the input has no more.
    while (error.empty() && inputFrameRead(input, state.cap, done + 1, state.frameDecoded)) {
        passCompute(state, settings.method, settings.submethod);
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
        if (error.empty()) {
            error = inputFrameScore(input, n, mask, counts);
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
        const std::string line = statsText(counts, settings.scored->name);
        const std::string reason =
            fileReplace(statsPath, std::vector<uchar>(line.begin(), line.end()));
        if (!reason.empty()) {
            errorPrint("cannot write " + statsPath + ": " + reason);
            return kExitFailed;
        }
        std::fputs(figuresText(figuresCompute(counts)).c_str(), g_results);
        std::fflush(g_results);
    }
    const double elapsed = progressElapsed(progress);
    std::fprintf(stderr, "%s: %d frames in %s, %.1f frames/s; masks in %s\n", kProgram, done,
                 durationText(elapsed).c_str(), done / elapsed, settings.outdir.c_str());
    if (input.folder.empty() && input.frames > done) {
        std::fprintf(stderr, "%s: the video ended after %d of the %d frames its header announced\n",
                     kProgram, done, input.frames);
    }
    return 0;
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
        const std::string path = category + "/" + video;
        std::string mask;
        const VideoScore score =
            videoScoreRead(category, video, dataset + "/" + path, results + "/" + path, mask);
        if (score.counts) {
            masks.insert(mask);
        } else if (score.note.rfind("no result", 0) == 0) {
            ++missing;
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
    const std::string commandError = commandLineParse(
        argc, argv, {std::begin(kOptions), std::end(kOptions)},
        {std::begin(kValueOptions), std::end(kValueOptions)}, kPositionals, command);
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
    settings.method = positionals.size() > 2 ? positionals[2] : kPassNoMethod;
    settings.submethod = positionals.size() > 3 ? positionals[3] : kPassDefaultSubmethod;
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
    for (const std::string& error : {passMethodCheck(settings.method, settings.submethod),
                                     passSettingsCheck(settings.method, settings.pass)}) {
        if (!error.empty()) {
            errorPrint(error);
            return kExitUsage;
        }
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
        if (!wholeNumberParse(text, 0, kPassMaxThreads, threads)) {
            errorPrint("--threads=" + text + ": not a whole number from 0 to " +
                       std::to_string(kPassMaxThreads));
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
    statusSinkSet([](const std::string&) {});
    int status = kExitFailed;
    try {
        status = videoRun(settings);
    } catch (const cv::Exception& e) {
        errorPrint("the image library failed: " + e.msg);
    }
    return status;
}
