#include "saliency/runcontrol.hpp"

#include <cstdlib>
#include <iostream>

#include "core/filestore.hpp"
#include "pass/pass.hpp"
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
const char* const kWindowsVariable = "OBJECTSPLIT_WINDOWS";
const char* const kWindowsFit = "fit";

// Key codes the run reacts to.
constexpr int kKeyQuit = 'q';
constexpr int kKeyPause = 'p';
constexpr int kKeyStore = 's';

}  // namespace

RunSettings runSettingsRead(int argc, const char* const argv[]) {
    cv::CommandLineParser parser(argc, argv, kKeys);
    RunSettings settings;
    settings.videoName = parser.get<std::string>(0, true);
    settings.startFrame = parser.get<int>(1, true);
    settings.holdFrame = parser.get<int>(2, true);
    settings.method = parser.get<std::string>(3, true);
    settings.optflow_submethod = parser.get<std::string>(4, true);
    return settings;
}

void loopStart(LoopState& state, int startFrame, const std::string& optflow_submethod) {
    state.cap.open(g_videoName);
    if (!state.cap.isOpened()) {
        statusPrint("Failed to open video: " + g_videoName);
    }
    state.cap.set(cv::CAP_PROP_POS_FRAMES, startFrame);
    state.sinks.show = showImage;
    state.sinks.status = statusPrint;
    passStart(state, interactiveMethodFind(g_processMethod), optflow_submethod,
              static_cast<uint32_t>(startFrame));
}

bool frameReadStep(LoopState& state) {
    if (state.frameDecoded.empty()) {
        state.frame.release();
        return false;
    }
    frameStep(state);
    return true;
}

bool frameNext(LoopState& state) {
    // Decoded and resized frames keep their own buffers, so no pass allocates.
    state.cap.read(state.frameDecoded);
    return frameReadStep(state);
}

bool loopPass(LoopState& state, int holdFrame) {
    if (!frameNext(state)) {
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
