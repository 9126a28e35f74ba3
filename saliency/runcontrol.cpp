/*
 * Takes the command line apart, opens the video and carries out single passes of the interactive
 * tool. Named options are split off first, and what remains is parsed as positional settings. The
 * video name and method travel through two globals that loopStart reads, so they must be filled
 * before it is called. After that each pass reads a frame, computes on it, shows the windows and
 * polls the keys, which can pause the run, store the images or end it. The overlapped loop calls
 * the same read, show and key steps separately, from different threads.
 */
#include "saliency/runcontrol.hpp"

#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "cli/commandline.hpp"
#include "core/filestore.hpp"
#include "pass/pass.hpp"
#include "saliency/ui.hpp"

std::string g_videoName;
std::string g_processMethod;

namespace {

// A submethod left out arrives as the text "4", which is not "otsu" and so selects the adaptive
// threshold.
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
// Looked at only while paused; during the run it counts as any other key.
constexpr int kKeyStore = 's';

// The tool's named options; whatever else the command line holds, "-" or
// not, goes on to runSettingsRead as it stands.
CommandLineRules toolOptionRules() {
    CommandLineRules rules;
    rules.options = {
        {"help", false}, {"h", false}, {"version", false}, {"settings", true}, {"set", true}};
    // Both settings leave the judging of extra arguments to the positional parser, so a surplus or
    // unknown one is no error here.
    rules.unknownPassedOn = true;
    rules.maxPositionals = SIZE_MAX;
    return rules;
}

}  // namespace

const char* const kToolUsage =
    "usage: objectsplit [--settings FILE] [--set KEY=VALUE]... [VIDEO [START [HOLD [METHOD\n"
    "                   [SUBMETHOD]]]]]\n"
    "\n"
    "Shows every frame of VIDEO scaled to the working size (1066 x 600), its\n"
    "saliency map and its salient mask, and runs METHOD on them: optflow (with\n"
    "SUBMETHOD otsu, or anything else for the adaptive threshold), framecnt or\n"
    "motionseg; anything else runs none. The run starts at frame index START\n"
    "(default 1) and pauses when the frame counter reaches HOLD (default 2).\n"
    "\n"
    "Keys: q quits; p pauses and goes on; s, while paused, stores the five images\n"
    "into OBJECTSPLIT_IMAGES_DIR.\n"
    "\n"
    "  --settings FILE    read the pass's settings as objectsplit-batch --settings\n"
    "                     reads them (objectsplit-batch --print-settings lists them)\n"
    "  --set KEY=VALUE    set one setting, after the file; repeatable\n"
    "  --help, -h         print this help\n"
    "  --version          print the version\n"
    "\n"
    "Any other argument starting with \"-\" is skipped. See man objectsplit.\n";

std::string toolOptionsTake(int argc, const char* const argv[], ToolOptions& options) {
    options = ToolOptions{};
    CommandLine command;
    const std::string error = commandLineParse(argc, argv, toolOptionRules(), command);
    if (!error.empty()) {
        return error + " (see --help)";
    }
    options.help = command.has("help") || command.has("h");
    options.version = command.has("version");
    options.settingsFiles = command.values("settings");
    options.sets = command.values("set");
    // The program name goes back in front because cv::CommandLineParser takes argv[0] as the
    // program and counts positionals after it.
    options.rest.push_back(argv[0]);
    options.rest.insert(options.rest.end(), command.positionals.begin(), command.positionals.end());
    return "";
}

RunSettings toolRunSettingsRead(const ToolOptions& options) {
    // Holds pointers into options.rest, not copies, so those strings must stay unchanged until
    // runSettingsRead returns.
    std::vector<const char*> argv;
    for (const std::string& arg : options.rest) {
        argv.push_back(arg.c_str());
    }
    return runSettingsRead(static_cast<int>(argv.size()), argv.data());
}

std::string toolSettingsRead(const ToolOptions& options, PassSettings& settings) {
    return settingsOptionsRead(options.settingsFiles, options.sets, settings);
}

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

void loopStart(ToolState& tool, int startFrame, const std::string& optflow_submethod) {
    // A failed open does not stop the start: the first read then gives an empty frame, and
    // loopPass ends the run with "Frame empty".
    tool.cap.open(g_videoName);
    if (!tool.cap.isOpened()) {
        statusPrint("Failed to open video: " + g_videoName);
    }
    // Frame positions count from 0, so the default start of 1 begins at the second frame.
    tool.cap.set(cv::CAP_PROP_POS_FRAMES, startFrame);
    LoopState& state = tool.state;
    // Direct output for passes run in turn; the worker of the overlapped loop replaces both sinks
    // with recorders and puts these back when it ends.
    state.sinks.show = showImage;
    state.sinks.status = statusPrint;
    passStart(state, interactiveMethodFind(g_processMethod), optflow_submethod,
              static_cast<uint32_t>(startFrame));
}

// Judges the read by frameDecoded alone, so it serves a frame just read by frameNext as well as
// one swapped in from the reader's queue. On an empty one the working frame is released too, so no
// earlier picture remains in it.
bool frameReadStep(LoopState& state) {
    if (state.frameDecoded.empty()) {
        state.frame.release();
        return false;
    }
    frameStep(state);
    return true;
}

bool frameNext(ToolState& tool) {
    // Decoded and resized frames keep their own buffers, so no pass allocates.
    tool.cap.read(tool.state.frameDecoded);
    return frameReadStep(tool.state);
}

bool loopPass(ToolState& tool, int holdFrame) {
    if (!frameNext(tool)) {
        statusPrint("Frame empty");
        return true;
    }
    commonWindowsShow(tool.state);
    return keyControl(tool.state, holdFrame);
}

void commonWindowsShow(const LoopState& state) {
    showImage("Original", state.frame);
    showImage("saliencyMap", state.saliencyMap);
    showImage("saliencyBinary", state.saliencyBinary);
}

// A pass without q or p advances the counter and pauses only on reaching holdFrame: with the
// counter at 1 and a hold of 2, this call raises it to 2 and pauses. A pause by p leaves the
// counter as it is.
bool keyControl(LoopState& state, int holdFrame) {
    // The mask keeps the low byte; a result of -1 becomes 255, which matches none of the key
    // codes.
    const int k = keyWait(1) & 0xFF;
    if (k == kKeyQuit) {
        return true;
    }
    if (k != kKeyPause) {
        ++state.frame_num;
        // A negative holdFrame converts to a huge value, -1 to 4294967295, so it causes no pause
        // in a run of ordinary length.
        if (state.frame_num != static_cast<uint32_t>(holdFrame)) {
            return false;
        }
    }
    statusPrint("Frame: " + std::to_string(state.frame_num));
    const int c = keyWait(0) & 0xFF;
    if (c == kKeyQuit) {
        return true;
    }
    // One key answers the pause: s stores and the run goes on at once, as it does for any key but
    // q. The result can be dropped because imagesStore prints its own failures.
    if (c == kKeyStore) {
        imagesStore(state);
    }
    return false;
}

bool windowsFitRead() {
    const char* value = std::getenv(kWindowsVariable);
    // Unset and empty both mean the default windows, without a message.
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
    // path is never empty here, since an empty variable falls back to the default, so back() is
    // valid. "/tmp/out" becomes "/tmp/out/", ready for a file name to be appended.
    if (path.back() != '/') {
        path += '/';
    }
    return path;
}

bool imagesStore(const LoopState& state) {
    statusPrint("Storing images");
    const std::string dir = imagesDirectory();
    // One failed image does not keep the others from being written; skipped empty images leave
    // this true.
    bool allStored = true;
    for (const StateImage& stored : stateImages()) {
        const cv::Mat& image = state.*stored.member;
        if (!stored.toolStores || image.empty()) {
            continue;  // the flow images exist only after a flow was computed
        }
        const std::string path = dir + stored.name + ".png";
        const std::string reason = pngStore(path, image);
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
