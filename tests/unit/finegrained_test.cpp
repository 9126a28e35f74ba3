#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>
#include <opencv2/videoio.hpp>

#include "core/loopstate.hpp"
#include "kernels/finegrained.hpp"
#include "kernels/integral.hpp"
#include "pass/pass.hpp"
#include "sampleclip.hpp"
#include "testsupport.hpp"

namespace {

const cv::Size kDisplaySize(kDisplayWidth, kDisplayHeight);

// The library detector's map as the frame loop used to take it: scaled to 8 bits.
cv::Mat libraryMap(const cv::Mat& image) {
    static const cv::Ptr<cv::saliency::Saliency> detector =
        cv::saliency::StaticSaliencyFineGrained::create();
    cv::Mat map32;
    EXPECT_TRUE(detector->computeSaliency(image, map32));
    cv::Mat map8;
    map32.convertTo(map8, CV_8U, 255);
    return map8;
}

// Checks the own map of image against the library's; one buffer set serves
// every case, so a change of size between calls is covered too.
void expectSameMap(const cv::Mat& image, const std::string& name) {
    static FineGrainedBuffers buffers;
    static cv::Mat own;
    const cv::Mat expected = libraryMap(image);
    // The rows run on the library's pool: one thread, two and every core.
    for (const int threads : threadCounts()) {
        const ThreadsSet pool(threads);
        saliencyFineGrainedCompute(image, own, buffers);
        EXPECT_EQ(firstDifference(expected, own), "") << name << " at " << threads << " threads";
    }
}

// A grey disc inside a dark ring inside a bright field: the small scales see
// the disc brighter than its surround, the large ones darker, so its on and
// off intensities add up beyond 255.
cv::Mat ringImage(cv::Size size) {
    cv::Mat image(size, CV_8UC3, cv::Scalar::all(255));
    const cv::Point centre(size.width / 2, size.height / 2);
    cv::circle(image, centre, 30, cv::Scalar::all(0), cv::FILLED);
    cv::circle(image, centre, 10, cv::Scalar::all(200), cv::FILLED);
    return image;
}

// Small squares of one level on a field of another: far from the others, a
// square's centre differs from the mean of every scale by nearly the whole
// range, so its sums come close to the six scales' 1530.
cv::Mat dotsImage(cv::Size size, int dot, int field) {
    cv::Mat image(size, CV_8UC3, cv::Scalar::all(field));
    constexpr int kSide = 5;
    constexpr int kSpacing = 150;
    for (int y = kSpacing / 2; y < size.height; y += kSpacing) {
        for (int x = kSpacing / 2; x < size.width; x += kSpacing) {
            cv::rectangle(image, cv::Rect(x, y, kSide, kSide), cv::Scalar::all(dot), cv::FILLED);
        }
    }
    return image;
}

TEST(FineGrained, EveryFrameOfGeneratedClipsAtTheWorkingSize) {
    const TempDir dir;
    const cv::Size clipSizes[] = {{1066, 600}, {640, 360}, {1280, 720}, {320, 240}};
    constexpr int kFrames = 6;
    for (const cv::Size& clipSize : clipSizes) {
        const std::string path = dir.file("clip.mkv");
        ASSERT_TRUE(sampleClipWrite(path, clipSize, kFrames));
        cv::VideoCapture cap(path);
        ASSERT_TRUE(cap.isOpened());
        cv::Mat frame;
        int index = 0;
        while (cap.read(frame)) {
            cv::resize(frame, frame, kDisplaySize, 0, 0, cv::INTER_LINEAR);
            expectSameMap(frame, std::to_string(clipSize.width) + "x" +
                                     std::to_string(clipSize.height) + " frame " +
                                     std::to_string(index));
            ++index;
        }
        EXPECT_EQ(index, kFrames);
    }
}

TEST(FineGrained, NoiseFlatAndOneChannelImages) {
    struct Case {
        const char* name;
        cv::Mat image;
    };
    const cv::Mat sample = sampleFrame(kDisplaySize, 3);
    cv::Mat sampleGray;
    cv::cvtColor(sample, sampleGray, cv::COLOR_BGR2GRAY);
    const Case cases[] = {
        {"noise full range", noiseImage(kDisplaySize, CV_8UC3, 1)},
        {"noise narrow range", noiseImage(kDisplaySize, CV_8UC3, 2, 100, 104)},
        {"noise bright", noiseImage(kDisplaySize, CV_8UC3, 3, 200, 256)},
        {"black", cv::Mat(kDisplaySize, CV_8UC3, cv::Scalar::all(0))},
        {"grey 1", cv::Mat(kDisplaySize, CV_8UC3, cv::Scalar::all(1))},
        {"grey 128", cv::Mat(kDisplaySize, CV_8UC3, cv::Scalar::all(128))},
        {"white", cv::Mat(kDisplaySize, CV_8UC3, cv::Scalar::all(255))},
        {"one colour", cv::Mat(kDisplaySize, CV_8UC3, cv::Scalar(30, 200, 90))},
        {"white dots on black", dotsImage(kDisplaySize, 255, 0)},
        {"black dots on white", dotsImage(kDisplaySize, 0, 255)},
        {"one channel", sampleGray},
        {"one channel noise", noiseImage(kDisplaySize, CV_8UC1, 4)},
        {"a region of a larger image",
         sampleFrame(cv::Size(1200, 700), 1)(cv::Rect(cv::Point(50, 40), kDisplaySize))},
    };
    for (const Case& c : cases) {
        expectSameMap(c.image, c.name);
    }
}

TEST(FineGrained, SizesWhereTheClampsMeet) {
    // Widths and heights around the neighbourhoods, down to where every
    // corner of every scale is clamped. Widths 12 and 236 give a clamped and
    // an unclamped run of 8 to 15 columns, too short for sixteen lanes.
    const cv::Size sizes[] = {{1, 1},    {3, 2},   {2, 3},    {30, 20},   {1, 50},
                              {50, 1},   {7, 130}, {12, 60},  {113, 25},  {223, 224},
                              {225, 97}, {226, 5}, {236, 40}, {1067, 601}};
    for (const cv::Size& size : sizes) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        expectSameMap(noiseImage(size, CV_8UC3, static_cast<uint64_t>(size.area())), name);
        cv::Mat scene;
        cv::resize(sampleFrame(kDisplaySize, 5), scene, size, 0, 0, cv::INTER_AREA);
        expectSameMap(scene, name + " scene");
    }
}

TEST(FineGrained, BoxSumTableIsTheLibrarysAtEveryVectorWidth) {
    // Widths around the library's 8, 16 and 32 lanes, whose last columns it
    // sums by a rule of their own, and the blocks of columns the table is cut
    // into; heights where the sums pass 2^24 and round. 1080 ends in 24 such
    // columns on 32 lanes, 8 on 16 and none on 8. Past 65793 columns a row's
    // sum may not be exact, which the library's own call computes.
    const cv::Size sizes[] = {{1, 3},      {7, 50},    {8, 9},     {9, 40},     {17, 33},
                              {33, 2100},  {65, 1100}, {100, 700}, {1066, 600}, {1080, 300},
                              {1100, 200}, {65793, 2}, {65800, 3}};
    constexpr int kPadLeft = 5;
    constexpr int kPadRight = 3;
    cv::Mat padded;
    std::vector<int32_t> offsets;
    for (const cv::Size& size : sizes) {
        const cv::Mat image = noiseImage(size, CV_8UC1, static_cast<uint64_t>(size.width), 200);
        cv::Mat expected;
        cv::integral(image, expected, CV_32F);
        cv::copyMakeBorder(expected, expected, 0, 0, kPadLeft, kPadRight, cv::BORDER_REPLICATE);
        for (const int threads : threadCounts()) {
            const ThreadsSet pool(threads);
            const cv::Mat table = integralPadded(image, kPadLeft, kPadRight, padded, offsets);
            const std::string name = std::to_string(size.width) + "x" +
                                     std::to_string(size.height) + " at " +
                                     std::to_string(threads) + " threads";
            EXPECT_EQ(table.data, padded.ptr(0, kPadLeft)) << name;
            EXPECT_EQ(table.size(), cv::Size(size.width + 1, size.height + 1)) << name;
            EXPECT_EQ(firstDifference(expected, padded), "") << name;
        }
    }
}

TEST(FineGrained, LevelsAboveTheMaximumWrapAround) {
    const cv::Mat image = ringImage(kDisplaySize);
    FineGrainedBuffers buffers;
    cv::Mat own;
    saliencyFineGrainedCompute(image, own, buffers);
    // The unwrapped level of a pixel is its on plus its off intensity (the
    // largest intensity is 255 here); the fixture must reach beyond 255.
    int wrapped = 0;
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            const int level = buffers.levelOn[buffers.sumOn.at<uint16_t>(y, x)] +
                              buffers.levelOff[buffers.sumOff.at<uint16_t>(y, x)];
            if (level > 255) {
                ++wrapped;
                ASSERT_EQ(own.at<uchar>(y, x), level - 256);
            }
        }
    }
    EXPECT_GT(wrapped, 0);
    EXPECT_EQ(firstDifference(libraryMap(image), own), "");
}

TEST(FineGrained, FrameLoopComputesTheLibraryMapWithoutTheDetector) {
    LoopState state;
    ASSERT_EQ(state.reference, nullptr);
    for (int index : {0, 7}) {
        state.frame = sampleFrame(kDisplaySize, index);
        ASSERT_TRUE(saliencyCompute(state));
        EXPECT_EQ(firstDifference(libraryMap(state.frame), state.saliencyMap), "") << index;
        EXPECT_EQ(state.reference, nullptr);
    }
}

TEST(FineGrained, RejectsImagesItCannotRead) {
    FineGrainedBuffers buffers;
    cv::Mat map;
    const cv::Mat images[] = {cv::Mat(), cv::Mat(20, 30, CV_8UC2, cv::Scalar::all(9)),
                              cv::Mat(20, 30, CV_8UC4, cv::Scalar::all(9)),
                              cv::Mat(20, 30, CV_16UC3, cv::Scalar::all(9)),
                              cv::Mat(20, 30, CV_32FC1, cv::Scalar::all(0.5))};
    for (const cv::Mat& image : images) {
        EXPECT_THROW(saliencyFineGrainedCompute(image, map, buffers), cv::Exception);
    }
}

}  // namespace
