/*
 * Turns each frame's regions into a record line, a list of motion events and video clips of those
 * events. motionOpen must come first: it sets up the detector, takes the locks and empties what an
 * earlier run left. motionFrame then takes the frames in rising order, appends the record, feeds
 * the detector and lets its open or ended event drive the clips, which draw their frames from a
 * ring of recent ones. motionClose ends what is still open and syncs the outputs. Functions that
 * return a string give an empty one on success, else the reason.
 */
#include "batch/motion.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
// Keys in the order written, the frame's number first.
using json = nlohmann::ordered_json;

namespace {

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Numbers start at 1, so frame 1 is at 0 ms and, at 25 fps, frame 26 at 1000 ms.
double frameTimeMs(const MotionOutputs& outputs, int n) {
    return (n - 1) * 1000.0 / outputs.fps;
}

json boxJson(const cv::Rect& box) {
    return box.empty() ? json(nullptr) : json::array({box.x, box.y, box.width, box.height});
}

// The time comes from the source's number, not the run's, so frames dropped from a live source
// leave a gap in time_ms while frame counts on without one.
std::string recordLine(const MotionOutputs& outputs, const MotionFrame& frame) {
    json record = {{"frame", frame.n}, {"time_ms", frameTimeMs(outputs, frame.source)}};
    if (outputs.live) {
        record["source_frame"] = frame.source;
        record["clock"] = clockText(frame.readAt);
        record["dropped"] = frame.dropped;
    }
    record["fraction"] = frame.fraction;
    json regions = json::array();
    for (const objectsplit::Region& region : frame.regions) {
        regions.push_back({{"box", boxJson(region.box)},
                           {"area", region.area},
                           {"centre", {region.centre.x, region.centre.y}}});
    }
    record["regions"] = std::move(regions);
    // Three cases for a reader of the records: no counts key when the input is not scored, null
    // when this frame has no counts, else the four numbers.
    if (frame.scored) {
        const std::optional<objectsplit::Counts>& c = frame.counts;
        record["counts"] =
            c ? json{{"tp", c->tp}, {"fp", c->fp}, {"fn", c->fn}, {"tn", c->tn}} : json(nullptr);
    }
    return record.dump() + "\n";
}

// The records file emptied for this run and held by it, so that a second run
// given the same file fails at its start instead of replacing this one's
// lines. Anything but a regular file is left as it is. Empty on success, else
// the reason.
std::string recordsOpen(const std::string& path, int& fd) {
    struct stat status {};
    // Checked before opening, because opening a named pipe to write could block until something
    // reads it. A name that does not exist yet passes, and open creates it.
    if (lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return S_ISLNK(status.st_mode) ? "a symbolic link, which is not replaced"
                                       : "not a regular file";
    }
    // Opened without O_TRUNC, since the file may belong to a run still writing it; it is emptied
    // only once the lock is held. On any failure below fd stays open, and the destructor of
    // MotionOutputs closes it.
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::strerror(errno);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? "another run writes it" : std::strerror(errno);
    }
    // Checks the file that was really opened, as the name may have come to mean another since
    // lstat.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return "not a regular file";
    }
    return ftruncate(fd, 0) == 0 ? "" : std::strerror(errno);
}

// Appends a whole line, or none of it: a failed write is cut off again.
std::string lineAppend(int fd, const std::string& line) {
    // The length before the line is the point to cut back to if a later write fails after part of
    // the line went out.
    const off_t before = lseek(fd, 0, SEEK_END);
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
            if (before >= 0 && ftruncate(fd, before) != 0) {
                // The line stays cut; the reason above is the one to report.
            }
            return reason;
        }
        // A write may take only part of the line; the loop goes on from the first byte not yet
        // written.
        done += static_cast<size_t>(n);
    }
    return "";
}

// One frame interval is added because the last frame lasts too: at 25 fps an event with equal
// start and end times lasts 40 ms, not 0.
double eventDurationMs(const MotionOutputs& outputs, const objectsplit::Event& event) {
    return event.endMs - event.startMs + 1000.0 / outputs.fps;
}

std::string eventsJson(const MotionOutputs& outputs) {
    json events = json::array();
    for (const objectsplit::Event& event : outputs.events) {
        json item = {{"first", event.first},
                     {"last", event.last},
                     {"frames", event.last - event.first + 1},
                     {"start_ms", event.startMs},
                     {"end_ms", event.endMs},
                     {"duration_ms", eventDurationMs(outputs, event)}};
        if (outputs.live) {
            item["start_clock"] = event.startClock;
            item["end_clock"] = event.endClock;
        }
        item["peak"] = event.peak;
        item["peak_frame"] = event.peakFrame;
        item["box"] = boxJson(event.box);
        events.push_back(std::move(item));
    }
    // An event a line, as readable as the records.
    std::string text = "[";
    for (size_t i = 0; i < events.size(); ++i) {
        text += (i == 0 ? "\n  " : ",\n  ") + events[i].dump();
    }
    // Without events the text is "[]" and a line break, still a valid JSON array.
    return text + (events.empty() ? "]\n" : "\n]\n");
}

std::string eventsCsv(const MotionOutputs& outputs) {
    std::string text = "first,last,frames,start_ms,end_ms,duration_ms,";
    text += outputs.live ? "start_clock,end_clock," : "";
    text += "peak,peak_frame,box_x,box_y,box_width,box_height\n";
    for (const objectsplit::Event& event : outputs.events) {
        // Numbers as JSON writes them: the shortest text that reads back.
        const auto number = [](double value) { return json(value).dump(); };
        text += std::to_string(event.first) + "," + std::to_string(event.last) + "," +
                std::to_string(event.last - event.first + 1) + "," + number(event.startMs) + "," +
                number(event.endMs) + "," + number(eventDurationMs(outputs, event)) + ",";
        if (outputs.live) {
            text += event.startClock + "," + event.endClock + ",";
        }
        text += number(event.peak) + "," + std::to_string(event.peakFrame);
        const cv::Rect& box = event.box;
        // Four commas after peak_frame leave the four box columns empty, so that each row keeps as
        // many columns as the header.
        text += box.empty() ? ",,,,"
                            : "," + std::to_string(box.x) + "," + std::to_string(box.y) + "," +
                                  std::to_string(box.width) + "," + std::to_string(box.height);
        text += "\n";
    }
    return text;
}

// Writes the whole list anew each time, so its cost grows with the number of events. It is called
// at the start, whenever an event ends and at the close. Any name not ending in .csv gets JSON.
std::string eventsWrite(const MotionOutputs& outputs) {
    const std::string& path = outputs.paths.events;
    if (path.empty()) {
        return "";
    }
    const std::string text = endsWith(path, ".csv") ? eventsCsv(outputs) : eventsJson(outputs);
    // On the disk with the other outputs, once the run ends (motionClose).
    const std::string reason = objectsplit::fileReplace(
        path, std::vector<uchar>(text.begin(), text.end()), objectsplit::FileSync::Later);
    return reason.empty() ? "" : "cannot write events " + path + ": " + reason;
}

// Pads the index to four digits but does not cut it: 1 gives event0001.mkv and 10000 gives
// event10000.mkv. Keep the form in step with clipNameIs, or old clips will no longer be found.
std::string clipPath(const MotionOutputs& outputs, int index) {
    char name[32];
    std::snprintf(name, sizeof name, "/event%04d.mkv", index);
    return outputs.paths.clips + name;
}

// A clip's name: event, four digits or more, .mkv.
bool clipNameIs(const std::string& name) {
    // Nine characters are "event" and ".mkv", so event0001.mkv, 13 long, has four digits and
    // event001.mkv only three. The length is tested first, which keeps the iterators below within
    // the name.
    const size_t digits = name.size() >= 9 ? name.size() - 9 : 0;
    return digits >= 4 && name.compare(0, 5, "event") == 0 && endsWith(name, ".mkv") &&
           std::all_of(name.begin() + 5, name.end() - 4,
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The clips an earlier run left, which this run's would mix with.
std::string clipsClear(const std::string& folder) {
    std::error_code ec;
    // If the folder cannot be opened the iterator is already at its end, so the loop is skipped
    // and ec holds the reason returned below.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Only regular files with a clip's name are removed; whatever else the folder holds stays.
        if (clipNameIs(name) && entry.is_regular_file(ec) && !fs::remove(entry.path(), ec)) {
            return "cannot remove " + entry.path().string() + ": " + ec.message();
        }
    }
    return ec ? "cannot read clips folder " + folder + ": " + ec.message() : "";
}

// Writes the held frames after the clip's last one, up to frame last.
void clipWriteUpTo(MotionOutputs& outputs, Clip& clip, int last) {
    for (const auto& [n, frame] : outputs.ring) {
        // The ring is in rising order and written moves with each frame added, so repeated calls
        // neither repeat a frame nor go back. A frame that has left the ring is passed over.
        if (n > clip.written && n <= last) {
            clip.video.add(frame);
            clip.written = n;
        }
    }
}

// The clip of an event that has just begun, from clipBefore frames before it.
void clipBegin(MotionOutputs& outputs, const objectsplit::Event& event) {
    Clip clip{objectsplit::OverlayVideo(clipPath(outputs, ++outputs.clipsMade), outputs.fps), 0, 0};
    // Set to the number just before the first frame wanted: an event from frame 100 with
    // clipBefore 10 gives 89, so the clip starts at 90. Near the start it may be negative, and the
    // clip then begins with the earliest frame held.
    clip.written = event.first - outputs.detector.rules.clipBefore - 1;
    outputs.openClip.emplace(std::move(clip));
}

std::string clipFinish(Clip& clip) {
    const std::string reason = clip.video.finish();
    return reason.empty() ? "" : "cannot write clip " + clip.video.path() + ": " + reason;
}

// An event ended at frame n: its clip waits for clipAfter frames after it.
void clipEnd(MotionOutputs& outputs, const objectsplit::Event& event) {
    // Needs an open clip. Moving it to the tails frees the single openClip place for the next
    // event while this one still waits for frames.
    Clip& clip = *outputs.openClip;
    clip.until = event.last + outputs.detector.rules.clipAfter;
    outputs.tails.push_back(std::move(clip));
    outputs.openClip.reset();
}

// The frames of the clips of frame n, and those that are whole finished.
std::string clipsStep(MotionOutputs& outputs, const MotionFrame& frame,
                      const std::optional<objectsplit::Event>& ended) {
    // Copying a cv::Mat shares its pixels, so the caller must not write into the frame's buffer
    // afterwards while the ring holds it.
    outputs.ring.emplace_back(frame.n, frame.frame);
    // With clipBefore 10, startFrames 3 and stopFrames 20, motionOpen sets ringSize to max(13, 20)
    // + 1 = 21, and the oldest frames beyond that go.
    while (outputs.ring.size() > outputs.ringSize) {
        outputs.ring.pop_front();
    }
    // An ended event is handled before an open one, so that a new clip cannot take the place of
    // one not yet moved to the tails.
    if (ended) {
        clipEnd(outputs, *ended);
    }
    if (outputs.detector.open && !outputs.openClip) {
        clipBegin(outputs, *outputs.detector.open);
    }
    if (outputs.openClip) {
        // Written only up to the event's last frame, not the current one. If that is 50 and the
        // current frame is 53, then 51 to 53 stay in the ring: they are added if the event goes
        // on, or as far as clipAfter allows if it ends.
        clipWriteUpTo(outputs, *outputs.openClip, outputs.detector.open->last);
    }
    for (auto clip = outputs.tails.begin(); clip != outputs.tails.end();) {
        // When an event is found to have ended some frames after its last, the ring may already
        // hold all its closing frames, and the clip is finished in this same step.
        clipWriteUpTo(outputs, *clip, clip->until);
        if (clip->written < clip->until) {
            ++clip;
            continue;
        }
        if (std::string error = clipFinish(*clip); !error.empty()) {
            return error;
        }
        clip = outputs.tails.erase(clip);
    }
    return "";
}

}  // namespace

// Keeps only the size asked for last, scaled from the original image each time so that losses do
// not add up. The lock is held while scaling, so other threads wait for the result. The Mat
// returned shares its pixels with the cache and must only be read.
cv::Mat WatchedRegion::at(cv::Size size) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (scaled_.size() != size) {
        scaled_ = objectsplit::watchedAt(image_, size);
    }
    return scaled_;
}

// The comparison is by case, so a name ending in .CSV is refused.
std::string eventsNameCheck(const std::string& name) {
    if (endsWith(name, ".json") || endsWith(name, ".csv")) {
        return "";
    }
    return "--events=" + name + ": not a .json or .csv file";
}

// The region is left out on purpose of the test: it is an input, and alone asks for nothing to be
// written.
bool motionWanted(const MotionPaths& paths) {
    return !paths.records.empty() || !paths.events.empty() || !paths.clips.empty();
}

// Closing also gives up the locks on the records and the clips' folder; -1 marks one never opened.
MotionOutputs::~MotionOutputs() {
    for (const int fd : {recordsFd, clipsFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// The detector is made first because its rules size the ring. After a failure the descriptors
// already opened stay with outputs until it is destroyed.
std::string motionOpen(MotionOutputs& outputs, const objectsplit::Settings& settings) {
    outputs.detector = objectsplit::eventDetector(settings);
    const objectsplit::MotionRules& rules = outputs.detector.rules;
    if (const std::string& clips = outputs.paths.clips; !clips.empty()) {
        if (const std::string reason = objectsplit::folderEnsure(clips); !reason.empty()) {
            return "cannot create clips folder " + clips + ": " + reason;
        }
        outputs.clipsFd = open(clips.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The folder is locked before clipsClear runs, so that the clips of a run still going on
        // are not removed.
        if (outputs.clipsFd < 0 || flock(outputs.clipsFd, LOCK_EX | LOCK_NB) != 0) {
            return "cannot write clips in " + clips + ": " +
                   (errno == EWOULDBLOCK ? "another run writes its clips there"
                                         : std::strerror(errno));
        }
        if (const std::string error = clipsClear(clips); !error.empty()) {
            return error;
        }
        // A clip's start, and a pause of its event before it is known to go on.
        outputs.ringSize = static_cast<size_t>(
            std::max(rules.clipBefore + rules.startFrames, rules.stopFrames) + 1);
    }
    if (const std::string& path = outputs.paths.records; !path.empty()) {
        if (const std::string reason = recordsOpen(path, outputs.recordsFd); !reason.empty()) {
            return "cannot write records " + path + ": " + reason;
        }
    }
    // Writes the still empty list, so that a path that cannot be written fails here and not at the
    // first event, and an earlier run's events do not remain.
    return eventsWrite(outputs);
}

std::string motionFrame(MotionOutputs& outputs, const MotionFrame& frame) {
    if (outputs.recordsFd >= 0) {
        if (const std::string reason = lineAppend(outputs.recordsFd, recordLine(outputs, frame));
            !reason.empty()) {
            return "cannot write records " + outputs.paths.records + ": " + reason;
        }
    }
    // The detector gets the run's frame number, which the clips also use to find frames in the
    // ring, but the source's time.
    objectsplit::FrameMotion motion{frame.n, frameTimeMs(outputs, frame.source),
                                    outputs.live ? clockText(frame.readAt) : "", frame.fraction,
                                    frame.regions};
    const std::optional<objectsplit::Event> ended = objectsplit::eventAdd(outputs.detector, motion);
    // Listed before the clips are stepped, so that the event is still written by motionClose if
    // its clip fails.
    if (ended) {
        outputs.events.push_back(*ended);
    }
    if (!outputs.paths.clips.empty()) {
        try {
            if (std::string error = clipsStep(outputs, frame, ended); !error.empty()) {
                return error;
            }
        } catch (const std::runtime_error& e) {
            return std::string("clip: ") + e.what();
        }
    }
    return ended ? eventsWrite(outputs) : "";
}

std::string motionClose(MotionOutputs& outputs) {
    const std::optional<objectsplit::Event> ended = objectsplit::eventFinish(outputs.detector);
    if (ended) {
        outputs.events.push_back(*ended);
    }
    std::string error;
    if (outputs.openClip) {
        try {
            // Relies on eventFinish giving the event whose clip is open. No more frames will come,
            // so the clip gets at most what the ring holds of the clipAfter frames.
            clipWriteUpTo(outputs, *outputs.openClip,
                          ended->last + outputs.detector.rules.clipAfter);
        } catch (const std::runtime_error& e) {
            error = std::string("clip: ") + e.what();
        }
        // Its until stays 0, which does not matter here: the loop below finishes each tail without
        // looking at it.
        outputs.tails.push_back(std::move(*outputs.openClip));
        outputs.openClip.reset();
    }
    for (Clip& clip : outputs.tails) {
        // The call stands in the if's first part, so each clip is finished even after an error;
        // only the first reason is kept.
        if (std::string reason = clipFinish(clip); error.empty()) {
            error = reason;
        }
    }
    outputs.tails.clear();
    if (std::string reason = eventsWrite(outputs); error.empty()) {
        error = reason;
    }
    // Every output on the disk, by the file system of each (one sync for those
    // that share one); a failure names the output.
    const std::vector<std::pair<std::string, std::string>> written = {
        {"records", outputs.paths.records},
        {"events", outputs.paths.events},
        {"clips", outputs.paths.clips}};
    for (const auto& [what, path] : written) {
        if (path.empty()) {
            continue;
        }
        // A bare name such as events.json has an empty parent path, and "." is synced in its
        // place; out/events.json gives out. Clips are files inside their own folder, so that
        // folder itself is used.
        const std::string folder = what == "clips" ? path : fs::path(path).parent_path().string();
        const std::string reason = objectsplit::folderSync(folder.empty() ? "." : folder);
        if (!reason.empty() && error.empty()) {
            error = "cannot write " + what + " " + path + ": " + reason;
        }
    }
    return error;
}

// Splits the time into whole seconds for strftime and a rest for the suffix, as strftime has no
// milliseconds: 1500 ms after the epoch gives 1970-01-01T00:00:01.500Z.
std::string clockText(std::chrono::system_clock::time_point time) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}
