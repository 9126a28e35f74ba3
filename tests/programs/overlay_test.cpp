/*
 * Checks how masks are drawn over frames and how the resulting overlay videos are written, both by
 * direct calls to the objectsplit library and by running the batch program as a separate process.
 * Expected pictures come from fixed pixel values or from overlayDraw applied to the input, mask
 * and ground-truth files on disk, and videos are decoded again by videoFrames for comparison.
 * Exact pixel comparison is kept for .mkv output, while the other containers are held to size,
 * frame count, rate or closeness. Each test that writes files works in its own TempDir and
 * compares the folder or the error text where leftovers or messages matter.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <objectsplit/objectsplit.hpp>

#include "command.hpp"
#include "fixtures.hpp"
#include "mounts.hpp"
#include "sampleclip.hpp"

namespace {

namespace fs = std::filesystem;

// Gives the undiluted colour, which the cases below expect on the edge pixels of a region; the
// inside of a region gets tinted instead.
cv::Vec3b bgr(const cv::Scalar& colour) {
    return cv::Vec3b(static_cast<uchar>(colour[0]), static_cast<uchar>(colour[1]),
                     static_cast<uchar>(colour[2]));
}

// Half the frame's grey 100 and half the colour, rounded up.
cv::Vec3b tinted(const cv::Scalar& colour) {
    // The sum is in doubles and the cast cuts the fraction, so adding 1 before halving rounds a
    // half up: 255 gives 356 / 2 = 178, while 0 gives 50.5 and so 50.
    return cv::Vec3b(static_cast<uchar>((100 + colour[0] + 1) / 2),
                     static_cast<uchar>((100 + colour[1] + 1) / 2),
                     static_cast<uchar>((100 + colour[2] + 1) / 2));
}

// A grey frame; the mask a 6 x 6 square at (2, 2), the truth a 6 x 6 square at
// (5, 2): columns 2-4 false positives, 5-7 true positives, 8-10 false
// negatives; an unknown (170) square and a region that leaves out column 0.
TEST(Overlay, EachPixelClassHasItsColour) {
    const cv::Mat frame(12, 16, CV_8UC3, cv::Scalar::all(100));
    // Sizes here are rows then columns, so the picture is 16 wide and 12 high, while the Rect
    // arguments below are x, y, width and height.
    cv::Mat mask = cv::Mat::zeros(12, 16, CV_8UC1);
    mask(cv::Rect(2, 2, 6, 6)).setTo(255);
    cv::Mat truth = cv::Mat::zeros(12, 16, CV_8UC1);
    truth(cv::Rect(5, 2, 6, 6)).setTo(255);
    truth(cv::Rect(12, 9, 3, 3)).setTo(170);
    // The mask is set on the unknown square too, so the same pixels must be dimmed when the truth
    // is given and tinted when it is not.
    mask(cv::Rect(12, 9, 3, 3)).setTo(255);
    cv::Mat roi(12, 16, CV_8UC1, cv::Scalar(255));
    roi.col(0).setTo(0);
    // The arguments are row 5, column 0: a lone mask pixel in the column that the region leaves
    // out. Being a single pixel, it is all edge in the picture drawn without truth.
    mask.at<uchar>(5, 0) = 255;

    const cv::Mat withTruth = objectsplit::overlayDraw(frame, mask, truth, roi);
    // Without a truth there are no errors to tell apart, so set mask pixels take the true-positive
    // colour and the rest keeps the frame's grey.
    const cv::Mat alone = objectsplit::overlayDraw(frame, mask);
    struct Case {
        // A point is x then y, the reverse of the row and column order of at() with two numbers;
        // at() given a Point reads it the right way round.
        cv::Point at;
        cv::Vec3b withTruth;
        cv::Vec3b alone;
    };
    const cv::Vec3b grey(100, 100, 100);
    // Pixels left out of scoring, whether unknown in the truth or outside the region, show the
    // frame at half brightness: 100 becomes 50.
    const cv::Vec3b half(50, 50, 50);
    // Most classes are sampled once inside and once on an edge. Column 3 lies within the
    // false-positive strip and column 2 on its left edge; (6, 2) is on the top row of both
    // squares, and column 10 is the last of the truth square. The centre of the unknown square is
    // (13, 10), and (14, 4) is plain background inside the region.
    const Case cases[] = {
        {{3, 4},
         tinted(objectsplit::kOverlayFalsePositive),
         tinted(objectsplit::kOverlayTruePositive)},
        {{2, 4}, bgr(objectsplit::kOverlayFalsePositive), bgr(objectsplit::kOverlayTruePositive)},
        {{6, 4},
         tinted(objectsplit::kOverlayTruePositive),
         tinted(objectsplit::kOverlayTruePositive)},
        {{6, 2}, bgr(objectsplit::kOverlayTruePositive), bgr(objectsplit::kOverlayTruePositive)},
        {{9, 4}, tinted(objectsplit::kOverlayFalseNegative), grey},
        {{10, 4}, bgr(objectsplit::kOverlayFalseNegative), grey},
        {{13, 10}, half, tinted(objectsplit::kOverlayTruePositive)},
        {{0, 5}, half, bgr(objectsplit::kOverlayTruePositive)},
        {{0, 0}, half, grey},
        {{14, 4}, grey, grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pixel " << c.at);
        EXPECT_EQ(withTruth.at<cv::Vec3b>(c.at), c.withTruth);
        EXPECT_EQ(alone.at<cv::Vec3b>(c.at), c.alone);
    }
    // A grey frame of one channel gives the same picture.
    cv::Mat greyFrame(12, 16, CV_8UC1, cv::Scalar(100));
    EXPECT_TRUE(imagesEqual(objectsplit::overlayDraw(greyFrame, mask, truth, roi), withTruth));
    // An 8 x 8 mask does not fit the 16 x 12 frame, and a size mismatch must be refused rather
    // than drawn in part.
    EXPECT_THROW(objectsplit::overlayDraw(frame, mask(cv::Rect(0, 0, 8, 8)).clone()),
                 std::invalid_argument);
}

const cv::Size kSize(200, 150);
constexpr int kFrames = 8;
// Frames are numbered from 1 and both ends of the scored range count, so frames 3 to 7 are scored
// and 1, 2 and 8 are not.
constexpr int kFirst = 3;
constexpr int kLast = 7;

// Decodes a whole video into memory. One that does not open gives an empty list instead of an
// error, so callers assert the number of frames before they index it.
std::vector<cv::Mat> videoFrames(const std::string& path) {
    std::vector<cv::Mat> frames;
    cv::VideoCapture video(path, cv::CAP_FFMPEG);
    for (cv::Mat frame; video.read(frame);) {
        // Copying a Mat shares its pixels, and the next read may reuse the same buffer; without
        // the clone, earlier entries could change to a later frame.
        frames.push_back(frame.clone());
    }
    return frames;
}

// Colours that change slowly across the frame, different in each frame.
cv::Mat smoothColours(cv::Size size, int n) {
    // The first channel rises along x and by 20 with each frame, the second falls along y and the
    // third follows the diagonal, so the channels differ from each other. The top left pixel of
    // frame 0 is (40, 200, 120).
    cv::Mat image(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>(40 + 4 * x + 20 * n), static_cast<uchar>(200 - 5 * y),
                          static_cast<uchar>(120 + 2 * (x - y)));
        }
    }
    return image;
}

// Builds the name of a numbered file with the library's own zero-padded number: prefix out/bin,
// number 3 and suffix .png give out/bin000003.png.
std::string numbered(const std::string& prefix, int n, const std::string& suffix) {
    return prefix + objectsplit::frameNumber(n) + suffix;
}

// Every frame of the lossless video is the frame read with its written mask
// and, in the scored range, the ground truth laid over it.
TEST(Overlay, BatchWritesEveryFrameWithItsMask) {
    TempDir dir;
    const std::string video = dir.file("video");
    // The writer returns an error text, empty on success; the test stops here on failure, as the
    // rest needs the folder.
    ASSERT_EQ(sampleBenchmarkWrite(video, kSize, kFrames, kFirst, kLast), "");
    const std::string out = dir.file("out");
    const CommandResult run = commandRun(
        OBJECTSPLIT_BATCH_BIN, {"--overlay", dir.file("over.mkv"), video, out, "optflow", "otsu"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<cv::Mat> frames = videoFrames(dir.file("over.mkv"));
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    const cv::Mat roi = cv::imread(video + "/ROI.bmp", cv::IMREAD_GRAYSCALE);
    for (int n = 1; n <= kFrames; ++n) {
        SCOPED_TRACE(testing::Message() << "frame " << n);
        const cv::Mat input = cv::imread(numbered(video + "/input/in", n, ".jpg"));
        const cv::Mat mask = cv::imread(numbered(out + "/bin", n, ".png"), cv::IMREAD_GRAYSCALE);
        // Frames 1, 2 and 8 get an empty truth and an empty region, so their expected picture is
        // the mask alone, without error colours or dimming.
        const bool scored = n >= kFirst && n <= kLast;
        const cv::Mat truth = scored ? cv::imread(numbered(video + "/groundtruth/gt", n, ".png"),
                                                  cv::IMREAD_GRAYSCALE)
                                     : cv::Mat();
        const cv::Mat expected =
            objectsplit::overlayDraw(input, mask, truth, scored ? roi : cv::Mat());
        EXPECT_EQ(frames[n - 1].size(), kSize);
        // The comparison can be exact because .mkv holds a lossless video; firstDifference gives
        // an empty text when the pictures agree.
        EXPECT_EQ(firstDifference(expected, frames[n - 1]), "");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 3)
        << "the video, the masks and the input, no temporary file";
    EXPECT_EQ(cv::VideoCapture(dir.file("over.mkv"), cv::CAP_FFMPEG).get(cv::CAP_PROP_FPS),
              objectsplit::kOverlayFpsDefault)
        << "a folder has no rate of its own";

    // In OUTDIR, which the run makes.
    const CommandResult avi =
        commandRun(OBJECTSPLIT_BATCH_BIN,
                   {"--overlay=" + dir.file("new/over.avi"), video, dir.file("new"), "framecnt"});
    ASSERT_EQ(avi.status, 0) << avi.err;
    const std::vector<cv::Mat> aviFrames = videoFrames(dir.file("new/over.avi"));
    ASSERT_EQ(aviFrames.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(aviFrames[0].size(), kSize);
}

TEST(Overlay, BadNameOrFullDiskLeavesNoVideo) {
    TempDir dir;
    const std::string video = dir.file("video");
    ASSERT_EQ(sampleBenchmarkWrite(video, kSize, kFrames, kFirst, kLast), "");
    const CommandResult mov =
        commandRun(OBJECTSPLIT_BATCH_BIN, {"--overlay", dir.file("o.mov"), video, dir.file("out")});
    // A name with an unsupported ending counts as a usage error with status 2; failures to write,
    // further down, end with status 1. In both early cases the missing output folder shows that
    // the run stopped before it made anything.
    EXPECT_EQ(mov.status, 2);
    EXPECT_EQ(mov.err,
              "objectsplit-batch: --overlay: overlay video " + dir.file("o.mov") +
                  ": the name ends in none of .mkv (FFV1), .avi (Motion JPEG) and .mp4 (H.264)\n");
    EXPECT_FALSE(fs::exists(dir.file("out")));
    const CommandResult noFolder = commandRun(
        OBJECTSPLIT_BATCH_BIN, {"--overlay", dir.file("none/o.mkv"), video, dir.file("out")});
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_EQ(noFolder.err, "objectsplit-batch: cannot write overlay video " +
                                dir.file("none/o.mkv") + ": no folder " + dir.file("none") + "\n");
    EXPECT_FALSE(fs::exists(dir.file("out")));

    const std::string full = dir.file("full");
    fs::create_directory(full);
    // Room for the container's header and a frame or two, not for eight.
    ScopedMount mount(ScopedMount::kTmpfs, full, 64 * 1024);
    // Mounting can be refused, for example without the needed privileges. The skip then leaves out
    // just the full-disk part, as the checks above have already run.
    if (!mount.error.empty()) {
        GTEST_SKIP() << "tmpfs: " << mount.error;
    }
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"over.mkv", ": No space left on device\n"},
        {"over.avi", ": No space left on device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = full + "/" + c.name;
        // The masks go to a folder outside the small mount, so the video alone can run out of
        // room.
        const CommandResult run =
            commandRun(OBJECTSPLIT_BATCH_BIN, {"--overlay", path, video, dir.file("out")});
        EXPECT_EQ(run.status, 1);
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // test for the prefix; the reason is then looked for separately, anywhere in the line.
        EXPECT_EQ(run.err.rfind("objectsplit-batch: cannot write overlay video " + path + ": ", 0),
                  0u)
            << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(linesSplit(run.err).size(), 1u) << run.err;
        // An empty folder also gives the next case the full 64 KiB again.
        EXPECT_TRUE(fs::is_empty(full)) << "neither the video nor its temporary file";
    }
}

// The frame rate and the folder are checked as the video is made, each with
// its own reason.
TEST(Overlay, VideoSettingsAreCheckedAtOnce) {
    TempDir dir;
    fs::create_directory(dir.file("folder.mkv"));
    // The link's target is never created, so a check that follows links would report that nothing
    // is there and miss the link itself.
    fs::create_symlink(dir.file("elsewhere.mkv"), dir.file("link.mkv"));
    // Opening a FIFO for writing normally blocks until a reader comes, so its type has to be found
    // out before it is opened.
    ASSERT_EQ(mkfifo(dir.file("fifo.mkv").c_str(), 0600), 0);
    const std::string mkv = dir.file("o.mkv");
    const std::string rate = " frames a second; a number from 1 to 1000";
    // The rate cases use a path that could be written and the path cases a valid rate of 25, so
    // each has one thing wrong. Rates appear in the message in short form, 1e6 as 1e+06.
    const struct {
        std::string path;
        double fps;
        bool invalid;  // else a runtime error
        std::string line;
    } cases[] = {
        {mkv, 0, true, "overlay video " + mkv + ": 0" + rate},
        {mkv, std::nan(""), true, "overlay video " + mkv + ": nan" + rate},
        {mkv, -5, true, "overlay video " + mkv + ": -5" + rate},
        {mkv, 1e6, true, "overlay video " + mkv + ": 1e+06" + rate},
        {dir.file("none/o.mkv"), 25, false,
         "cannot write overlay video " + dir.file("none/o.mkv") + ": no folder " +
             dir.file("none")},
        {dir.file("folder.mkv"), 25, false,
         "cannot write overlay video " + dir.file("folder.mkv") + ": Is a directory"},
        {dir.file("link.mkv"), 25, false,
         "cannot write overlay video " + dir.file("link.mkv") +
             ": a symbolic link, which is not replaced"},
        {dir.file("fifo.mkv"), 25, false,
         "cannot write overlay video " + dir.file("fifo.mkv") +
             ": not a regular file, which is not replaced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            // No frame is added: the constructor itself must throw. A bad rate is an
            // invalid_argument and a bad path a runtime_error; neither type derives from the
            // other, so the order of the handlers does not matter.
            objectsplit::OverlayVideo video(c.path, c.fps);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(c.invalid);
            EXPECT_EQ(std::string(e.what()), c.line);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.invalid);
            EXPECT_EQ(std::string(e.what()), c.line);
        }
    }
    // Each container keeps a rate that is no whole number.
    for (const std::string& path : {mkv, dir.file("o.avi"), dir.file("o.mp4")}) {
        SCOPED_TRACE(path);
        objectsplit::OverlayVideo ntsc(path, 29.97);
        // An empty frame is refused without spoiling the video: the next frame is still accepted
        // and finish reports no error.
        EXPECT_THROW(ntsc.add(cv::Mat()), std::invalid_argument);
        ntsc.add(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(90)));
        ASSERT_EQ(ntsc.finish(), "");
        EXPECT_NEAR(cv::VideoCapture(path, cv::CAP_FFMPEG).get(cv::CAP_PROP_FPS), 29.97, 1e-9);
    }
}

// Frames of any depth and channel count go in as the pass reads them: 8-bit
// BGR, kept exactly by the lossless video.
TEST(Overlay, VideoFramesOfEveryTypeAreConverted) {
    TempDir dir;
    const cv::Size size(24, 16);
    const cv::Mat grey = noiseImage(size, CV_8UC1, 1);
    const cv::Mat bgra = noiseImage(size, CV_8UC4, 2);
    const cv::Mat deep = noiseImage(size, CV_16UC3, 3, 0, 65536);
    cv::Mat real;
    // Scales 8-bit noise to floats from 0 to 1, the range that the expected picture below
    // multiplies by 255 again.
    noiseImage(size, CV_8UC3, 4).convertTo(real, CV_32F, 1.0 / 255);
    cv::Mat greyBgr, bgraBgr, deepBgr, realBgr;
    cv::cvtColor(grey, greyBgr, cv::COLOR_GRAY2BGR);
    cv::cvtColor(bgra, bgraBgr, cv::COLOR_BGRA2BGR);
    // 257 is 65535 / 255, so the full 16-bit range maps onto the full 8-bit one: 65535 becomes 255
    // and 257 becomes 1.
    deep.convertTo(deepBgr, CV_8U, 1.0 / 257);
    real.convertTo(realBgr, CV_8U, 255);
    const struct {
        const char* name;
        cv::Mat frame;
        cv::Mat expected;
    } cases[] = {
        {"grey", grey, greyBgr},
        {"with alpha", bgra, bgraBgr},
        {"16 bits", deep, deepBgr},
        {"float", real, realBgr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".mkv");
        objectsplit::OverlayVideo video(path);
        video.add(c.frame);
        video.add(c.frame);
        ASSERT_EQ(video.finish(), "");
        const std::vector<cv::Mat> frames = videoFrames(path);
        ASSERT_EQ(frames.size(), 2u);
        // The second of the two equal frames is compared, so the conversion has to hold beyond the
        // first frame, with which the video starts.
        EXPECT_EQ(firstDifference(c.expected, frames[1]), "");
    }
}

// FFV1 and Motion JPEG keep the frames' size, odd or of one pixel; FFV1
// their pixels too. H.264 pads an odd size by the last column or row, and
// keeps the colours close.
TEST(Overlay, VideoKeepsTheFramesSize) {
    TempDir dir;
    // The stored size differs from the given one just for odd sizes in .mp4, where each side goes
    // up to the next even number: 33 x 17 becomes 34 x 18 and 1 x 1 becomes 2 x 2.
    const struct {
        const char* name;
        cv::Size size;
        cv::Size stored;
    } cases[] = {
        {"odd.avi", {33, 17}, {33, 17}},  {"one.avi", {1, 1}, {1, 1}},
        {"line.avi", {16, 1}, {16, 1}},   {"odd.mkv", {33, 17}, {33, 17}},
        {"one.mkv", {1, 1}, {1, 1}},      {"column.mkv", {1, 16}, {1, 16}},
        {"odd.mp4", {33, 17}, {34, 18}},  {"one.mp4", {1, 1}, {2, 2}},
        {"even.mp4", {48, 32}, {48, 32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        std::vector<cv::Mat> written;
        objectsplit::OverlayVideo video(path, 30);
        const bool h264 = fs::path(path).extension() == ".mp4";
        for (int n = 0; n < 3; ++n) {
            // Noise is beyond a lossy codec; smooth colours show a swapped plane.
            written.push_back(h264 ? smoothColours(c.size, n)
                                   : noiseImage(c.size, CV_8UC3, static_cast<uint64_t>(n) + 1));
            video.add(written.back());
        }
        EXPECT_EQ(video.finish(), "");
        const std::vector<cv::Mat> frames = videoFrames(path);
        ASSERT_EQ(frames.size(), 3u);
        for (size_t n = 0; n < frames.size(); ++n) {
            SCOPED_TRACE(testing::Message() << "frame " << n + 1);
            ASSERT_EQ(frames[n].size(), c.stored);
            // Padding is added at the right and the bottom, so the original picture is the part
            // that starts at the top left corner.
            const cv::Mat kept = frames[n](cv::Rect({}, c.size));
            if (fs::path(path).extension() == ".mkv") {
                EXPECT_EQ(firstDifference(written[n], kept), "");
            }
            if (h264) {
                // For 8-bit values, 30 dB means a mean squared error of about 65, or roughly 8
                // levels a channel.
                EXPECT_GT(cv::PSNR(written[n], kept), 30);
            }
        }
    }
    // This count must come before the batch runs below, which add a benchmark folder, masks and
    // more videos to the same directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()),
              std::size(cases))
        << "the videos, no temporary file";

    const std::string video = dir.file("video");
    ASSERT_EQ(sampleBenchmarkWrite(video, cv::Size(33, 17), 4, 2, 3), "");
    for (const auto& [name, stored] :
         {std::pair{"batch.avi", cv::Size(33, 17)}, std::pair{"batch.mkv", cv::Size(33, 17)},
          std::pair{"batch.mp4", cv::Size(34, 18)}}) {
        SCOPED_TRACE(name);
        const CommandResult run = commandRun(OBJECTSPLIT_BATCH_BIN,
                                             {"--overlay", dir.file(name), video, dir.file("out")});
        ASSERT_EQ(run.status, 0) << run.err;
        // The one line allowed on standard error is the batch's own summary.
        EXPECT_EQ(linesSplit(run.err).size(), 1u) << "no encoder's messages: " << run.err;
        const std::vector<cv::Mat> frames = videoFrames(dir.file(name));
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[0].size(), stored);
    }
}

// The overlay has the input video's frames at its rate, in each container: a
// whole rate the video library writes, and NTSC's 30000/1001.
TEST(Overlay, BatchKeepsTheInputsFrameRate) {
    TempDir dir;
    constexpr int kInputFrames = 7;
    const cv::Size size(40, 30);
    const std::string ten = dir.file("ten.avi");
    cv::VideoWriter tenWriter(ten, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                              size);
    ASSERT_TRUE(tenWriter.isOpened());
    const std::string ntsc = dir.file("ntsc.mkv");
    // The video library's writer rounds 30000/1001 to 2997/100.
    objectsplit::OverlayVideo ntscWriter(ntsc, 30000.0 / 1001);
    for (int n = 0; n < kInputFrames; ++n) {
        tenWriter.write(smoothColours(size, n));
        ntscWriter.add(smoothColours(size, n));
    }
    // Both files must be finished before they are opened as inputs; until then their last frames
    // or headers may not be on disk.
    tenWriter.release();
    ASSERT_EQ(ntscWriter.finish(), "");
    const struct {
        std::string input;
        double fps;
    } inputs[] = {{ten, 10}, {ntsc, 30000.0 / 1001}};
    for (const auto& in : inputs) {
        // Confirms that the input itself reports the rate exactly, so a mismatch further down
        // comes from the overlay. Equality is strict: 30000 / 1001 is about 29.97003, and a file
        // that stored 29.97 would fail.
        ASSERT_EQ(cv::VideoCapture(in.input, cv::CAP_FFMPEG).get(cv::CAP_PROP_FPS), in.fps);
        for (const char* extension : {".mkv", ".avi", ".mp4"}) {
            // The input's own ending stays inside the name, as in ten.avi.over.mkv, so the
            // container has to follow from the last extension.
            const std::string overlay = in.input + ".over" + extension;
            SCOPED_TRACE(overlay);
            const CommandResult run =
                commandRun(OBJECTSPLIT_BATCH_BIN,
                           {"--overlay", overlay, in.input, dir.file("out"), "framecnt"});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(videoFrames(overlay).size(), static_cast<size_t>(kInputFrames));
            EXPECT_EQ(cv::VideoCapture(overlay, cv::CAP_FFMPEG).get(cv::CAP_PROP_FPS), in.fps);
        }
    }
}

// The rate of an input that reports none, or one no container holds, is the default.
TEST(Overlay, RateOfAnInputWithoutOne) {
    // Values below 1, above 1000, infinite or not a number fall back to the default here, whereas
    // the OverlayVideo constructor throws for a rate out of range.
    for (const double fps : {0.0, std::nan(""), -1.0, 0.5, 1e6, HUGE_VAL}) {
        EXPECT_EQ(objectsplit::overlayFps(fps), objectsplit::kOverlayFpsDefault) << fps;
    }
    // Both ends of the range, 1 and 1000, are accepted, and an accepted rate comes back unchanged,
    // without rounding.
    for (const double fps : {1.0, 10.0, 30000.0 / 1001, 1000.0}) {
        EXPECT_EQ(objectsplit::overlayFps(fps), fps);
    }
}

}  // namespace
