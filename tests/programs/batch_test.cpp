/*
 * Runs the batch program as a child process on small generated scenes and holds its exit status,
 * both output streams and the files it leaves to exact expectations. Masks and images are checked
 * against a reference made inside this process, by stepping the interactive loop over the same
 * input. One benchmark folder is written on first use and shared; tests that need damage copy it
 * first and break the copy. Status 1 stands for a run that fails on its input, its output or
 * memory, status 2 for a command line or settings refused before anything is written. The last two
 * groups drive the sweep script over a tree of videos and check which output names are refused
 * because they collide with the input.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <objectsplit/objectsplit.hpp>

#include "command.hpp"
#include "dataset/cdnetscore.hpp"
#include "methodsettings.hpp"
#include "mounts.hpp"
#include "saliency/runcontrol.hpp"
#include "sampleclip.hpp"
#include "testsupport.hpp"

namespace {

namespace fs = std::filesystem;

// Status, standard output and standard error come back separately, so a test can hold the output
// to the figures and the error stream to its one line. Entries of env are passed on to the child's
// environment.
CommandResult batchRun(const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
    return commandRun(OBJECTSPLIT_BATCH_BIN, args, env);
}

// The number is padded with zeros to six digits, the same form as the in%06d.jpg pattern the
// videos are opened with: numbered("bin", 5, ".png") gives bin000005.png.
std::string numbered(const std::string& prefix, int n, const std::string& suffix) {
    // Six digits is the least width, not the greatest; a 32-bit int needs at most 11 characters
    // with its sign, so 16 leaves room for the terminator too.
    char number[16];
    std::snprintf(number, sizeof number, "%06d", n);
    return prefix + number + suffix;
}

// Looks one level deep: a subfolder counts as one name and its contents are not listed. The set is
// there because a directory is read in no particular order. A folder that does not exist throws,
// which fails the calling test.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Not a multiple of the working size either way: the masks are scaled back.
const cv::Size kInputSize(200, 150);
// The scene outlasts the scored range at both ends, so masks must be written for frames that add
// nothing to the score.
constexpr int kFrames = 8;
// Both ends are scored: frames 3, 4, 5, 6 and 7 count, while 1, 2 and 8 do not.
const TemporalRoi kTemporal{3, 7};
// Never reached by the frame counter: no automatic pause.
constexpr int kNoHold = -1;

// The sample scene as a benchmark video folder, written once per test program.
const std::string& benchmarkVideo() {
    // The order of these statics matters: video is a path inside dir, and the write needs that
    // path. They are set up on the first call only, and the folder stays until the program ends,
    // so callers may keep the returned reference.
    static TempDir dir;
    static const std::string video = dir.file("video");
    static const std::string error =
        sampleBenchmarkWrite(video, kInputSize, kFrames, kTemporal.first, kTemporal.last);
    // Checked on each call, not just the first, so a scene that could not be written is reported
    // in every test that asks for it. It cannot be an ASSERT, which needs a function returning
    // void.
    EXPECT_EQ(error, "");
    return video;
}

// The stored images in the interactive store's order, then the framecnt image, and their names.
using StoredImages = std::array<cv::Mat, 6>;
// The position of a name must match the position of its image in the arrays referencePasses fills.
// A name serves as both folder and file prefix, as in raw/raw000001.png.
const char* const kStoredNames[] = {"raw",           "map",        "binary",
                                    "flowMagnitude", "flowResult", "framecnt"};
// These three index both StoredImages and kStoredNames, so a change to the order of either has to
// be made in all of them.
constexpr int kBinary = 2;
constexpr int kFlowResult = 4;
constexpr int kFramecnt = 5;

// The image each method is scored by.
int scoredIndex(const std::string& method) {
    // Flow and frame counting are scored by their own result image; the other methods fall through
    // to the salient mask.
    return method == "optflow" ? kFlowResult : method == "framecnt" ? kFramecnt : kBinary;
}

// The interactive pass with the library's detector, flow and thresholds as the
// reference, on every frame of the video: what the store would write after each.
std::vector<StoredImages> referencePasses(const std::string& video, const MethodSetting& setting) {
    // A fresh state for each call: the methods carry what they learned from earlier frames, so a
    // state left from another setting would change the reference.
    ToolState tool;
    LoopState& state = tool.state;
    state.reference = libraryReference();
    tool.cap.open(video + "/input/in%06d.jpg", cv::CAP_IMAGES);
    passReady(state, setting.method, setting.submethod, 1);
    // Neither of these two objects is used by name below. They matter through their lifetime,
    // which has to span the passes.
    ShownWindows shown;
    KeyScript keys({});
    std::vector<StoredImages> passes;
    // Keeps what the passes print out of the test log. GoogleTest allows one capture of standard
    // output at a time, so the matching GetCapturedStdout has to come before another capture
    // starts.
    testing::internal::CaptureStdout();
    for (int n = 1; n <= kFrames; ++n) {
        EXPECT_FALSE(loopPass(tool, kNoHold));
        // Copying a cv::Mat shares its pixels, so without clone() a later pass could write over
        // the images kept for earlier frames. An image the method has not made yet is cloned as an
        // empty one, which the callers test with empty().
        passes.push_back({state.frame.clone(), state.saliencyMap.clone(),
                          state.saliencyBinary.clone(), state.flowMagnitude.clone(),
                          state.flowProcessResult.clone(), state.framecntResult.clone()});
    }
    testing::internal::GetCapturedStdout();
    return passes;
}

// The confusion matrix counted here from the written masks.
Confusion confusionOfMasks(const std::string& video, const std::string& outdir) {
    // Pixels where this image is 0 are left out of the matrix altogether, whatever the ground
    // truth says there.
    const cv::Mat roi = cv::imread(video + "/ROI.bmp", cv::IMREAD_GRAYSCALE);
    Confusion counts;
    // Both ends belong to the range, and file numbers start at 1, so n goes into the file names as
    // it is.
    for (int n = kTemporal.first; n <= kTemporal.last; ++n) {
        const cv::Mat truth =
            cv::imread(numbered(video + "/groundtruth/gt", n, ".png"), cv::IMREAD_GRAYSCALE);
        const cv::Mat mask = cv::imread(numbered(outdir + "/bin", n, ".png"), cv::IMREAD_UNCHANGED);
        // The loops below index both images up to kInputSize, so a picture of another size has to
        // be reported here rather than show up as odd counts.
        EXPECT_EQ(truth.size(), kInputSize);
        EXPECT_EQ(mask.size(), kInputSize);
        for (int y = 0; y < kInputSize.height; ++y) {
            for (int x = 0; x < kInputSize.width; ++x) {
                if (roi.at<uchar>(y, x) == 0) {
                    continue;
                }
                const int t = truth.at<uchar>(y, x);
                // A pixel is on only at exactly 255; another value in the mask would count as off
                // and shift the counts away from the program's.
                const bool on = mask.at<uchar>(y, x) == 255;
                // Ground truth 255 is an object, 170 goes into no cell, and other values are
                // background. So 255 with the mask off adds to fn, 0 with the mask on adds to fp,
                // and 170 changes nothing.
                if (t == 255) {
                    // The conditional yields the member itself, not a copy of it, so the increment
                    // lands in counts.
                    ++(on ? counts.tp : counts.fn);
                } else if (t != 170) {
                    ++(on ? counts.fp : counts.tn);
                    // Shadow errors are a part of fp, not a fifth cell: truth 50 with the mask on
                    // raises both fp and shadowErrors, while truth 50 with the mask off is a plain
                    // tn.
                    counts.shadowErrors += on && t == 50;
                }
            }
        }
    }
    return counts;
}

// The scored image of a reference pass as the masks are written: at the input
// size, all 0 before the method has made it.
cv::Mat maskExpected(const cv::Mat& image) {
    // Starting from zeros gives the expected mask for an empty image, as optflow has on its first
    // frame, without a special case at the callers.
    cv::Mat mask = cv::Mat::zeros(kInputSize, CV_8UC1);
    if (!image.empty()) {
        // Nearest neighbour copies existing pixels, so a mask of 0 and 255 gains no values in
        // between. The comparison is exact, so the scaling here has to pick the same pixels as the
        // program does.
        cv::resize(image, mask, kInputSize, 0, 0, cv::INTER_NEAREST_EXACT);
    }
    return mask;
}

// Each method setting goes through the program twice, once with its default mask and once with
// --mask binary, and then through the interactive loop. The frames are compared first, then the
// folder listing, and last the score, which is counted again from the files on disk.
TEST(Batch, MasksAndScoresMatchTheInteractivePass) {
    const std::string& video = benchmarkVideo();
    TempDir out;
    for (const MethodSetting& setting : methodSettings()) {
        const std::string label = setting.method + "-" + setting.submethod;
        SCOPED_TRACE(label);
        // The settings with images of their own also write every image of every frame.
        const bool images = (setting.method == "optflow" && setting.submethod == "otsu") ||
                            setting.method == "framecnt";
        // The label holds method and submethod, so settings do not share a folder and the listing
        // at the end sees the files of one run.
        const std::string outdir = out.file(label);
        std::vector<std::string> args{video, outdir, setting.method, setting.submethod};
        if (images) {
            args.insert(args.begin(), "--images");
        }
        const CommandResult run = batchRun(args);
        // Stops here on failure, since the comparisons below would otherwise report each file that
        // was not written.
        ASSERT_EQ(run.status, 0) << run.err;
        // The salient mask as the method left it, the masks of earlier versions.
        const std::string binaryOutdir = out.file(label + "-binary");
        const CommandResult binaryRun =
            batchRun({"--mask", "binary", video, binaryOutdir, setting.method, setting.submethod});
        ASSERT_EQ(binaryRun.status, 0) << binaryRun.err;

        // One entry per frame, indexed from 0, while files and n count from 1; hence reference[n -
        // 1] below.
        const std::vector<StoredImages> reference = referencePasses(video, setting);
        const int scored = scoredIndex(setting.method);
        // Grows along with the loop to the exact listing of the folder. Comparing whole sets at
        // the end finds a file too many as well as one too few.
        std::set<std::string> expectedEntries{"stats.txt", "settings.yml"};
        for (int n = 1; n <= kFrames; ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            expectedEntries.insert(numbered("bin", n, ".png"));
            // Read unchanged so that the file's own depth and channels reach the comparison
            // instead of being converted to what is expected.
            const cv::Mat mask =
                cv::imread(numbered(outdir + "/bin", n, ".png"), cv::IMREAD_UNCHANGED);
            EXPECT_EQ(firstDifference(maskExpected(reference[n - 1][scored]), mask), "");
            // Where scored is kBinary already, both runs must give the same masks. For optflow and
            // framecnt they come from different images, so this shows that --mask really switches
            // the source.
            EXPECT_EQ(firstDifference(maskExpected(reference[n - 1][kBinary]),
                                      cv::imread(numbered(binaryOutdir + "/bin", n, ".png"),
                                                 cv::IMREAD_UNCHANGED)),
                      "");
            // Flow needs two frames. The comparison above would also hold if the reference and the
            // program were wrong in the same way, so the empty first mask is checked on its own.
            if (setting.method == "optflow" && n == 1) {
                EXPECT_EQ(cv::countNonZero(mask), 0) << "no flow before the second frame";
            }
            // The condition on images makes the loop empty for the settings run without --images.
            for (size_t i = 0; images && i < reference[n - 1].size(); ++i) {
                const std::string path =
                    numbered(outdir + "/" + kStoredNames[i] + "/" + kStoredNames[i], n, ".png");
                const cv::Mat& image = reference[n - 1][i];
                // A file must be there exactly when the loop had that image after the same frame.
                // An image not made yet must leave no file behind, not a blank one.
                EXPECT_EQ(fs::exists(path), !image.empty()) << path;
                if (!image.empty()) {
                    // The folder is expected only once some frame has had this image, so a folder
                    // made for an image the method never produces counts as an extra entry. These
                    // images are stored at the working size and are compared without scaling.
                    expectedEntries.insert(kStoredNames[i]);
                    EXPECT_TRUE(imagesEqual(cv::imread(path, cv::IMREAD_UNCHANGED), image)) << path;
                }
            }
        }
        EXPECT_EQ(entries(outdir), expectedEntries) << "a file missing or a temporary left";

        // Counted from the files as they were written, so the score is tied to the masks a user
        // gets and not to images still in memory.
        const Confusion counts = confusionOfMasks(video, outdir);
        // The order is tp, fp, fn, tn, shadowErrors, so a line "cm: 1 2 3 4 5" has 2 false
        // positives and 3 false negatives. The second line names the image the masks came from.
        EXPECT_EQ(fileText(outdir + "/stats.txt"),
                  "cm: " + std::to_string(counts.tp) + " " + std::to_string(counts.fp) + " " +
                      std::to_string(counts.fn) + " " + std::to_string(counts.tn) + " " +
                      std::to_string(counts.shadowErrors) + "\n# mask: " + kStoredNames[scored] +
                      "\n");
        // Standard output holds the figures and nothing else; one added line would fail here.
        EXPECT_EQ(run.out, figuresText(figuresCompute(counts)));
        // The masks of this run were compared frame by frame above, so it is enough that a score
        // is there and names the right image.
        EXPECT_EQ(fileText(binaryOutdir + "/stats.txt").substr(0, 4), "cm: ");
        EXPECT_NE(fileText(binaryOutdir + "/stats.txt").find("\n# mask: binary\n"),
                  std::string::npos);
        // Two matrices of zeros would agree as well. This setting proves that the scene can reach
        // each cell.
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

// Inputs that are not benchmark folders have no ground truth: the run must print no figures and
// write no stats.txt. Frames are numbered by position, not by file name, so frames/0.png becomes
// bin000001.png.
TEST(Batch, VideoFilesAndPatternsNumberTheirFramesFromOne) {
    TempDir dir;
    const cv::Size size(96, 72);
    constexpr int kClipFrames = 4;
    ASSERT_TRUE(sampleClipWrite(dir.file("clip.mkv"), size, kClipFrames));
    fs::create_directory(dir.file("frames"));
    // The files start at 0 on purpose, one below the first mask number.
    for (int i = 0; i < kClipFrames; ++i) {
        ASSERT_TRUE(
            cv::imwrite(dir.file("frames/" + std::to_string(i) + ".png"), sampleFrame(size, i)));
    }
    for (const std::string& input : {dir.file("clip.mkv"), dir.file("frames/%d.png")}) {
        SCOPED_TRACE(input);
        const std::string outdir = dir.file("out");
        // Both inputs write to the same folder; masks left by the clip would hide ones missing
        // from the image sequence.
        fs::remove_all(outdir);
        const CommandResult run = batchRun({input, outdir, "motionseg"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "") << "nothing is scored";

        // The interactive pass on the same input, opened the same way.
        ToolState tool;
        LoopState& state = tool.state;
        state.reference = libraryReference();
        tool.cap.open(input);
        passReady(state, "motionseg", "", 1);
        ShownWindows shown;
        KeyScript keys({});
        std::set<std::string> expectedEntries{"settings.yml"};
        testing::internal::CaptureStdout();
        for (int n = 1; n <= kClipFrames; ++n) {
            ASSERT_FALSE(loopPass(tool, kNoHold));
            cv::Mat expected;
            // Masks are written at the size of the input frames, here 96 x 72, while the loop
            // works at its own size.
            cv::resize(state.saliencyBinary, expected, size, 0, 0, cv::INTER_NEAREST_EXACT);
            EXPECT_TRUE(imagesEqual(
                cv::imread(numbered(outdir + "/bin", n, ".png"), cv::IMREAD_UNCHANGED), expected))
                << "frame " << n;
            expectedEntries.insert(numbered("bin", n, ".png"));
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(entries(outdir), expectedEntries);
    }
}

// A copy of the benchmark video with one change.
std::string videoVariant(const std::string& dir, const std::string& name) {
    // The name must be new within dir: the copy is made without leave to overwrite, so files
    // already there would make it throw. The recursive option is needed because the frames and the
    // ground truth lie in subfolders.
    const std::string copy = dir + "/" + name;
    fs::copy(benchmarkVideo(), copy, fs::copy_options::recursive);
    return copy;
}

// Each row spoils one thing and expects status 1, one line on standard error and an empty standard
// output. The set-up comes first because the rows build their messages from its paths.
TEST(Batch, BadInputEndsWithOneLineAndFailure) {
    TempDir dir;
    const std::string video = benchmarkVideo();
    const std::string missingTruth = videoVariant(dir.path, "missing-truth");
    // Frame 5 lies in the scored range of 3 to 7, so its ground truth is needed.
    fs::remove(missingTruth + "/groundtruth/gt000005.png");
    const std::string brokenTruth = videoVariant(dir.path, "broken-truth");
    // Opening the stream truncates the picture, and the temporary closes at the end of the
    // statement, so the text is on disk before the program runs.
    std::ofstream(brokenTruth + "/groundtruth/gt000004.png") << "not a picture";
    const std::string brokenFrame = videoVariant(dir.path, "broken-frame");
    // Frames 7 and 8 remain, which makes this a gap. Without later files it could pass for the end
    // of the sequence.
    fs::remove(brokenFrame + "/input/in000006.jpg");
    fs::create_directory(dir.file("no-input"));
    // The score of an earlier run does not outlive a failed one.
    fs::create_directory(dir.file("out-broken"));
    std::ofstream(dir.file("out-broken/stats.txt")) << "cm: 1 2 3 4 5\n";
    std::ofstream(dir.file("file")) << "x";
    // A lossless clip cut off after its headers.
    ASSERT_TRUE(sampleClipWrite(dir.file("whole.mkv"), cv::Size(64, 48), 4));
    // An eighth of the file still opens as a video but gives no frame, which tells reading a frame
    // apart from opening the input.
    std::string damaged = fileText(dir.file("whole.mkv"));
    std::ofstream(dir.file("damaged.mkv"), std::ios::binary)
        << damaged.substr(0, damaged.size() / 8);

    // The field line leaves out the program name and the newline, which the loop adds. Most rows
    // share the folder "out", which none of them may create; the unreadable ground truth has a
    // folder of its own with a score already in it.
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
        {"damaged video",
         {dir.file("damaged.mkv"), dir.file("out")},
         "cannot read a frame of " + dir.file("damaged.mkv")},
        {"pattern that names no file",
         {dir.file("frames/%04d.png"), dir.file("out")},
         "cannot open input " + dir.file("frames/%04d.png") +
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
        EXPECT_EQ(run.err, "objectsplit-batch: " + c.line + "\n");
        EXPECT_EQ(run.out, "");
    }
    // This covers the missing ground truth of frame 5 and the gap at frame 6 too: both are found
    // before the run starts, not when their frame comes up.
    EXPECT_FALSE(fs::exists(dir.file("out"))) << "a run that cannot start writes nothing";
    EXPECT_FALSE(fs::exists(dir.file("out-broken/stats.txt")));

    const std::string readOnly = dir.file("read-only");
    fs::create_directory(readOnly);
    // The mount has to stay alive while the program runs. It may not be permitted on the machine,
    // so this part comes last: skipping it leaves the rows above tested.
    ScopedMount mount(ScopedMount::kReadOnlyBind, readOnly);
    if (!mount.error.empty()) {
        GTEST_SKIP() << "read-only bind mount: " << mount.error;
    }
    // The error names settings.yml, so that file is written ahead of the first mask.
    const CommandResult run = batchRun({video, readOnly});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "objectsplit-batch: cannot write " + readOnly +
                           "/settings.yml: Read-only file system\n");
}

// Reading ahead and writing behind the passes, on one or several threads
// each: a frame or ground truth that fails mid-run stops the run there, after
// every earlier frame was written and before any later one, as on the calling
// thread alone.
TEST(Batch, FailureMidRunKeepsEveryEarlierFrame) {
    // Here the files exist but do not decode, which comes to light only when their turn comes. The
    // expected listing is the same for each thread count, so reading ahead must neither add a mask
    // nor lose one.
    TempDir dir;
    const std::string brokenFrame = videoVariant(dir.path, "broken-frame");
    std::ofstream(brokenFrame + "/input/in000007.jpg") << "not a picture";
    const std::string brokenTruth = videoVariant(dir.path, "broken-truth");
    std::ofstream(brokenTruth + "/groundtruth/gt000007.png") << "not a picture";
    // Frame 7 is spoiled in both rows, yet the counts differ: a frame that cannot be decoded
    // leaves masks 1 to 6, while bad ground truth is met after the pass and leaves mask 7 as well.
    const struct {
        const char* name;
        std::string video;
        std::string line;
        int written;  // the masks there are, bin000001 on
    } cases[] = {
        {"frame", brokenFrame,
         "cannot read frame " + brokenFrame + "/input/in000007.jpg: not an image the library reads",
         6},
        {"ground truth", brokenTruth,
         "cannot read ground truth " + brokenTruth +
             "/groundtruth/gt000007.png: not an image the library reads",
         7},
    };
    // The flow runs on the pool, framecnt on frames prepared several at once.
    const std::pair<const char*, const char*> methods[] = {{"optflow", "otsu"},
                                                           {"framecnt", "adaptive"}};
    for (const auto& c : cases) {
        for (const auto& [method, submethod] : methods) {
            for (const char* threads : {"--threads=0", "--threads=3", "--threads=15"}) {
                SCOPED_TRACE(std::string(c.name) + " " + method + " " + threads);
                // Case, method and thread count are all part of the name, so no run finds the
                // files of another.
                const std::string out = dir.file(std::string("out-") + c.name + method + threads);
                const CommandResult run = batchRun({threads, c.video, out, method, submethod});
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.err, "objectsplit-batch: " + c.line + "\n");
                std::set<std::string> masks;
                for (const auto& entry : fs::directory_iterator(out)) {
                    masks.insert(entry.path().filename().string());
                }
                // There is no stats.txt in the expected set: a run that stops midway leaves its
                // masks but no score.
                std::set<std::string> expected{"settings.yml"};
                for (int n = 1; n <= c.written; ++n) {
                    // The number comes from the library here, not from numbered(), so this also
                    // holds the library's form to the names on disk.
                    expected.insert("bin" + objectsplit::frameNumber(n) + ".png");
                }
                EXPECT_EQ(masks, expected);
            }
        }
    }
}

// The files of a frame are written side by side; the run names the first of
// them in order that could not be, and keeps those that were.
TEST(Batch, ImagesThatCannotBeWrittenNameTheFirstInOrder) {
    // Two folders are blocked at once. With several threads either could fail first, but the
    // message must name map, which comes before binary in the stored order.
    TempDir dir;
    for (const char* threads : {"--threads=0", "--threads=3", "--threads=15"}) {
        SCOPED_TRACE(threads);
        const std::string out = dir.file(std::string("out") + threads);
        fs::create_directory(out);
        // A regular file under the folder's name makes creating the folder fail, whatever rights
        // the test runs with.
        for (const char* blocked : {"map", "binary"}) {
            std::ofstream(out + "/" + blocked) << "a file where the folder goes";
        }
        const CommandResult run =
            batchRun({"--images", threads, benchmarkVideo(), out, "optflow", "otsu"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  "objectsplit-batch: cannot create folder " + out + "/map: Not a directory\n");
        // The mask and the raw image come before map and are kept. No second mask may appear,
        // since the run ends with frame 1.
        EXPECT_TRUE(fs::exists(out + "/bin000001.png"));
        EXPECT_TRUE(fs::exists(out + "/raw/raw000001.png"));
        EXPECT_FALSE(fs::exists(out + "/bin000002.png"));
    }
}

// The version ends the run before anything is read or made.
TEST(Batch, VersionIsTheProjectsAndEndsTheRun) {
    // The input does not exist, so status 0 shows that --version wins before the other arguments
    // are looked at.
    TempDir dir;
    const CommandResult run = batchRun({"--version", dir.file("nothere.mkv"), dir.file("out")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("objectsplit-batch ") + OBJECTSPLIT_PROJECT_VERSION + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(dir.file("out")));
}

// A wrong call ends with status 2, apart from the 1 of a run that fails. The rows share one output
// folder, which must still be missing after each of them.
TEST(Batch, BadCommandLineIsOneLineAndStatusTwo) {
    TempDir dir;
    const std::string video = benchmarkVideo();
    const std::string out = dir.file("out");
    const std::string threadsLine = ": not a whole number from 0 to 1024";
    // Most rows set no environment, hence the default. An option given as two arguments is
    // reported in joined form, so "--frames" "3x" reads --frames=3x. The value holding a line
    // break is left out of its message, which keeps the message to one line.
    const struct {
        std::vector<std::string> args;
        std::string line;
        std::vector<std::string> env = {};
    } cases[] = {
        {{"--threads=99999", video, out}, "--threads=99999" + threadsLine},
        {{"--threads=1025", video, out}, "--threads=1025" + threadsLine},
        {{"--threads=-1", video, out}, "--threads=-1" + threadsLine},
        {{"--threads=abc", video, out}, "--threads=abc" + threadsLine},
        {{"--threads=", video, out}, "--threads=" + threadsLine},
        {{video, out, "--threads"}, "--threads needs a value (see --help)"},
        {{"--mask", "framecnt", video, out, "optflow", "otsu"},
         "--mask: method optflow makes no framecnt image (only framecnt does)"},
        {{"--mask=flowResult", video, out},
         "--mask: method none makes no flowResult image (only optflow does)"},
        {{"--mask=map", video, out, "framecnt"},
         "--mask: unknown mask map (binary, flowResult, framecnt)"},
        {{video, out},
         "OPENCV_FOR_THREADS_NUM=8x: not a whole number of threads",
         {"OPENCV_FOR_THREADS_NUM=8x"}},
        {{video, out},
         "OPENCV_FOR_THREADS_NUM: not a whole number of threads",
         {"OPENCV_FOR_THREADS_NUM=-1\n2"}},
        {{"--images=yes", video, out}, "--images takes no value (see --help)"},
        {{"--fast", video, out}, "unknown option --fast (see --help)"},
        {{"--frames=0", video, out}, "--frames=0: not a whole number of 1 or more"},
        {{"--frames", "3x", video, out}, "--frames=3x: not a whole number of 1 or more"},
        {{"--camera=-1", out}, "--camera=-1: not a whole number from 0 to 9999"},
        {{"--source-timeout=0", video, out}, "--source-timeout=0: not a number of seconds above 0"},
        {{"--source-timeout= 2", video, out},
         "--source-timeout= 2: not a number of seconds above 0"},
        {{"--source-timeout=nan", video, out},
         "--source-timeout=nan: not a number of seconds above 0"},
        {{"--set", "size.height=1", video, out, "lsbp"},
         "method lsbp needs a working size of at least 2 x 2, not 1066 x 1"},
        {{video, out, "Optflow"},
         "unknown method Optflow (motionseg, framecnt, optflow, mog2, knn, mog, gmg, cnt, gsoc, "
         "lsbp, none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const CommandResult run = batchRun(c.args, c.env);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "objectsplit-batch: " + c.line + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(out));
    }
    // The ends of the range run; the masks do not depend on the pool's size.
    for (const std::string threads : {"0", "1024"}) {
        // The run with 0 threads goes first and supplies the stats.txt that the run with 1024 is
        // compared with.
        const std::string outdir = dir.file("threads-" + threads);
        const CommandResult run =
            batchRun({"--threads=" + threads, video, outdir, "optflow", "adaptive"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(fileText(outdir + "/stats.txt"), fileText(dir.file("threads-0/stats.txt")));
    }
}

// Files and values a user may hand the batch: one line and status 2 before
// any frame, nothing written, and what the output folder held is kept.
TEST(Batch, HostileSettingsAreOneLineAndStatusTwo) {
    // Settings are refused as strictly as options. In contrast to a run that fails on its input,
    // which removes an old score, a refused one must leave the output folder as it was.
    TempDir dir;
    const std::string video = benchmarkVideo();
    // 40000 levels against a limit of 64: the nesting has to be refused by a count, before a
    // parser follows it down.
    const std::string deep = dir.file("deep.yml");
    std::ofstream(deep) << "mask: " << std::string(40000, '[') << 1 << std::string(40000, ']')
                        << "\n";
    // Opening a named pipe for reading waits until someone writes to it, and nobody does here. The
    // program has to look at the kind of file first, or the test would hang.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // 4294967616 is 2^32 + 320. Cut to 32 bits it would become 320, a width within 1 to 4096, so
    // the range has to be checked on the full number.
    const std::string wide = dir.file("wide.yml");
    std::ofstream(wide) << "size: {width: 4294967616}\n";
    const std::string dotted = dir.file("dotted.yml");
    std::ofstream(dotted) << "mask.blockSize: 51\n";
    const std::string twice = dir.file("twice.yml");
    std::ofstream(twice) << "mask:\n  blockSize: 51\n  blockSize: 53\n";
    // The sizes below can be worked out by hand. For gsoc they come to 64 bytes per pixel and
    // sample: 4096 x 4096 x 20 x 64 bytes are 20480 MiB. For lsbp it is 40 bytes: 1066 x 600 x
    // 1023 x 40 bytes are just under 24960 MiB.
    const std::string budget = " MiB, above the budget of 4096 MiB";
    // The last two rows are in range as doubles but not as floats: 0.999999999 rounds to 1.0, and
    // 5e-324, the smallest positive double, becomes 0. Rows about the settings file leave the
    // method at none; those about a model name it, since the check depends on it.
    const struct {
        std::vector<std::string> args;
        std::string line;
        const char* method = "none";
    } cases[] = {
        {{"--settings", deep},
         "cannot read settings " + deep + ": nested deeper than 64 levels (line 1)"},
        {{"--settings", fifo}, "cannot read settings " + fifo + ": not a regular file"},
        {{"--settings", "/dev/zero"}, "cannot read settings /dev/zero: not a regular file"},
        {{"--settings", wide},
         wide + ": bad setting size.width=4294967616: allowed is a whole number from 1 to 4096"},
        {{"--settings", dotted},
         dotted + ": mask.blockSize: a key goes in its section, as mask: { blockSize: 51 }"},
        {{"--settings", twice}, twice + ": mask.blockSize twice"},
        {{"--settings", wide, "--settings", dotted},
         "--settings given twice: one file, and --set for the keys to change"},
        {{"--set", "gsoc.nSamples=1023"},
         "bad setting gsoc.nSamples=1023 with size.width=1066 and size.height=600: the gsoc model "
         "needs 39936" +
             budget,
         "gsoc"},
        {{"--set", "size.width=4096", "--set", "size.height=4096"},
         "bad setting gsoc.nSamples=20 with size.width=4096 and size.height=4096: the gsoc model "
         "needs 20480" +
             budget,
         "gsoc"},
        {{"--set", "lsbp.nSamples=1023"},
         "bad setting lsbp.nSamples=1023 with size.width=1066 and size.height=600: the lsbp model "
         "needs 24960" +
             budget,
         "lsbp"},
        {{"--set", "size.width=4096", "--set", "size.height=4096"},
         "bad setting size.width=4096 and size.height=4096: the gmg model needs 8192" + budget,
         "gmg"},
        {{"--set", "gsoc.blinkingSupressionDecay=0.999999999"},
         "bad setting gsoc.blinkingSupressionDecay=0.999999999: allowed is a number between 0.0 "
         "and 1.0, both excluded (the models take it as a float: 1.0)",
         "gsoc"},
        {{"--set", "lsbp.Tlower=5e-324"},
         "bad setting lsbp.Tlower=5e-324: allowed is a number from 0.0 to 1000.0, 0.0 excluded "
         "(the models take it as a float: 0.0)",
         "lsbp"},
    };
    const std::string out = dir.file("out");
    // The folder exists with a score in it, so the test can tell "nothing written" from "nothing
    // removed".
    fs::create_directory(out);
    std::ofstream(out + "/stats.txt") << "cm: 1 2 3 4 5\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {video, out, c.method});
        const CommandResult run = batchRun(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "objectsplit-batch: " + c.line + "\n");
        EXPECT_EQ(run.out, "");
        // One comparison for both: no settings.yml was added, and the old score is still there.
        EXPECT_EQ(entries(out), std::set<std::string>{"stats.txt"});
    }
}

// Held to one CPU, whatever count is asked for: the pool, the readers and
// the encoders fit the CPUs the process may use, and no library warns.
TEST(Batch, ThreadsAskedBeyondTheCpuSetAreHeldToIt) {
    // The first CPU this process may use is looked up rather than taken as 0, which a container or
    // an outer taskset may have excluded. The search ends because a running process has at least
    // one.
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &set)) {
        ++cpu;
    }
    TempDir dir;
    const std::string video = benchmarkVideo();
    // Counts above what the CPUs allow are lowered without complaint, even 99999999999, which does
    // not fit a 32-bit int. That differs from a value such as 8x, which is refused.
    const struct {
        std::string option;  // empty: none
        std::vector<std::string> env;
    } cases[] = {{"--threads=8", {}},
                 {"--threads=1024", {}},
                 {"", {"OPENCV_FOR_THREADS_NUM=8"}},
                 {"", {"OPENCV_FOR_THREADS_NUM=99999999999"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option + (c.env.empty() ? "" : c.env[0]));
        const std::string out = dir.file("out");
        fs::remove_all(out);
        for (const char* method : {"optflow", "none"}) {
            // taskset sets the affinity and then becomes the program, which inherits it, so the
            // limit is in force from its first instruction and the status is its own.
            std::vector<std::string> args = {"-c", std::to_string(cpu), OBJECTSPLIT_BATCH_BIN};
            if (!c.option.empty()) {
                args.push_back(c.option);
            }
            args.insert(args.end(), {video, out, method, "otsu"});
            const CommandResult run = commandRun("/usr/bin/taskset", args, c.env);
            EXPECT_EQ(run.status, 0) << run.err;
            // The program may print lines of its own here, but each must begin with its name; a
            // warning printed by a library would not. rfind with position 0 is a test for a
            // prefix.
            std::istringstream lines(run.err);
            for (std::string line; std::getline(lines, line);) {
                EXPECT_EQ(line.rfind("objectsplit-batch: ", 0), 0u) << method << ": " << line;
            }
        }
    }
}

// A model the budget allows, or a working size, that the process cannot hold:
// one line, status 1, no folder left behind. Under a cap of the address space
// that leaves room for the libraries and a thread on every core, so the
// machine is never short: the model fails in the allocator, the working size
// in the image library.
TEST(Batch, OutOfMemoryIsOneLineAndStatusOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more than the cap";
#endif
    TempDir dir;
    const std::string video = benchmarkVideo();
    const std::string out = dir.file("out");
    // At 64 bytes per pixel and sample this model takes 400 x 400 x 200 x 64 bytes, about 1953
    // MiB. That is below the budget of 4096 MiB, so the settings are accepted and the failure is
    // left to the allocation itself.
    const std::vector<std::string> model = {"--set=gsoc.nSamples=200",
                                            "--set=size.width=400",
                                            "--set=size.height=400",
                                            video,
                                            out,
                                            "gsoc"};
    // The method is none, so it is the images at the working size that have to run into the cap,
    // not a model.
    const std::vector<std::string> size = {"--set=size.width=4096", "--set=size.height=4096", video,
                                           out, "none"};
    // With 8 CPUs this is 600000 + 131072 = 731072 KiB, about 714 MiB. The share per CPU makes
    // room for the address space of one thread each.
    const std::string cap = std::to_string(600000 + 16384 * cv::getNumberOfCPUs());  // KiB
    for (const std::vector<std::string>* c : {&model, &size}) {
        SCOPED_TRACE(c->back());
        // With sh -c, the first argument after the script becomes $0 and the rest "$@", so the
        // program's path and arguments need no quoting of their own. exec replaces the shell, so
        // the cap and the exit status are those of the program.
        std::vector<std::string> args = {"-c", "ulimit -v " + cap + "; exec \"$0\" \"$@\"",
                                         OBJECTSPLIT_BATCH_BIN};
        args.insert(args.end(), c->begin(), c->end());
        // OpenBLAS, where installed, is held to one thread by the batch itself.
        const CommandResult run = commandRun("/bin/sh", args, {"OPENBLAS_NUM_THREADS"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "objectsplit-batch: out of memory at frame 1 of " + video + "\n");
        // The memory is first needed at frame 1, yet a run that fails there must not leave an
        // empty folder.
        EXPECT_FALSE(fs::exists(out));
    }
}

// First a full sweep over three videos through the script, then a second one into the same results
// with one video spoiled. The script must add nothing to the sweep program's table, and each video
// must come out as if it had been run alone.
TEST(BatchScript, EveryVideoOfATreeThenOneTable) {
    TempDir dir;
    const std::string dataset = dir.file("dataset");
    const std::string results = dir.file("results");
    // The sizes and lengths differ, so results swapped between videos would not match their runs
    // alone.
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
        // The scored range starts at frame 2 and ends with the last frame.
        ASSERT_EQ(sampleBenchmarkWrite(dataset + "/" + v.path, v.size, v.frames, 2, v.frames), "");
    }
    // The script is the sweep on the defaults: one point, one row per method setting.
    const std::string script = std::string(OBJECTSPLIT_SOURCE_DIR) + "/scripts/batch";
    const std::vector<std::string> env{std::string("OBJECTSPLIT_SWEEP=") + OBJECTSPLIT_SWEEP_BIN};
    const std::vector<std::string> args{"-j", "2", dataset, results, "framecnt,optflow otsu"};
    CommandResult run = commandRun(script, args, env);
    ASSERT_EQ(run.status, 0) << run.err;
    // The sweep program is run directly into a folder of its own, and both tables have to match to
    // the letter.
    EXPECT_EQ(run.out, commandRun(OBJECTSPLIT_SWEEP_BIN, {dataset, dir.file("swept"), "--methods",
                                                          "framecnt,optflow otsu"})
                           .out);
    // The test knows the start of the folder name but not the rest, so it searches for it. The
    // name is needed for the paths and for the error text further down.
    std::string point;
    for (const auto& entry : fs::directory_iterator(results)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("defaults_", 0) == 0) {
            point = name;
        }
    }
    ASSERT_NE(point, "");
    for (const auto& v : videos) {
        SCOPED_TRACE(v.path);
        // Each video's results are those of the program run on it alone.
        const std::string alone = dir.file(std::string("alone-") + std::to_string(v.frames) + "-" +
                                           std::to_string(v.size.width));
        ASSERT_EQ(batchRun({dataset + "/" + v.path, alone, "framecnt"}).status, 0);
        const std::string folder = results + "/" + point + "/framecnt/" + v.path;
        // Files are compared byte by byte, which is stricter than comparing pixels: the encoding
        // has to be the same too.
        EXPECT_EQ(fileText(folder + "/stats.txt"), fileText(alone + "/stats.txt"));
        for (int n = 1; n <= v.frames; ++n) {
            EXPECT_EQ(fileText(numbered(folder + "/bin", n, ".png")),
                      fileText(numbered(alone + "/bin", n, ".png")));
        }
        EXPECT_NE(run.out.find(v.path), std::string::npos) << run.out;
    }

    // A video that fails shows no figures, keeps its earlier result, and the run says so.
    fs::remove(dataset + "/baseline/two/groundtruth/gt000003.png");
    run = commandRun(script, {dataset, results, "framecnt"}, env);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("(baseline/two, point " + point +
                           ", method framecnt): exit status 1: objectsplit-batch: cannot read "
                           "ground truth"),
              std::string::npos)
        << run.err;
    // One matching row is enough. The space after the video's name keeps a longer name with the
    // same start from matching.
    bool noResultRow = false;
    for (const std::string& line : linesSplit(run.out)) {
        noResultRow |=
            line.rfind("baseline/two ", 0) == 0 &&
            line.find("failed in this sweep (its earlier result is kept)") != std::string::npos;
    }
    EXPECT_TRUE(noResultRow) << run.out;
    // This file is the one written by the first sweep; the failed run must not have taken it away.
    EXPECT_TRUE(fs::exists(results + "/" + point + "/framecnt/baseline/two/stats.txt"));
    EXPECT_TRUE(fs::exists(results + "/" + point + "/framecnt/baseline/one/stats.txt"));
    EXPECT_TRUE(fs::exists(results + "/" + point + "/framecnt/night/three/stats.txt"));
}

// An output named as the input, through any spelling of it, the overlay
// named as the mask folder, or records and events named as a file the run
// writes into it, are refused before anything is written.
TEST(BatchOutputs, NamesOfTheInputAreRefused) {
    // The rows reach a protected file by different routes, and after each one the input must hold
    // the same bytes and no output may have appeared. The runs at the end make sure that harmless
    // neighbours are still accepted.
    TempDir dir;
    const std::string clip = dir.file("clip.mkv");
    ASSERT_TRUE(sampleClipWrite(clip, cv::Size(64, 48), 3));
    const std::string bytes = fileText(clip);
    fs::create_symlink(clip, dir.file("link.mkv"));
    // A hard link has a path of its own that leads to no other, so resolving names is not enough:
    // only the identity of the file shows that it is the input.
    fs::create_hard_link(clip, dir.file("hard.mkv"));
    // Paths such as sub/../out.mkv can be followed only if sub is there.
    fs::create_directory(dir.file("sub"));
    // Frames named as the masks and the raw images are.
    fs::create_directories(dir.file("frames/raw"));
    // Written under the names the program itself would use: masks into frames/raw would replace
    // the bin files, and --images into frames would replace the raw ones.
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(cv::imwrite(numbered(dir.file("frames/raw/bin"), n, ".png"),
                                sampleFrame(cv::Size(64, 48), n)));
        ASSERT_TRUE(cv::imwrite(numbered(dir.file("frames/raw/raw"), n, ".png"),
                                sampleFrame(cv::Size(64, 48), n)));
    }
    const std::string pattern = dir.file("frames/raw/bin%06d.png");
    // Here line is just the start of the message: the option or OUTDIR, then the path as it was
    // typed, not in its resolved form.
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"the input", {"--overlay=" + clip, clip, dir.file("out")}, "--overlay: " + clip},
        {"through ./ and ..",
         {"--overlay=" + dir.file("sub/.././clip.mkv"), clip, dir.file("out")},
         "--overlay: " + dir.file("sub/.././clip.mkv")},
        {"through a link",
         {"--overlay=" + dir.file("link.mkv"), clip, dir.file("out")},
         "--overlay: " + dir.file("link.mkv")},
        {"through a hard link",
         {"--overlay=" + dir.file("hard.mkv"), clip, dir.file("out")},
         "--overlay: " + dir.file("hard.mkv")},
        {"the mask folder",
         {"--overlay=" + dir.file("out.mkv"), clip, dir.file("sub/../out.mkv")},
         "--overlay: " + dir.file("out.mkv")},
        {"the pattern's folder",
         {pattern, dir.file("frames/raw/.")},
         "OUTDIR " + dir.file("frames/raw/.")},
        {"an image's folder",
         {"--images", dir.file("frames/raw/raw%06d.png"), dir.file("frames")},
         "OUTDIR " + dir.file("frames")},
        // Records and events named as a file the run writes into OUTDIR.
        {"a mask",
         {"--records=" + dir.file("out/bin000002.png"), clip, dir.file("out")},
         "--records: " + dir.file("out/bin000002.png")},
        {"the settings",
         {"--records=" + dir.file("sub/../out/settings.yml"), clip, dir.file("out")},
         "--records: " + dir.file("sub/../out/settings.yml")},
        {"an image's file",
         {"--images", "--records=" + dir.file("out/map/x.jsonl"), clip, dir.file("out")},
         "--records: " + dir.file("out/map/x.jsonl")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult run = batchRun(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(linesSplit(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("objectsplit-batch: " + c.line + " ", 0), 0u) << run.err;
        EXPECT_EQ(fileText(clip), bytes);
        EXPECT_FALSE(fs::exists(dir.file("out")));
        EXPECT_FALSE(fs::exists(dir.file("out.mkv")));
        // Three bin and three raw frames: nothing was added and nothing removed.
        EXPECT_EQ(entries(dir.file("frames/raw")).size(), 6u);
    }
    // Masks beside the input video, and an image pattern's masks elsewhere, run.
    EXPECT_EQ(batchRun({"--overlay=" + dir.file("over.mkv"), clip, dir.path}).status, 0);
    // The run before this wrote its masks into the clip's own folder. That is allowed because none
    // of its files is named like the clip.
    EXPECT_EQ(fileText(clip), bytes);
    // The same image pattern that was refused above is fine once OUTDIR is elsewhere.
    EXPECT_EQ(batchRun({"--images", pattern, dir.file("out")}).status, 0);
    // Records may go into OUTDIR itself as long as their name is not one the run writes there.
    EXPECT_EQ(
        batchRun({"--records=" + dir.file("out2/records.jsonl"), clip, dir.file("out2")}).status,
        0);
}

}  // namespace
