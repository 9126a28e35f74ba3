#include "saliency/objectsplit.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>

#include "core/filestore.hpp"
#include "pass/methodtable.hpp"
#include "saliency/overlap.hpp"
#include "saliency/ui.hpp"

std::string g_videoName;
std::string g_processMethod;

namespace {

const char* const kKeys =
    "{@video_name   |      | video name        }"
    "{@start_frame  | 1    | Start frame       }"
    "{@hold_frame   | 2    | Hold frame        }"
    "{@method       | 3    | method            }"
    "{@optflow_sub  | 4    | Optflow submethod }";

const char* const kDefaultImagesDir = "/home/tavrel/.korvid/scripts/images/";
const char* const kImagesDirVariable = "OBJECTSPLIT_IMAGES_DIR";
const char* const kThreadsVariable = "OPENCV_FOR_THREADS_NUM";
// The decoder log's quiet level (AV_LOG_QUIET).
const char* const kFfmpegQuiet = "-8";
const char* const kWindowsVariable = "OBJECTSPLIT_WINDOWS";
const char* const kWindowsFit = "fit";

// Key codes the run reacts to.
constexpr int kKeyQuit = 'q';
constexpr int kKeyPause = 'p';
constexpr int kKeyStore = 's';

// Image sequences reach the loop as stored (grey, with alpha, 16-bit, float);
// every later stage works on 8-bit blue-green-red.
void frameColourEnsure(cv::Mat& frame) {
    if (frame.depth() != CV_8U) {
        const double scale = frame.depth() == CV_16U   ? 1.0 / 257
                             : frame.depth() >= CV_32F ? 255.0
                                                       : 1.0;
        frame.convertTo(frame, CV_8U, scale);
    }
    if (frame.channels() == 4) {
        cv::cvtColor(frame, frame, cv::COLOR_BGRA2BGR);
    } else if (frame.channels() != 3) {
        cv::Mat grey;
        cv::extractChannel(frame, grey, 0);
        cv::cvtColor(grey, frame, cv::COLOR_GRAY2BGR);
    }
}

}  // namespace

RunSettings settingsRead(int argc, const char* const argv[]) {
    cv::CommandLineParser parser(argc, argv, kKeys);
    RunSettings settings;
    settings.videoName = parser.get<std::string>(0, true);
    settings.startFrame = parser.get<int>(1, true);
    settings.holdFrame = parser.get<int>(2, true);
    settings.method = parser.get<std::string>(3, true);
    settings.optflow_submethod = parser.get<std::string>(4, true);
    return settings;
}

void loopStart(LoopState& state, int startFrame) {
    state.cap.open(g_videoName);
    if (!state.cap.isOpened()) {
        statusPrint("Failed to open video: " + g_videoName);
    }
    state.cap.set(cv::CAP_PROP_POS_FRAMES, startFrame);
    loopStateInit(state, static_cast<uint32_t>(startFrame));
}

bool saliencyCompute(LoopState& state) {
    if (state.saliencyAlgorithm.empty()) {
        // The library detector's map scaled to 8 bits, computed without it.
        saliencyFineGrainedCompute(state.frame, state.saliencyMap, state.saliencyBuffers);
        return true;
    }
    if (!state.saliencyAlgorithm->computeSaliency(state.frame, state.saliencyFloat)) {
        return false;
    }
    // The detector gives k / 255; scaling back gives the 8-bit level k exactly.
    state.saliencyFloat.convertTo(state.saliencyMap, CV_8U, 255);
    return true;
}

bool frameProcess(LoopState& state, const std::string& optflow_submethod) {
    // Decoded and resized frames keep their own buffers, so no pass allocates.
    state.cap.read(state.frameDecoded);
    return frameDecodedProcess(state, optflow_submethod);
}

bool frameDecodedProcess(LoopState& state, const std::string& optflow_submethod) {
    if (state.frameDecoded.empty()) {
        state.frame.release();
        return false;
    }
    frameCompute(state, g_processMethod, optflow_submethod);
    return true;
}

void frameWorkingMake(LoopState& state) {
    frameColourEnsure(state.frameDecoded);
    cv::resize(state.frameDecoded, state.frame, state.displaySize, 0, 0, cv::INTER_LINEAR);
}

void frameCompute(LoopState& state, const std::string& method,
                  const std::string& optflow_submethod) {
    frameWorkingMake(state);
    if (saliencyCompute(state)) {
        adaptiveThresholdApply(state, state.saliencyMap, state.saliencyBinary,
                               state.settings.mask.blockSize, state.settings.mask.delta,
                               state.maskThresholdBuffers);
        if (const MethodEntry* entry = methodFind(method)) {
            entry->process(state, optflow_submethod);
        }
    }
}

bool framePass(LoopState& state, int holdFrame, const std::string& optflow_submethod) {
    if (!frameProcess(state, optflow_submethod)) {
        statusPrint("Frame empty");
        return true;
    }
    commonWindowsShow(state);
    return keyControl(state, holdFrame);
}

void commonWindowsShow(const LoopState& state) {
    showImage("Original", state.frame);
    showImage("saliencyMap", state.saliencyMap);
    showImage("saliencyBinary", state.saliencyBinary);
}

bool keyControl(LoopState& state, int holdFrame) {
    const int k = keyWait(1) & 0xFF;
    if (k == kKeyQuit) {
        return true;
    }
    if (k != kKeyPause) {
        ++state.frame_num;
        if (state.frame_num != static_cast<uint32_t>(holdFrame)) {
            return false;
        }
    }
    statusPrint("Frame: " + std::to_string(state.frame_num));
    const int c = keyWait(0) & 0xFF;
    if (c == kKeyQuit) {
        return true;
    }
    if (c == kKeyStore) {
        imagesStore(state);
    }
    return false;
}

void threadsConfigure() {
    const char* threads = std::getenv(kThreadsVariable);
    if (threads != nullptr && threads[0] != '\0') {
        cv::setNumThreads(-1);  // the library's default count, which reads the variable
    }
}

void libraryMessagesQuiet() {
    if (std::getenv("OPENCV_LOG_LEVEL") == nullptr) {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    }
    // The video reader routes its decoder's messages to the decoder's own log,
    // whose level it reads from these at its first capture.
    if (std::getenv("OPENCV_FFMPEG_LOGLEVEL") == nullptr &&
        std::getenv("OPENCV_FFMPEG_DEBUG") == nullptr) {
        setenv("OPENCV_FFMPEG_LOGLEVEL", kFfmpegQuiet, 1);
    }
}

bool windowsFitRead() {
    const char* value = std::getenv(kWindowsVariable);
    if (value == nullptr || value[0] == '\0') {
        return false;
    }
    if (std::string(value) == kWindowsFit) {
        return true;
    }
    std::cerr << kWindowsVariable << ": unknown value \"" << value << "\" (allowed: \""
              << kWindowsFit << "\", or unset); the windows open as by default" << std::endl;
    return false;
}

std::string imagesDirectory() {
    const char* dir = std::getenv(kImagesDirVariable);
    std::string path = dir != nullptr && dir[0] != '\0' ? dir : kDefaultImagesDir;
    if (path.back() != '/') {
        path += '/';
    }
    return path;
}

bool imagesStore(const LoopState& state) {
    statusPrint("Storing images");
    const std::string dir = imagesDirectory();
    const std::pair<const char*, const cv::Mat*> files[] = {
        {"raw.png", &state.frame},
        {"map.png", &state.saliencyMap},
        {"binary.png", &state.saliencyBinary},
        {"flowMagnitude.png", &state.flowMagnitude},
        {"flowResult.png", &state.flowProcessResult},
    };
    bool allStored = true;
    for (const auto& [name, image] : files) {
        if (image->empty()) {
            continue;  // the flow images exist only after a flow was computed
        }
        const std::string path = dir + name;
        const std::string reason = pngStore(path, *image);
        if (!reason.empty()) {
            statusPrint("Failed to store image: " + path + " (" + reason + ")");
            allStored = false;
        }
    }
    if (allStored) {
        statusPrint("Images stored");
    }
    return allStored;
}

#ifndef OBJECTSPLIT_NO_MAIN
namespace {

bool g_loopEnded = false;

// The window library calls exit(1) when its display connection breaks (the
// client killed by the window manager): end as an orderly run instead.
void exitDuringLoop() {
    if (!g_loopEnded) {
        statusPrint("Window system connection lost");
        std::_Exit(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const RunSettings settings = settingsRead(argc, argv);
    g_videoName = settings.videoName;
    g_processMethod = settings.method;
    windowLayoutChoose(settings.method, settings.optflow_submethod, windowsFitRead());
    threadsConfigure();
    libraryMessagesQuiet();
    LoopState state;
    std::atexit(exitDuringLoop);
    loopStart(state, settings.startFrame);
    // The first pass sets up the windows and the library's thread pool; the
    // handler registered after it runs before their teardown, which must not
    // happen under a worker still computing the pass after the one on screen.
    if (!framePass(state, settings.holdFrame, settings.optflow_submethod)) {
        std::atexit(exitDuringLoop);
        framesRun(state, settings.holdFrame, settings.optflow_submethod, true);
    }
    g_loopEnded = true;
    return 0;
}
#endif
