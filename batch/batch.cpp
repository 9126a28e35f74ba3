// objectsplit-batch: the interactive tool's pass on every frame of a video,
// without windows; every frame's mask goes to a file, and a video folder of
// the change-detection benchmark is scored against its ground truth.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include <objectsplit/objectsplit.hpp>

#include "batch/pipeline.hpp"
#include "cli/blasthreads.hpp"
#include "cli/commandline.hpp"
#include "cli/progress.hpp"
#include "cli/stopsignal.hpp"

namespace fs = std::filesystem;

namespace {

const char* const kProgram = "objectsplit-batch";

const char* const kUsage =
    "usage: objectsplit-batch [--images] [--mask=NAME] [--overlay=FILE] [--threads=N]\n"
    "                         [--frames=N] [--source-timeout=SECONDS] [--verbose]\n"
    "                         [--records=FILE] [--events=FILE] [--region=IMAGE]\n"
    "                         [--clips=DIR]\n"
    "                         [--settings=FILE] [--set=KEY=VALUE]...\n"
    "                         INPUT OUTDIR [METHOD [SUBMETHOD]]\n"
    "       objectsplit-batch [OPTION]... --camera=N OUTDIR [METHOD [SUBMETHOD]]\n"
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
    "             and the seven figures go to standard output. Or a live source, read\n"
    "             as it comes, never scored: a URL (http://, https://, rtsp://, udp://,\n"
    "             tcp://...), a GStreamer pipeline (\"videotestsrc ! videoconvert !\n"
    "             appsink\", where the video library has GStreamer) or a video device\n"
    "             (/dev/video0)\n"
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
    "               positives, yellow false negatives) at the input's frame rate\n"
    "               (25 for a folder or pattern): FILE.mkv lossless FFV1, FILE.avi\n"
    "               Motion JPEG, FILE.mp4 H.264\n"
    "  --records=FILE  also write a record of every frame, a JSON object a line\n"
    "               (JSON Lines), as the frame is written: its number, time, the\n"
    "               fraction of the watched area its mask marks, its regions (boxes in\n"
    "               the input's pixels) and, with ground truth, its counts; FILE is\n"
    "               written anew, unless another run is writing it\n"
    "  --events=FILE  also write the events of motion (settings motion.*): FILE.json\n"
    "               a JSON array, FILE.csv a table; rewritten as each event ends\n"
    "  --region=IMAGE  watch only the white of IMAGE (greyscale, scaled to the\n"
    "               frames by nearest neighbour): records, events, clips and the\n"
    "               overlay see the mask within it; the masks written and scored stay\n"
    "               whole\n"
    "  --clips=DIR  also write every event's input frames, with motion.clipBefore\n"
    "               frames before and motion.clipAfter after, as DIR/event0001.mkv\n"
    "               (lossless FFV1) ...; an earlier run's event clips in DIR are removed\n"
    "  --threads=N  threads of the image library's pool, which the flow and the\n"
    "               adaptive thresholds run on: 0 (the calling thread alone, which\n"
    "               then also reads and writes) to 1024 (default: OPENCV_FOR_THREADS_NUM,\n"
    "               else one per core); otherwise the next frames and their ground\n"
    "               truth are read and the last ones written on threads of their\n"
    "               own, beside the passes; a benchmark folder's readers also begin\n"
    "               their frames' passes (to the mask), and without the flow or a\n"
    "               baseline this many threads pass several frames at once, one on\n"
    "               each, instead of the pool\n"
    "  --camera=N   read the camera of index N (0 the first) instead of INPUT\n"
    "  --frames=N   stop after frame N (1 or more), every file of it written\n"
    "  --source-timeout=SECONDS  the time a live source has to open and to give\n"
    "               each frame (default 10); past it the run ends with one line\n"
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
    "Frames a live source gives that the passes have no room for are dropped and\n"
    "counted. SIGINT, SIGTERM or SIGHUP ends the run after the frames read, every\n"
    "file whole, and then the program by that signal; a second one at once.\n"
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
                                        {"overlay", true},
                                        {"camera", true},
                                        {"frames", true},
                                        {"source-timeout", true},
                                        {"records", true},
                                        {"events", true},
                                        {"region", true},
                                        {"clips", true}},
                                       /*unknownPassedOn=*/false,
                                       /*maxPositionals=*/4};

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kMaxCamera = 9999;  // the highest camera index --camera takes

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

// What the run of one input opens before its first frame.
struct VideoOpened {
    std::optional<objectsplit::Frames> frames;
    std::optional<objectsplit::Scorer> scorer;  // where the input has ground truth
    std::optional<objectsplit::OverlayVideo> overlay;
    std::optional<MotionOutputs> motion;  // records, events and clips, where asked for
    bool outdirMade = false;              // OUTDIR was made by this run
};

std::string statsPath(const BatchSettings& settings) {
    return settings.outdir + "/stats.txt";
}

// The frames, their scorer, OUTDIR and the overlay video. Empty once all are
// open, else why not.
std::string videoOpen(const BatchSettings& settings, VideoOpened& video) {
    try {
        if (settings.camera) {
            video.frames.emplace(
                objectsplit::Frames::camera(*settings.camera, settings.sourceTimeout));
        } else {
            video.frames.emplace(settings.input, settings.sourceTimeout);
        }
        if (video.frames->hasTruth()) {
            video.scorer.emplace(settings.input);
        }
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    std::error_code ec;
    video.outdirMade = !fs::exists(settings.outdir, ec);
    if (const std::string reason = objectsplit::folderEnsure(settings.outdir); !reason.empty()) {
        return "cannot create output folder " + settings.outdir + ": " + reason;
    }
    if (!settings.overlay.empty()) {
        try {
            // Its folder may be OUTDIR, made just now.
            video.overlay.emplace(settings.overlay, objectsplit::overlayFps(video.frames->fps()));
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }
    if (motionWanted(settings.motion)) {
        video.motion.emplace();
        video.motion->paths = settings.motion;
        video.motion->live = video.frames->isLive();
        video.motion->fps = objectsplit::overlayFps(video.frames->fps());
        try {
            if (const std::string error = motionOpen(*video.motion, settings.pass);
                !error.empty()) {
                return error;
            }
        } catch (const std::runtime_error& e) {
            return e.what();
        }
    }
    const std::string stats = statsPath(settings);
    if (video.scorer && fs::exists(stats, ec) && unlink(stats.c_str()) != 0) {
        // An earlier score must not stay beside masks it does not belong to.
        return "cannot remove " + stats + ": " + std::strerror(errno);
    }
    if (video.frames->isFolder() && !video.scorer) {
        std::fprintf(stderr, "%s: %s has no groundtruth/, the masks are not scored\n", kProgram,
                     settings.input.c_str());
    }
    return "";
}

// The pipeline over the opened frames; empty on success, else why not, with
// memory the run cannot get named by the frame it was wanted for.
std::string framesProcess(const BatchSettings& settings, VideoOpened& video,
                          objectsplit::Pass& pass, Progress& progress, int& done, int& dropped) {
    WatchedRegion watched(settings.watched);
    PipelineRun run{settings,      *video.frames, pass,         video.scorer,
                    video.overlay, progress,      video.motion, watched};
    std::string error;
    try {
        error = pipelineRun(run);
    } catch (const std::runtime_error& e) {
        error = e.what();
    } catch (const std::bad_alloc&) {
        error = outOfMemoryText(run.done + 1, settings.input);
    } catch (const cv::Exception& e) {
        if (e.code != cv::Error::StsNoMem) {
            throw;
        }
        error = outOfMemoryText(run.done + 1, settings.input);
    }
    done = run.done;
    dropped = run.dropped;
    return error;
}

// Closes the overlay video and puts what was written on the disk, those
// before a failure too; error is the run's so far, and is returned unless
// it was empty and this fails.
std::string videoClose(const BatchSettings& settings, VideoOpened& video, int done,
                       std::string error) {
    if (video.motion) {
        try {
            if (std::string reason = motionClose(*video.motion); error.empty()) {
                error = reason;
            }
        } catch (const std::runtime_error& e) {
            error = error.empty() ? e.what() : error;
        }
    }
    // A run stopped before its first frame has no overlay to write.
    if (error.empty() && video.overlay && (done > 0 || stopSignal() == 0)) {
        if (const std::string reason = video.overlay->finish(); !reason.empty()) {
            error = "cannot write overlay video " + settings.overlay + ": " + reason;
        }
    }
    if (done > 0) {
        if (const std::string reason = objectsplit::folderSync(settings.outdir);
            !reason.empty() && error.empty()) {
            error = "cannot write " + settings.outdir + ": " + reason;
        }
    }
    return error;
}

// OUTDIR goes again where the run made it and wrote nothing.
void outdirDropIfEmpty(const BatchSettings& settings, const VideoOpened& video) {
    std::error_code ec;
    if (video.outdirMade && fs::is_empty(settings.outdir, ec)) {
        fs::remove(settings.outdir, ec);
    }
}

// The failure of a run, without the OUTDIR it made where it wrote nothing.
int videoFailed(const BatchSettings& settings, const VideoOpened& video, const std::string& error) {
    outdirDropIfEmpty(settings, video);
    errorPrint(error);
    return kExitFailed;
}

// The score to OUTDIR/stats.txt and its figures to the results, where the
// input has ground truth, then the line of the run's frames and time, with
// the frames a live source dropped, and the signal that stopped it.
int videoReport(const BatchSettings& settings, VideoOpened& video, const objectsplit::Pass& pass,
                const Progress& progress, int done, int dropped) {
    progressClear();
    if (video.scorer) {
        const objectsplit::Score score = video.scorer->score();
        const std::string stats = statsPath(settings);
        const std::string reason =
            objectsplit::fileReplace(stats, objectsplit::statsText(score.counts, pass.mask()));
        if (!reason.empty()) {
            errorPrint("cannot write " + stats + ": " + reason);
            return kExitFailed;
        }
        std::fputs(objectsplit::figuresText(score.figures).c_str(), g_results);
        std::fflush(g_results);
    }
    const double elapsed = progressElapsed(progress);
    const objectsplit::Frames& frames = *video.frames;
    const std::string drops =
        frames.isLive() ? ", " + std::to_string(dropped) + " dropped" : std::string();
    std::fprintf(stderr, "%s: %d frames in %s, %.1f frames/s%s; masks in %s\n", kProgram, done,
                 durationText(elapsed).c_str(), done / elapsed, drops.c_str(),
                 settings.outdir.c_str());
    if (stopSignal() != 0) {
        std::fprintf(stderr, "%s: stopped by %s after frame %d\n", kProgram, stopSignalName(),
                     done);
    }
    const bool cut = (settings.frameLimit > 0 && done >= settings.frameLimit) || stopSignal() != 0;
    if (!frames.isFolder() && !cut && frames.count() > done) {
        std::fprintf(stderr, "%s: the video ended after %d of the %d frames its header announced\n",
                     kProgram, done, frames.count());
    }
    return 0;
}

// The frames the run will read, as far as known; 0 when unknown.
int framesToCome(const BatchSettings& settings, const objectsplit::Frames& frames) {
    const int limit = settings.frameLimit;
    if (frames.count() == 0 || limit == 0) {
        return frames.count() == 0 ? limit : frames.count();
    }
    return std::min(frames.count(), limit);
}

int videoRun(const BatchSettings& settings) {
    objectsplit::Pass pass(settings.method, settings.submethod, settings.pass, settings.mask);
    VideoOpened video;
    std::string error = videoOpen(settings, video);
    Progress progress;
    progress.total = error.empty() ? framesToCome(settings, *video.frames) : 0;
    progress.onTerminal = isatty(STDERR_FILENO) == 1;
    progress.live = error.empty() && video.frames->isLive();
    int done = 0;
    int dropped = 0;
    if (error.empty()) {
        error = framesProcess(settings, video, pass, progress, done, dropped);
    }
    error = videoClose(settings, video, done, error);
    if (!error.empty()) {
        return videoFailed(settings, video, error);
    }
    if (done == 0 && stopSignal() != 0) {
        outdirDropIfEmpty(settings, video);
    }
    return videoReport(settings, video, pass, progress, done, dropped);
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

// Whether path is a file the run writes into OUTDIR: a mask, settings.yml,
// stats.txt, and with --images an image's folder or a file in one.
bool outdirFileOf(const BatchSettings& settings, const std::string& path) {
    const fs::path file = fs::path(path).lexically_normal();
    const std::string name = file.filename().string();
    const fs::path parent = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const auto isImageFolder = [&settings](const std::string& folder) {
        if (!settings.images) {
            return false;
        }
        for (const auto& [image, unused] : objectsplit::namedImages({})) {
            if (folder == image) {
                return true;
            }
        }
        return false;
    };
    if (samePlace(parent.string(), settings.outdir)) {
        const bool mask = name.size() > 7 && name.rfind("bin", 0) == 0 &&
                          name.compare(name.size() - 4, 4, ".png") == 0 &&
                          std::all_of(name.begin() + 3, name.end() - 4, [](char c) {
                              return std::isdigit(static_cast<unsigned char>(c));
                          });
        return mask || name == "settings.yml" || name == "stats.txt" || isImageFolder(name);
    }
    return parent.has_parent_path() && isImageFolder(parent.filename().string()) &&
           samePlace(parent.parent_path().string(), settings.outdir);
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
    // Each output file against the input, OUTDIR and the outputs named before it.
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"--overlay", settings.overlay},
        {"--records", settings.motion.records},
        {"--events", settings.motion.events},
        {"--clips", settings.motion.clips}};
    for (size_t i = 0; i < outputs.size(); ++i) {
        const auto& [option, path] = outputs[i];
        if (path.empty()) {
            continue;
        }
        if (!settings.camera && samePlace(path, settings.input)) {
            return option + ": " + path + " is the input";
        }
        if (samePlace(path, settings.outdir)) {
            return option + ": " + path + " is the mask folder OUTDIR";
        }
        if (outdirFileOf(settings, path)) {
            return option + ": " + path + " is a file the run writes into OUTDIR";
        }
        for (size_t j = 0; j < i; ++j) {
            if (!outputs[j].second.empty() && samePlace(path, outputs[j].second)) {
                return option + ": " + path + " is the file of " + outputs[j].first;
            }
        }
    }
    return "";
}

// A number of seconds above 0, as strtod reads it whole; false for anything else.
bool secondsParse(const std::string& text, double& seconds) {
    constexpr double kMaxSeconds = 1e6;
    char* end = nullptr;
    errno = 0;
    const double value = text.empty() || std::isspace(static_cast<unsigned char>(text[0]))
                             ? 0
                             : std::strtod(text.c_str(), &end);
    if (end == nullptr || *end != '\0' || errno != 0 || !(value > 0 && value <= kMaxSeconds)) {
        return false;
    }
    seconds = value;
    return true;
}

// The input's options: --camera, --frames and --source-timeout into settings.
// 0 when they hold, else the exit status.
int sourceOptionsApply(const CommandLine& command, BatchSettings& settings) {
    if (command.has("camera")) {
        int index = 0;
        const std::string text = command.value("camera", "");
        if (!wholeNumberParse(text, 0, kMaxCamera, index)) {
            errorPrint("--camera=" + text + ": not a whole number from 0 to " +
                       std::to_string(kMaxCamera));
            return kExitUsage;
        }
        settings.camera = index;
    }
    if (command.has("frames")) {
        const std::string text = command.value("frames", "");
        if (!wholeNumberParse(text, 1, std::numeric_limits<int>::max(), settings.frameLimit)) {
            errorPrint("--frames=" + text + ": not a whole number of 1 or more");
            return kExitUsage;
        }
    }
    if (command.has("source-timeout")) {
        const std::string text = command.value("source-timeout", "");
        if (!secondsParse(text, settings.sourceTimeout)) {
            errorPrint("--source-timeout=" + text + ": not a number of seconds above 0");
            return kExitUsage;
        }
    }
    return 0;
}

// What moved: --records, --events, --clips and --region into settings. 0
// when they hold, else the exit status.
int motionOptionsApply(const CommandLine& command, BatchSettings& settings) {
    settings.motion.records = command.value("records", "");
    settings.motion.events = command.value("events", "");
    settings.motion.clips = command.value("clips", "");
    settings.motion.region = command.value("region", "");
    for (const char* option : {"records", "events", "clips", "region"}) {
        if (command.has(option) && command.value(option, "").empty()) {
            errorPrint(std::string("--") + option + ": an empty name");
            return kExitUsage;
        }
    }
    if (!settings.motion.events.empty()) {
        if (const std::string error = eventsNameCheck(settings.motion.events); !error.empty()) {
            errorPrint(error);
            return kExitUsage;
        }
    }
    if (!settings.motion.region.empty()) {
        try {
            settings.watched = objectsplit::watchedRead(settings.motion.region);
        } catch (const std::runtime_error& e) {
            errorPrint(std::string("--region: ") + e.what());
            return kExitUsage;
        }
    }
    return 0;
}

// The options of the run of one input: its method, --mask, --overlay and
// --threads into settings. 0 when they hold, else the exit status.
int runOptionsApply(const CommandLine& command, BatchSettings& settings) {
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
    if (const int status = motionOptionsApply(command, settings); status != 0) {
        return status;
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
    return 0;
}

// The run of one input, with the library's pool bounded to the room it has.
// A stop signal ends it early, its files whole; it then ends by that signal.
int inputRun(const BatchSettings& settings) {
    poolBound();
    stopSignalsCatch(StopCatch::Restarting);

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
    if (status == 0 && stopSignal() != 0) {
        stopBySignal();
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    arenasBound();
    objectsplit::settingsListerSet("--print-settings");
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
    if (const int status = sourceOptionsApply(command, settings); status != 0) {
        return status;
    }
    // With --camera the first positional is OUTDIR.
    const size_t first = settings.camera ? 0 : 1;
    if (settings.camera) {
        settings.input = "camera " + std::to_string(*settings.camera);
    } else {
        settings.input = positionals.size() > 0 ? positionals[0] : "";
    }
    settings.outdir = positionals.size() > first ? positionals[first] : "";
    settings.method =
        positionals.size() > first + 1 ? positionals[first + 1] : objectsplit::kNoMethod;
    settings.submethod =
        positionals.size() > first + 2 ? positionals[first + 2] : objectsplit::kDefaultSubmethod;
    if (settings.camera && positionals.size() > 3) {
        errorPrint("--camera: at most OUTDIR METHOD SUBMETHOD follow (see --help)");
        return kExitUsage;
    }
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
    if (const int status = runOptionsApply(command, settings); status != 0) {
        return status;
    }
    return inputRun(settings);
}
