#pragma once

// The batch's run over the frames of one input: read, pass, encode, write
// (the masks, the images, the score and the overlay), in frame order.

#include <optional>
#include <string>

#include <objectsplit/objectsplit.hpp>

#include "batch/motion.hpp"
#include "cli/progress.hpp"

struct BatchSettings {
    std::string input;
    std::string outdir;
    std::string method;
    std::string submethod;
    std::string mask;     // the image scored; empty: the method's own
    std::string overlay;  // the overlay video; empty: none
    bool images = false;
    bool overlap = true;        // reading and writing beside the passes
    std::optional<int> camera;  // the camera of this index instead of INPUT, named "camera N"
    int frameLimit = 0;         // the frames the run stops after; 0: all
    double sourceTimeout = objectsplit::kSourceTimeout;  // seconds a live source may stall
    objectsplit::Settings pass = objectsplit::defaultSettings();
    MotionPaths motion;
    cv::Mat watched;  // the watched region's image; empty: all is watched
};

// What a run reads and where its results go.
struct PipelineRun {
    const BatchSettings& settings;
    objectsplit::Frames& frames;
    objectsplit::Pass& pass;
    std::optional<objectsplit::Scorer>& scorer;
    std::optional<objectsplit::OverlayVideo>& overlay;
    Progress& progress;
    std::optional<MotionOutputs>& motion;
    WatchedRegion& watched;
    int done = 0;     // the frames whose files are all written, numbered 1 to done
    int dropped = 0;  // the frames of a live source dropped at the reader before them
};

// The masks of every frame of run.frames, with the images where asked for,
// and their score where the input has ground truth. With overlap, the next
// frames and their ground truth are read and the last ones' files encoded
// on threads of their own beside the passes, and written in frame order;
// without, all on the calling thread. A live source's frames that the passes
// have no room for are dropped once late (batch/livefeed.hpp); the frames
// kept are numbered 1 and on. A stop signal (cli/stopsignal.hpp) ends the
// reading, and the frames read by then are written. Empty on success, else
// why not; an exception of any stage is rethrown once every earlier frame is
// written.
std::string pipelineRun(PipelineRun& run);
