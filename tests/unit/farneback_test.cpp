#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "core/loopstate.hpp"
#include "kernels/farneback.hpp"
#include "kernels/finegrained.hpp"
#include "saliency/methods/optflow.hpp"
#include "sampleclip.hpp"
#include "testsupport.hpp"

namespace {

const cv::Size kDisplaySize(kDisplayWidth, kDisplayHeight);

// The library's flow, by default with the optical-flow method's settings.
cv::Mat libraryFlow(const cv::Mat& prev, const cv::Mat& next, const FlowSettings& f = kFlowOwn) {
    cv::Mat flow;
    cv::calcOpticalFlowFarneback(prev, next, flow, f.pyrScale, f.levels, f.winSize, f.iterations,
                                 f.polyN, f.polySigma, kFlowFlags);
    return flow;
}

// The 8-bit saliency map of a frame of the sample scene.
cv::Mat sceneMap(cv::Size size, int index) {
    cv::Mat map;
    FineGrainedBuffers buffers;
    saliencyFineGrainedCompute(sampleFrame(size, index), map, buffers);
    return map;
}

struct FlowPair {
    std::string name;
    cv::Mat prev, next;
};

// A smooth texture, and the same moved by (dx, dy).
FlowPair shiftedTexture(cv::Size size, double dx, double dy) {
    cv::Mat coarse = noiseImage(cv::Size(size.width / 16 + 1, size.height / 16 + 1), CV_8UC1, 3);
    cv::Mat texture;
    cv::resize(coarse, texture, size, 0, 0, cv::INTER_CUBIC);
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    cv::Mat moved;
    cv::warpAffine(texture, moved, shift, size, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return {"shifted texture", texture, moved};
}

std::vector<FlowPair> syntheticPairs(cv::Size size) {
    const cv::Mat black = cv::Mat::zeros(size, CV_8UC1);
    const cv::Mat white(size, CV_8UC1, cv::Scalar(255));
    const cv::Mat grain = noiseImage(size, CV_8UC1, 1);
    return {
        {"all black", black, black},
        {"identical noise", grain, grain.clone()},
        {"black to white", black, white},
        {"noise to other noise", grain, noiseImage(size, CV_8UC1, 2)},
        shiftedTexture(size, 2.5, -1.5),
    };
}

// Every pair at every thread count, against the library.
void pairsCheck(const std::vector<FlowPair>& pairs, const FlowSettings& settings = kFlowOwn) {
    for (const FlowPair& pair : pairs) {
        SCOPED_TRACE(pair.name + " at " + std::to_string(pair.prev.cols) + "x" +
                     std::to_string(pair.prev.rows));
        const cv::Mat expected = libraryFlow(pair.prev, pair.next, settings);
        for (const int threads : threadCounts()) {
            ThreadsSet pool(threads);
            FarnebackBuffers buffers;
            cv::Mat flow;
            farnebackFlowCompute(pair.prev, pair.next, flow, buffers, settings);
            EXPECT_EQ(firstDifference(expected, flow), "") << threads << " threads";
        }
    }
}

TEST(ExactFlow, SyntheticPairsMatchTheLibrary) {
    pairsCheck(syntheticPairs(kDisplaySize));
}

TEST(ExactFlow, SceneMapsMatchTheLibrary) {
    std::vector<FlowPair> pairs;
    for (int i = 0; i < 3; i++) {
        pairs.push_back({"scene frames " + std::to_string(5 * i) + " and next",
                         sceneMap(kDisplaySize, 5 * i), sceneMap(kDisplaySize, 5 * i + 1)});
    }
    pairsCheck(pairs);
}

// Other sizes: odd widths that leave vector tails, one level or none (below
// 80 pixels the library builds no coarser level), narrower than a band.
TEST(ExactFlow, OtherSizesMatchTheLibrary) {
    for (const cv::Size size : {cv::Size(640, 360), cv::Size(333, 201), cv::Size(203, 81),
                                cv::Size(90, 70), cv::Size(17, 12)}) {
        std::vector<FlowPair> pairs = {shiftedTexture(size, -1.25, 2)};
        pairs.push_back({"scene frames", sceneMap(size, 7), sceneMap(size, 8)});
        pairsCheck(pairs);
    }
}

// Windows and iteration counts away from the defaults, where one thread makes
// the equations row by row inside the window's span: the smallest window, one
// taller than the image, one iteration and several.
TEST(ExactFlow, OtherWindowsAndIterationsMatchTheLibrary) {
    const struct { int winSize, iterations, levels; } rows[] = {{1, 4, 0}, {7, 1, 2}, {25, 3, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE("window " + std::to_string(row.winSize) + ", " +
                     std::to_string(row.iterations) + " iterations");
        FlowSettings settings;
        settings.winSize = row.winSize;
        settings.iterations = row.iterations;
        settings.levels = row.levels;
        for (const cv::Size size : {cv::Size(333, 201), cv::Size(40, 30), cv::Size(17, 12)}) {
            pairsCheck({shiftedTexture(size, 1.5, -2.25),
                        {"scene frames", sceneMap(size, 3), sceneMap(size, 4)}},
                       settings);
        }
    }
}

// The kept expansion of the last next map serves only a previous map with
// exactly its pixels: a chain, a map that differs in one pixel, another size;
// at every thread count, since one thread makes the expansion as the flow needs it.
TEST(ExactFlow, KeptExpansionBelongsToThePreviousMap) {
    const cv::Mat m0 = sceneMap(kDisplaySize, 0), m1 = sceneMap(kDisplaySize, 1),
                  m2 = sceneMap(kDisplaySize, 2);
    cv::Mat m1Changed = m1.clone();
    m1Changed.at<uchar>(300, 500) ^= 1;
    const cv::Mat small0 = sceneMap(cv::Size(320, 180), 0),
                  small1 = sceneMap(cv::Size(320, 180), 1);
    const std::vector<std::pair<cv::Mat, cv::Mat>> calls = {
        {m0, m1}, {m1, m2},         {m2, m0},         {m1Changed, m2},
        {m2, m1}, {small0, small1}, {small1, small0}, {m0, m1}};
    for (const int threads : threadCounts()) {
        ThreadsSet pool(threads);
        FarnebackBuffers buffers;
        cv::Mat flow;
        for (size_t i = 0; i < calls.size(); i++) {
            SCOPED_TRACE("call " + std::to_string(i) + " at " + std::to_string(threads) +
                         " threads");
            farnebackFlowCompute(calls[i].first, calls[i].second, flow, buffers);
            EXPECT_EQ(firstDifference(libraryFlow(calls[i].first, calls[i].second), flow), "");
        }
    }
}

TEST(ExactFlow, RepeatedRunsOnAllCoresGiveTheSameBits) {
    const FlowPair pair = shiftedTexture(kDisplaySize, 3, 1);
    ThreadsSet pool(cv::getNumberOfCPUs());
    FarnebackBuffers kept;
    cv::Mat first;
    farnebackFlowCompute(pair.prev, pair.next, first, kept);
    EXPECT_EQ(firstDifference(libraryFlow(pair.prev, pair.next), first), "");
    for (int run = 1; run < 50; run++) {
        // Alternately with fresh buffers and with a kept expansion of pair.prev.
        cv::Mat flow;
        if (run % 2 == 0) {
            FarnebackBuffers fresh;
            farnebackFlowCompute(pair.prev, pair.next, flow, fresh);
        } else {
            farnebackFlowCompute(pair.next, pair.prev, flow, kept);
            farnebackFlowCompute(pair.prev, pair.next, flow, kept);
        }
        ASSERT_EQ(firstDifference(first, flow), "") << "run " << run;
    }
}

// The row of the next expansion the one-thread sweep must have made before a
// flow row's equations: found wherever in the row the lowest sample lies (the
// vector lanes, the pairs after them, the last odd pixel), the dx ignored.
TEST(SampledRows, EndFollowsTheLowestSampleAnywhereInTheRow) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        int y;
        float others, atPixel;
        int end;
    } cases[] = {
        {10, -0.5f, 5.25f, 16}, {10, -0.5f, 28.9f, 39}, {10, -0.5f, 100, 39}, {10, -0.5f, inf, 39},
        {10, -0.5f, nan, 11},   {10, -3, -1, 11},       {0, -3, -0.25f, 1},   {39, -3, 4, 39},
    };
    for (const int width : {1, 2, 3, 7, 8, 9, 15, 16, 17, 34}) {
        for (int at = 0; at < width; at++) {
            for (const auto& c : cases) {
                cv::Mat flow(40, width, CV_32FC2, cv::Scalar(1000, 0));
                for (int x = 0; x < width; x++) {
                    flow.at<cv::Vec2f>(c.y, x)[1] = x == at ? c.atPixel : c.others;
                }
                EXPECT_EQ(sampledRowsEnd(flow, c.y), c.end)
                    << "width " << width << ", pixel " << at << ", dy " << c.atPixel << " at y "
                    << c.y;
            }
        }
    }
}

// Passes of the method on consecutive scene maps, the tool's calls beside the
// library's: the flow and every image it leaves agree after every pass.
TEST(ExactFlow, MethodPassesMatchTheLibraryPath) {
    for (const char* submethod : {"otsu", "4"}) {
        SCOPED_TRACE(submethod);
        ShownWindows windows;
        LoopState own, library;
        library.reference = libraryReference();
        for (int pass = 0; pass < 5; pass++) {
            SCOPED_TRACE("pass " + std::to_string(pass));
            const cv::Mat map = sceneMap(kDisplaySize, pass);
            for (LoopState* state : {&own, &library}) {
                map.copyTo(state->saliencyMap);
                state->frame = cv::Mat::zeros(kDisplaySize, CV_8UC3);
                cv::adaptiveThreshold(map, state->saliencyBinary, 255,
                                      cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY, 31, -10);
                testing::internal::CaptureStdout();
                optflowProcess(*state, submethod);
                testing::internal::GetCapturedStdout();
            }
            EXPECT_EQ(firstDifference(library.flow, own.flow), "");
            EXPECT_TRUE(imagesEqual(library.saliencyBinary, own.saliencyBinary));
            EXPECT_TRUE(imagesEqual(library.flowMagnitude, own.flowMagnitude));
            EXPECT_TRUE(imagesEqual(library.flowProcessResult, own.flowProcessResult));
        }
        EXPECT_FALSE(own.flowMagnitude.empty());
    }
}

}  // namespace
