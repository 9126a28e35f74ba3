/*
 * Runs the video tool as a separate program and checks it from outside, through its printed lines,
 * exit status, windows and stored images. A test builds a ToolRun with the arguments and, in some
 * cases, an environment variable naming the image folder. Where windows matter, it first waits for
 * the "Frame: N" line, which marks the pause, and only then takes shots or sends keys. Calling
 * wait() comes before comparing lines(), so that the output is complete. An exit status of 0 is
 * expected throughout, even when the video can't be opened.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "command.hpp"
#include "saliency/runcontrol.hpp"
#include "sampleclip.hpp"
#include "testsupport.hpp"
#include "window_harness.hpp"

namespace {

class RunWindow : public WindowTest {
protected:
    // Eight frames at small sizes, four of a large one.
    static std::string clip(cv::Size size) {
        // 320x240 has 76,800 pixels and gets eight frames; 1920x1080 has 2,073,600 and gets four,
        // still enough to reach the pause at frame 2.
        return sampleClipPath(size, size.area() > 1000000 ? 4 : 8);
    }
};

// What the loop shows for frame index of the sample scene at the given size.
cv::Mat shownFrame(cv::Size size, int index) {
    return displayFrame(sampleFrame(size, index));
}

TEST_F(RunWindow, NoArgumentsReportsTheEmptyNameAndEnds) {
    ToolRun run({});
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(run.lines(), (std::vector<std::string>{"Failed to open video: ", "Frame empty"}));
}

TEST_F(RunWindow, UnreadableVideosEndCleanly) {
    TempDir dir;
    std::ofstream(dir.file("empty.mkv")).close();
    // The temporary stream is destroyed at the end of the statement, which flushes the text to
    // disk before the tool starts.
    std::ofstream(dir.file("text.avi")) << "this is not a video\n";
    std::filesystem::create_directory(dir.file("folder.mkv"));
    for (const std::string name : {"missing.mkv", "folder.mkv", "empty.mkv", "text.avi"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        // The remaining arguments are ones the tool accepts elsewhere, so the path alone accounts
        // for the failure.
        ToolRun run({path, "1", "2", "optflow"});
        EXPECT_EQ(run.wait(), 0);
        EXPECT_EQ(run.lines(),
                  (std::vector<std::string>{"Failed to open video: " + path, "Frame empty"}));
    }
}

TEST_F(RunWindow, StartBeyondTheLastFrameEndsAtOnce) {
    // The clip opens, so no "Failed to open" line is expected; start 50 simply lies past its eight
    // frames.
    ToolRun run({clip(cv::Size(320, 240)), "50"});
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(run.lines(), (std::vector<std::string>{"Frame empty"}));
}

TEST_F(RunWindow, PauseAtHoldFrameStoresWhatTheWindowsShow) {
    TempDir images;
    ToolRun run({clip(cv::Size(320, 240)), "1", "3"}, {{"OBJECTSPLIT_IMAGES_DIR", images.path}});
    ASSERT_TRUE(run.waitLine("Frame: 3")) << run.errors();
    // Shots must be taken before the key is sent: after "s" the loop runs on to the end of the
    // clip without another key, as the closing "Frame empty" shows.
    const cv::Mat original = windowShot("Original");
    const cv::Mat map = windowShot("saliencyMap");
    const cv::Mat binary = windowShot("saliencyBinary");
    run.key("saliencyBinary", "s");
    ASSERT_TRUE(run.waitLine("Images stored"));
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(run.lines(), (std::vector<std::string>{"Frame: 3", "Storing images", "Images stored",
                                                     "Frame empty"}));

    // Start 1, hold 3: the pause comes after the frame of index 2.
    const cv::Mat raw = cv::imread(images.file("raw.png"), cv::IMREAD_UNCHANGED);
    EXPECT_TRUE(imagesEqual(raw, shownFrame(cv::Size(320, 240), 2)));
    EXPECT_TRUE(shotContains(original, raw));

    cv::Mat expectedMap;
    cv::Mat expectedBinary;
    // The reference is computed from the stored raw image, so the map and the mask are checked
    // against the very frame that was saved with them.
    frontEndReference(raw, expectedMap, expectedBinary);
    const cv::Mat storedMap = cv::imread(images.file("map.png"), cv::IMREAD_UNCHANGED);
    EXPECT_TRUE(imagesEqual(storedMap, expectedMap));
    EXPECT_TRUE(shotContains(map, storedMap));

    const cv::Mat storedBinary = cv::imread(images.file("binary.png"), cv::IMREAD_UNCHANGED);
    EXPECT_TRUE(imagesEqual(storedBinary, expectedBinary));
    EXPECT_TRUE(shotContains(binary, storedBinary));

    // No method was named on the command line, so no flow images may appear.
    EXPECT_FALSE(std::filesystem::exists(images.file("flowMagnitude.png")));
    EXPECT_FALSE(std::filesystem::exists(images.file("flowResult.png")));
}

// The settings of a file and of --set, wherever the options stand among the
// positionals: what the tool stores is what the batch writes with the same.
TEST_F(RunWindow, SettingsOptionsStoreWhatTheBatchWritesWithThem) {
    TempDir dir;
    const std::string video = clip(cv::Size(320, 240));
    std::ofstream(dir.file("tuned.yml")) << "size: { width: 480, height: 270 }\n"
                                            "mask: { blockSize: 51 }\n";
    const CommandResult batch =
        commandRun(OBJECTSPLIT_BATCH_BIN,
                   {"--images", "--settings", dir.file("tuned.yml"), "--set=flow.levels=2", video,
                    dir.file("batch"), "optflow", "otsu"});
    ASSERT_EQ(batch.status, 0) << batch.err;

    TempDir images;
    // With the options taken out, the positionals are the video, 0, 3, optflow and otsu. The batch
    // gets the same override in its joined form, --set=flow.levels=2, so both spellings have to
    // work.
    ToolRun run({video, "--settings", dir.file("tuned.yml"), "0", "3", "--set", "flow.levels=2",
                 "optflow", "otsu"},
                {{"OBJECTSPLIT_IMAGES_DIR", images.path}});
    ASSERT_TRUE(run.waitLine("Frame: 3")) << run.errors();
    run.key("saliencyBinary", "s");
    ASSERT_TRUE(run.waitLine("Images stored"));
    run.key("saliencyBinary", "q");
    EXPECT_EQ(run.wait(), 0);
    // Start 0, hold 3: the pause comes after the third frame, which the batch numbers 3.
    for (const char* name : {"raw", "map", "flowMagnitude", "flowResult"}) {
        SCOPED_TRACE(name);
        const cv::Mat stored =
            cv::imread(images.file(std::string(name) + ".png"), cv::IMREAD_UNCHANGED);
        // Guards the comparison below: two programs that both ignored the settings file would
        // still agree with each other, and so might two images that failed to load.
        EXPECT_EQ(stored.size(), cv::Size(480, 270));
        EXPECT_EQ(firstDifference(
                      cv::imread(dir.file("batch/" + std::string(name) + "/" + name + "000003.png"),
                                 cv::IMREAD_UNCHANGED),
                      stored),
                  "");
    }
}

TEST_F(RunWindow, AnyFrameSizeIsShownAt1066x600) {
    for (const cv::Size size : {cv::Size(320, 240), cv::Size(1920, 1080)}) {
        SCOPED_TRACE(size);
        ToolRun run({clip(size)});
        ASSERT_TRUE(run.waitLine("Frame: 2")) << run.errors();
        // The printed number is one above the frame index, so "Frame: 2" goes with index 1.
        EXPECT_TRUE(shotContains(windowShot("Original"), shownFrame(size, 1)));
        run.key("Original", "q");
        EXPECT_EQ(run.wait(), 0);
        // Quitting with "q" leaves frames unread, hence no "Frame empty" line here.
        EXPECT_EQ(run.lines(), (std::vector<std::string>{"Frame: 2"}));
    }
}

TEST_F(RunWindow, UnknownMethodShowsOnlyTheCommonWindows) {
    // Differs from the accepted "optflow" only in its capital letter, so this also pins that
    // method names are case-sensitive.
    ToolRun run({clip(cv::Size(320, 240)), "1", "2", "Optflow"});
    ASSERT_TRUE(run.waitLine("Frame: 2")) << run.errors();
    // The whole list is compared, so an extra window fails the test just as a missing one does.
    EXPECT_EQ(windowTitles(),
              (std::vector<std::string>{"Original", "saliencyBinary", "saliencyMap"}));
    run.key("Original", "q");
    EXPECT_EQ(run.wait(), 0);
}

}  // namespace
