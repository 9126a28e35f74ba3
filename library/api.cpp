// The public API: plain types over the settings table, the pass, the inputs
// and the scoring. Each call converts and forwards.
#include <objectsplit/objectsplit.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "core/settings.hpp"
#include "dataset/cdnetscore.hpp"
#include "dataset/frames.hpp"
#include "kernels/imagecopy.hpp"
#include "library/movedfrom.hpp"
#include "pass/pass.hpp"
#include "pass/scoredmask.hpp"

namespace objectsplit {

namespace {

const char* const kOtsu = "otsu";
const char* const kThreadsVariable = "OPENCV_FOR_THREADS_NUM";
// A value of the variable longer than this is not repeated in its error.
constexpr size_t kShownValueBytes = 40;
// The decoder log's quiet level (AV_LOG_QUIET).
const char* const kFfmpegQuiet = "-8";

[[noreturn]] void invalid(const std::string& error) {
    throw std::invalid_argument(error);
}

void checked(const std::string& error) {
    if (!error.empty()) {
        invalid(error);
    }
}

Settings settingsOf(const PassSettings& pass) {
    return {settingsDescribe(pass)};
}

// The image library's pool is the process's, and resizing it under a region
// running on it crashes: the calls that run regions hold it shared, setThreads
// holds it alone. Once setThreads waits, calls that start queue behind it, so
// passes running one after another on other threads cannot starve it. The
// nested calls of a thread count once.
class PoolLock {
public:
    void shared() {
        if (depth_++ > 0) {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !resizing_ && resizersWaiting_ == 0; });
        ++users_;
    }
    void sharedEnd() {
        if (--depth_ > 0) {
            return;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        if (--users_ == 0) {
            changed_.notify_all();
        }
    }
    void alone() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++resizersWaiting_;
        changed_.wait(lock, [this] { return !resizing_ && users_ == 0; });
        --resizersWaiting_;
        resizing_ = true;
    }
    void aloneEnd() {
        const std::lock_guard<std::mutex> lock(mutex_);
        resizing_ = false;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int users_ = 0;
    int resizersWaiting_ = 0;
    bool resizing_ = false;
    static inline thread_local int depth_ = 0;
};

PoolLock& poolLock() {
    static PoolLock lock;
    return lock;
}

// Holds the pool shared for a call's length.
struct PoolUse {
    PoolUse() { poolLock().shared(); }
    ~PoolUse() { poolLock().sharedEnd(); }
    PoolUse(const PoolUse&) = delete;
    PoolUse& operator=(const PoolUse&) = delete;
};

// The typed settings of a list, over the defaults: each typed value taken as
// it is, checked for its key's type and range, no text read again.
PassSettings passSettingsOf(const Settings& settings) {
    PassSettings pass;
    for (const Setting& setting : settings.list) {
        checked(settingValueSet(pass, setting.key, setting.typed));
    }
    // A value text changed by hand would be ignored: refuse it instead. A key
    // given again replaces what it was given before, so its last entry counts.
    std::set<std::string> seen;
    for (auto setting = settings.list.rbegin(); setting != settings.list.rend(); ++setting) {
        if (!seen.insert(setting->key).second) {
            continue;
        }
        if (const std::string own = settingValueText(pass, setting->key); own != setting->value) {
            invalid("setting " + setting->key + ": its value \"" + setting->value +
                    "\" is not its typed value " + own + " (settingSet sets both)");
        }
    }
    return pass;
}

}  // namespace

// --- Settings ----------------------------------------------------------------

Settings defaultSettings() {
    return settingsOf(PassSettings{});
}

std::string settingGet(const Settings& settings, const std::string& key) {
    for (const Setting& setting : settings.list) {
        if (setting.key == key) {
            return setting.value;
        }
    }
    invalid(unknownSettingText(key));
}

void settingSet(Settings& settings, const std::string& key, const std::string& value) {
    PassSettings pass = passSettingsOf(settings);
    checked(settingTextSet(pass, key, value));
    settings = settingsOf(pass);
}

void settingsReadOver(Settings& settings, const std::string& path) {
    PassSettings pass = passSettingsOf(settings);
    checked(settingsFileRead(pass, path));
    settings = settingsOf(pass);
}

Settings settingsRead(const std::string& path) {
    Settings settings = defaultSettings();
    settingsReadOver(settings, path);
    return settings;
}

Settings settingsFromOptions(const std::vector<std::string>& files,
                             const std::vector<std::string>& sets) {
    PassSettings pass;
    checked(settingsOptionsRead(files, sets, pass));
    return settingsOf(pass);
}

MotionRules motionRules(const Settings& settings) {
    PassSettings pass = passSettingsOf(settings);
    checked(settingsJointCheck(pass));
    const MotionSettings& motion = pass.motion;
    return {motion.regionMinArea, motion.startLevel,
            motion.startFrames,   motion.stopLevel,
            motion.stopFrames,    motion.clipBefore,
            motion.clipAfter,     pass.size.width * pass.size.height};
}

void settingsCheck(const Settings& settings) {
    checked(settingsJointCheck(passSettingsOf(settings)));
}

std::string settingsText(const Settings& settings,
                         const std::vector<std::pair<std::string, std::string>>& run) {
    return settingsFileText(passSettingsOf(settings), run);
}

// --- Methods -----------------------------------------------------------------

std::vector<Method> methods() {
    std::vector<Method> out;
    for (const MethodEntry& entry : methodTable()) {
        Method method{entry.keyword, entry.baseline != nullptr, {}, {}, {}, entry.scored,
                      entry.pooled};
        method.submethods.assign(entry.submethods.begin(), entry.submethods.end());
        for (const MethodWindow& window : entry.windows) {
            method.windows.emplace_back(window.title);
        }
        method.images.assign(entry.images.begin(), entry.images.end());
        out.push_back(method);
    }
    return out;
}

namespace {

// The typed settings of a run of method and submethod, each checked.
PassSettings runSettingsChecked(const std::string& method, const std::string& submethod,
                                const Settings& settings) {
    checked(passMethodCheck(method, submethod));
    PassSettings pass = passSettingsOf(settings);
    checked(settingsJointCheck(pass));
    checked(passSettingsCheck(method, pass));
    return pass;
}

}  // namespace

void methodCheck(const std::string& method, const std::string& submethod,
                 const Settings& settings) {
    runSettingsChecked(method, submethod, settings);
}

std::vector<std::string> maskNames() {
    return scoredImageNames();
}

void maskCheck(const std::string& mask, const std::string& method) {
    std::string error;
    if (scoredImageFind(mask, method, error) == nullptr) {
        invalid(error);
    }
}

// --- The pass ----------------------------------------------------------------

struct Pass::State {
    LoopState loop;
    std::string method;
    std::string submethod;
    const StateImage* scored = nullptr;
    std::string maskName;
    // The buffers of prepare, one set for each thread in it at once; the idle ones.
    std::mutex aheadMutex;
    std::vector<std::unique_ptr<LoopState>> aheadIdle;
};

Pass::Pass(const std::string& method, const std::string& submethod, const Settings& settings,
           const std::string& mask)
    : state_(std::make_unique<State>()) {
    const PoolUse pool;  // its start fills the pool
    LoopState& loop = state_->loop;
    loop.settings = runSettingsChecked(method, submethod, settings);
    state_->scored = &scoredImageDefault(method);
    if (!mask.empty()) {
        std::string error;
        state_->scored = scoredImageFind(mask, method, error);
        checked(error.empty() ? "" : "mask: " + error);
    }
    state_->maskName = state_->scored->name;
    state_->method = method;
    state_->submethod = submethod;
    loop.backgroundWanted = true;  // a baseline's background is one of its images
    passStart(loop, methodFind(method), submethod, 1);
}

Pass::~Pass() = default;
Pass::Pass(Pass&&) noexcept = default;
Pass& Pass::operator=(Pass&&) noexcept = default;

namespace {

// The pass converts a frame of another type into a buffer of its own, so the
// caller's pixels are only read.
void frameDecodedSet(LoopState& loop, const cv::Mat& frame) {
    if (frame.empty()) {
        invalid("frame: empty");
    }
    loop.frameDecoded = frame;
}

}  // namespace

cv::Mat Pass::processMask(const cv::Mat& frame) {
    LoopState& loop = stateOf(state_, "Pass").loop;
    const PoolUse pool;
    frameDecodedSet(loop, frame);
    loop.backgroundWanted = false;
    frameStep(loop);
    return maskOf(frame.size());
}

Images Pass::process(const cv::Mat& frame) {
    LoopState& loop = stateOf(state_, "Pass").loop;
    const PoolUse pool;
    frameDecodedSet(loop, frame);
    loop.backgroundWanted = true;
    frameStep(loop);
    return imagesOf(frame.size());
}

Prepared Pass::prepare(const cv::Mat& frame) const {
    State& state = stateOf(state_, "Pass");
    const PoolUse pool;
    std::unique_ptr<LoopState> ahead;
    {
        const std::lock_guard<std::mutex> lock(state.aheadMutex);
        if (!state.aheadIdle.empty()) {
            ahead = std::move(state.aheadIdle.back());
            state.aheadIdle.pop_back();
        }
    }
    if (!ahead) {
        ahead = std::make_unique<LoopState>();
        aheadStart(*ahead, state.loop);
    }
    // A lane whose pass throws is dropped with the exception; the next call makes another.
    frameDecodedSet(*ahead, frame);
    Prepared prepared;
    prepared.masked_ = frameStepAhead(*ahead);
    prepared.size_ = frame.size();
    // Moved out, so that the next frame gets buffers of its own.
    prepared.raw_ = std::move(ahead->frame);
    prepared.map_ = std::move(ahead->saliencyMap);
    prepared.binary_ = std::move(ahead->saliencyBinary);
    prepared.pass_ = &state;
    ahead->frameDecoded.release();
    {
        const std::lock_guard<std::mutex> lock(state.aheadMutex);
        state.aheadIdle.push_back(std::move(ahead));
    }
    return prepared;
}

cv::Size Pass::preparedTake(Prepared&& prepared, bool background) {
    if (prepared.pass_ != &stateOf(state_, "Pass")) {
        invalid(prepared.empty() ? "prepared frame: finished or never prepared"
                                 : "prepared frame: prepared by another pass");
    }
    LoopState& loop = state_->loop;
    loop.frame = std::move(prepared.raw_);
    loop.saliencyMap = std::move(prepared.map_);
    loop.saliencyBinary = std::move(prepared.binary_);
    prepared.pass_ = nullptr;
    loop.backgroundWanted = background;
    frameStepRest(loop, prepared.masked_);
    return prepared.size_;
}

cv::Mat Pass::processMask(Prepared&& prepared) {
    const PoolUse pool;
    return maskOf(preparedTake(std::move(prepared), false));
}

Images Pass::process(Prepared&& prepared) {
    const PoolUse pool;
    return imagesOf(preparedTake(std::move(prepared), true));
}

cv::Mat Pass::maskOf(cv::Size size) {
    LoopState& loop = state_->loop;
    cv::Mat mask;
    scoredMaskMake(loop, *state_->scored, size, mask);
    loop.frameDecoded.release();
    return mask;
}

Images Pass::imagesOf(cv::Size size) {
    LoopState& loop = state_->loop;
    Images images;
    std::vector<std::pair<const cv::Mat*, cv::Mat*>> copies;
    for (const StateImage& image : stateImages()) {
        copies.emplace_back(&(loop.*image.member), &(images.*image.field));
    }
    imagesCopy(copies);
    images.mask = maskOf(size);
    // Otsu's threshold exists once the flow has been thresholded by it.
    images.thresh = state_->submethod == kOtsu && !loop.flowProcessResult.empty()
                        ? loop.otsuThresh
                        : std::numeric_limits<double>::quiet_NaN();
    return images;
}

std::vector<std::pair<std::string, cv::Mat>> namedImages(const Images& images) {
    std::vector<std::pair<std::string, cv::Mat>> named;
    for (const StateImage& image : stateImages()) {
        named.emplace_back(image.name, images.*image.field);
    }
    return named;
}

const std::string& Pass::method() const {
    return stateOf(state_, "Pass").method;
}

const std::string& Pass::submethod() const {
    return stateOf(state_, "Pass").submethod;
}

const std::string& Pass::mask() const {
    return stateOf(state_, "Pass").maskName;
}

Settings Pass::settings() const {
    return settingsOf(stateOf(state_, "Pass").loop.settings);
}

// --- Inputs ------------------------------------------------------------------

namespace {

std::string frameUnreadable(const VideoInput& input, int n) {
    return "cannot read frame " + inputFrameName(input, n) + ": not an image the library reads";
}

}  // namespace

struct Frames::State {
    VideoInput input;
    Capture cap;
    std::string path;
    int done = 0;
    bool ended = false;
};

namespace {

void timeoutCheck(double seconds) {
    if (!(seconds > 0)) {
        invalid("source timeout " + secondsText(seconds) + ": not above 0 seconds");
    }
}

}  // namespace

Frames::Frames(const std::string& path) : Frames(path, kSourceTimeout) {}

Frames::Frames(const std::string& path, double timeoutSeconds) : state_(std::make_unique<State>()) {
    timeoutCheck(timeoutSeconds);
    const PoolUse pool;
    state_->path = path;
    state_->input.timeout = timeoutSeconds;
    const std::string error = inputOpen(path, state_->input, state_->cap);
    if (!error.empty()) {
        throw std::runtime_error(error);
    }
}

Frames Frames::camera(int index, double timeoutSeconds) {
    if (index < 0) {
        invalid("camera " + std::to_string(index) + ": not an index of 0 or more");
    }
    timeoutCheck(timeoutSeconds);
    Frames frames(std::make_unique<State>());
    State& s = *frames.state_;
    const PoolUse pool;
    s.input.timeout = timeoutSeconds;
    const std::string error = cameraOpen(index, s.input, s.cap);
    if (!error.empty()) {
        throw std::runtime_error(error);
    }
    s.path = s.input.source;
    return frames;
}

Frames::Frames(std::unique_ptr<State> state) : state_(std::move(state)) {}

Frames::~Frames() = default;
Frames::Frames(Frames&&) noexcept = default;
Frames& Frames::operator=(Frames&&) noexcept = default;

bool Frames::read(cv::Mat& frame) {
    State& s = stateOf(state_, "Frames");
    const PoolUse pool;
    if (s.ended) {
        frame.release();
        return false;
    }
    const int n = s.done + 1;
    bool stalled = false;
    if (inputFrameRead(s.input, s.cap, n, frame, stalled)) {
        s.done = n;
        return true;
    }
    s.ended = true;
    if (stalled) {
        throw std::runtime_error("cannot read frame " + std::to_string(n) + " of " + s.path +
                                 ": none within " + secondsText(s.input.timeout) + " s");
    }
    if (!s.input.folder.empty() && s.done < s.input.frames) {
        throw std::runtime_error(frameUnreadable(s.input, n));
    }
    if (s.done == 0) {
        throw std::runtime_error("cannot read a frame of " + s.path);
    }
    return false;
}

cv::Mat Frames::frameAt(int n) const {
    const State& s = stateOf(state_, "Frames");
    const PoolUse pool;
    if (s.input.folder.empty()) {
        throw std::logic_error("frame " + std::to_string(n) + " of " + s.path +
                               (s.input.live ? ": a live source is read in order"
                                             : ": a video file or pattern is read in order"));
    }
    if (n < 1 || n > s.input.frames) {
        throw std::out_of_range("frame " + std::to_string(n) + " of " + s.path + ": not 1 to " +
                                std::to_string(s.input.frames));
    }
    cv::Mat frame;
    if (!folderFrameRead(s.input, n, frame)) {
        throw std::runtime_error(frameUnreadable(s.input, n));
    }
    return frame;
}

int Frames::number() const {
    return stateOf(state_, "Frames").done;
}

int Frames::count() const {
    return stateOf(state_, "Frames").input.frames;
}

double Frames::fps() const {
    const State& s = stateOf(state_, "Frames");
    if (!s.input.folder.empty() || !s.cap) {
        return 0;
    }
    return s.cap->get(cv::CAP_PROP_FPS);
}

bool Frames::isLive() const {
    return stateOf(state_, "Frames").input.live;
}

bool Frames::isFolder() const {
    return !stateOf(state_, "Frames").input.folder.empty();
}

bool Frames::hasTruth() const {
    return stateOf(state_, "Frames").input.scored;
}

const std::string& Frames::path() const {
    return stateOf(state_, "Frames").path;
}

// --- Scoring -----------------------------------------------------------------

struct Scorer::State {
    VideoInput input;
    std::string folder;
    Counts counts;
    std::vector<bool> added;  // by frame number: the frames add took
    // The latest ground truth read, so that add and truth read a frame's once.
    int truthFrame = 0;
    cv::Mat truth;

    // Frame n's ground truth, read anew; std::runtime_error when it cannot be.
    cv::Mat truthLoad(int n) const {
        cv::Mat read;
        if (const std::string error = truthRead(input, n, read); !error.empty()) {
            throw std::runtime_error(error);
        }
        return read;
    }

    const cv::Mat& truthOf(int n) {
        if (n != truthFrame) {
            truthFrame = 0;
            truth = truthLoad(n);
            truthFrame = n;
        }
        return truth;
    }

    // std::invalid_argument for a frame the folder has not, or one added already.
    void frameCheck(int n) const {
        if (n < 1 || n > input.frames) {
            invalid("frame " + std::to_string(n) + " of " + folder +
                    ": not one of its frames 1 to " + std::to_string(input.frames));
        }
        if (added[n]) {
            invalid("frame " + std::to_string(n) + " of " + folder + ": added already");
        }
    }
};

Scorer::Scorer(const std::string& videoFolder) : state_(std::make_unique<State>()) {
    const PoolUse pool;
    Capture unused;
    std::string error = inputOpen(videoFolder, state_->input, unused);
    if (error.empty() && state_->input.folder.empty()) {
        error = "cannot score " + videoFolder + ": not a benchmark folder (input/, groundtruth/)";
    } else if (error.empty() && !state_->input.scored) {
        error = "cannot score " + videoFolder + ": it has no groundtruth/";
    }
    if (!error.empty()) {
        throw std::runtime_error(error);
    }
    state_->folder = videoFolder;
    state_->added.assign(static_cast<size_t>(state_->input.frames) + 1, false);
}

Scorer::~Scorer() = default;
Scorer::Scorer(Scorer&&) noexcept = default;
Scorer& Scorer::operator=(Scorer&&) noexcept = default;

namespace {

void scoredMaskCheck(int n, const cv::Mat& mask) {
    if (mask.type() != CV_8UC1) {
        invalid("mask of frame " + std::to_string(n) + ": not one channel of 8 bits");
    }
}

}  // namespace

void Scorer::add(int n, const cv::Mat& mask) {
    State& s = stateOf(state_, "Scorer");
    const PoolUse pool;
    s.frameCheck(n);
    if (temporalRoiContains(s.input.temporal, n)) {
        scoredMaskCheck(n, mask);  // before the truth is read, whose failure would hide it
        add(n, mask, s.truthOf(n));
    } else {
        s.added[n] = true;
    }
}

void Scorer::add(int n, const cv::Mat& mask, const cv::Mat& truth) {
    State& s = stateOf(state_, "Scorer");
    const PoolUse pool;
    s.frameCheck(n);
    if (temporalRoiContains(s.input.temporal, n)) {
        scoredMaskCheck(n, mask);
        const std::string error = inputFrameScore(s.input, n, mask, truth, s.counts);
        if (!error.empty()) {
            throw std::runtime_error(error);
        }
    }
    s.added[n] = true;
}

int Scorer::first() const {
    return stateOf(state_, "Scorer").input.temporal.first;
}

int Scorer::last() const {
    return stateOf(state_, "Scorer").input.temporal.last;
}

int Scorer::frames() const {
    return stateOf(state_, "Scorer").input.frames;
}

Score Scorer::score() const {
    const State& s = stateOf(state_, "Scorer");
    return {s.counts, figuresCompute(s.counts)};
}

cv::Mat Scorer::truth(int n) const {
    const State& s = stateOf(state_, "Scorer");
    const PoolUse pool;
    if (!temporalRoiContains(s.input.temporal, n)) {
        return cv::Mat();
    }
    if (n == s.truthFrame) {
        return s.truth.clone();  // the caller's own pixels
    }
    // Read without keeping it: callers on several threads share the latest.
    return s.truthLoad(n);
}

const cv::Mat& Scorer::roi() const {
    return stateOf(state_, "Scorer").input.roi;
}

Score score(const std::string& videoFolder, const std::vector<cv::Mat>& masks) {
    Scorer scorer(videoFolder);
    if (static_cast<int>(masks.size()) > scorer.frames()) {
        invalid("masks: more than the " + std::to_string(scorer.frames()) + " frames of " +
                videoFolder);
    }
    if (static_cast<int>(masks.size()) < scorer.last()) {
        invalid("masks: " + std::to_string(masks.size()) + " given, the scored frames of " +
                videoFolder + " run to frame " + std::to_string(scorer.last()));
    }
    for (size_t i = 0; i < masks.size(); ++i) {
        scorer.add(static_cast<int>(i) + 1, masks[i]);
    }
    return scorer.score();
}

Score score(const std::string& videoFolder, const std::string& maskFolder) {
    Scorer scorer(videoFolder);
    // Only the frames of the scored range are read.
    for (int n = scorer.first(); n <= scorer.last(); ++n) {
        const std::string path = maskFolder + "/bin" + frameNumber(n) + ".png";
        const cv::Mat mask = cv::imread(path, cv::IMREAD_UNCHANGED);
        if (mask.empty()) {
            throw std::runtime_error("cannot read mask " + path +
                                     ": missing or not an image the library reads");
        }
        if (mask.type() != CV_8UC1) {
            throw std::runtime_error("cannot score mask " + path + ": not one channel of 8 bits");
        }
        scorer.add(n, mask);
    }
    return scorer.score();
}

// --- The process ---------------------------------------------------------------

namespace {

// The pool at n threads, no more than the process's CPUs: the pool's own
// scheduler warns on standard error for a pool larger than them.
void poolResize(int n) {
    PoolLock& lock = poolLock();
    lock.alone();
    // The library's 0 runs its loops on the calling thread but still reports
    // every core, which would send the kernels down their paths for many
    // threads; 1 is the same run, reported as one thread.
    cv::setNumThreads(std::clamp(n, 1, cpuCount()));
    lock.aloneEnd();
}

}  // namespace

void setThreads(int n) {
    if (n < 0 || n > kMaxThreads) {
        invalid("threads: " + std::to_string(n) + "; a whole number from 0 to " +
                std::to_string(kMaxThreads));
    }
    poolResize(n);
}

void threadsFromEnvironment() {
    const char* value = std::getenv(kThreadsVariable);
    if (value == nullptr || value[0] == '\0') {
        return;
    }
    const std::string text = value;
    const auto isDigit = [](unsigned char c) { return std::isdigit(c) != 0; };
    if (!std::all_of(text.begin(), text.end(), isDigit)) {
        const auto isPrintable = [](unsigned char c) { return c >= ' ' && c < 0x7f; };
        const bool shown =
            text.size() <= kShownValueBytes && std::all_of(text.begin(), text.end(), isPrintable);
        invalid(std::string(kThreadsVariable) + (shown ? "=" + text : "") +
                ": not a whole number of threads");
    }
    const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    // Nine digits stay within an int; a longer count is more than the CPUs anyway.
    const int asked = digits.size() > 9 ? std::numeric_limits<int>::max()
                      : digits.empty()  ? 0
                                        : std::stoi(digits);
    // 0 is the library's default, one thread per CPU.
    poolResize(asked == 0 ? cpuCount() : asked);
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

const char* version() {
    return OBJECTSPLIT_VERSION;
}

}  // namespace objectsplit
