// objectsplit: the interactive tool. Reads the run settings, opens the video
// and runs the frame loop until the video ends or the user quits.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <objectsplit/objectsplit.hpp>

#include "cli/blasthreads.hpp"
#include "cli/commandline.hpp"
#include "saliency/overlap.hpp"
#include "saliency/runcontrol.hpp"
#include "saliency/ui.hpp"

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

const char* const kProgram = "objectsplit";
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
    objectsplit::settingsListerSet("objectsplit-batch --print-settings");
    ToolOptions options;
    ToolState tool;
    std::string error = toolOptionsTake(argc, argv, options);
    if (error.empty() && options.help) {
        std::fputs(kToolUsage, stdout);
        return 0;
    }
    if (error.empty() && options.version) {
        versionPrint(kProgram, objectsplit::version());
        return 0;
    }
    // Every setting is read and checked before any frame or window.
    if (error.empty()) {
        error = toolSettingsRead(options, tool.state.settings);
    }
    if (!error.empty()) {
        errorPrint(kProgram, error);
        return kExitUsage;
    }
    const RunSettings settings = toolRunSettingsRead(options);
    g_videoName = settings.videoName;
    g_processMethod = settings.method;
    windowLayoutChoose(settings.method, settings.optflow_submethod, windowsFitRead(),
                       cv::Size(tool.state.settings.size.width, tool.state.settings.size.height));
    try {
        objectsplit::threadsFromEnvironment();
    } catch (const std::invalid_argument& e) {
        errorPrint(kProgram, e.what());
        return kExitUsage;
    }
    objectsplit::libraryMessagesQuiet();
    std::atexit(exitDuringLoop);
    // A write to a display connection that broke must fail, not kill the tool:
    // the window library then ends the run through exitDuringLoop.
    std::signal(SIGPIPE, SIG_IGN);
    loopStart(tool, settings.startFrame, settings.optflow_submethod);
    // The first pass sets up the windows and the library's thread pool; the
    // handler registered after it runs before their teardown, which must not
    // happen under a worker still computing the pass after the one on screen.
    if (!loopPass(tool, settings.holdFrame)) {
        std::atexit(exitDuringLoop);
        frameLoopRun(tool, settings.holdFrame, true);
    }
    g_loopEnded = true;
    return 0;
}
