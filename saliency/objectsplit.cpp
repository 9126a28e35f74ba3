// objectsplit: the interactive tool. Reads the run settings, opens the video
// and runs the frame loop until the video ends or the user quits.
#include <cstdlib>

#include <objectsplit/objectsplit.hpp>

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

}  // namespace

int main(int argc, char** argv) {
    const RunSettings settings = runSettingsRead(argc, argv);
    g_videoName = settings.videoName;
    g_processMethod = settings.method;
    windowLayoutChoose(settings.method, settings.optflow_submethod, windowsFitRead());
    objectsplit::threadsFromEnvironment();
    objectsplit::libraryMessagesQuiet();
    LoopState state;
    std::atexit(exitDuringLoop);
    loopStart(state, settings.startFrame, settings.optflow_submethod);
    // The first pass sets up the windows and the library's thread pool; the
    // handler registered after it runs before their teardown, which must not
    // happen under a worker still computing the pass after the one on screen.
    if (!loopPass(state, settings.holdFrame)) {
        std::atexit(exitDuringLoop);
        framesRun(state, settings.holdFrame, true);
    }
    g_loopEnded = true;
    return 0;
}
