/*
 * Holds the background subtraction baselines against OpenCV's own models, pixel for pixel, on one
 * short synthetic clip. A row of the table pairs a method with functions that build the matching
 * model directly; referenceRun feeds that model the working-size frames and keeps its masks. Those
 * masks are then compared with what frameStep leaves in a LoopState inside this process, and with
 * the PNG files the batch program writes. The clip is built once and shared by the tests, so its
 * frames must not be written to.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/bgsegm.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include "command.hpp"
#include "core/settings.hpp"
#include "pass/pass.hpp"
#include "sampleclip.hpp"
#include "testsupport.hpp"

namespace {

namespace fs = std::filesystem;
namespace bg = cv::bgsegm;

using Model = cv::Ptr<cv::BackgroundSubtractor>;
using Assignments = std::vector<std::pair<std::string, std::string>>;

// Not a multiple of the working size either way: the masks are scaled back.
const cv::Size kInputSize(96, 72);
// Both sides shrink by the same factor, 96 / 80 = 72 / 60 = 1.2, so the proportions stay while
// nearest-neighbour scaling back has to repeat some pixels and not others.
const cv::Size kWorkingSize(80, 60);
// Must stay above kGmgFrames: with 14 frames against 5, gmg has frames left to mark foreground in
// after its initialisation.
constexpr int kFrames = 14;
// gmg's initialisation, shorter than the clip, so that its mask is more than 0.
constexpr int kGmgFrames = 5;
constexpr int kShadowValue = 127;  // what mog2 and knn mark shadows with

// The sample scene with a shadow under its box: the same colours, darker.
cv::Mat shadowedFrame(int index) {
    cv::Mat frame = sampleFrame(kInputSize, index);
    const cv::Rect box = sampleObjects(kInputSize, index).box;
    // The area right below the box, cut to the image by the intersection. Without the cut, a box
    // near the lower edge would ask for a region outside the frame, and OpenCV throws on that.
    cv::Mat shadow = frame(cv::Rect(box.x, box.y + box.height, box.width, box.height) &
                           cv::Rect(cv::Point(), kInputSize));
    // The region is a view into frame, and a conversion to the same size and type reuses its
    // memory, so the darkening lands in frame itself: a level of 200 becomes 120.
    shadow.convertTo(shadow, -1, 0.6);
    return frame;
}

// Each baseline with the library's model as the reference, made here by the
// library's own calls: on the defaults (which checks ours), and with one
// setting changed through --set.
struct Row {
    // Serves as the method name for passReady, as the program's last argument and as the name of
    // the output directory.
    const char* method;
    Assignments assignments;  // beside the working size
    // A plain function pointer, so the lambdas in the table can capture nothing. A call builds a
    // new model, which keeps what one run has learned out of the next.
    Model (*reference)();
    // Key and value as --set takes them; changedReference must build the model with this same
    // value.
    std::pair<std::string, std::string> changed;
    Model (*changedReference)();
    bool background;  // the model gives a background image
};

// The create() calls take positional arguments, so a changed value needs the defaults before it
// spelled out: 500 is the history that comes before the threshold 64. A wrong default there would
// show up as a mask difference in the changed run.
const Row kRows[] = {
    {"mog2",
     {},
     [] { return Model(cv::createBackgroundSubtractorMOG2()); },
     {"mog2.varThreshold", "64"},
     [] { return Model(cv::createBackgroundSubtractorMOG2(500, 64)); },
     true},
    {"knn",
     {},
     [] { return Model(cv::createBackgroundSubtractorKNN()); },
     {"knn.dist2Threshold", "100"},
     [] { return Model(cv::createBackgroundSubtractorKNN(500, 100)); },
     true},
    {"mog",
     {},
     [] { return Model(bg::createBackgroundSubtractorMOG()); },
     {"mog.noiseSigma", "40"},
     [] { return Model(bg::createBackgroundSubtractorMOG(200, 5, 0.7, 40)); },
     false},
    {"gmg",
     {{"gmg.initializationFrames", std::to_string(kGmgFrames)}},
     [] { return Model(bg::createBackgroundSubtractorGMG(kGmgFrames)); },
     {"gmg.decisionThreshold", "0.99"},
     [] { return Model(bg::createBackgroundSubtractorGMG(kGmgFrames, 0.99)); },
     false},
    {"cnt",
     {},
     [] { return Model(bg::createBackgroundSubtractorCNT()); },
     {"cnt.minPixelStability", "3"},
     [] { return Model(bg::createBackgroundSubtractorCNT(3)); },
     true},
    {"gsoc",
     {},
     [] { return Model(bg::createBackgroundSubtractorGSOC()); },
     {"gsoc.beta", "0.05"},
     [] {
         // beta is the seventh argument, so the six before it repeat the library's defaults and
         // 0.05 is the one departure from them.
         return Model(bg::createBackgroundSubtractorGSOC(bg::LSBP_CAMERA_MOTION_COMPENSATION_NONE,
                                                         20, 0.003f, 0.01f, 32, 0.01f, 0.05f));
     },
     true},
    {"lsbp",
     {},
     [] { return Model(bg::createBackgroundSubtractorLSBP()); },
     {"lsbp.LSBPthreshold", "2"},
     [] {
         // LSBPthreshold comes twelfth; the eleven arguments before it are the defaults, and the
         // final 2 is the changed value.
         return Model(bg::createBackgroundSubtractorLSBP(bg::LSBP_CAMERA_MOTION_COMPENSATION_NONE,
                                                         20, 16, 2, 32, 1, 0.05f, 10, 0.005f,
                                                         0.0004f, 0.0008f, 2));
     },
     true},
};

// The vectors are indexed by frame from 0, and backgrounds stays empty unless the run was asked
// for them. The two totals cover the whole clip and let a test prove that the clip shows
// foreground and shadows at all.
struct Reference {
    std::vector<cv::Mat> masks;  // shadows folded to 0
    std::vector<cv::Mat> backgrounds;
    int shadowPixels = 0;
    int foregroundPixels = 0;
};

// The library's model alone on one thread, in a thread of its own, whose
// generator starts as a fresh process's does.
Reference referenceRun(Model (*make)(), const std::vector<cv::Mat>& frames, bool background) {
    Reference reference;
    ThreadsSet one(1);
    // cv::theRNG() is one generator per thread, so a new thread starts from the default seed
    // whatever earlier tests drew. It is joined at once, so the locals captured by reference
    // outlive it.
    std::thread([&] {
        const Model model = make();
        for (const cv::Mat& frame : frames) {
            cv::Mat foreground;
            model->apply(frame, foreground);
            // The comparison yields a new mask of 0 and 255, in which a shadow pixel of 127
            // becomes 0.
            reference.masks.push_back(foreground == 255);
            // Counted on the model's raw output, because the stored mask no longer tells shadow
            // from background.
            reference.shadowPixels += cv::countNonZero(foreground == kShadowValue);
            reference.foregroundPixels += cv::countNonZero(reference.masks.back());
            if (background) {
                // Read after apply(), so the image at index n includes what the model learned from
                // frame n.
                reference.backgrounds.emplace_back();
                model->getBackgroundImage(reference.backgrounds.back());
            }
        }
    }).join();
    return reference;
}

struct Clip {
    std::vector<cv::Mat> input;    // as read
    std::vector<cv::Mat> working;  // as the pass sees them
};

const Clip& clip() {
    // A function-local static is built on the first call and reused afterwards, so all rows and
    // both tests see identical frames.
    static const Clip frames = [] {
        Clip c;
        for (int i = 0; i < kFrames; ++i) {
            c.input.push_back(shadowedFrame(i));
            c.working.emplace_back();
            // The raw images of the batch run are compared exactly with these frames, so the size
            // and the interpolation here have to agree with the program's own scaling.
            cv::resize(c.input.back(), c.working.back(), kWorkingSize, 0, 0, cv::INTER_LINEAR);
        }
        return c;
    }();
    return frames;
}

// Puts the working size in front of a row's own assignments, for settingsOf and for the command
// line alike, so both routes run with the same settings.
Assignments sizeAnd(const Assignments& assignments) {
    Assignments all{{"size.width", std::to_string(kWorkingSize.width)},
                    {"size.height", std::to_string(kWorkingSize.height)}};
    all.insert(all.end(), assignments.begin(), assignments.end());
    return all;
}

PassSettings settingsOf(const Assignments& assignments) {
    PassSettings settings;
    for (const auto& [key, value] : sizeAnd(assignments)) {
        // An empty string means the assignment was accepted; otherwise the text says what was
        // wrong, and the failure shows it beside the key.
        EXPECT_EQ(settingTextSet(settings, key, value), "") << key;
    }
    // Run after the loop, when all the assignments are in, since it looks at the settings
    // together.
    EXPECT_EQ(settingsJointCheck(settings), "");
    return settings;
}

// Two runs of the same baseline in one process, a frame of each in turn, with
// the thread's generator somewhere else before each pass: both are the
// reference, and the caller's generator and pool are left as they were.
TEST(Baselines, MasksAreTheLibrarysModelAloneAtEveryThreadCount) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.method);
        // Made once per row, outside the thread loop: the same single-threaded masks must come out
        // at each thread count.
        const Reference reference = referenceRun(row.reference, clip().working, false);
        // Guards against an empty comparison, since masks of nothing but 0 would match without
        // proving much.
        EXPECT_GT(reference.foregroundPixels, 0) << "a clip that shows nothing";
        // Made into std::string because comparing two const char* would compare addresses, not
        // text.
        if (row.method == std::string("mog2") || row.method == std::string("knn")) {
            EXPECT_GT(reference.shadowPixels, 0) << "a clip without shadows";
        }
        const PassSettings settings = settingsOf(row.assignments);
        for (const int threads : threadCounts()) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            ThreadsSet pool(threads);
            // Stepping the two states alternately would expose any model data or random state
            // shared between them, as one run would then disturb the other's masks.
            LoopState runs[2];
            for (LoopState& state : runs) {
                state.settings = settings;
                passReady(state, row.method, objectsplit::kDefaultSubmethod, 1);
            }
            for (int n = 0; n < kFrames; ++n) {
                for (int run = 0; run < 2; ++run) {
                    SCOPED_TRACE("run " + std::to_string(run) + ", frame " + std::to_string(n));
                    // The seed changes with frame, run and thread count, so a pass that drew from
                    // the caller's generator would be unlikely to match the reference. The product
                    // is unsigned 64-bit, where wrapping around is well defined.
                    cv::theRNG().state = 0x9e3779b97f4a7c15ULL * (n + 1) + run + threads;
                    const uint64_t callerState = cv::theRNG().state;
                    LoopState& state = runs[run];
                    // A clone, so that nothing the step does to its frame can reach the shared
                    // clip.
                    state.frameDecoded = clip().input[n].clone();
                    frameStep(state);
                    EXPECT_EQ(firstDifference(reference.masks[n], state.saliencyBinary), "");
                    EXPECT_EQ(cv::theRNG().state, callerState);
                    EXPECT_EQ(cv::getNumThreads(), threads);
                    EXPECT_TRUE(state.saliencyMap.empty()) << "a saliency map was computed";
                    EXPECT_TRUE(state.baselineBackground.empty()) << "not asked for";
                }
            }
        }
    }
}

// Compares with models created without arguments instead of with written-out numbers, so a library
// whose defaults differ from the settings' own fails here, at the named field.
TEST(Baselines, DefaultsAreTheLibrarys) {
    const PassSettings s;
    const auto mog2 = cv::createBackgroundSubtractorMOG2();
    EXPECT_EQ(s.mog2.history, mog2->getHistory());
    EXPECT_EQ(s.mog2.varThreshold, mog2->getVarThreshold());
    EXPECT_EQ(s.mog2.detectShadows, mog2->getDetectShadows());
    const auto knn = cv::createBackgroundSubtractorKNN();
    EXPECT_EQ(s.knn.history, knn->getHistory());
    EXPECT_EQ(s.knn.dist2Threshold, knn->getDist2Threshold());
    EXPECT_EQ(s.knn.detectShadows, knn->getDetectShadows());
    const auto mog = bg::createBackgroundSubtractorMOG();
    EXPECT_EQ(s.mog.history, mog->getHistory());
    EXPECT_EQ(s.mog.nmixtures, mog->getNMixtures());
    EXPECT_EQ(s.mog.backgroundRatio, mog->getBackgroundRatio());
    // 0 is create()'s own argument, which the model replaces by its choice.
    EXPECT_EQ(bg::createBackgroundSubtractorMOG(200, 5, 0.7, s.mog.noiseSigma)->getNoiseSigma(),
              mog->getNoiseSigma());
    const auto gmg = bg::createBackgroundSubtractorGMG();
    EXPECT_EQ(s.gmg.initializationFrames, gmg->getNumFrames());
    EXPECT_EQ(s.gmg.decisionThreshold, gmg->getDecisionThreshold());
    const auto cnt = bg::createBackgroundSubtractorCNT();
    EXPECT_EQ(s.cnt.minPixelStability, cnt->getMinPixelStability());
    EXPECT_EQ(s.cnt.useHistory, cnt->getUseHistory());
    EXPECT_EQ(s.cnt.maxPixelStability, cnt->getMaxPixelStability());
    // gsoc and lsbp have no getters: their default rows above compare the
    // masks with the models the library's create() makes without arguments.
}

// Pads to six digits, so "bin" and 1 give "bin000001.png". The prefix may carry a directory, and
// 16 characters hold any int with its sign and terminator.
std::string numbered(const std::string& prefix, int n) {
    char number[16];
    std::snprintf(number, sizeof number, "%06d", n);
    return prefix + number + ".png";
}

// Lists one level only, files and directories alike; a set makes the order of the directory walk
// irrelevant.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Nearest-neighbour scaling picks existing pixels, so the result still holds just 0 and 255;
// interpolating would add greys along the edges.
cv::Mat inputSized(const cv::Mat& mask) {
    cv::Mat scaled;
    cv::resize(mask, scaled, kInputSize, 0, 0, cv::INTER_NEAREST_EXACT);
    return scaled;
}

// The program on an image sequence: its mask files are the reference's
// scaled back, --images writes the frame, the mask and the model's
// background, and a setting changed by --set reaches the model.
TEST(Baselines, BatchWritesTheModelsMasksAndImages) {
    TempDir dir;
    fs::create_directory(dir.file("frames"));
    for (int i = 0; i < kFrames; ++i) {
        // PNG is lossless, so the program reads back the exact pixels the reference was fed. The
        // names run from 0.png without padding, to suit the %d pattern.
        ASSERT_TRUE(cv::imwrite(dir.file("frames/" + std::to_string(i) + ".png"), clip().input[i]));
    }
    const std::string input = dir.file("frames/%d.png");
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.method);
        std::vector<std::string> args{"--images"};
        for (const auto& [key, value] : sizeAnd(row.assignments)) {
            args.insert(args.end(), {"--set", key + "=" + value});
        }
        const std::string outdir = dir.file(row.method);
        std::vector<std::string> runArgs = args;
        runArgs.insert(runArgs.end(), {input, outdir, row.method});
        CommandResult run = commandRun(OBJECTSPLIT_BATCH_BIN, runArgs);
        ASSERT_EQ(run.status, 0) << run.err;

        const Reference reference = referenceRun(row.reference, clip().working, row.background);
        // Collects the exact contents of the output directory; the comparison after the loop fails
        // on an extra entry as well as on a missing one.
        std::set<std::string> expected{"settings.yml", "raw", "binary"};
        if (row.background) {
            expected.insert("background");
        }
        // Output files are numbered from 1 and the vectors from 0, hence n - 1 below.
        for (int n = 1; n <= kFrames; ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            expected.insert(numbered("bin", n));
            // The masks at the top level have the input size, 96 by 72, while those under binary/
            // keep the working size and are compared unscaled.
            EXPECT_EQ(
                firstDifference(inputSized(reference.masks[n - 1]),
                                cv::imread(numbered(outdir + "/bin", n), cv::IMREAD_UNCHANGED)),
                "");
            EXPECT_EQ(firstDifference(
                          reference.masks[n - 1],
                          cv::imread(numbered(outdir + "/binary/binary", n), cv::IMREAD_UNCHANGED)),
                      "");
            EXPECT_EQ(
                firstDifference(clip().working[n - 1],
                                cv::imread(numbered(outdir + "/raw/raw", n), cv::IMREAD_UNCHANGED)),
                "");
            if (row.background) {
                EXPECT_EQ(firstDifference(reference.backgrounds[n - 1],
                                          cv::imread(numbered(outdir + "/background/background", n),
                                                     cv::IMREAD_UNCHANGED)),
                          "");
            }
        }
        EXPECT_EQ(entries(outdir), expected);
        EXPECT_NE(fileText(outdir + "/settings.yml")
                      .find("   method: " + std::string(row.method) +
                            "\n   submethod: adaptive\n   mask: binary\n"),
                  std::string::npos);

        const auto& [key, value] = row.changed;
        SCOPED_TRACE(key + "=" + value);
        const std::string changedOutdir = dir.file(std::string(row.method) + "-changed");
        // Starts again from the options alone, because runArgs already ends in the first run's
        // positional arguments. The new --set comes after the row's own.
        runArgs = args;
        runArgs.insert(runArgs.end(),
                       {"--set", key + "=" + value, input, changedOutdir, row.method});
        run = commandRun(OBJECTSPLIT_BATCH_BIN, runArgs);
        ASSERT_EQ(run.status, 0) << run.err;
        const Reference changed = referenceRun(row.changedReference, clip().working, false);
        bool differs = false;
        for (int n = 1; n <= kFrames; ++n) {
            SCOPED_TRACE("frame " + std::to_string(n));
            EXPECT_EQ(firstDifference(
                          inputSized(changed.masks[n - 1]),
                          cv::imread(numbered(changedOutdir + "/bin", n), cv::IMREAD_UNCHANGED)),
                      "");
            // A changed setting that altered no pixel would pass the comparison above even if the
            // program ignored it, so at least one frame has to differ from the default run.
            differs |= !imagesEqual(changed.masks[n - 1], reference.masks[n - 1]);
        }
        EXPECT_TRUE(differs) << "the changed setting makes no other mask";
    }
}

}  // namespace
