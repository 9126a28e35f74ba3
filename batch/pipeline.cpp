#include "batch/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include <objectsplit/objectsplit.hpp>

#include "batch/livefeed.hpp"
#include "batch/orderedqueue.hpp"
#include "cli/progress.hpp"
#include "cli/stopsignal.hpp"
#include "core/boundedqueue.hpp"

namespace {

// One file of a frame: an image into its folder, encoded before it is written.
struct FileJob {
    std::string folder;  // made first where not empty
    std::string path;
    cv::Mat image;
    std::vector<uchar> bytes;
    std::string error;  // why it cannot be written; empty while it can
};

// Writes the encoded files of one frame in their order. Empty once all are
// written, else why the first that could not be was not; those before it stay.
std::string filesWrite(const std::vector<FileJob>& files) {
    for (const FileJob& file : files) {
        if (!file.error.empty()) {
            return file.error;
        }
        if (!file.folder.empty()) {
            if (const std::string reason = objectsplit::folderEnsure(file.folder);
                !reason.empty()) {
                return "cannot create folder " + file.folder + ": " + reason;
            }
        }
        if (const std::string reason =
                objectsplit::fileReplace(file.path, file.bytes, objectsplit::FileSync::Later);
            !reason.empty()) {
            return "cannot write " + file.path + ": " + reason;
        }
    }
    return "";
}

// The images of the pass as the interactive store names them, one folder each.
void imagesAdd(const objectsplit::Images& images, const std::string& outdir, int n,
               std::vector<FileJob>& files) {
    for (const auto& [name, image] : objectsplit::namedImages(images)) {
        if (image.empty()) {
            continue;  // the flow images exist only after a flow was computed
        }
        const std::string folder = outdir + "/" + name;
        files.push_back(
            {folder, folder + "/" + name + objectsplit::frameNumber(n) + ".png", image, {}, ""});
    }
}

// Writes how the masks are made beside the first of them.
std::string settingsRecord(const BatchSettings& settings, const objectsplit::Pass& pass) {
    const std::string path = settings.outdir + "/settings.yml";
    const std::string text = objectsplit::settingsText(
        settings.pass,
        {{"method", settings.method}, {"submethod", settings.submethod}, {"mask", pass.mask()}});
    const std::string reason = objectsplit::fileReplace(path, text);
    return reason.empty() ? "" : "cannot write " + path + ": " + reason;
}

// A frame's ground truth read ahead, or why it could not be read.
struct TruthJob {
    cv::Mat truth;
    std::exception_ptr failure;
};

// A frame on its way through the run: read, passed, encoded, then written.
struct FrameJob {
    int n = 0;        // its number in the run, and of its files: 1 to the frames kept
    int source = 0;   // its number in the source, from 1: n and the frames dropped before it
    int dropped = 0;  // the frames a live source gave just before this one that were dropped
    cv::Mat frame;
    objectsplit::Prepared prepared;  // where the reader began its pass
    objectsplit::Images images;
    std::exception_ptr failure;     // what stopped this frame; no later frame is passed
    std::optional<TruthJob> truth;  // its ground truth where it was read ahead
    std::vector<FileJob> files;     // its mask, and its images where asked for
    std::chrono::system_clock::time_point readAt;  // when the reader had it
    cv::Mat watched;      // the mask within the watched region, where there is one
    double fraction = 0;  // of the watched area that the mask marks
    std::vector<objectsplit::Region> regions;
};

// Frames read ahead of the pass, and passed ahead of their writing.
constexpr size_t kFramesAhead = 2;

// Frame n of a benchmark folder, with its ground truth where there is a source of it.
void frameReadAt(const objectsplit::Frames& frames,
                 const std::optional<objectsplit::Scorer>& truthSource, int n, FrameJob& job) {
    job.n = n;
    try {
        job.frame = frames.frameAt(n);
    } catch (...) {
        job.failure = std::current_exception();
        return;
    }
    if (truthSource) {
        job.truth.emplace();
        try {
            job.truth->truth = truthSource->truth(n);
        } catch (...) {
            job.truth->failure = std::current_exception();
        }
    }
}

// How a run spreads over the threads beside the pass thread.
struct ThreadPlan {
    int readers = 1;
    int encoders = 1;
    bool prepare = false;  // each reader also prepares its frame's pass
    bool serial = false;   // the library's pool left to one thread for the run
};

// The threads of a run, by the size of the library's pool. A benchmark
// folder's frames are read by number on several threads, each reader also
// preparing its frame's pass, except for a baseline, whose preparing is its
// resize alone. On 1280 x 720 frames reading a frame with its ground truth
// takes about 5 ms, preparing its pass 5 ms on one thread, encoding its mask
// under 2 ms; encoding its images (--images) some ten times that.
//  - Where the method's step after the mask is short and serial, the readers
//    prepare several frames at once, one on each thread, and the pool is left
//    to one: 11 readers and 3 encoders on 15 cores.
//  - Otherwise the pool runs the passes: 4 readers and 2 encoders keep ahead
//    of it on 15 cores, and more threads beside it slow its passes more than
//    they gain.
ThreadPlan threadsPlan(const BatchSettings& settings, bool byNumber) {
    const int pool = cv::getNumThreads();
    bool baseline = false;
    bool pooled = false;
    for (const objectsplit::Method& method : objectsplit::methods()) {
        if (method.keyword == settings.method) {
            baseline = method.baseline;
            pooled = method.pooled;
        }
    }
    ThreadPlan plan;
    plan.prepare = byNumber && !baseline;
    plan.serial = plan.prepare && !pooled;
    if (settings.images) {
        plan.encoders = std::clamp(pool / 3, 3, 6);
    } else {
        plan.encoders = plan.serial ? std::clamp(pool / 5, 1, 3) : std::clamp(pool / 7, 1, 3);
    }
    if (plan.serial) {
        // One frame in flight on each reader: no more readers than cores.
        const int cores = std::min(pool, objectsplit::cpuCount());
        plan.readers = std::max(2, cores - plan.encoders - 1);
    } else if (byNumber) {
        plan.readers = std::clamp((pool + 1) / 4, 2, 6);
    }
    return plan;
}

// The library's pool at a size for as long as it lives, then back at the size it had.
class PoolHeld {
public:
    explicit PoolHeld(int threads) : before_(cv::getNumThreads()) { cv::setNumThreads(threads); }
    ~PoolHeld() { cv::setNumThreads(before_); }
    PoolHeld(const PoolHeld&) = delete;
    PoolHeld& operator=(const PoolHeld&) = delete;

private:
    int before_;
};

// What moved in a passed frame's mask, within the watched region.
void frameMotion(PipelineRun& run, FrameJob& job) {
    const cv::Mat& mask = job.images.mask;
    cv::Mat watched;
    if (!run.watched.empty()) {
        watched = run.watched.at(mask.size());
        cv::bitwise_and(mask, watched, job.watched);
    }
    if (!run.motion) {
        return;
    }
    job.fraction = objectsplit::markedFraction(mask, watched);
    const cv::Mat& marked = job.watched.empty() ? mask : job.watched;
    job.regions = objectsplit::regionsOf(
        marked, objectsplit::regionMinArea(run.motion->detector.rules, mask.size()));
}

// The files of a passed frame, encoded: its mask, and its images where asked
// for; and what moved in it.
void frameEncode(PipelineRun& run, FrameJob& job) {
    if (job.failure) {
        return;
    }
    const BatchSettings& settings = run.settings;
    try {
        frameMotion(run, job);
        const int n = job.n;
        job.files = {{"",
                      settings.outdir + "/bin" + objectsplit::frameNumber(n) + ".png",
                      job.images.mask,
                      {},
                      ""}};
        if (settings.images) {
            imagesAdd(job.images, settings.outdir, n, job.files);
        }
        for (FileJob& file : job.files) {
            if (const std::string reason = objectsplit::pngEncode(file.image, true, file.bytes);
                !reason.empty()) {
                file.error = "cannot write " + file.path + ": " + reason;
            }
            file.image.release();
        }
    } catch (...) {
        job.failure = std::current_exception();
    }
}

// Adds a frame's mask to the score, with its ground truth where it was read
// ahead; the frame's own counts where it is scored.
std::optional<objectsplit::Counts> frameScore(objectsplit::Scorer& scorer, const FrameJob& job) {
    const bool scored = job.n >= scorer.first() && job.n <= scorer.last();
    const objectsplit::Counts before = scored ? scorer.score().counts : objectsplit::Counts();
    if (!job.truth) {
        scorer.add(job.n, job.images.mask);
    } else if (job.truth->failure) {
        std::rethrow_exception(job.truth->failure);  // as the scorer's own read throws
    } else {
        scorer.add(job.n, job.images.mask, job.truth->truth);
    }
    if (!scored) {
        return std::nullopt;
    }
    const objectsplit::Counts after = scorer.score().counts;
    return objectsplit::Counts{after.tp - before.tp, after.fp - before.fp, after.fn - before.fn,
                               after.tn - before.tn, after.shadowErrors - before.shadowErrors};
}

// Adds a frame with its mask, and its ground truth where there is some, to the overlay.
void frameOverlay(PipelineRun& run, const FrameJob& job) {
    std::optional<objectsplit::Scorer>& scorer = run.scorer;
    const cv::Mat truth = !scorer ? cv::Mat() : job.truth ? job.truth->truth : scorer->truth(job.n);
    const cv::Mat& mask = job.watched.empty() ? job.images.mask : job.watched;
    run.overlay->add(
        objectsplit::overlayDraw(job.frame, mask, truth, scorer ? scorer->roi() : cv::Mat()));
}

// The files of one encoded frame, its score and its overlay frame. Empty on
// success, else why not.
std::string frameWrite(PipelineRun& run, const FrameJob& job) {
    if (job.n == 1) {
        if (const std::string error = settingsRecord(run.settings, run.pass); !error.empty()) {
            return error;
        }
    }
    if (const std::string error = filesWrite(job.files); !error.empty()) {
        return error;
    }
    std::optional<objectsplit::Counts> counts;
    if (run.scorer) {
        counts = frameScore(*run.scorer, job);
    }
    if (run.overlay) {
        frameOverlay(run, job);
    }
    run.progress.dropped = run.dropped + job.dropped;
    if (run.motion) {
        const MotionFrame frame{job.n,
                                job.source,
                                job.frame,
                                job.fraction,
                                job.regions,
                                counts,
                                run.scorer.has_value(),
                                job.readAt,
                                job.dropped};
        if (const std::string error = motionFrame(*run.motion, frame); !error.empty()) {
            return error;
        }
    }
    progressShow(run.progress, job.n);
    return "";
}

// The next frame in order; false at the end of the frames.
bool frameReadNext(objectsplit::Frames& frames, FrameJob& job) {
    try {
        if (!frames.read(job.frame)) {
            return false;
        }
        job.readAt = std::chrono::system_clock::now();
        job.n = job.source = frames.number();
    } catch (...) {
        job.failure = std::current_exception();
    }
    return true;
}

// The pass of a frame read; one the readers did not prepare runs the whole pass here.
void framePass(PipelineRun& run, FrameJob& job) {
    if (job.failure) {
        return;
    }
    try {
        const bool prepared = !job.prepared.empty();
        if (run.settings.images) {
            job.images =
                prepared ? run.pass.process(std::move(job.prepared)) : run.pass.process(job.frame);
        } else {
            job.images.mask = prepared ? run.pass.processMask(std::move(job.prepared))
                                       : run.pass.processMask(job.frame);
        }
    } catch (...) {
        job.failure = std::current_exception();
    }
}

// Writes an encoded frame, or rethrows what stopped it; done counts it once written.
std::string frameFinish(PipelineRun& run, const FrameJob& job) {
    if (job.failure) {
        std::rethrow_exception(job.failure);
    }
    std::string error = frameWrite(run, job);
    if (error.empty()) {
        run.done = job.n;
        run.dropped += job.dropped;
    }
    return error;
}

// The next frame of a live source that is not late, those late before it dropped.
bool liveReadNext(PipelineRun& run, LivePace& pace, FrameJob& job) {
    try {
        if (!liveReadCatchingUp(run.frames, pace, job.frame, job.dropped)) {
            return false;
        }
        job.readAt = std::chrono::system_clock::now();
        job.source = run.frames.number();
    } catch (...) {
        job.failure = std::current_exception();
    }
    job.n = run.done + 1;
    return true;
}

// Every frame read, passed, encoded and written in turn on the calling thread.
std::string serialRun(PipelineRun& run) {
    LivePace pace = livePace(run.frames.fps());
    for (;;) {
        const int limit = run.settings.frameLimit;
        if ((limit > 0 && run.done >= limit) || stopSignal() != 0) {
            return "";
        }
        FrameJob job;
        if (run.frames.isLive() ? !liveReadNext(run, pace, job) : !frameReadNext(run.frames, job)) {
            return "";
        }
        framePass(run, job);
        frameEncode(run, job);
        if (std::string error = frameFinish(run, job); !error.empty()) {
            return error;
        }
    }
}

// An overlapped run: readers, then the pass on the calling thread, then
// encoders, then one writer, with the frames between them in queues.
struct Stages {
    Stages(PipelineRun& run, bool byNumber, const ThreadPlan& plan)
        : run(run),
          byNumber(byNumber),
          plan(plan),
          read(kFramesAhead + static_cast<size_t>(plan.readers)),
          passed(kFramesAhead),
          encoded(kFramesAhead + static_cast<size_t>(plan.encoders)) {}

    PipelineRun& run;
    const bool byNumber;  // a benchmark folder's frames, read by number
    const ThreadPlan plan;
    std::optional<LiveFeed> live;  // a live source's frames, read at its pace
    // The readers' ground truth, through a scorer of their own that nothing
    // is added to; the writer's scorer reads any it misses.
    std::optional<objectsplit::Scorer> truthSource;
    OrderedQueue<FrameJob> read;     // read, and prepared where the plan says
    BoundedQueue<FrameJob> passed;   // passed, in order
    OrderedQueue<FrameJob> encoded;  // put as the encoders end them, taken in order
    std::string error;               // the writer's
    std::exception_ptr failure;      // what the writer met
    std::thread writer;
    std::vector<std::thread> encoding;
    std::vector<std::thread> reading;
};

// Ends every queue at once, the last stage's first.
void stagesCancel(Stages& stages) {
    stages.encoded.cancel();
    stages.passed.cancel();
    stages.read.cancel();
    if (stages.live) {
        liveFeedCancel(*stages.live);
    }
}

// Begins the pass of a frame read where the plan says; false when the frame
// failed, which ends the run at it.
bool frameBegin(Stages& stages, FrameJob& job) {
    if (job.failure || (job.truth && job.truth->failure)) {
        return false;
    }
    if (stages.plan.prepare) {
        try {
            job.prepared = stages.run.pass.prepare(job.frame);
        } catch (...) {
            job.failure = std::current_exception();
            return false;
        }
    }
    return true;
}

// The next frame a live source's reader kept; false at its end.
bool liveTake(Stages& stages, FrameJob& job) {
    LiveFrame taken;
    if (!liveFeedTake(*stages.live, taken)) {
        return false;
    }
    job.frame = std::move(taken.frame);
    job.failure = taken.failure;
    job.dropped = taken.dropped;
    job.readAt = taken.readAt;
    return true;
}

// A reader: the next frame by number, until the frames end, one fails or a
// stop signal comes.
void readerStage(Stages& stages) {
    int source = 0;  // the frames a live source gave up to the one read last
    for (int n = stages.read.claim(); n > 0; n = stages.read.claim()) {
        FrameJob job;
        if (stopSignal() != 0 && !stages.live) {
            stages.read.end(n - 1);
            break;
        }
        if (stages.byNumber) {
            frameReadAt(stages.run.frames, stages.truthSource, n, job);
            job.source = n;
        } else if (stages.live ? !liveTake(stages, job) : !frameReadNext(stages.run.frames, job)) {
            stages.read.end(n - 1);
            break;
        }
        if (stages.live) {
            source += job.dropped + 1;
            job.source = source;
        }
        job.n = n;  // a frame that failed too
        if (!frameBegin(stages, job)) {
            stages.read.end(n);
        }
        stages.read.put(n, std::move(job));
    }
}

// An encoder: the files of each frame passed, as it comes.
void encoderStage(Stages& stages) {
    FrameJob job;
    while (stages.passed.pop(job)) {
        frameEncode(stages.run, job);
        const int n = job.n;
        stages.encoded.put(n, std::move(job));
    }
}

// The writer: the encoded frames in order, until the first that cannot be
// written, which ends every stage.
void writerStage(Stages& stages) {
    FrameJob job;
    while (stages.encoded.pop(job)) {
        try {
            stages.error = frameFinish(stages.run, job);
        } catch (...) {
            stages.failure = std::current_exception();
        }
        if (!stages.error.empty() || stages.failure) {
            stagesCancel(stages);
            break;
        }
    }
}

// Starts count threads that run stage, fewer where the system has no room
// for more; std::system_error when it has room for none.
void threadsStart(std::vector<std::thread>& threads, int count, void (*stage)(Stages&),
                  Stages& stages) {
    threads.reserve(static_cast<size_t>(count));  // none is left unjoined by a reallocation
    for (int i = 0; i < count; ++i) {
        try {
            threads.emplace_back(stage, std::ref(stages));
        } catch (const std::system_error&) {
            if (threads.empty()) {
                throw;
            }
            return;
        }
    }
}

// Cancels every stage and joins the threads still running (a live source's
// reader once it has its frame).
void stagesEnd(Stages& stages) {
    stagesCancel(stages);
    for (std::vector<std::thread>* threads : {&stages.encoding, &stages.reading}) {
        for (std::thread& thread : *threads) {
            thread.join();
        }
    }
    stages.encoding.clear();
    stages.reading.clear();
    if (stages.live) {
        liveFeedStop(*stages.live);
    }
    if (stages.writer.joinable()) {
        stages.writer.join();
    }
}

// The writer, the encoders and the readers; false when the system has no
// room for one of them (a cap of the address space, say): those started
// stop, having read no frame.
bool stagesStart(Stages& stages) {
    try {
        stages.writer = std::thread(writerStage, std::ref(stages));
        threadsStart(stages.encoding, stages.plan.encoders, encoderStage, stages);
        threadsStart(stages.reading, stages.plan.readers, readerStage, stages);
        if (stages.live) {
            liveFeedStart(*stages.live);  // last: until it reads, no frame is lost
        }
    } catch (const std::system_error&) {
        stagesEnd(stages);
        return false;
    }
    return true;
}

// The pass of every frame read, in order, on the calling thread, until the
// frames end, one fails or the writer cancels; the number of the last one
// handed to the encoders.
int passesRun(Stages& stages) {
    FrameJob job;
    int lastPassed = 0;
    while (stages.read.pop(job)) {
        framePass(stages.run, job);
        const bool failed = job.failure != nullptr;
        const int n = job.n;
        if (!stages.passed.push(std::move(job))) {
            break;
        }
        lastPassed = n;
        if (failed) {
            break;
        }
    }
    return lastPassed;
}

// The encoders end once they encoded every frame passed, the writer once it
// wrote them up to lastPassed; then the readers end.
void stagesFinish(Stages& stages, int lastPassed) {
    stages.passed.close();
    for (std::thread& thread : stages.encoding) {
        thread.join();
    }
    stages.encoding.clear();
    stages.encoded.end(lastPassed);
    stages.writer.join();
    stagesEnd(stages);
}

std::string overlappedRun(PipelineRun& run) {
    // A benchmark folder's frames, with their ground truth, are read by number
    // on several threads; any other input's in order on one.
    const bool byNumber = run.frames.isFolder() && run.frames.count() > 0;
    const ThreadPlan plan = threadsPlan(run.settings, byNumber);
    std::optional<PoolHeld> pool;
    if (plan.serial) {
        pool.emplace(1);
    }
    Stages stages(run, byNumber, plan);
    if (run.frames.isLive()) {
        stages.live.emplace(run.frames);
    }
    if (byNumber) {
        stages.read.end(run.frames.count());
    }
    if (run.settings.frameLimit > 0) {
        stages.read.end(run.settings.frameLimit);
    }
    if (run.scorer && byNumber) {
        try {
            stages.truthSource.emplace(run.settings.input);
        } catch (const std::runtime_error&) {
        }
    }
    if (!stagesStart(stages)) {
        return serialRun(run);  // the run goes on without the threads
    }
    stagesFinish(stages, passesRun(stages));
    if (stages.failure) {
        std::rethrow_exception(stages.failure);
    }
    return stages.error;
}

}  // namespace

std::string pipelineRun(PipelineRun& run) {
    return run.settings.overlap ? overlappedRun(run) : serialRun(run);
}
