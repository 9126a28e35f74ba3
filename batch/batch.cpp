// objectsplit-batch: the interactive tool's pass on every frame of a video,
// without windows; every frame's mask goes to a file, and a video folder of
// the change-detection benchmark is scored against its ground truth.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include <objectsplit/objectsplit.hpp>

#include "cli/blasthreads.hpp"
#include "cli/commandline.hpp"
#include "cli/handoff.hpp"
#include "cli/progress.hpp"

namespace fs = std::filesystem;

namespace {

const char* const kProgram = "objectsplit-batch";

const char* const kUsage =
    "usage: objectsplit-batch [--images] [--mask=NAME] [--overlay=FILE] [--threads=N]\n"
    "                         [--verbose]"
    " [--settings=FILE] [--set=KEY=VALUE]...\n"
    "                         INPUT OUTDIR [METHOD [SUBMETHOD]]\n"
    "       objectsplit-batch [--settings=FILE] [--set=KEY=VALUE]... --print-settings\n"
    "       objectsplit-batch --table DATASET RESULTS\n"
    "\n"
    "Runs the pass of objectsplit (read, resize to 1066 x 600, saliency map, mask,\n"
    "method) on every frame of INPUT, without windows, and writes the mask of every\n"
    "frame as OUTDIR/binNNNNNN.png (frames numbered from 1), scaled back to the\n"
    "input frame's size, 0 and 255. The mask is the method's own result: optflow\n"
    "its thresholded flow magnitude (flowResult, all 0 on the first frame),\n"
    "framecnt its framecnt image, motionseg and none the salient mask (binary),\n"
    "a baseline its foreground mask with shadows as not motion (binary).\n"
    "\n"
    "  INPUT      a video file, an image-sequence pattern (frames/%04d.png) or a\n"
    "             video folder of the change-detection benchmark (input/in000001.jpg\n"
    "             ...); with groundtruth/, ROI.bmp and temporalROI.txt the masks are\n"
    "             scored: OUTDIR/stats.txt gets the line \"cm: TP FP FN TN SHADOWERRORS\"\n"
    "             and the seven figures go to standard output\n"
    "  OUTDIR     created if missing\n"
    "  METHOD     optflow, framecnt, motionseg or none (default), or a baseline\n"
    "             background subtractor of the image library, which runs on the\n"
    "             working-size frame without a saliency map: mog2, knn, mog, gmg,\n"
    "             cnt, gsoc or lsbp\n"
    "  SUBMETHOD  for optflow: otsu or adaptive (default)\n"
    "\n"
    "  --images     also write the images of every frame at the working size:\n"
    "               OUTDIR/raw/raw000001.png, map/, binary/, flowMagnitude/, flowResult/\n"
    "               and, for framecnt, framecnt/; a baseline writes raw/, binary/\n"
    "               and background/ (its model's background image, where it has one)\n"
    "  --mask=NAME  write and score another image: binary (the salient mask as the\n"
    "               method left it), flowResult (optflow) or framecnt (framecnt)\n"
    "  --overlay=FILE  also write a video of every frame with its mask laid over\n"
    "               it (blue; with ground truth blue true positives, vermillion false\n"
    "               positives, yellow false negatives): FILE.mkv lossless FFV1,\n"
    "               FILE.avi Motion JPEG\n"
    "  --threads=N  threads of the image library's pool, which the flow and the\n"
    "               adaptive thresholds run on: 0 (the calling thread alone, which\n"
    "               then also reads and writes) to 1024 (default: OPENCV_FOR_THREADS_NUM,\n"
    "               else one per core); otherwise the next frames and their ground\n"
    "               truth are read and the last ones written on threads of their\n"
    "               own, beside the passes; a benchmark folder's readers also begin\n"
    "               their frames' passes (to the mask), and without the flow or a\n"
    "               baseline this many threads pass several frames at once, one on\n"
    "               each, instead of the pool\n"
    "  --verbose    let the image and video libraries print their own messages\n"
    "  --settings=FILE  read the pass's settings (OpenCV YAML, nested by the key's\n"
    "               part before the dot: mask: { blockSize: 51 }); OUTDIR/settings.yml\n"
    "               records every run's\n"
    "  --set=KEY=VALUE  set one setting (mask.blockSize=51), after the file\n"
    "  --print-settings  print every setting with its value, as a settings file\n"
    "  --table      print the score table of a benchmark tree instead: every video of\n"
    "               DATASET/CATEGORY/VIDEO/ with its RESULTS/CATEGORY/VIDEO/stats.txt,\n"
    "               the mean of each category and the mean of the categories\n"
    "  --help       print this help\n"
    "  --version    print the version\n"
    "\n"
    "Progress goes to standard error. Exit status: 0 done, 1 failed, 2 bad command line.\n";

const CommandLineRules kCommandLine = {{{"help", false},
                                        {"h", false},
                                        {"usage", false},
                                        {"?", false},
                                        {"version", false},
                                        {"images", false},
                                        {"mask", true},
                                        {"table", false},
                                        {"threads", true},
                                        {"verbose", false},
                                        {"settings", true},
                                        {"set", true},
                                        {"print-settings", false},
                                        {"overlay", true}},
                                       /*unknownPassedOn=*/false,
                                       /*maxPositionals=*/4};

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Where the figures and the table go: standard output as the program found it.
// The process's own standard output goes to standard error instead, so that
// no library's message can land among the figures.
FILE* g_results = stdout;

// cli's errorPrint, after this program's name.
void errorPrint(const std::string& line) {
    ::errorPrint(kProgram, line);
}

// The line of memory the run cannot get, for frame n (1 before the first is passed).
std::string outOfMemoryText(int n, const std::string& input) {
    return "out of memory at frame " + std::to_string(n) + " of " + input;
}

struct BatchSettings {
    std::string input;
    std::string outdir;
    std::string method;
    std::string submethod;
    std::string mask;     // the image scored; empty: the method's own
    std::string overlay;  // the overlay video; empty: none
    bool images = false;
    bool overlap = true;  // reading and writing beside the passes
    objectsplit::Settings pass = objectsplit::defaultSettings();
};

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
    int n = 0;
    cv::Mat frame;
    objectsplit::Prepared prepared;  // where the reader began its pass
    objectsplit::Images images;
    std::exception_ptr failure;     // what stopped this frame; no later frame is passed
    std::optional<TruthJob> truth;  // its ground truth where it was read ahead
    std::vector<FileJob> files;     // its mask, and its images where asked for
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

// Starts count threads that run stage, fewer where the system has no room
// for more; std::system_error when it has room for none.
void threadsStart(std::vector<std::thread>& threads, int count,
                  const std::function<void()>& stage) {
    threads.reserve(static_cast<size_t>(count));  // none is left unjoined by a reallocation
    for (int i = 0; i < count; ++i) {
        try {
            threads.emplace_back(stage);
        } catch (const std::system_error&) {
            if (threads.empty()) {
                throw;
            }
            return;
        }
    }
}

// The files of a passed frame, encoded: its mask, and its images where asked for.
void frameEncode(const BatchSettings& settings, FrameJob& job) {
    if (job.failure) {
        return;
    }
    try {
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

// The files of one encoded frame, its score and its overlay frame. Empty on
// success, else why not.
std::string frameWrite(const BatchSettings& settings, const objectsplit::Pass& pass,
                       const FrameJob& job, std::optional<objectsplit::Scorer>& scorer,
                       std::optional<objectsplit::OverlayVideo>& overlay, Progress& progress) {
    const int n = job.n;
    const objectsplit::Images& images = job.images;
    if (n == 1) {
        if (const std::string error = settingsRecord(settings, pass); !error.empty()) {
            return error;
        }
    }
    if (const std::string error = filesWrite(job.files); !error.empty()) {
        return error;
    }
    if (scorer) {
        if (!job.truth) {
            scorer->add(n, images.mask);
        } else if (job.truth->failure) {
            std::rethrow_exception(job.truth->failure);  // as the scorer's own read throws
        } else {
            scorer->add(n, images.mask, job.truth->truth);
        }
    }
    if (overlay) {
        const cv::Mat truth = !scorer ? cv::Mat() : job.truth ? job.truth->truth : scorer->truth(n);
        overlay->add(objectsplit::overlayDraw(job.frame, images.mask, truth,
                                              scorer ? scorer->roi() : cv::Mat()));
    }
    progressShow(progress, n);
    return "";
}

// The masks of every frame of frames, with the images where asked for, and
// their score where the input has ground truth. With overlap, the next frames
// and their ground truth are read and the last ones' files encoded on threads
// of their own beside the passes, and written in frame order; without, all on
// the calling thread. done counts the frames whose files are all written.
// Empty on success, else why not; an exception of any stage is rethrown once
// every earlier frame is written.
std::string framesRun(const BatchSettings& settings, objectsplit::Frames& frames,
                      objectsplit::Pass& pass, std::optional<objectsplit::Scorer>& scorer,
                      std::optional<objectsplit::OverlayVideo>& overlay, Progress& progress,
                      int& done) {
    // False at the end of the frames.
    const auto readOne = [&](FrameJob& job) {
        try {
            if (!frames.read(job.frame)) {
                return false;
            }
            job.n = frames.number();
        } catch (...) {
            job.failure = std::current_exception();
        }
        return true;
    };
    const auto passOne = [&](FrameJob& job) {
        if (job.failure) {
            return;
        }
        try {
            // A frame the readers did not prepare runs the whole pass here.
            const bool prepared = !job.prepared.empty();
            if (settings.images) {
                job.images =
                    prepared ? pass.process(std::move(job.prepared)) : pass.process(job.frame);
            } else {
                job.images.mask = prepared ? pass.processMask(std::move(job.prepared))
                                           : pass.processMask(job.frame);
            }
        } catch (...) {
            job.failure = std::current_exception();
        }
    };
    const auto writeOne = [&](const FrameJob& job) {
        if (job.failure) {
            std::rethrow_exception(job.failure);
        }
        std::string error = frameWrite(settings, pass, job, scorer, overlay, progress);
        if (error.empty()) {
            done = job.n;
        }
        return error;
    };

    const auto serialRun = [&] {
        for (;;) {
            FrameJob job;
            if (!readOne(job)) {
                return std::string();
            }
            passOne(job);
            frameEncode(settings, job);
            if (std::string error = writeOne(job); !error.empty()) {
                return error;
            }
        }
    };
    if (!settings.overlap) {
        return serialRun();
    }
    // A benchmark folder's frames, with their ground truth, are read by number
    // on several threads; any other input's in order on one.
    const bool byNumber = frames.isFolder() && frames.count() > 0;
    const ThreadPlan plan = threadsPlan(settings, byNumber);
    std::optional<PoolHeld> pool;
    if (plan.serial) {
        pool.emplace(1);
    }
    Ordered<FrameJob> read(kFramesAhead + static_cast<size_t>(plan.readers));
    if (byNumber) {
        read.end(frames.count());
    }
    Handoff<FrameJob> passed(kFramesAhead);
    // The readers' ground truth, through a scorer of their own that nothing
    // is added to; the writer's scorer reads any it misses.
    std::optional<objectsplit::Scorer> truthSource;
    if (scorer && byNumber) {
        try {
            truthSource.emplace(settings.input);
        } catch (const std::runtime_error&) {
        }
    }
    const auto framesRead = [&] {
        for (int n = read.claim(); n > 0; n = read.claim()) {
            FrameJob job;
            if (byNumber) {
                frameReadAt(frames, truthSource, n, job);
            } else if (!readOne(job)) {
                read.end(n - 1);
                break;
            }
            job.n = n;  // a frame that failed too
            bool failed = job.failure || (job.truth && job.truth->failure);
            if (!failed && plan.prepare) {
                try {
                    job.prepared = pass.prepare(job.frame);
                } catch (...) {
                    job.failure = std::current_exception();
                    failed = true;
                }
            }
            if (failed) {
                read.end(n);  // the run stops at this frame
            }
            read.put(n, std::move(job));
        }
    };
    // Passed frames are encoded on several threads, and written in order on one.
    // Put as the encoders end their frames, which passed holds back.
    Ordered<FrameJob> encoded(kFramesAhead + static_cast<size_t>(plan.encoders));
    const auto framesEncode = [&] {
        FrameJob job;
        while (passed.pop(job)) {
            frameEncode(settings, job);
            const int n = job.n;
            encoded.put(n, std::move(job));
        }
    };
    std::string error;
    std::exception_ptr failure;
    const auto framesWrite = [&] {
        FrameJob job;
        while (encoded.pop(job)) {
            try {
                error = writeOne(job);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!error.empty() || failure) {
                encoded.cancel();
                passed.cancel();
                read.cancel();
                break;
            }
        }
    };
    std::thread writer;
    std::vector<std::thread> encoding;
    std::vector<std::thread> reading;
    const auto threadsEnd = [&] {
        read.cancel();
        passed.cancel();
        encoded.cancel();
        for (std::vector<std::thread>* threads : {&encoding, &reading}) {
            for (std::thread& thread : *threads) {
                thread.join();
            }
        }
        if (writer.joinable()) {
            writer.join();
        }
    };
    try {
        writer = std::thread(framesWrite);
        threadsStart(encoding, plan.encoders, framesEncode);
        threadsStart(reading, plan.readers, framesRead);
    } catch (const std::system_error&) {
        // No room for another thread (a cap of the address space, say): those
        // started stop, having read no frame, and the run goes on without them.
        threadsEnd();
        return serialRun();
    }
    FrameJob job;
    int lastPassed = 0;
    while (read.pop(job)) {
        passOne(job);
        const bool failed = job.failure != nullptr;
        const int n = job.n;
        if (!passed.push(std::move(job))) {
            break;
        }
        lastPassed = n;
        if (failed) {
            break;
        }
    }
    passed.close();
    // The encoders end once they encoded every frame passed, the writer once it wrote them.
    for (std::thread& thread : encoding) {
        thread.join();
    }
    encoding.clear();
    encoded.end(lastPassed);
    writer.join();
    threadsEnd();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return error;
}

int videoRun(const BatchSettings& settings) {
    objectsplit::Pass pass(settings.method, settings.submethod, settings.pass, settings.mask);
    std::optional<objectsplit::Frames> frames;
    std::optional<objectsplit::Scorer> scorer;
    std::optional<objectsplit::OverlayVideo> overlay;
    std::error_code ec;
    bool outdirMade = false;
    std::string error;
    try {
        frames.emplace(settings.input);
        if (frames->hasTruth()) {
            scorer.emplace(settings.input);
        }
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    if (error.empty()) {
        outdirMade = !fs::exists(settings.outdir, ec);
        const std::string reason = objectsplit::folderEnsure(settings.outdir);
        if (!reason.empty()) {
            error = "cannot create output folder " + settings.outdir + ": " + reason;
        }
    }
    if (error.empty() && !settings.overlay.empty()) {
        try {
            overlay.emplace(settings.overlay);  // its folder may be OUTDIR, made just now
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    }
    const std::string statsPath = settings.outdir + "/stats.txt";
    if (error.empty() && scorer && fs::exists(statsPath, ec) && unlink(statsPath.c_str()) != 0) {
        // An earlier score must not stay beside masks it does not belong to.
        error = "cannot remove " + statsPath + ": " + std::strerror(errno);
    }
    if (error.empty() && frames->isFolder() && !scorer) {
        std::fprintf(stderr, "%s: %s has no groundtruth/, the masks are not scored\n", kProgram,
                     settings.input.c_str());
    }

    Progress progress;
    progress.total = error.empty() ? frames->count() : 0;
    progress.onTerminal = isatty(STDERR_FILENO) == 1;
    int done = 0;
    if (error.empty()) {
        try {
            error = framesRun(settings, *frames, pass, scorer, overlay, progress, done);
        } catch (const std::runtime_error& e) {
            error = e.what();
        } catch (const std::bad_alloc&) {
            error = outOfMemoryText(done + 1, settings.input);
        } catch (const cv::Exception& e) {
            if (e.code != cv::Error::StsNoMem) {
                throw;
            }
            error = outOfMemoryText(done + 1, settings.input);
        }
    }
    if (error.empty() && overlay) {
        if (const std::string reason = overlay->finish(); !reason.empty()) {
            error = "cannot write overlay video " + settings.overlay + ": " + reason;
        }
    }
    if (done > 0) {
        // The masks and images are on the disk once the run ends, those before a failure too.
        if (const std::string reason = objectsplit::folderSync(settings.outdir);
            !reason.empty() && error.empty()) {
            error = "cannot write " + settings.outdir + ": " + reason;
        }
    }
    if (!error.empty()) {
        if (outdirMade && fs::is_empty(settings.outdir, ec)) {
            fs::remove(settings.outdir, ec);  // still empty: nothing was written
        }
        errorPrint(error);
        return kExitFailed;
    }

    progressClear();
    if (scorer) {
        const objectsplit::Score score = scorer->score();
        const std::string reason =
            objectsplit::fileReplace(statsPath, objectsplit::statsText(score.counts, pass.mask()));
        if (!reason.empty()) {
            errorPrint("cannot write " + statsPath + ": " + reason);
            return kExitFailed;
        }
        std::fputs(objectsplit::figuresText(score.figures).c_str(), g_results);
        std::fflush(g_results);
    }
    const double elapsed = progressElapsed(progress);
    std::fprintf(stderr, "%s: %d frames in %s, %.1f frames/s; masks in %s\n", kProgram, done,
                 durationText(elapsed).c_str(), done / elapsed, settings.outdir.c_str());
    if (!frames->isFolder() && frames->count() > done) {
        std::fprintf(stderr, "%s: the video ended after %d of the %d frames its header announced\n",
                     kProgram, done, frames->count());
    }
    return 0;
}

int tableRun(const std::string& dataset, const std::string& results) {
    std::vector<std::pair<std::string, std::string>> videos;
    try {
        videos = objectsplit::datasetVideos(dataset);
    } catch (const std::runtime_error& e) {
        errorPrint(e.what());
        return kExitFailed;
    }
    std::vector<objectsplit::VideoScore> scores;
    int missing = 0;
    std::set<std::string> masks;  // the images the results scored
    for (const auto& [category, video] : videos) {
        const std::string path = category + "/" + video;
        std::string mask;
        const objectsplit::VideoScore score = objectsplit::videoScoreRead(
            category, video, dataset + "/" + path, results + "/" + path, mask);
        if (score.counts) {
            masks.insert(mask);
        } else if (score.note.rfind("no result", 0) == 0) {
            ++missing;
        }
        scores.push_back(score);
    }
    std::fputs(objectsplit::scoreTable(scores).c_str(), g_results);
    std::fflush(g_results);
    if (masks.size() > 1) {
        std::string names;
        for (const std::string& mask : masks) {
            names += (names.empty() ? "" : ", ") + (mask.empty() ? "unrecorded" : mask);
        }
        errorPrint("the results score different images: " + names);
    }
    if (missing > 0) {
        errorPrint(std::to_string(missing) + " of " + std::to_string(videos.size()) +
                   " videos without a result, left out of the means");
        return kExitFailed;
    }
    return 0;
}

// Keeps the figures alone on standard output: whatever else writes to it (a
// library's log raised by its own setting) goes to standard error.
void resultsStreamSeparate() {
    std::fflush(stdout);
    const int results = dup(STDOUT_FILENO);
    FILE* stream = results >= 0 ? fdopen(results, "w") : nullptr;
    if (stream != nullptr && dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
        g_results = stream;
    } else if (stream != nullptr) {
        std::fclose(stream);
    }
}

// The allocator reserves 64 MiB of address space for the arena of each
// thread that allocates, up to 8 arenas a core. Under a cap of the address
// space, the arenas of the pool's threads would take the room of the frames
// and models, and a thread the pool starts late would then find none for its
// stack, which ends the process in the middle of a pass. Here they keep to a
// quarter of the cap, two at least.
void arenasBound() {
    constexpr rlim_t kArenaBytes = rlim_t{64} << 20;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return;
    }
    const rlim_t cores = static_cast<rlim_t>(objectsplit::cpuCount());
    const rlim_t arenas = std::max<rlim_t>(2, limit.rlim_cur / 4 / kArenaBytes);
    mallopt(M_ARENA_MAX, static_cast<int>(std::min(arenas, 8 * cores)));
}

// Under a cap of the address space, a thread of the library's pool that finds
// no room for its stack ends the process: the pool starts its threads from
// threads of its own, where nothing can catch the failure. Here the pool keeps
// to as many threads as a quarter of the room the libraries leave holds
// stacks of (the frames and the threads beside the passes need the rest).
void poolBound() {
    constexpr rlim_t kPoolStackBytes = rlim_t{4} << 20;  // each thread's, the pool's default
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return;
    }
    // The address space taken so far: the first figure of statm, in pages.
    unsigned long long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return;
    }
    const bool read = std::fscanf(statm, "%llu", &pages) == 1;
    std::fclose(statm);
    if (!read) {
        return;
    }
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlim_t room = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
    const rlim_t fit = 1 + room / 4 / kPoolStackBytes;
    if (fit < static_cast<rlim_t>(cv::getNumThreads())) {
        objectsplit::setThreads(static_cast<int>(fit));
    }
}

// Whether two paths name one file: the same file by identity where both are
// there (through links, "./" and other spellings), else the same place.
bool samePlace(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        return fs::equivalent(a, b, ec);
    }
    const fs::path first = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path second = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return !ec && first == second;
}

// The folder of an image pattern's frames ("." for a bare name).
std::string patternFolder(const std::string& pattern) {
    const size_t slash = pattern.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : pattern.substr(0, slash);
}

// Why an output of the run would replace its input or another output, empty
// when none would.
std::string outputsClash(const BatchSettings& settings) {
    if (settings.input.find('%') != std::string::npos) {
        // The masks' and images' files could replace the frames they are made of.
        const std::string frames = patternFolder(settings.input);
        bool clash = samePlace(frames, settings.outdir);
        for (const auto& [name, image] : objectsplit::namedImages({})) {
            clash = clash || (settings.images && samePlace(frames, settings.outdir + "/" + name));
        }
        if (clash) {
            return "OUTDIR " + settings.outdir + " holds the input's frames " + settings.input +
                   "; give the masks another folder";
        }
    }
    if (settings.overlay.empty()) {
        return "";
    }
    if (samePlace(settings.overlay, settings.input)) {
        return "--overlay: " + settings.overlay + " is the input";
    }
    if (samePlace(settings.overlay, settings.outdir)) {
        return "--overlay: " + settings.overlay + " is the mask folder OUTDIR";
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    arenasBound();
    CommandLine command;
    const std::string commandError = commandLineParse(argc, argv, kCommandLine, command);
    if (!commandError.empty()) {
        errorPrint(commandError + " (see --help)");
        return kExitUsage;
    }
    if (command.has("help") || command.has("h") || command.has("usage") || command.has("?")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command.has("version")) {
        versionPrint(kProgram, objectsplit::version());
        return 0;
    }
    if (!command.has("verbose")) {
        objectsplit::libraryMessagesQuiet();
    }
    resultsStreamSeparate();
    const std::vector<std::string>& positionals = command.positionals;
    BatchSettings settings;
    settings.input = positionals.size() > 0 ? positionals[0] : "";
    settings.outdir = positionals.size() > 1 ? positionals[1] : "";
    settings.method = positionals.size() > 2 ? positionals[2] : objectsplit::kNoMethod;
    settings.submethod = positionals.size() > 3 ? positionals[3] : objectsplit::kDefaultSubmethod;
    settings.images = command.has("images");
    try {
        settings.pass =
            objectsplit::settingsFromOptions(command.values("settings"), command.values("set"));
    } catch (const std::invalid_argument& e) {
        errorPrint(e.what());
        return kExitUsage;
    }
    if (command.has("print-settings")) {
        std::fputs(objectsplit::settingsText(settings.pass).c_str(), g_results);
        return 0;
    }
    if (settings.input.empty() || settings.outdir.empty()) {
        errorPrint("INPUT and OUTDIR are needed (see --help)");
        return kExitUsage;
    }
    if (command.has("table")) {
        return tableRun(settings.input, settings.outdir);
    }
    try {
        objectsplit::methodCheck(settings.method, settings.submethod, settings.pass);
    } catch (const std::invalid_argument& e) {
        errorPrint(e.what());
        return kExitUsage;
    }
    if (command.has("mask")) {
        settings.mask = command.value("mask", "");
        try {
            objectsplit::maskCheck(settings.mask, settings.method);
        } catch (const std::invalid_argument& e) {
            errorPrint(std::string("--mask: ") + e.what());
            return kExitUsage;
        }
    }
    if (command.has("overlay")) {
        settings.overlay = command.value("overlay", "");
        try {
            objectsplit::OverlayVideo check(settings.overlay);
        } catch (const std::invalid_argument& e) {
            errorPrint(std::string("--overlay: ") + e.what());
            return kExitUsage;
        } catch (const std::runtime_error&) {
            // Its folder is checked again once OUTDIR, which may be that folder, is made.
        }
    }
    if (const std::string clash = outputsClash(settings); !clash.empty()) {
        errorPrint(clash);
        return kExitUsage;
    }
    if (command.has("threads")) {
        int threads = 0;
        const std::string text = command.value("threads", "");
        if (!wholeNumberParse(text, 0, objectsplit::kMaxThreads, threads)) {
            errorPrint("--threads=" + text + ": not a whole number from 0 to " +
                       std::to_string(objectsplit::kMaxThreads));
            return kExitUsage;
        }
        objectsplit::setThreads(threads);
        settings.overlap = threads != 0;
    } else {
        try {
            objectsplit::threadsFromEnvironment();
        } catch (const std::invalid_argument& e) {
            errorPrint(e.what());
            return kExitUsage;
        }
    }
    poolBound();

    // Standard output carries the figures alone.
    int status = kExitFailed;
    try {
        status = videoRun(settings);
    } catch (const cv::Exception& e) {
        // Memory wanted before the frames (the pass's buffers, a model) is frame 1's.
        errorPrint(e.code == cv::Error::StsNoMem ? outOfMemoryText(1, settings.input)
                                                 : "the image library failed: " + e.msg);
    } catch (const std::bad_alloc&) {
        errorPrint(outOfMemoryText(1, settings.input));
    }
    return status;
}
