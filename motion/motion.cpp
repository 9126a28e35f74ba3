// What moved in a mask: its regions, the fraction of the watched area it
// marks, and the events of motion over frames.
#include <objectsplit/objectsplit.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace objectsplit {

namespace {

// With 8, pixels that touch only at a corner join into one region, so a thin diagonal streak is
// not split into specks that the least area would drop.
constexpr int kConnectivity = 8;
constexpr uchar kWatchedAbove = 127;

// Refuses an empty mask too, which is why markedFraction can divide by the mask's pixel count.
void maskTypeCheck(const cv::Mat& mask, const char* what) {
    if (mask.empty() || mask.type() != CV_8UC1) {
        throw std::invalid_argument(std::string(what) + ": the mask is not one channel of 8 bits");
    }
}

// The union of two boxes, an empty one taking nothing.
cv::Rect boxJoin(const cv::Rect& a, const cv::Rect& b) {
    if (a.empty()) {
        return b;
    }
    return b.empty() ? a : (a | b);
}

cv::Rect regionsBox(const std::vector<Region>& regions) {
    cv::Rect box;
    for (const Region& region : regions) {
        box = boxJoin(box, region.box);
    }
    return box;
}

// A frame at or above stopLevel taken into an event.
void eventExtend(Event& event, const FrameMotion& frame) {
    // A first of 0 stands for an event with no frame yet, so the start is set once and later
    // frames move only the end.
    if (event.first == 0) {
        event.first = frame.n;
        event.startMs = frame.timeMs;
        event.startClock = frame.clock;
    }
    event.last = frame.n;
    event.endMs = frame.timeMs;
    event.endClock = frame.clock;
    // The first frame sets the peak even at fraction 0; after that only a strictly greater
    // fraction does, so the earliest of equal peaks is kept.
    if (event.peakFrame == 0 || frame.fraction > event.peak) {
        event.peak = frame.fraction;
        event.peakFrame = frame.n;
    }
    event.box = boxJoin(event.box, regionsBox(frame.regions));
}

}  // namespace

std::vector<Region> regionsOf(const cv::Mat& mask, int minArea) {
    maskTypeCheck(mask, "regionsOf");
    if (minArea < 1) {
        throw std::invalid_argument("regionsOf: the least area " + std::to_string(minArea) +
                                    " is not 1 or more");
    }
    // The labelling costs some 30 instructions a pixel: it runs on the part of
    // the mask that holds every marked pixel, mostly a small one.
    const cv::Rect marked = cv::boundingRect(mask);
    std::vector<Region> regions;
    if (marked.empty()) {
        return regions;
    }
    cv::Mat labels;
    cv::Mat stats;
    cv::Mat centroids;
    // The crop is a view on the mask, so boxes and centroids come back relative to its corner:
    // with marked.x at 100, a left edge of 5 becomes 105 below.
    const int count = cv::connectedComponentsWithStats(mask(marked), labels, stats, centroids,
                                                       kConnectivity, CV_32S);
    for (int label = 1; label < count; ++label) {  // label 0 is the background
        const int* stat = stats.ptr<int>(label);
        if (stat[cv::CC_STAT_AREA] < minArea) {
            continue;
        }
        const double* centre = centroids.ptr<double>(label);
        regions.push_back({{stat[cv::CC_STAT_LEFT] + marked.x, stat[cv::CC_STAT_TOP] + marked.y,
                            stat[cv::CC_STAT_WIDTH], stat[cv::CC_STAT_HEIGHT]},
                           stat[cv::CC_STAT_AREA],
                           {centre[0] + marked.x, centre[1] + marked.y}});
    }
    return regions;
}

// Scales the least area with the frame's pixel count: 50 at a workingArea of 10000 becomes 100 for
// a 200 x 100 frame. Without a workingArea the setting is used unscaled.
int regionMinArea(const MotionRules& rules, cv::Size size) {
    if (rules.workingArea <= 0) {
        return std::max(1, rules.regionMinArea);
    }
    // The cast comes first so that the product is not cut to int. Below, a fraction rounds up (3.2
    // gives 4), while the 1e-9 keeps a rounding error just above a whole number from adding one.
    const double scaled =
        static_cast<double>(rules.regionMinArea) * size.area() / rules.workingArea;
    // A least area beyond any mask's pixels stays one.
    const double least =
        std::min(std::ceil(scaled - 1e-9), double{std::numeric_limits<int>::max()});
    // Capping before the cast matters, as converting a double beyond int's range is undefined. The
    // floor of 1 is the least that regionsOf accepts.
    return std::max(1, static_cast<int>(least));
}

cv::Mat watchedRead(const std::string& path) {
    std::string bytes;
    if (const std::string reason = fileRead(path, bytes); !reason.empty()) {
        throw std::runtime_error("cannot read watched region " + path + ": " + reason);
    }
    cv::Mat image;
    try {
        // The matrix only wraps the bytes, so the string must outlive the decoding.
        image = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1, bytes.data()),
                             cv::IMREAD_GRAYSCALE);
    } catch (const cv::Exception&) {
        // A decoder that throws and one that returns nothing both end in the same error below.
        image.release();
    }
    if (image.empty()) {
        throw std::runtime_error("cannot read watched region " + path + ": not an image");
    }
    cv::Mat watched;
    // Level 127 becomes 0 and 128 becomes 255. Full 255 matters to markedFraction's bitwise and: a
    // mask value of 1 against 128 would give 0.
    cv::threshold(image, watched, kWatchedAbove, 255, cv::THRESH_BINARY);
    if (cv::countNonZero(watched) == 0) {
        throw std::runtime_error("watched region " + path + " watches nothing: it has no white");
    }
    return watched;
}

// At an equal size the result shares its pixels with the argument, so writing to one changes the
// other.
cv::Mat watchedAt(const cv::Mat& watched, cv::Size size) {
    maskTypeCheck(watched, "watchedAt");
    if (watched.size() == size) {
        return watched;
    }
    cv::Mat scaled;
    // Nearest neighbour makes no values between 0 and 255, as blending at the edges would.
    cv::resize(watched, scaled, size, 0, 0, cv::INTER_NEAREST_EXACT);
    return scaled;
}

double markedFraction(const cv::Mat& mask, const cv::Mat& watched) {
    maskTypeCheck(mask, "markedFraction");
    if (watched.empty()) {
        return static_cast<double>(cv::countNonZero(mask)) / static_cast<double>(mask.total());
    }
    maskTypeCheck(watched, "markedFraction");
    if (watched.size() != mask.size()) {
        throw std::invalid_argument("markedFraction: the watched region is not at the mask's size");
    }
    const int area = cv::countNonZero(watched);
    // Shrinking can lose a small watched region altogether; this avoids dividing by zero.
    if (area == 0) {
        return 0;
    }
    cv::Mat both;
    cv::bitwise_and(mask, watched, both);
    return static_cast<double>(cv::countNonZero(both)) / area;
}

EventDetector eventDetector(const Settings& settings) {
    EventDetector detector;
    detector.rules = motionRules(settings);
    return detector;
}

std::optional<Event> eventAdd(EventDetector& detector, const FrameMotion& frame) {
    if (frame.n <= detector.latest) {
        throw std::invalid_argument("eventAdd: frame " + std::to_string(frame.n) +
                                    " does not come after frame " +
                                    std::to_string(detector.latest));
    }
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(frame.fraction >= 0 && frame.fraction <= 1)) {
        throw std::invalid_argument("eventAdd: frame " + std::to_string(frame.n) +
                                    ": the fraction is not from 0 to 1");
    }
    // Set only after both checks, so a refused frame leaves the detector unchanged.
    detector.latest = frame.n;
    const MotionRules& rules = detector.rules;
    if (detector.open) {
        if (frame.fraction >= rules.stopLevel) {
            // A pause shorter than stopFrames is part of the event.
            detector.open->box = boxJoin(detector.open->box, detector.pauseBox);
            detector.pauseBox = cv::Rect();
            detector.pauseFrames = 0;
            eventExtend(*detector.open, frame);
            return std::nullopt;
        }
        // The pause's regions are kept apart and join the event's box only if motion resumes, so a
        // closing pause never widens it.
        detector.pauseBox = boxJoin(detector.pauseBox, regionsBox(frame.regions));
        if (++detector.pauseFrames < rules.stopFrames) {
            return std::nullopt;
        }
        std::optional<Event> ended = std::move(detector.open);
        // A moved-from optional still holds a value, so without the reset the event would still
        // count as open.
        detector.open.reset();
        detector.pauseBox = cv::Rect();
        detector.pauseFrames = 0;
        return ended;
    }
    // One frame below startLevel discards the whole run so far: the startFrames must be
    // consecutive.
    if (frame.fraction < rules.startLevel) {
        detector.rising = Event();
        detector.risingFrames = 0;
        return std::nullopt;
    }
    eventExtend(detector.rising, frame);
    if (++detector.risingFrames >= rules.startFrames) {
        detector.open = std::move(detector.rising);
        detector.rising = Event();
        detector.risingFrames = 0;
    }
    return std::nullopt;
}

// Ends an event still open when the frames run out, leaving out its unfinished pause; a rise that
// never reached startFrames is dropped.
std::optional<Event> eventFinish(EventDetector& detector) {
    std::optional<Event> ended = std::move(detector.open);
    const MotionRules rules = detector.rules;
    const int latest = detector.latest;
    detector = EventDetector();
    detector.rules = rules;
    // Keeping latest means that frames added afterwards must still have higher numbers.
    detector.latest = latest;
    return ended;
}

}  // namespace objectsplit
