/*
 * Runs the batch program and the batch script as child processes and checks their files, output
 * and exit status. The expected masks come from the interactive pass, run here on the same input
 * with the library's algorithms, and the expected scores are counted anew from the masks the
 * program wrote. A small benchmark video is generated once and shared, so tests that need a
 * damaged one change a copy. The interactive pass takes its method from the global
 * g_processMethod, which has to be set before a pass and is cleared after it. The last test covers
 * the script on a tree of videos.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>

#include "cdnetscore.hpp"
#include "mounts.hpp"
#include "objectsplit.hpp"
#include "sampleclip.hpp"
#include "testsupport.hpp"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// How a child ended and what it printed. status is its exit code, 128 plus the signal's number if
// a signal killed it, 127 if the program could not be executed, and -1 if there was no child to
// wait for.
struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Returns the bytes unchanged. A file that cannot be opened gives an empty string, just as an
// empty file does.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Leak-checker settings for the programs the tests run: the system libraries'
// own leaks suppressed; with full stacks, also those that the fast unwinder
// loses in an unloaded plugin (slow, so only where a run probes the cameras).
const std::string kLeakOptions = std::string("LSAN_OPTIONS=suppressions=") +
                                 OBJECTSPLIT_SOURCE_DIR +
                                 "/tests/support/lsan-libraries.supp:print_suppressions=0";
// A complete LSAN_OPTIONS entry again: passed in env it replaces kLeakOptions and is not joined to
// it, so it has to carry the suppressions too.
const std::string kLeakOptionsFullStacks = kLeakOptions + ":fast_unwind_on_malloc=0";

// Runs program with args and waits for it; its environment is this one without
// DISPLAY (nothing may need a display), with kLeakOptions, and with env
// ("NAME=value") replacing what it names.
CommandResult commandRun(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}) {
    // Holds the child's two output files. They are read before the function returns, while the
    // folder still exists.
    TempDir capture;
    std::map<std::string, std::string> vars;
    // Splits at the first '=', so a value may contain more of them: "LSAN_OPTIONS=suppressions=x"
    // sets LSAN_OPTIONS to "suppressions=x". A later entry for the same name replaces the earlier
    // one, which gives the calls below their order: inherited, then the leak options, then env.
    const auto varSet = [&vars](const std::string& entry) {
        const size_t eq = entry.find('=');
        vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    };
    for (char** e = environ; *e != nullptr; ++e) {
        varSet(*e);
    }
    // Comes after the inherited variables and before env, so a caller could still set DISPLAY on
    // purpose.
    vars.erase("DISPLAY");
    varSet(kLeakOptions);
    for (const std::string& entry : env) {
        varSet(entry);
    }
    // These strings own the text that envp and argv point into. The pointers are taken only once a
    // vector is complete, because growing it can move the strings and leave earlier pointers
    // dangling.
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : vars) {
        envStrings.push_back(name + "=" + value);
    }
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> envp;
    for (std::string& s : envStrings) {
        envp.push_back(s.data());
    }
    // execve finds the end of both arrays by their null pointer.
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& s : argStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    const std::string outPath = capture.file("out");
    const std::string errPath = capture.file("err");
    const pid_t pid = fork();
    // The strings and arrays are ready before the fork, so the child makes only system calls until
    // execve. In a copy of a process with several threads, even an allocation could wait forever
    // on a lock that another thread held.
    if (pid == 0) {
        // With /dev/null as its input, a program that reads stdin meets the end of the file at
        // once and does not wait for a terminal.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // execve does not search PATH, so program has to be a path.
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve fails. _exit leaves out the exit handlers and the flushing of
        // buffers, which belong to the parent's test run.
        _exit(127);
    }
    CommandResult result;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        // A child killed by signal 11 gives 139, as a shell reports it, and so cannot pass for one
        // that returned 1.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Read after the wait, when the child has written all it will.
    result.out = fileText(outPath);
    result.err = fileText(errPath);
    return result;
}

CommandResult batchRun(const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
    return commandRun(OBJECTSPLIT_BATCH_BIN, args, env);
}

// Pads to six digits: "bin", 5 and ".png" give "bin000005.png".
std::string numbered(const std::string& prefix, int n, const std::string& suffix) {
    char number[16];
    std::snprintf(number, sizeof number, "%06d", n);
    return prefix + number + suffix;
}

// Names of files and folders directly in dir, sorted by the set, so the listing's order does not
// matter.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Not a multiple of the working size either way: the masks are scaled back.
const cv::Size kInputSize(200, 150);
constexpr int kFrames = 8;
// First and last scored frame, both included. Frames 1, 2 and 8 of the clip lie outside, so a
// program that scored them would get other counts.
const TemporalRoi kTemporal{3, 7};
// Never reached by the frame counter: no automatic pause.
constexpr int kNoHold = -1;

// The sample scene as a benchmark video folder, written once per test program.
const std::string& benchmarkVideo() {
    // The folder has to outlive every test that reads the video, hence static.
    static TempDir dir;
    static const std::string video = dir.file("video");
    // The video is written while this static is initialised, so only once. The message is kept,
    // and each later call reports a failed write again in the test that needs the video.
    static const std::string error =
        sampleBenchmarkWrite(video, kInputSize, kFrames, kTemporal.first, kTemporal.last);
    EXPECT_EQ(error, "");
    return video;
}

struct Setting {
    std::string method;
    std::string submethod;
};

const Setting kSettings[] = {
    {"none", "adaptive"}, {"framecnt", "adaptive"}, {"motionseg", "adaptive"},
    {"optflow", "otsu"},  {"optflow", "adaptive"},
};

// The stored images in the interactive store's order, and their names.
using StoredImages = std::array<cv::Mat, 5>;
// Entry i names image i of a StoredImages, both as folder and as file prefix: the second image of
// frame 1 is map/map000001.png.
const char* const kStoredNames[] = {"raw", "map", "binary", "flowMagnitude", "flowResult"};
constexpr int kBinary = 2;

// The interactive pass with the library's detector, flow and thresholds as the
// reference, on every frame of the video: what the store would write after each.
std::vector<StoredImages> referencePasses(const std::string& video, const Setting& setting) {
    // framePass gets the submethod as an argument, but the method goes through this global. It is
    // cleared before the return so that it does not reach a later test.
    g_processMethod = setting.method;
    LoopState state;
    state.saliencyAlgorithm = cv::saliency::StaticSaliencyFineGrained::create();
    state.libraryReference = true;
    // Opened as an image sequence by pattern: in%06d.jpg matches in000001.jpg and the frames after
    // it.
    state.cap.open(video + "/input/in%06d.jpg", cv::CAP_IMAGES);
    loopStateInit(state, cv::Size(kDisplayWidth, kDisplayHeight), 1);
    ShownWindows shown;
    KeyScript keys({});
    std::vector<StoredImages> passes;
    // Keeps the passes' own printing out of the test log; the captured text is dropped after the
    // loop.
    testing::internal::CaptureStdout();
    for (int n = 1; n <= kFrames; ++n) {
        EXPECT_FALSE(framePass(state, kNoHold, setting.submethod));
        // Copying a cv::Mat copies only its header. Without the clones, a later pass that writes
        // into the same buffers would change the images stored for earlier frames.
        passes.push_back({state.frame.clone(), state.saliencyMap.clone(),
                          state.saliencyBinary.clone(), state.flowMagnitude.clone(),
                          state.flowProcessResult.clone()});
    }
    testing::internal::GetCapturedStdout();
    g_processMethod.clear();
    return passes;
}

// The confusion matrix counted here from the written masks.
Confusion confusionOfMasks(const std::string& video, const std::string& outdir) {
    const cv::Mat roi = cv::imread(video + "/ROI.bmp", cv::IMREAD_GRAYSCALE);
    Confusion counts;
    for (int n = kTemporal.first; n <= kTemporal.last; ++n) {
        const cv::Mat truth =
            cv::imread(numbered(video + "/groundtruth/gt", n, ".png"), cv::IMREAD_GRAYSCALE);
        const cv::Mat mask = cv::imread(numbered(outdir + "/bin", n, ".png"), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(truth.size(), kInputSize);
        EXPECT_EQ(mask.size(), kInputSize);
        for (int y = 0; y < kInputSize.height; ++y) {
            for (int x = 0; x < kInputSize.width; ++x) {
                // Pixels where the region of interest is 0 count in no cell of the matrix.
                if (roi.at<uchar>(y, x) == 0) {
                    continue;
                }
                // Truth 255 is an object, 0 is background and 50 is shadow, which counts as
                // background. A pixel with another value is left out of the matrix.
                const int t = truth.at<uchar>(y, x);
                const bool on = mask.at<uchar>(y, x) == 255;
                if (t == 255) {
                    // The conditional yields the counter itself, not a copy, so ++ raises the
                    // chosen one.
                    ++(on ? counts.tp : counts.fn);
                } else if (t == 0 || t == 50) {
                    ++(on ? counts.fp : counts.tn);
                    // Counted in addition to fp, not in its place: a set mask pixel on truth 50
                    // raises both, so shadowErrors cannot exceed fp.
                    counts.shadowErrors += on && t == 50;
                }
            }
        }
    }
    return counts;
}

TEST(Batch, MasksAndScoresMatchTheInteractivePass) {
    const std::string& video = benchmarkVideo();
    TempDir out;
    for (const Setting& setting : kSettings) {
        const std::string label = setting.method + "-" + setting.submethod;
        SCOPED_TRACE(label);
        // One setting with flow images also writes the five images of every frame.
        const bool images = setting.method == "optflow" && setting.submethod == "otsu";
        const std::string outdir = out.file(label);
        std::vector<std::string> args{video, outdir, setting.method, setting.submethod};
        if (images) {
            // Goes in front of the positional arguments: video, output folder, method and
            // submethod.
            args.insert(args.begin(), "--images");
        }
        const CommandResult run = batchRun(args);
        ASSERT_EQ(run.status, 0) << run.err;

        const std::vector<StoredImages> reference = referencePasses(video, setting);
        // stats.txt is expected because a benchmark folder brings its ground truth; the loop adds
        // the masks and, with --images, the image folders.
        std::set<std::string> expectedEntries{"stats.txt"};
        for (int n = 1; n <= kFrames; ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            expectedEntries.insert(numbered("bin", n, ".png"));
            cv::Mat expected;
            // The pass leaves its mask at the display size, while the ground truth has the
            // input's. Nearest neighbour brings it there without values between 0 and 255.
            cv::resize(reference[n - 1][kBinary], expected, kInputSize, 0, 0,
                       cv::INTER_NEAREST_EXACT);
            EXPECT_TRUE(imagesEqual(
                cv::imread(numbered(outdir + "/bin", n, ".png"), cv::IMREAD_UNCHANGED), expected));
            for (size_t i = 0; images && i < reference[n - 1].size(); ++i) {
                // Inserted again on every frame, which the set absorbs.
                expectedEntries.insert(kStoredNames[i]);
                const std::string path =
                    numbered(outdir + "/" + kStoredNames[i] + "/" + kStoredNames[i], n, ".png");
                const cv::Mat& image = reference[n - 1][i];
                // Checked both ways: an image the pass computed must have its file, and one it
                // left empty for this frame must have none.
                EXPECT_EQ(fs::exists(path), !image.empty()) << path;
                if (!image.empty()) {
                    EXPECT_TRUE(imagesEqual(cv::imread(path, cv::IMREAD_UNCHANGED), image)) << path;
                }
            }
        }
        EXPECT_EQ(entries(outdir), expectedEntries) << "a file missing or a temporary left";

        const Confusion counts = confusionOfMasks(video, outdir);
        // The order in the file is tp, fp, fn, tn and shadow errors. The masks have already been
        // compared with the reference, so a difference here lies in the counting or the writing.
        EXPECT_EQ(fileText(outdir + "/stats.txt"),
                  "cm: " + std::to_string(counts.tp) + " " + std::to_string(counts.fp) + " " +
                      std::to_string(counts.fn) + " " + std::to_string(counts.tn) + " " +
                      std::to_string(counts.shadowErrors) + "\n");
        // Compares the whole standard output, so nothing but the figures may be printed there.
        EXPECT_EQ(run.out, figuresText(figuresCompute(counts)));
        if (setting.method == "motionseg") {
            // Its boxes reach into the objects: every cell of the matrix is in play.
            EXPECT_GT(counts.tp, 0u);
            EXPECT_GT(counts.fp, 0u);
            EXPECT_GT(counts.fn, 0u);
            EXPECT_GT(counts.tn, 0u);
            EXPECT_GT(counts.shadowErrors, 0u);
        }
    }
}

TEST(Batch, VideoFilesAndPatternsNumberTheirFramesFromOne) {
    TempDir dir;
    const cv::Size size(96, 72);
    constexpr int kClipFrames = 4;
    ASSERT_TRUE(sampleClipWrite(dir.file("clip.mkv"), size, kClipFrames));
    fs::create_directory(dir.file("frames"));
    for (int i = 0; i < kClipFrames; ++i) {
        // Files count from 0 here, yet the masks have to count from 1: frames/0.png leads to
        // bin000001.png, just as the first frame of the video file does.
        ASSERT_TRUE(
            cv::imwrite(dir.file("frames/" + std::to_string(i) + ".png"), sampleFrame(size, i)));
    }
    for (const std::string& input : {dir.file("clip.mkv"), dir.file("frames/%d.png")}) {
        SCOPED_TRACE(input);
        const std::string outdir = dir.file("out");
        // Both inputs write to the same folder. Without this, masks from the first run could stand
        // in for ones the second failed to write.
        fs::remove_all(outdir);
        const CommandResult run = batchRun({input, outdir, "motionseg"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "") << "nothing is scored";

        // The interactive pass on the same input, opened the same way.
        g_processMethod = "motionseg";
        LoopState state;
        state.saliencyAlgorithm = cv::saliency::StaticSaliencyFineGrained::create();
        state.libraryReference = true;
        state.cap.open(input);
        loopStateInit(state, cv::Size(kDisplayWidth, kDisplayHeight), 1);
        ShownWindows shown;
        KeyScript keys({});
        std::set<std::string> expectedEntries;
        testing::internal::CaptureStdout();
        for (int n = 1; n <= kClipFrames; ++n) {
            // An assertion that ends the test here, because the comparison below would otherwise
            // use the mask of an earlier frame.
            ASSERT_FALSE(framePass(state, kNoHold, ""));
            cv::Mat expected;
            cv::resize(state.saliencyBinary, expected, size, 0, 0, cv::INTER_NEAREST_EXACT);
            EXPECT_TRUE(imagesEqual(
                cv::imread(numbered(outdir + "/bin", n, ".png"), cv::IMREAD_UNCHANGED), expected))
                << "frame " << n;
            expectedEntries.insert(numbered("bin", n, ".png"));
        }
        testing::internal::GetCapturedStdout();
        g_processMethod.clear();
        EXPECT_EQ(entries(outdir), expectedEntries);
    }
}

// A copy of the benchmark video with one change.
std::string videoVariant(const std::string& dir, const std::string& name) {
    const std::string copy = dir + "/" + name;
    // The shared video is written only once per program, so damage done to it directly would reach
    // every later test.
    fs::copy(benchmarkVideo(), copy, fs::copy_options::recursive);
    return copy;
}

TEST(Batch, BadInputEndsWithOneLineAndFailure) {
    TempDir dir;
    const std::string video = benchmarkVideo();
    const std::string missingTruth = videoVariant(dir.path, "missing-truth");
    // Frame 5 lies inside the scored range 3 to 7, so its ground truth is needed.
    fs::remove(missingTruth + "/groundtruth/gt000005.png");
    const std::string brokenTruth = videoVariant(dir.path, "broken-truth");
    // Opening the stream empties the existing file, and the temporary closes at the end of the
    // statement, so the text is on disk before the program runs.
    std::ofstream(brokenTruth + "/groundtruth/gt000004.png") << "not a picture";
    const std::string brokenFrame = videoVariant(dir.path, "broken-frame");
    // Frames 7 and 8 remain, which makes this a gap. Without the last frame the sequence would
    // simply be shorter.
    fs::remove(brokenFrame + "/input/in000006.jpg");
    fs::create_directory(dir.file("no-input"));
    // The score of an earlier run does not outlive a failed one.
    fs::create_directory(dir.file("out-broken"));
    std::ofstream(dir.file("out-broken/stats.txt")) << "cm: 1 2 3 4 5\n";
    std::ofstream(dir.file("file")) << "x";

    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"missing input",
         {dir.file("nothere.mkv"), dir.file("out")},
         "cannot open input " + dir.file("nothere.mkv") + ": No such file or directory"},
        {"not a video",
         {dir.file("file"), dir.file("out")},
         "cannot open input " + dir.file("file") +
             ": no video or image sequence the library reads"},
        {"folder without input/",
         {dir.file("no-input"), dir.file("out")},
         "cannot open input " + dir.file("no-input") + ": a folder without input/"},
        {"missing ground truth inside the temporal range",
         {missingTruth, dir.file("out")},
         "cannot read ground truth " + missingTruth +
             "/groundtruth/gt000005.png: No such file or directory"},
        {"unreadable ground truth",
         {brokenTruth, dir.file("out-broken")},
         "cannot read ground truth " + brokenTruth +
             "/groundtruth/gt000004.png: not an image the library reads"},
        {"gap in the frames",
         {brokenFrame, dir.file("out")},
         "cannot read frame " + brokenFrame + "/input/in000006.jpg: missing, later frames follow"},
        {"output folder is a file",
         {video, dir.file("file")},
         "cannot create output folder " + dir.file("file") + ": Not a directory"},
        {"output folder below a file",
         {video, dir.file("file") + "/out"},
         "cannot create output folder " + dir.file("file") + "/out: Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult run = batchRun(c.args, {kLeakOptionsFullStacks});
        EXPECT_EQ(run.status, 1);
        // Compares all of standard error, so a further message from a library or a leak report
        // fails the case as well.
        EXPECT_EQ(run.err, "objectsplit-batch: " + c.line + "\n");
        EXPECT_EQ(run.out, "");
    }
    // The failing cases share this output folder, so one check after the loop covers them all.
    EXPECT_FALSE(fs::exists(dir.file("out"))) << "a run that cannot start writes nothing";
    EXPECT_FALSE(fs::exists(dir.file("out-broken/stats.txt")));

    const std::string readOnly = dir.file("read-only");
    fs::create_directory(readOnly);
    // Declared after dir and therefore destroyed before it. A read-only mount also stops root,
    // whom permission bits would not.
    ScopedMount mount(ScopedMount::kReadOnlyBind, readOnly);
    if (!mount.error.empty()) {
        GTEST_SKIP() << "read-only bind mount: " << mount.error;
    }
    // The output folder already exists, so the run gets past creating it and fails on the first
    // mask, which the message names.
    const CommandResult run = batchRun({video, readOnly});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "objectsplit-batch: cannot write " + readOnly +
                           "/bin000001.png: Read-only file system\n");
}

TEST(BatchScript, EveryVideoOfATreeThenOneTable) {
    TempDir dir;
    const std::string dataset = dir.file("dataset");
    const std::string results = dir.file("results");
    const struct {
        const char* path;
        cv::Size size;
        int frames;
    } videos[] = {
        {"baseline/one", {64, 48}, 4},
        {"baseline/two", {80, 60}, 5},
        {"night/three", {96, 72}, 4},
    };
    fs::create_directories(dataset + "/baseline");
    fs::create_directories(dataset + "/night");
    for (const auto& v : videos) {
        // Scored from frame 2 to the last one.
        ASSERT_EQ(sampleBenchmarkWrite(dataset + "/" + v.path, v.size, v.frames, 2, v.frames), "");
    }
    const std::string script = std::string(OBJECTSPLIT_SOURCE_DIR) + "/scripts/batch";
    const std::vector<std::string> env{std::string("OBJECTSPLIT_BATCH=") + OBJECTSPLIT_BATCH_BIN};
    const std::vector<std::string> args{"-j", "2", dataset, results, "framecnt"};

    CommandResult run = commandRun(script, args, env);
    ASSERT_EQ(run.status, 0) << run.err;
    // The script has to print exactly the table the program makes from the finished results, so
    // this call comes after the script's run.
    EXPECT_EQ(run.out, batchRun({"--table", dataset, results}).out);
    for (const auto& v : videos) {
        SCOPED_TRACE(v.path);
        // Each video's results are those of the program run on it alone.
        const std::string alone = dir.file(std::string("alone-") + std::to_string(v.frames) + "-" +
                                           std::to_string(v.size.width));
        // The folders are alone-4-64, alone-5-80 and alone-4-96: two videos have 4 frames, and the
        // width keeps them apart.
        ASSERT_EQ(batchRun({dataset + "/" + v.path, alone, "framecnt"}).status, 0);
        // Compared as bytes, for the score here and for each mask file below.
        EXPECT_EQ(fileText(results + "/" + v.path + "/stats.txt"), fileText(alone + "/stats.txt"));
        for (int n = 1; n <= v.frames; ++n) {
            EXPECT_EQ(fileText(numbered(results + "/" + v.path + "/bin", n, ".png")),
                      fileText(numbered(alone + "/bin", n, ".png")));
        }
        EXPECT_NE(run.out.find(v.path), std::string::npos) << run.out;
    }

    // A video that fails loses only its own result, and the run says so.
    fs::remove(dataset + "/baseline/two/groundtruth/gt000003.png");
    // results still holds the files of the first run, so the row expected below also shows that
    // the old score of baseline/two is not reported as a new one.
    run = commandRun(script, args, env);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("baseline/two: objectsplit-batch: cannot read ground truth"),
              std::string::npos)
        << run.err;
    bool noResultRow = false;
    for (const std::string& line : linesSplit(run.out)) {
        // rfind with position 0 looks only at the start of the line. The space after the name
        // keeps out a video whose name merely begins the same way.
        noResultRow |=
            line.rfind("baseline/two ", 0) == 0 &&
            line.find("no result: " + results + "/baseline/two/stats.txt") != std::string::npos;
    }
    EXPECT_TRUE(noResultRow) << run.out;
    EXPECT_TRUE(fs::exists(results + "/baseline/one/stats.txt"));
    EXPECT_TRUE(fs::exists(results + "/night/three/stats.txt"));
}

}  // namespace
