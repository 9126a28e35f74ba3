#pragma once

// What moved, written beside the masks: a record a frame (JSON Lines), the
// events of motion (JSON or CSV) and a clip of each event's input frames.

#include <chrono>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include <objectsplit/objectsplit.hpp>

// Where they go; an empty name: not written.
struct MotionPaths {
    std::string records;
    std::string events;
    std::string clips;   // a folder
    std::string region;  // the watched region's image
};

// Empty when name ends in ".json" or ".csv", else the line that refuses it.
std::string eventsNameCheck(const std::string& name);

// One frame as the outputs take it.
struct MotionFrame {
    int n = 0;       // its number in the run, as its mask's file has it
    int source = 0;  // its number in the source, past the frames a live source dropped
    cv::Mat frame;   // as read, for the clips
    double fraction = 0;
    std::vector<objectsplit::Region> regions;
    std::optional<objectsplit::Counts> counts;  // where the frame was scored
    bool scored = false;                        // the input has ground truth
    std::chrono::system_clock::time_point readAt;
    int dropped = 0;
};

// A clip being written: the frames of its event and those around it.
struct Clip {
    objectsplit::OverlayVideo video;
    int written = 0;  // the number of its last frame
    int until = 0;    // its last frame once its event ended; 0 while it goes on
};

struct MotionOutputs {
    MotionPaths paths;
    bool live = false;
    double fps = objectsplit::kOverlayFpsDefault;
    objectsplit::EventDetector detector;
    std::vector<objectsplit::Event> events;
    int recordsFd = -1;                        // held locked for the run
    int clipsFd = -1;                          // the clips' folder, held locked for the run
    std::deque<std::pair<int, cv::Mat>> ring;  // the latest frames, for the clips' starts
    size_t ringSize = 0;
    std::optional<Clip> openClip;  // the clip of the event going on
    std::list<Clip> tails;         // clips of ended events, waiting for their last frames
    int clipsMade = 0;
    ~MotionOutputs();
};

// The watched region at the size of the frames' masks, scaled once for each
// size the frames come at; several threads may ask at once.
class WatchedRegion {
public:
    explicit WatchedRegion(cv::Mat image) : image_(std::move(image)) {}
    bool empty() const { return image_.empty(); }
    cv::Mat at(cv::Size size);

private:
    cv::Mat image_;
    std::mutex mutex_;
    cv::Mat scaled_;
};

// Whether any of records, events and clips is asked for.
bool motionWanted(const MotionPaths& paths);

// Opens the records (replacing FILE), checks the events' name and makes the
// clips' folder; empty on success, else the one line of why not.
std::string motionOpen(MotionOutputs& outputs, const objectsplit::Settings& settings);
// One frame, in order: its record, the events it ends, the clips' frames.
std::string motionFrame(MotionOutputs& outputs, const MotionFrame& frame);
// The end of the frames: the open event closed, the events written, the
// clips finished. Empty on success, else why not.
std::string motionClose(MotionOutputs& outputs);

// A wall-clock time as ISO 8601 UTC with milliseconds (2027-01-04T22:11:17.123Z).
std::string clockText(std::chrono::system_clock::time_point time);
