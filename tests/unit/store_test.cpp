/*
 * Checks what imagesStore leaves on disk and prints when it works, when flow images are absent and
 * when the directory is missing. The tests build a small loop state, point the images directory at
 * a temporary place through the environment and compare files and output. File names and state
 * images are paired by index, so the name table and imageOf must keep the same order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <opencv2/imgcodecs.hpp>

#include "saliency/runcontrol.hpp"
#include "testsupport.hpp"

namespace {

// The three images present in every state come first and the two flow images last, so tests
// without flow simply stop at index 3.
const char* const kFiles[] = {"raw.png", "map.png", "binary.png", "flowMagnitude.png",
                              "flowResult.png"};

// The fixed seed makes runs repeatable. The flow images are the inverses of the map and the binary
// image, so no two of these four are alike and a file written from the wrong one is noticed.
LoopState storedState(bool withFlow) {
    LoopState state;
    loopStateSized(state, cv::Size(17, 9), 1);
    cv::RNG rng(7);
    state.frame.create(9, 17, CV_8UC3);
    rng.fill(state.frame, cv::RNG::UNIFORM, 0, 256);
    state.saliencyMap.create(9, 17, CV_8UC1);
    rng.fill(state.saliencyMap, cv::RNG::UNIFORM, 0, 256);
    cv::threshold(state.saliencyMap, state.saliencyBinary, 128, 255, cv::THRESH_BINARY);
    if (withFlow) {
        state.flowMagnitude = 255 - state.saliencyMap;
        state.flowProcessResult = 255 - state.saliencyBinary;
    }
    return state;
}

// The pointer leads into state, which has to outlive it. The index is not checked and must be 0 to
// 4.
const cv::Mat* imageOf(const LoopState& state, int index) {
    const cv::Mat* images[] = {&state.frame, &state.saliencyMap, &state.saliencyBinary,
                               &state.flowMagnitude, &state.flowProcessResult};
    return images[index];
}

// A file that cannot be opened gives an empty vector, which then differs from any encoded image.
std::vector<uchar> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uchar>(std::istreambuf_iterator<char>(in), {});
}

TEST(ImagesStore, WritesFiveExactPngsAtLevelNine) {
    TempDir dir;
    EnvSet imagesDir("OBJECTSPLIT_IMAGES_DIR", dir.path);
    const LoopState state = storedState(true);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(imagesStore(state));
    EXPECT_EQ(linesSplit(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{"Storing images", "Images stored"}));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(kFiles[i]);
        const cv::Mat& image = *imageOf(state, i);
        const cv::Mat back = cv::imread(dir.file(kFiles[i]), cv::IMREAD_UNCHANGED);
        EXPECT_TRUE(imagesEqual(back, image));
        std::vector<uchar> expected;
        cv::imencode(".png", image, expected, {cv::IMWRITE_PNG_COMPRESSION, 9});
        // Equal pixels would not reveal the compression level; equal bytes against an encoding at
        // level 9 do.
        EXPECT_EQ(fileBytes(dir.file(kFiles[i])), expected);
    }
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 5u) << "no temporary file may be left behind";
}

TEST(ImagesStore, OverwritesEarlierFiles) {
    TempDir dir;
    EnvSet imagesDir("OBJECTSPLIT_IMAGES_DIR", dir.path + "/");
    LoopState state = storedState(false);
    testing::internal::CaptureStdout();
    imagesStore(state);
    // Changes the map between the two stores, so a file left over from the first cannot match.
    state.saliencyMap.setTo(9);
    imagesStore(state);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(
        imagesEqual(cv::imread(dir.file("map.png"), cv::IMREAD_UNCHANGED), state.saliencyMap));
}

TEST(ImagesStore, SkipsFlowImagesThatDoNotExistYet) {
    TempDir dir;
    EnvSet imagesDir("OBJECTSPLIT_IMAGES_DIR", dir.path);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(imagesStore(storedState(false)));
    EXPECT_EQ(linesSplit(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{"Storing images", "Images stored"}));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(std::filesystem::exists(dir.file(kFiles[i])), i < 3) << kFiles[i];
    }
}

TEST(ImagesStore, MissingDirectoryReportsEveryImage) {
    TempDir dir;
    const std::string missing = dir.path + "/not-there";
    EnvSet imagesDir("OBJECTSPLIT_IMAGES_DIR", missing);
    for (bool withFlow : {false, true}) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(imagesStore(storedState(withFlow)));
        std::vector<std::string> expected{"Storing images"};
        // Each image gets its own line: a failure on the first does not stop the others from being
        // tried. Without flow 3 lines are expected, with flow 5.
        for (int i = 0; i < (withFlow ? 5 : 3); ++i) {
            expected.push_back("Failed to store image: " + missing + "/" + kFiles[i] +
                               " (No such file or directory)");
        }
        EXPECT_EQ(linesSplit(testing::internal::GetCapturedStdout()), expected);
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "the directory is not created";
}

TEST(ImagesStore, DirectoryDefaultsAndVariable) {
    {
        EnvSet unset("OBJECTSPLIT_IMAGES_DIR", "");
        EXPECT_EQ(imagesDirectory(), "/home/tavrel/.korvid/scripts/images/");
    }
    EnvSet set("OBJECTSPLIT_IMAGES_DIR", "/tmp/some dir");
    // The closing slash is added when the variable lacks it, so a file name can be appended
    // directly.
    EXPECT_EQ(imagesDirectory(), "/tmp/some dir/");
}

}  // namespace
