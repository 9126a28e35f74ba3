/*
 * Runs the tool under bad conditions and expects an orderly end: exit status 0 and exactly the
 * expected lines. The conditions are damaged or unusual videos, odd arguments, directories that
 * cannot take images, and windows closed from outside. SetUpTestSuite writes the videos once into
 * a directory that all tests share, some of them by altering the bytes of a good clip. runToEnd
 * carries a run through its pauses, and failedStoreRun compares a directory before and after a
 * store.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "mounts.hpp"
#include "saliency/runcontrol.hpp"
#include "sampleclip.hpp"
#include "testsupport.hpp"
#include "window_harness.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kMethods[] = {"framecnt", "motionseg", "optflow"};
const cv::Size kClipSize(320, 240);
constexpr int kClipFrames = 9;

std::string fileBytes(const std::string& path) {
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void fileWrite(const std::string& path, const std::string& bytes) {
    // Replaces the file's contents; the temporary stream is flushed and closed at the end of the
    // statement, so the file can be read right after.
    std::ofstream(path, std::ios::binary) << bytes;
}

// OpenCV's own MJPEG writer: any frame size, grey or colour.
bool mjpegClipWrite(const std::string& path, cv::Size size, int frames) {
    cv::VideoWriter writer(path, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                           25, size, true);
    for (int i = 0; i < frames && writer.isOpened(); ++i) {
        writer.write(sampleFrame(size, i));
    }
    return writer.isOpened();
}

// PNG frames stored with one 8-bit channel.
bool greyClipWrite(const std::string& path, int frames) {
    // The last argument makes the writer take frames of one channel, hence the conversion below.
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'P', 'N', 'G'), 25,
                           kClipSize, false);
    for (int i = 0; i < frames && writer.isOpened(); ++i) {
        cv::Mat grey;
        cv::cvtColor(sampleFrame(kClipSize, i), grey, cv::COLOR_BGR2GRAY);
        writer.write(grey);
    }
    return writer.isOpened();
}

void uint32Put(std::string& bytes, size_t at, uint32_t value) {
    // Copies the value in the machine's byte order, which matches AVI's on little-endian machines.
    // The four bytes must already exist in the string.
    std::memcpy(&bytes[at], &value, sizeof value);
}

// An AVI whose main and stream headers claim many more frames than it holds.
bool aviFrameCountInflate(const std::string& path, uint32_t claimed) {
    std::string bytes = fileBytes(path);
    const size_t strh = bytes.find("strh");
    // RIFF, LIST hdrl, 'avih' and its size, then four fields before dwTotalFrames.
    constexpr size_t kTotalFramesAt = 12 + 12 + 8 + 16;
    // 'strh' and its size, then eight fields before dwLength.
    constexpr size_t kLengthOffset = 8 + 32;
    // Checks that the headers stand where the offsets assume, 'avih' at 12 + 12 = 24, before a
    // byte is changed. On a mismatch the file stays as it was.
    if (bytes.compare(24, 4, "avih") != 0 || strh == std::string::npos) {
        return false;
    }
    uint32Put(bytes, kTotalFramesAt, claimed);
    uint32Put(bytes, strh + kLengthOffset, claimed);
    fileWrite(path, bytes);
    return true;
}

// Overwrites the back three quarters of the JPEG data of frames first..last
// of an AVI with noise; the container and its index stay intact.
bool aviFramesCorrupt(const std::string& path, int first, int last) {
    std::string bytes = fileBytes(path);
    // Starts the search in the frame data, past the headers. Without a "movi" list the loop finds
    // nothing and the function returns false.
    const size_t movi = bytes.find("movi");
    // The fixed seed makes the same noise on every run.
    cv::RNG rng(11);
    int index = 0;
    for (size_t at = bytes.find("00dc", movi); at != std::string::npos && index <= last;
         at = bytes.find("00dc", at + 8)) {
        uint32_t size;
        std::memcpy(&size, &bytes[at + 4], sizeof size);
        if (index >= first) {
            // For 4000 bytes of data this overwrites offsets 1000 to 3999. The start stays,
            // because JPEG keeps there the headers a decoder needs.
            for (size_t i = at + 8 + size / 4; i < at + 8 + size; ++i) {
                bytes[i] = static_cast<char>(rng.uniform(0, 256));
            }
        }
        // Together with the 8 added in the loop header this jumps over the whole chunk, so a
        // "00dc" that happens to occur in the noise or image data is not taken for a frame.
        at += size;
        ++index;
    }
    fileWrite(path, bytes);
    // True only if frame last was reached: for last 4 the index ends at 5.
    return index > last;
}

class RobustWindow : public WindowTest {
protected:
    // Runs once before the first test of the suite. file() works only between this and
    // TearDownTestSuite, as it goes through dir.
    static void SetUpTestSuite() {
        dir = new TempDir;
        ASSERT_TRUE(sampleClipWrite(file("clip.mkv"), kClipSize, kClipFrames));
        ASSERT_TRUE(sampleClipWrite(file("long.mkv"), kClipSize, 60));
        const std::string clip = fileBytes(file("clip.mkv"));
        // Cuts off the back two thirds, so the container ends in the middle; the tests still need
        // its first frame to be readable.
        fileWrite(file("truncated.mkv"), clip.substr(0, clip.size() / 3));
        ASSERT_TRUE(mjpegClipWrite(file("corrupt.avi"), kClipSize, 8));
        // Damages frames 3 and 4 of 0 to 7. Frame 0 stays whole because the first frame is
        // compared with the shot.
        ASSERT_TRUE(aviFramesCorrupt(file("corrupt.avi"), 3, 4));
        ASSERT_TRUE(mjpegClipWrite(file("claims-more.avi"), kClipSize, 6));
        // Claims 600 frames for a clip that holds 6, which leaves room for a start frame between
        // the two.
        ASSERT_TRUE(aviFrameCountInflate(file("claims-more.avi"), 600));
        ASSERT_TRUE(cv::imwrite(file("still.png"), sampleFrame(kClipSize, 0)));
        ASSERT_TRUE(mjpegClipWrite(file("1x1.avi"), cv::Size(1, 1), 3));
        ASSERT_TRUE(mjpegClipWrite(file("3x2.avi"), cv::Size(3, 2), 3));
        ASSERT_TRUE(sampleClipWrite(file("4096x2160.mkv"), cv::Size(4096, 2160), 2));
        ASSERT_TRUE(greyClipWrite(file("grey.mkv"), 4));
    }
    static void TearDownTestSuite() { delete dir; }
    static std::string file(const std::string& name) { return dir->file(name); }
    static TempDir* dir;
};
TempDir* RobustWindow::dir = nullptr;

// Waits for the run to end, answering every pause with a key that goes on;
// the exit status, -1 on timeout.
int runToEnd(ToolRun& run, double timeoutSec = 120) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSec);
    // Kept across the polls, so each pause line is answered with one key and no more.
    size_t seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // Also serves as the delay between two looks at the output; -1 means the run has not ended
        // yet.
        const int status = run.wait(0.2);
        if (status != -1) {
            return status;
        }
        const std::vector<std::string> lines = run.lines();
        for (; seen < lines.size(); ++seen) {
            // The colon keeps "Frame empty" from being taken for a pause.
            if (lines[seen].rfind("Frame: ", 0) == 0) {
                run.key("Original", "c");
            }
        }
    }
    return -1;
}

// The first frame as this library decodes it, at the working size.
cv::Mat firstFrameShown(const std::string& path) {
    cv::VideoCapture capture(path);
    cv::Mat frame;
    if (!capture.read(frame)) {
        // An unreadable video gives back an empty image, which the caller checks for.
        return frame;
    }
    return displayFrame(frame);
}

TEST_F(RobustWindow, DamagedAndOddVideosAreShownUntilFrameEmpty) {
    const char* const videos[] = {"truncated.mkv", "corrupt.avi", "claims-more.avi", "still.png",
                                  "1x1.avi",       "3x2.avi",     "4096x2160.mkv",   "grey.mkv"};
    for (const char* video : videos) {
        const cv::Mat expected = firstFrameShown(file(video));
        ASSERT_FALSE(expected.empty()) << video << ": the fixture has no first frame";
        for (const char* method : kMethods) {
            SCOPED_TRACE(std::string(video) + " " + method);
            // Start 0, hold 1: a pause after the first frame, then on to the end.
            ToolRun run({file(video), "0", "1", method});
            ASSERT_TRUE(run.waitLine("Frame: 1")) << run.errors();
            // The run is paused on its first frame here, so damage further on cannot affect the
            // shot.
            EXPECT_TRUE(shotContains(windowShot("Original"), expected));
            EXPECT_EQ(runToEnd(run), 0) << run.errors();
            // The same lines hold for all three methods: optflow runs here without "otsu", so it
            // prints no threshold.
            EXPECT_EQ(run.lines(), (std::vector<std::string>{"Frame: 1", "Frame empty"}));
        }
    }
}

TEST_F(RobustWindow, StartWithinTheClaimedButBeyondTheHeldFrames) {
    for (const char* video : {"claims-more.avi", "truncated.mkv"}) {
        SCOPED_TRACE(video);
        // Frame 7 lies past the 6 frames claims-more.avi holds but below the 600 it claims.
        // Nothing can be shown, so the end is reported without any pause.
        ToolRun run({file(video), "7", "0", "optflow"});
        EXPECT_EQ(runToEnd(run), 0) << run.errors();
        EXPECT_EQ(run.lines(), (std::vector<std::string>{"Frame empty"}));
    }
}

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // as the parser reads the arguments
};

TEST_F(RobustWindow, OddArgumentsRunAsTheParserReadsThem) {
    const std::string clip = file("clip.mkv");
    const std::string unusual = file("a clip ça été 日本.mkv");
    fs::copy_file(clip, unusual, fs::copy_options::overwrite_existing);
    fs::copy_file(clip, file("-clip.mkv"), fs::copy_options::overwrite_existing);
    // Far longer than the 255 bytes Linux file systems commonly allow for a name, so opening it
    // has to fail.
    const std::string longName = dir->path + "/" + std::string(5000, 'n') + ".mkv";
    const ArgumentCase cases[] = {
        {"spaces and non-ASCII letters", {unusual, "0", "0"}, {"Frame empty"}},
        // Read as an option and dropped: the next argument becomes the video.
        {"leading dash", {"-clip.mkv", "0", "0"}, {"Failed to open video: 0", "Frame empty"}},
        {"5,000 characters", {longName}, {"Failed to open video: " + longName, "Frame empty"}},
        // Saturates at 2^31 - 1, beyond the last frame.
        {"start beyond 32 bits", {clip, "4294967296", "0"}, {"Frame empty"}},
        // Saturates at 2^31 - 1, never reached.
        {"hold beyond 32 bits", {clip, "0", "99999999999999999999"}, {"Frame empty"}},
        // Read as options and dropped: start 1, hold 2.
        {"negative", {clip, "-3", "-7"}, {"Frame: 2", "Frame empty"}},
        {"empty", {clip, "", ""}, {"Frame empty"}},
        {"not numbers", {clip, "abc", "x9"}, {"Frame empty"}},
    };
    const fs::path cwd = fs::current_path();
    // The name with the leading dash works only as a relative one, since a full path would begin
    // with a slash.
    fs::current_path(dir->path);
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        // The method comes last in each case. Where the video is the only argument, it lands in
        // the place of the start frame.
        args.push_back("framecnt");
        ToolRun run(args);
        EXPECT_EQ(runToEnd(run), 0) << run.errors();
        EXPECT_EQ(run.lines(), c.lines);
    }
    // The loop uses EXPECT only, so a failed check still gets here and later tests keep their
    // working directory.
    fs::current_path(cwd);
}

// Name -> bytes of every file in dir.
std::map<std::string, std::string> directorySnapshot(const std::string& dir) {
    std::map<std::string, std::string> entries;
    // A missing path or a plain file gives an empty map, so failedStoreRun can use the same
    // comparison for those.
    if (fs::is_directory(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            entries[entry.path().filename().string()] = fileBytes(entry.path().string());
        }
    }
    return entries;
}

// Stores at the pause after the first frame into imagesDir, which cannot take
// the images: one failure line each, the run goes on, the directory is as it was.
void failedStoreRun(const std::string& clip, const std::string& imagesDir,
                    const std::string& reason) {
    const auto before = directorySnapshot(imagesDir);
    ToolRun run({clip, "0", "1", "framecnt"}, {{"OBJECTSPLIT_IMAGES_DIR", imagesDir}});
    ASSERT_TRUE(run.waitLine("Frame: 1")) << run.errors();
    // "s" both stores and goes on, so no second key is needed to reach the end of the clip.
    run.key("Original", "s");
    ASSERT_TRUE(run.waitLine("Frame empty")) << run.errors();
    EXPECT_EQ(run.wait(), 0) << run.errors();
    std::vector<std::string> expected{"Frame: 1", "Storing images"};
    // The order is part of the check, as the lines are compared one by one. A failed image must
    // not keep the next from being tried.
    for (const char* name : {"raw.png", "map.png", "binary.png"}) {
        expected.push_back("Failed to store image: " + imagesDir + "/" + name + " (" + reason +
                           ")");
    }
    expected.push_back("Frame empty");
    EXPECT_EQ(run.lines(), expected);
    // Comparing names and bytes catches a changed image as well as a leftover file.
    EXPECT_TRUE(directorySnapshot(imagesDir) == before)
        << "an earlier file changed or a temporary was left";
}

// Good images from an earlier store, for a directory to keep.
void earlierImagesWrite(const std::string& dir) {
    for (const char* name : {"raw.png", "map.png", "binary.png"}) {
        // These are 64 x 48 and made from sample frame 5, while the run would store frame 0, so
        // overwriting one would show in its bytes.
        ASSERT_TRUE(cv::imwrite(dir + "/" + name, sampleFrame(cv::Size(64, 48), 5)));
    }
}

TEST_F(RobustWindow, StoreIntoMissingDirectoryOrFileIsReported) {
    TempDir images;
    std::ofstream(images.file("plain")) << "a regular file\n";
    failedStoreRun(file("clip.mkv"), images.file("missing"), "No such file or directory");
    failedStoreRun(file("clip.mkv"), images.file("plain"), "Not a directory");
    // A failed store must not create the directory either.
    EXPECT_FALSE(fs::exists(images.file("missing")));
    EXPECT_EQ(fileBytes(images.file("plain")), "a regular file\n");
}

TEST_F(RobustWindow, StoreIntoFullOrReadOnlyFileSystemKeepsEarlierImages) {
    {
        SCOPED_TRACE("read-only");
        TempDir images;
        // Has to come before the mount, after which nothing can be written here.
        earlierImagesWrite(images.path);
        ScopedMount readOnly(ScopedMount::kReadOnlyBind, images.path);
        if (!readOnly.error.empty()) {
            // Skipping leaves the whole test, so the part with the full file system is not run
            // either.
            GTEST_SKIP() << "read-only bind mount: " << readOnly.error;
        }
        failedStoreRun(file("clip.mkv"), images.path, "Read-only file system");
    }
    {
        SCOPED_TRACE("full");
        TempDir images;
        // Mounted before the images are written, the reverse of the part above, because a new
        // mount hides what the directory held. It is declared after images and so is destroyed
        // first.
        ScopedMount tmpfs(ScopedMount::kTmpfs, images.path, 512 * 1024);
        if (!tmpfs.error.empty()) {
            GTEST_SKIP() << "tmpfs: " << tmpfs.error;
        }
        earlierImagesWrite(images.path);
        // Must follow the images, which need some of the 512 KiB themselves.
        ASSERT_TRUE(fileSystemFill(images.path));
        failedStoreRun(file("clip.mkv"), images.path, "No space left on device");
    }
}

TEST_F(RobustWindow, WindowClosedMidRunNeverCrashes) {
    // Destroying one window leaves the run going: it reaches the hold frame.
    for (const char* title : {"Original", "saliencyMap", "framecnt"}) {
        SCOPED_TRACE(title);
        // The clip has 60 frames, so the hold at 40 is reached only if the run survives the closed
        // window, and frames are left when it pauses.
        ToolRun run({file("long.mkv"), "0", "40", "framecnt"});
        const unsigned long id = windowFind(title);
        ASSERT_NE(id, 0u) << run.errors();
        ASSERT_EQ(std::system(("xdotool windowclose " + std::to_string(id)).c_str()), 0);
        ASSERT_TRUE(run.waitLine("Frame: 40")) << run.errors();
        // The key goes to saliencyBinary because that is the one window of this run the loop never
        // closes. "q" ends the run at the pause, so no "Frame empty" follows.
        run.key("saliencyBinary", "q");
        EXPECT_EQ(run.wait(), 0) << run.errors();
        EXPECT_EQ(run.lines(), (std::vector<std::string>{"Frame: 40"}));
    }
    // Killing the client cuts the tool's display connection: an orderly end.
    ToolRun run({file("long.mkv"), "0", "0", "framecnt"});
    const unsigned long id = windowFind("saliencyBinary");
    ASSERT_NE(id, 0u) << run.errors();
    // Unlike windowclose, this disconnects the whole client from the X server, and all its windows
    // go at once.
    ASSERT_EQ(std::system(("xdotool windowkill " + std::to_string(id)).c_str()), 0);
    EXPECT_EQ(run.wait(), 0) << run.errors();
    EXPECT_EQ(run.lines(), (std::vector<std::string>{"Window system connection lost"}));
}

}  // namespace
