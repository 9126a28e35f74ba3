// objectsplit: the pass of the objectsplit tools as a library. One frame at a
// time, a Pass scales the frame to the working size, computes its
// fine-grained saliency map and salient mask and runs a segmentation method
// (or one of the field's background subtractors); Frames reads a video, an
// image pattern or a change-detection benchmark folder, and the scoring
// counts masks against the benchmark's ground truth.
//
//     objectsplit::Pass pass("optflow", "otsu");
//     objectsplit::Frames frames("clip.mkv");
//     for (cv::Mat frame; frames.read(frame);) {
//         const objectsplit::Images images = pass.process(frame);
//     }
//
// Errors: std::invalid_argument for a bad method, setting or frame,
// std::runtime_error for an input that cannot be read; each message is one
// line naming the thing and the reason. A Pass, Frames, Scorer or
// OverlayVideo that was moved from may be assigned to or destroyed; any other
// call of it throws std::logic_error ("objectsplit::Pass: used after it was
// moved from").
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>

#define OBJECTSPLIT_API __attribute__((visibility("default")))
#define OBJECTSPLIT_LOCAL __attribute__((visibility("hidden")))

namespace objectsplit {

// --- Settings ----------------------------------------------------------------

// A setting's value as the pass takes it: an integer key's int, a real key's
// double, a boolean key's bool.
using SettingValue = std::variant<int, double, bool>;

// One setting: its key ("mask.blockSize"), its type ("integer", "real" or
// "boolean"), its value as a settings file writes it, what it may be, and the
// value itself. The calls below read a text once and set value and typed
// together; a Pass and every call that takes Settings read typed alone,
// checked as its text would be, and refuse a value that typed does not
// write as (one changed by hand rather than with settingSet).
struct Setting {
    std::string key;
    std::string type;
    std::string value;
    std::string allowed;
    SettingValue typed;
};

// Every setting of the pass, in the order a settings file lists them.
struct Settings {
    std::vector<Setting> list;
};

// The defaults: those of the interactive tool.
OBJECTSPLIT_API Settings defaultSettings();

// The value of key; std::invalid_argument for a key there is none of.
OBJECTSPLIT_API std::string settingGet(const Settings& settings, const std::string& key);

// Sets key to value, written as a settings file or --set writes it ("51",
// "-5.0", "true"); std::invalid_argument naming the key, the value and what
// is allowed.
OBJECTSPLIT_API void settingSet(Settings& settings, const std::string& key,
                                const std::string& value);

// Reads a settings file (OpenCV YAML nested by the key's part before the dot,
// any subset of the keys) over the defaults; its "run" section is not applied.
// The file is a regular one of at most 1 MiB nested at most 64 levels deep,
// each value read as its text, as settingSet reads it; a key or section given
// twice is refused. std::invalid_argument naming the file and the reason.
OBJECTSPLIT_API Settings settingsRead(const std::string& path);
// The same over settings.
OBJECTSPLIT_API void settingsReadOver(Settings& settings, const std::string& path);

// The settings that programs' options ask for, as objectsplit-batch takes
// them: the file of --settings (files: each one given; two are refused), then
// every --set KEY=VALUE in order, checked as settingsCheck checks them.
// std::invalid_argument naming the option, file or setting.
OBJECTSPLIT_API Settings settingsFromOptions(const std::vector<std::string>& files,
                                             const std::vector<std::string>& sets);

// What no single key can check: std::invalid_argument when the settings do
// not hold together (otsu.blurSize 0 with otsu.blurSigma 0, say).
OBJECTSPLIT_API void settingsCheck(const Settings& settings);

// The complete settings as a file settingsRead reads back to the same values,
// with the lines (name, value) of a "run" section after them, each value read
// back as given. std::invalid_argument for a line no settings file holds: a
// name twice or not a plain word, a value with a control character other than
// tab, newline and return, or longer than 4095 bytes.
OBJECTSPLIT_API std::string settingsText(
    const Settings& settings, const std::vector<std::pair<std::string, std::string>>& run = {});

// A grid of settings: a settings file whose keys may hold a list of values
// (mask: { blockSize: [15, 31, 51] }); each key with its values in the file's
// order, each value checked as settingSet checks it. std::invalid_argument
// naming the file and what is wrong.
struct GridAxis {
    std::string key;
    std::vector<std::string> values;
};
OBJECTSPLIT_API std::vector<GridAxis> gridRead(const std::string& path);

// --- Methods -----------------------------------------------------------------

// A method of the pass: a segmentation method of the interactive tool, or a
// baseline background subtractor, with what it takes and makes.
struct Method {
    std::string keyword;
    bool baseline = false;                // runs on the frame alone, without a saliency map
    std::vector<std::string> submethods;  // empty: it reads none
    std::vector<std::string> windows;     // the interactive tool's windows of its own
    std::vector<std::string> images;      // its images beyond raw, map and binary
    std::string scored;                   // the image its mask is, unless another is asked for
    // Its step after Pass::prepare runs mostly on the library's pool (the flow,
    // a baseline's model); false: it is short and serial, and a run goes
    // fastest preparing several frames at once, one on each thread.
    bool pooled = false;
};

// Every method, the interactive tool's first. "none" (no method) is none of them.
OBJECTSPLIT_API std::vector<Method> methods();

// The method that runs no method, and the default submethod.
inline const char* const kNoMethod = "none";
inline const char* const kDefaultSubmethod = "adaptive";

// std::invalid_argument when method and submethod name no run, or when
// settings do not suit the method (a baseline's model over its memory budget
// of 4096 MiB at the working size, say).
OBJECTSPLIT_API void methodCheck(const std::string& method, const std::string& submethod,
                                 const Settings& settings = defaultSettings());

// The images a mask can be made of ("binary", "flowResult", "framecnt").
OBJECTSPLIT_API std::vector<std::string> maskNames();
// std::invalid_argument when method makes no image called mask.
OBJECTSPLIT_API void maskCheck(const std::string& mask, const std::string& method);

// --- The pass ----------------------------------------------------------------

// What one pass made; an image is empty where the method makes none (the flow
// images before the second frame). Every image owns its pixels.
struct Images {
    cv::Mat raw;            // the frame at the working size, CV_8UC3
    cv::Mat map;            // the saliency map, CV_8UC1
    cv::Mat binary;         // the salient mask as the method left it, 0 or 255
    cv::Mat flowMagnitude;  // "optflow": the 8-bit flow magnitude
    cv::Mat flowResult;     // "optflow": its thresholded mask
    cv::Mat framecnt;       // "framecnt": the pixels newly salient in the frame window
    cv::Mat background;     // a baseline's background image, where it has one
    cv::Mat mask;           // the scored image at the frame's size, as binNNNNNN.png holds it
    double thresh;          // "otsu", from the second frame: Otsu's threshold; else NaN
};

// The images but the mask by the file stem objectsplit-batch --images stores
// them under ("raw", "map", "binary", "flowMagnitude", "flowResult",
// "framecnt", "background"), in that order, the empty ones included.
OBJECTSPLIT_API std::vector<std::pair<std::string, cv::Mat>> namedImages(const Images& images);

class Pass;

// A frame with the part of its pass done that no other frame changes: the
// working frame and, for a saliency method or none, its map and salient mask.
// Made by Pass::prepare, finished by that pass's process or processMask.
class OBJECTSPLIT_API Prepared {
public:
    Prepared() = default;
    Prepared(Prepared&&) noexcept = default;
    Prepared& operator=(Prepared&&) noexcept = default;
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    bool empty() const { return pass_ == nullptr; }  // true until made, and once finished

private:
    friend class Pass;
    const void* pass_ = nullptr;  // the pass that made it
    cv::Size size_;               // the frame's
    cv::Mat raw_;
    cv::Mat map_;
    cv::Mat binary_;
    bool masked_ = false;
};

// One run's state: the flow of "optflow" needs the frame before, "framecnt"
// the masks before, a baseline its model. A Pass opens no window, prints
// nothing and changes nothing process-wide; two Pass objects share nothing
// and may run in two threads at once. One Pass is used by one thread at a
// time, but for prepare, which any number of threads may call at once, also
// while another runs the pass.
class OBJECTSPLIT_API Pass {
public:
    // method: a keyword of methods() or "none"; submethod: for "optflow",
    // "otsu" or "adaptive"; mask: the image the mask is made of (empty: the
    // method's own). std::invalid_argument for a bad method, setting or mask.
    explicit Pass(const std::string& method, const std::string& submethod = kDefaultSubmethod,
                  const Settings& settings = defaultSettings(), const std::string& mask = "");
    ~Pass();
    Pass(Pass&&) noexcept;
    Pass& operator=(Pass&&) noexcept;

    // One pass on frame: any size, depth and channel count as a reader gives
    // it (3 channels BGR, 4 BGRA, others by their first; 16 bits scaled by
    // 1/257, floats taken as 0 to 1). std::invalid_argument for an empty frame.
    Images process(const cv::Mat& frame);
    // The same pass, giving its mask alone (Images::mask): no image is copied.
    cv::Mat processMask(const cv::Mat& frame);

    // The first part of the pass on frame, which depends on no other frame,
    // on the calling thread with buffers of its own: the next frames can be
    // prepared on several threads while the pass runs. process and processMask
    // of the prepared frames, in frame order, give what they give on the
    // frames themselves. std::invalid_argument for an empty frame.
    Prepared prepare(const cv::Mat& frame) const;
    // The rest of the pass on a frame this pass prepared, which it takes;
    // std::invalid_argument for one it did not prepare or that is finished.
    Images process(Prepared&& prepared);
    cv::Mat processMask(Prepared&& prepared);

    const std::string& method() const;
    const std::string& submethod() const;
    const std::string& mask() const;  // the name of the image the mask is made of
    Settings settings() const;

private:
    struct State;
    // Takes a prepared frame into the pass and runs the rest; the frame's size.
    OBJECTSPLIT_LOCAL cv::Size preparedTake(Prepared&& prepared, bool background);
    OBJECTSPLIT_LOCAL cv::Mat maskOf(cv::Size size);
    OBJECTSPLIT_LOCAL Images imagesOf(cv::Size size);
    std::unique_ptr<State> state_;
};

// --- Inputs ------------------------------------------------------------------

// The seconds a live source may take to open or to give its next frame, unless told.
constexpr double kSourceTimeout = 10;

// The frames of a video file, an image-sequence pattern ("frames/%04d.png"),
// a benchmark video folder (one holding input/in000001.jpg ...) or a live
// source, read in order. A live source is what the video library's capture
// opens besides files: a URL ("http://...", "rtsp://...": any SCHEME://), a
// GStreamer pipeline (a name holding " ! ", where the library has GStreamer),
// a video device (/dev/video*) or a camera by index (camera()); it has no
// count and no seeking, and timeoutSeconds to open and to give each frame.
// std::runtime_error when the input cannot be opened (a benchmark folder: a
// gap among its frames, unreadable ground truth; a live source: refused, or
// silent for timeoutSeconds), std::invalid_argument for a timeout that is not
// above 0.
class OBJECTSPLIT_API Frames {
public:
    explicit Frames(const std::string& path);
    Frames(const std::string& path, double timeoutSeconds);
    // The camera of that index (0 or more), as the video library numbers
    // them, named "camera N"; std::invalid_argument for a negative index.
    static Frames camera(int index, double timeoutSeconds = kSourceTimeout);
    ~Frames();
    Frames(Frames&&) noexcept;
    Frames& operator=(Frames&&) noexcept;

    // The next frame, as read; false at the end. std::runtime_error when a
    // frame of a folder cannot be read, the input gives no frame at all, or a
    // live source gives none for its timeout (it is then not read again).
    bool read(cv::Mat& frame);
    // Frame n of a benchmark folder (1 to count()), read by its file without
    // moving read()'s place; several threads may read frames at once.
    // std::runtime_error when the file cannot be read, std::out_of_range for
    // another n, std::logic_error for a video file, a pattern or a live source.
    cv::Mat frameAt(int n) const;
    int number() const;  // frames read so far: the number of the latest, from 1
    int count() const;   // frames known to come; 0 when unknown (always, for a live source)
    // Frames a second as the video file's decoder reports them (a pattern or
    // a live source: as the capture reports them);
    // 0 for a benchmark folder.
    double fps() const;
    bool isLive() const;    // a URL, pipeline, device or camera
    bool isFolder() const;  // a benchmark video folder
    bool hasTruth() const;  // a folder with ground truth, which score() reads
    const std::string& path() const;

private:
    struct State;
    OBJECTSPLIT_LOCAL explicit Frames(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The frame number as the benchmark writes it in file names: six digits.
OBJECTSPLIT_API std::string frameNumber(int n);

// --- Scoring -----------------------------------------------------------------

// The confusion matrix over the region of interest of the scored frames, as
// the change-detection benchmark counts it.
struct Counts {
    uint64_t tp = 0;
    uint64_t fp = 0;  // shadow errors included
    uint64_t fn = 0;
    uint64_t tn = 0;
    uint64_t shadowErrors = 0;  // shadow taken for foreground
};
OBJECTSPLIT_API bool operator==(const Counts& a, const Counts& b);

// Recall, Specificity, FPR, FNR, PWC (percent), Precision, F-measure; none
// where a denominator is 0.
constexpr size_t kFigureCount = 7;
using Figures = std::array<std::optional<double>, kFigureCount>;
OBJECTSPLIT_API const std::array<const char*, kFigureCount>& figureNames();
OBJECTSPLIT_API Figures figuresCompute(const Counts& counts);

struct Score {
    Counts counts;
    Figures figures;
};

// Scores a video's masks frame by frame against the ground truth of its
// benchmark folder (input/, groundtruth/, ROI.bmp, temporalROI.txt).
// std::runtime_error when the folder has no ground truth or it cannot be read.
class OBJECTSPLIT_API Scorer {
public:
    explicit Scorer(const std::string& videoFolder);
    ~Scorer();
    Scorer(Scorer&&) noexcept;
    Scorer& operator=(Scorer&&) noexcept;

    // Adds frame n's mask (CV_8UC1 at the frame's size; 255 is foreground),
    // each frame of the folder (1 to frames()) once; only the scored frames
    // count, the others are taken and ignored. std::invalid_argument for
    // another n, a frame added already or a mask of another type,
    // std::runtime_error for unreadable ground truth or another size.
    void add(int n, const cv::Mat& mask);
    // The same with frame n's ground truth as truth(n) gives it (read by
    // another Scorer of the folder, say on another thread).
    void add(int n, const cv::Mat& mask, const cv::Mat& truth);
    int first() const;  // the scored frames, first and last inclusive
    int last() const;
    int frames() const;  // frames of the folder's input/
    Score score() const;
    // Frame n's ground truth (CV_8UC1) when n is a scored frame, else empty;
    // std::runtime_error when it cannot be read. Several threads may call it
    // at once while none calls add.
    cv::Mat truth(int n) const;
    const cv::Mat& roi() const;  // the region scored, CV_8UC1, 255 inside

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The score of masks (frame 1 first, up to the last scored frame at least) or
// of a folder of binNNNNNN.png, against videoFolder's ground truth.
OBJECTSPLIT_API Score score(const std::string& videoFolder, const std::vector<cv::Mat>& masks);
OBJECTSPLIT_API Score score(const std::string& videoFolder, const std::string& maskFolder);

// --- Benchmark trees and their results -----------------------------------------

// One video of a tree; counts is empty when it has no score, note says why.
struct VideoScore {
    std::string category;
    std::string video;
    std::optional<Counts> counts;
    std::string note;
};

// Every DATASET/CATEGORY/VIDEO/ folder holding input/, sorted as (category,
// video); std::runtime_error when there is none.
OBJECTSPLIT_API std::vector<std::pair<std::string, std::string>> datasetVideos(
    const std::string& dataset);

// The score of one video from its benchmark folder and its result folder: the
// counts of resultFolder/stats.txt, or a note beginning "not scored" (no
// ground truth) or "no result" (no readable stats.txt); mask gets the image
// stats.txt says was scored (empty when it does not say).
OBJECTSPLIT_API VideoScore videoScoreRead(const std::string& category, const std::string& video,
                                          const std::string& inputFolder,
                                          const std::string& resultFolder, std::string& mask);

// stats.txt: "cm: TP FP FN TN SHADOWERRORS", then a line naming the image scored.
OBJECTSPLIT_API std::string statsText(const Counts& counts, const std::string& mask);
// One "Name: value" line per figure.
OBJECTSPLIT_API std::string figuresText(const Figures& figures);
// The figure with decimals places, or "n/a".
OBJECTSPLIT_API std::string figureText(const std::optional<double>& figure, int decimals);
// Mean of each figure over rows; n/a where any row's figure is, or there is no row.
OBJECTSPLIT_API Figures figuresMean(const std::vector<Figures>& rows);
// The table of a tree: every video's figures grouped by category, each
// category's mean and the mean of the category means, as the benchmark
// aggregates them.
OBJECTSPLIT_API std::string scoreTable(const std::vector<VideoScore>& videos);

// --- Pictures of the masks ------------------------------------------------------

// The colours (BGR) of the overlay, from Okabe and Ito's palette, which the
// common colour-vision deficiencies tell apart: blue the mask without ground
// truth and the true positives, vermillion the false positives, yellow the
// false negatives.
inline const cv::Scalar kOverlayTruePositive{178, 114, 0};    // #0072B2
inline const cv::Scalar kOverlayFalsePositive{0, 94, 213};    // #D55E00
inline const cv::Scalar kOverlayFalseNegative{66, 228, 240};  // #F0E442

// The frame (any depth; 1, 3 or 4 channels) as CV_8UC3 with the mask laid
// over it: each class of pixel half its colour and half the frame's grey
// level (so that an object's own hue does not shift the colour), and its
// edge (a pixel of the class with a 4-neighbour outside it) in the colour
// itself. With truth (ground truth levels as the scoring reads them: 255
// motion, 170 unknown, any other level static) the classes are the true
// positives, false positives and false negatives; pixels not scored (170, or
// outside roi where roi is given) are shown at half brightness. Without
// truth the class is the mask. mask, truth and roi: CV_8UC1 at the frame's
// size, 255 foreground (roi: not 0 inside). std::invalid_argument otherwise.
OBJECTSPLIT_API cv::Mat overlayDraw(const cv::Mat& frame, const cv::Mat& mask,
                                    const cv::Mat& truth = cv::Mat(),
                                    const cv::Mat& roi = cv::Mat());

// The frame rate of an overlay video where its input gives none: a benchmark
// folder, an image pattern.
inline constexpr double kOverlayFpsDefault = 25;
// The frame rate an overlay of an input of inputFps (Frames::fps()) is
// written at: inputFps from 1 to 1000, else kOverlayFpsDefault.
OBJECTSPLIT_API double overlayFps(double inputFps);

// A video of overlays, written as the programs write files: into a temporary
// file beside path, which finish() checks (every frame read back) and
// renames into place. Without finish() (an error, an exception) the
// temporary file is removed and path is left as it was. The codec follows
// the name: ".mkv" lossless FFV1 and ".avi" Motion JPEG, both at the frames'
// own size, odd or not; ".mp4" H.264 (4:2:0, which players everywhere take),
// an odd width or height made even by a copy of the last column or row.
class OBJECTSPLIT_API OverlayVideo {
public:
    // fps: 1 to 1000, kept as a fraction (30000/1001 from 29.97002997...).
    // std::invalid_argument for another extension or fps, std::runtime_error
    // when the folder of path is missing or path names anything but a regular
    // file (fileReplace's rule).
    explicit OverlayVideo(const std::string& path, double fps = kOverlayFpsDefault);
    ~OverlayVideo();
    OverlayVideo(OverlayVideo&&) noexcept;
    OverlayVideo& operator=(OverlayVideo&&) noexcept;

    // Adds a frame at its own size, of any depth and channel count, converted
    // as Pass::process converts a frame; the first fixes the size.
    // std::invalid_argument for an empty frame, std::runtime_error when the
    // file cannot be made or written (with the reason) or a frame of another
    // size than the first comes.
    void add(const cv::Mat& image);
    // Empty on success, else why the video is not whole.
    std::string finish();
    const std::string& path() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// --- What moved ---------------------------------------------------------------------

// The settings of what moved (motion.*), typed: see the settings' reference
// (objectsplit-batch(1)). std::invalid_argument as a Pass refuses settings.
struct MotionRules {
    int regionMinArea = 0;  // pixels of the working size (size.width x size.height)
    double startLevel = 0;
    int startFrames = 0;
    double stopLevel = 0;
    int stopFrames = 0;
    int clipBefore = 0;
    int clipAfter = 0;
    int workingArea = 0;  // size.width x size.height
};
OBJECTSPLIT_API MotionRules motionRules(const Settings& settings = defaultSettings());

// A connected part of a mask (8-connected, not 0): its bounding box, its
// pixels and their centre, in the mask's pixel coordinates.
struct Region {
    cv::Rect box;
    int area = 0;
    cv::Point2d centre;
};

// The regions of a mask (CV_8UC1) of minArea pixels or more, as
// cv::connectedComponentsWithStats finds them, in the order it labels them
// (run on the box around the marked pixels, which is all the labelling
// needs). std::invalid_argument for another type or a minArea below 1.
OBJECTSPLIT_API std::vector<Region> regionsOf(const cv::Mat& mask, int minArea = 1);
// motion.regionMinArea, given in pixels of the working size, in pixels of a
// mask of size (Images::mask is at the frame's size): scaled by the ratio of
// the areas, rounded up, 1 at least.
OBJECTSPLIT_API int regionMinArea(const MotionRules& rules, cv::Size size);

// A watched region: an image file read as greyscale, pixels above 127
// watched, as CV_8UC1 0 or 255. std::runtime_error naming the file when it
// cannot be read as an image or watches no pixel.
OBJECTSPLIT_API cv::Mat watchedRead(const std::string& path);
// The watched region at size, scaled by nearest neighbour.
OBJECTSPLIT_API cv::Mat watchedAt(const cv::Mat& watched, cv::Size size);
// The fraction of the watched pixels (all, where watched is empty) that the
// mask marks (not 0); mask and watched CV_8UC1 of one size, else
// std::invalid_argument. 0 where nothing is watched.
OBJECTSPLIT_API double markedFraction(const cv::Mat& mask, const cv::Mat& watched = cv::Mat());

// One frame as the event detector takes it.
struct FrameMotion {
    int n = 0;            // its number, above the last one's
    double timeMs = 0;    // its time in the source
    std::string clock;    // its wall-clock time (live sources), else empty
    double fraction = 0;  // markedFraction of its mask
    std::vector<Region> regions;
};

// An interval of motion: from the first of startFrames frames in a row at or
// above startLevel to the last frame at or above stopLevel before
// stopFrames frames in a row below it. A pause of fewer frames below
// stopLevel is part of the event.
struct Event {
    int first = 0;
    int last = 0;
    double startMs = 0;      // the first frame's time
    double endMs = 0;        // the last frame's time
    std::string startClock;  // their wall-clock times, where the frames had them
    std::string endClock;
    double peak = 0;  // the highest fraction, first reached at peakFrame
    int peakFrame = 0;
    cv::Rect box;  // the union of its frames' region boxes (a pause's too); empty when none
};

// The events of frames fed one by one, in order. Plain state: open is the
// event going on (with last its latest frame at or above stopLevel so far).
struct EventDetector {
    MotionRules rules;
    std::optional<Event> open;
    Event rising;  // the frames in a row at or above startLevel, while no event is open
    int risingFrames = 0;
    cv::Rect pauseBox;  // the frames below stopLevel after open->last
    int pauseFrames = 0;
    int latest = 0;  // the number of the last frame fed
};
// A detector with the rules of settings.
OBJECTSPLIT_API EventDetector eventDetector(const Settings& settings = defaultSettings());
// Feeds a frame; the event it ends, if any. std::invalid_argument for a
// frame not numbered above the last one fed or a fraction not from 0 to 1.
OBJECTSPLIT_API std::optional<Event> eventAdd(EventDetector& detector, const FrameMotion& frame);
// Ends the input: the open event, closed at its last frame at or above
// stopLevel, if any; the detector then starts over, its frames still
// numbered above the last one fed.
OBJECTSPLIT_API std::optional<Event> eventFinish(EventDetector& detector);

// --- Files, as the programs write them -------------------------------------------

// Each writes a temporary file beside path and renames it into place, so a
// reader never sees half a file and a failure keeps the old one; a path that
// holds anything but a regular file (a link, a folder, a device, a FIFO) is
// refused and left as it is. Each returns the reason of a failure, empty on
// success.
OBJECTSPLIT_API std::string fileReplace(const std::string& path, const std::string& bytes);
// PNG: fast uses zlib's run-length strategy (the masks' files), else level 9.
OBJECTSPLIT_API std::string pngWrite(const std::string& path, const cv::Mat& image,
                                     bool fast = true);
// When a written file is on the disk: before the call returns (Now), or with
// the next folderSync of its file system (Later), for a run of many files
// that is only done once all are.
enum class FileSync { Now, Later };
OBJECTSPLIT_API std::string pngWrite(const std::string& path, const cv::Mat& image, bool fast,
                                     FileSync sync);
// What pngWrite does in two steps, say the encoding on other threads: the
// PNG bytes of image, then bytes written as a file.
OBJECTSPLIT_API std::string pngEncode(const cv::Mat& image, bool fast, std::vector<uchar>& bytes);
OBJECTSPLIT_API std::string fileReplace(const std::string& path, const std::vector<uchar>& bytes,
                                        FileSync sync);
// Puts every file written on the file system of the folder at path on the disk.
OBJECTSPLIT_API std::string folderSync(const std::string& path);
// Reads a regular file of at most 64 MiB (a larger one is refused from its
// size, a FIFO at once); text is changed only on success.
OBJECTSPLIT_API std::string fileRead(const std::string& path, std::string& text);
// Makes the folder and any missing folder above it.
OBJECTSPLIT_API std::string folderEnsure(const std::string& path);

// --- The process ---------------------------------------------------------------

// The CPUs the process may run on (its affinity, which taskset and a
// container's CPU set narrow), at least 1.
OBJECTSPLIT_API int cpuCount();
// Sizes the image library's thread pool, which the map, the flow and the
// thresholds run on: 0 or 1 (the calling thread alone) to kMaxThreads, a
// count above cpuCount() taken as cpuCount(); std::invalid_argument
// otherwise. Process-wide: it waits for the calls of this library running in
// other threads (Pass, Frames, Scorer), and those that start meanwhile wait
// for it, so it returns within about one pass's time.
constexpr int kMaxThreads = 1024;
OBJECTSPLIT_API void setThreads(int n);
// Sizes the pool by OPENCV_FOR_THREADS_NUM where that is set, as setThreads
// does (0: one thread per CPU); std::invalid_argument naming the variable
// when it is not a whole number.
OBJECTSPLIT_API void threadsFromEnvironment();
// Keeps the image and video libraries' own log lines off standard error
// unless OPENCV_LOG_LEVEL or OPENCV_FFMPEG_LOGLEVEL ask for them; call it
// before the first input is opened. Process-wide, for programs.
OBJECTSPLIT_API void libraryMessagesQuiet();
// Names, in the messages about an unknown setting, the caller's way of listing
// every setting: "objectsplit::defaultSettings()" until a front end gives its
// own ("--print-settings"). Process-wide.
OBJECTSPLIT_API void settingsListerSet(const std::string& lister);

// The library's version, "MAJOR.MINOR.PATCH".
OBJECTSPLIT_API const char* version();

}  // namespace objectsplit
