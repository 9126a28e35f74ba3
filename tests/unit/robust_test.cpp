/*
 * Makes the storing of images fail in several ways and checks that what was in the directory
 * before is still there, then runs the loop on a single floating-point image. The storing tests
 * share failedStoreKeepsDirectory: each passes in the functions that break and mend writing and
 * the reason it expects in the messages. directorySnapshot supplies the before and after to
 * compare, and smallState the images, whose seed makes the second store differ from the first.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "mounts.hpp"
#include "saliency/runcontrol.hpp"
#include "sampleclip.hpp"
#include "testsupport.hpp"

namespace {

namespace fs = std::filesystem;

// Every entry of dir: name -> size and hash of its bytes, "<dir>" for a directory.
std::map<std::string, std::string> directorySnapshot(const std::string& dir) {
    // Ordered by name, so two snapshots compare equal whatever order the directory is listed in.
    // Subdirectories are not entered.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            entries[name] = "<dir>";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes(std::istreambuf_iterator<char>(in), {});
            // The hash need only be stable within one process, as both snapshots are taken by the
            // same run.
            entries[name] = std::to_string(bytes.size()) + ":" +
                            std::to_string(std::hash<std::string>()(bytes));
        }
    }
    return entries;
}

LoopState smallState(int seed) {
    LoopState state;
    loopStateSized(state, cv::Size(160, 120), 1);
    cv::RNG rng(seed);
    // cv::Mat takes rows before columns and cv::Size width before height, so 120, 160 here is the
    // 160x120 given above.
    state.frame.create(120, 160, CV_8UC3);
    rng.fill(state.frame, cv::RNG::UNIFORM, 0, 256);
    state.saliencyMap.create(120, 160, CV_8UC1);
    rng.fill(state.saliencyMap, cv::RNG::UNIFORM, 0, 256);
    // Values above 128 become 255 and the rest 0, about half of each. The image stays random at
    // nearly 1 bit per pixel, so its 19200 pixels need about 2400 bytes even as a PNG.
    cv::threshold(state.saliencyMap, state.saliencyBinary, 128, 255, cv::THRESH_BINARY);
    return state;
}

// Stores once into dir (unless prepared stands in for earlier content), makes
// writes fail with breakWrites, stores different images: every image gets its
// failure line with reason and the directory is byte for byte as before.
void failedStoreKeepsDirectory(const std::string& dir, bool storeFirst,
                               const std::function<void()>& breakWrites,
                               const std::function<void()>& mendWrites, const std::string& reason) {
    EnvSet imagesDir("OBJECTSPLIT_IMAGES_DIR", dir);
    testing::internal::CaptureStdout();
    if (storeFirst) {
        imagesStore(smallState(1));
    }
    testing::internal::GetCapturedStdout();
    breakWrites();
    // Taken after breakWrites, because breaking may itself add files, as filling the file system
    // does.
    const auto before = directorySnapshot(dir);
    testing::internal::CaptureStdout();
    const bool stored = imagesStore(smallState(2));
    const std::string out = testing::internal::GetCapturedStdout();
    // Comes before the checks, so that writing works again by the time a failure is reported.
    mendWrites();
    EXPECT_FALSE(stored);
    // All three names are expected, so the first failure must not keep the other images from being
    // tried.
    std::vector<std::string> expected{"Storing images"};
    for (const char* name : {"raw.png", "map.png", "binary.png"}) {
        expected.push_back("Failed to store image: " + dir + "/" + name + " (" + reason + ")");
    }
    EXPECT_EQ(linesSplit(out), expected);
    EXPECT_EQ(directorySnapshot(dir), before) << "an earlier file changed or a temporary was left";
}

TEST(ImagesStore, FailedWritesKeepEarlierFilesAndLeaveNoTemporary) {
    {
        SCOPED_TRACE("write cut short by the file size limit");
        TempDir dir;
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        sighandler_t oldHandler = SIG_DFL;
        failedStoreKeepsDirectory(
            dir.path, true,
            [&] {
                // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit
                // fail with an error that can be reported.
                oldHandler = signal(SIGXFSZ, SIG_IGN);
                // Only the soft limit is lowered; the hard limit stays, so an unprivileged process
                // can raise the soft one again afterwards.
                rlimit small = old;
                // Below every PNG (random pixels), above the captured output.
                small.rlim_cur = 1000;
                setrlimit(RLIMIT_FSIZE, &small);
            },
            [&] {
                // The limit goes back before the handler does, so no write can meet the default
                // action while the small limit holds.
                setrlimit(RLIMIT_FSIZE, &old);
                signal(SIGXFSZ, oldHandler);
            },
            "File too large");
    }
    {
        SCOPED_TRACE("file names taken by directories");
        TempDir dir;
        for (const char* name : {"raw.png", "map.png", "binary.png"}) {
            fs::create_directory(dir.file(name));
        }
        // No store comes first, because the directories already occupy the names; the snapshot
        // would show one replaced by a file.
        failedStoreKeepsDirectory(
            dir.path, false, [] {}, [] {}, "Is a directory");
    }
}

TEST(ImagesStore, FullOrReadOnlyFileSystemKeepsEarlierFiles) {
    {
        SCOPED_TRACE("full file system");
        TempDir dir;
        // Declared after dir and therefore destroyed before it.
        ScopedMount tmpfs(ScopedMount::kTmpfs, dir.path, 256 * 1024);
        if (!tmpfs.error.empty()) {
            // Returns from the whole test, so the read-only part below is skipped too.
            GTEST_SKIP() << "tmpfs: " << tmpfs.error;
        }
        // The filling runs after the first store, which needs the room for its three files.
        failedStoreKeepsDirectory(
            dir.path, true, [&] { ASSERT_TRUE(fileSystemFill(dir.path)); }, [] {},
            "No space left on device");
    }
    {
        SCOPED_TRACE("read-only file system");
        TempDir dir;
        EnvSet imagesDir("OBJECTSPLIT_IMAGES_DIR", dir.path);
        testing::internal::CaptureStdout();
        // Stored before the mount, since afterwards no store can succeed; the helper is therefore
        // told not to store first.
        imagesStore(smallState(1));
        testing::internal::GetCapturedStdout();
        ScopedMount readOnly(ScopedMount::kReadOnlyBind, dir.path);
        if (!readOnly.error.empty()) {
            GTEST_SKIP() << "read-only bind mount: " << readOnly.error;
        }
        failedStoreKeepsDirectory(
            dir.path, false, [] {}, [] {}, "Read-only file system");
    }
}

// An image sequence hands the loop its images as stored: here a float HDR.
TEST(FramePass, FloatStillIsShownAsColourAtTheWorkingSize) {
    TempDir dir;
    const cv::Mat source = sampleFrame(cv::Size(40, 30), 0);
    cv::Mat floatImage;
    source.convertTo(floatImage, CV_32F, 1.0 / 255);
    const std::string path = dir.file("still1.hdr");
    ASSERT_TRUE(cv::imwrite(path, floatImage));
    {
        cv::VideoCapture probe(path);
        cv::Mat decoded;
        ASSERT_TRUE(probe.read(decoded));
        ASSERT_EQ(decoded.depth(), CV_32F) << "the fixture no longer reaches the loop as float";
    }

    g_videoName = path;
    g_processMethod = "framecnt";
    ToolState tool;
    ShownWindows shown;
    KeyScript keys({});
    // An exception's text is kept until the capture has ended, so standard output is restored
    // before an ASSERT can leave the test.
    std::string error;
    testing::internal::CaptureStdout();
    try {
        loopStart(tool, 0, "");
        // The sequence has one image: the first pass shows it and returns false to go on, the
        // second finds no frame, prints the line expected below and returns true to stop.
        EXPECT_FALSE(loopPass(tool, 0));
        EXPECT_TRUE(loopPass(tool, 0));
    } catch (const cv::Exception& e) {
        error = e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(error, "");
    EXPECT_EQ(linesSplit(out), (std::vector<std::string>{"Frame empty"}));
    // These are globals, so a value left here would reach later tests in the same process.
    g_videoName.clear();
    g_processMethod.clear();

    const cv::Mat original = shown.last("Original");
    ASSERT_EQ(original.type(), CV_8UC3);
    ASSERT_EQ(original.size(), cv::Size(kDisplayWidth, kDisplayHeight));
    cv::Mat expected;
    cv::resize(source, expected, original.size(), 0, 0, cv::INTER_LINEAR);
    // The HDR file keeps an 8-bit mantissa: a level or two off at most.
    EXPECT_LE(cv::norm(original, expected, cv::NORM_INF), 3);
    EXPECT_EQ(shown.last("saliencyMap").size(), original.size());
    EXPECT_FALSE(shown.last("framecnt").empty());
}

}  // namespace
