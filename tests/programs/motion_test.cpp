// objectsplit-batch's records, events, clips and watched region on generated inputs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <objectsplit/objectsplit.hpp>

#include "command.hpp"
#include "fixtures.hpp"
#include "sampleclip.hpp"

namespace {

using nlohmann::json;

constexpr double kClipFps = 30;
constexpr int kClipFrames = 60;
constexpr int kMoveFirst = 16;  // the disc moves in frames 16 to 30, else stands
// Fifteen still frames come before the motion and thirty after it, enough room for the 4 and 6
// extra frames that the clip test asks for.
constexpr int kMoveLast = 30;

// A grey clip of a bright disc that stands, slides right, and stands again.
void discClipWrite(const std::string& path) {
    // Only the result of finish() is checked, where an empty string means success. ASSERT_EQ needs
    // a function that returns void, and on failure it leaves this one only, so the calling test
    // goes on.
    objectsplit::OverlayVideo video(path, kClipFps);
    int x = 30;
    for (int n = 1; n <= kClipFrames; ++n) {
        // Fifteen steps of 3 pixels take the centre from x = 30 to x = 75. Frame 16 is the first
        // that differs from the one before it.
        x += n >= kMoveFirst && n <= kMoveLast ? 3 : 0;
        // A new image for each frame, so no trace of the disc's last position stays behind.
        cv::Mat frame(120, 160, CV_8UC3, cv::Scalar::all(60));
        cv::circle(frame, {x, 60}, 12, cv::Scalar::all(230), cv::FILLED);
        video.add(frame);
    }
    ASSERT_EQ(video.finish(), "");
}

// Gives one JSON value for each line, in the file's order. Empty lines are skipped because parsing
// one would throw.
std::vector<json> recordsRead(const std::string& path) {
    std::vector<json> records;
    for (const std::string& line : linesSplit(fileText(path))) {
        if (!line.empty()) {
            records.push_back(json::parse(line));  // throws on a line that is not JSON
        }
    }
    return records;
}

// The records follow the frames; the events and the clip follow the motion.
TEST(BatchMotion, RecordsEventsAndClipOfAMovingDisc) {
    TempDir dir;
    const std::string clip = dir.file("disc.mkv");
    discClipWrite(clip);
    const CommandResult run =
        commandRun(OBJECTSPLIT_BATCH_BIN,
                   {"--records=" + dir.file("r.jsonl"), "--events=" + dir.file("e.json"),
                    "--clips=" + dir.file("clips"), "--set=motion.clipBefore=4",
                    "--set=motion.clipAfter=6", clip, dir.file("out"), "optflow", "otsu"});
    ASSERT_EQ(run.status, 0) << run.err;

    const std::vector<json> records = recordsRead(dir.file("r.jsonl"));
    // Stops the test on a wrong count, as the loop takes record i to be frame i + 1.
    ASSERT_EQ(records.size(), static_cast<size_t>(kClipFrames));
    for (size_t i = 0; i < records.size(); ++i) {
        const json& record = records[i];
        EXPECT_EQ(record["frame"], i + 1);
        // The first frame is at time 0, so frame 16 is at 15 * 1000 / 30 = 500 ms.
        EXPECT_DOUBLE_EQ(record["time_ms"].get<double>(), i * 1000 / kClipFps);
        EXPECT_FALSE(record.contains("counts"));  // no ground truth
        EXPECT_FALSE(record.contains("clock"));   // not live
        // The mask is read back from the program's own output, so record and picture must agree.
        // Grayscale gives the single channel that the component search needs.
        const cv::Mat mask = cv::imread(
            dir.file("out/bin" + objectsplit::frameNumber(static_cast<int>(i) + 1) + ".png"),
            cv::IMREAD_GRAYSCALE);
        EXPECT_DOUBLE_EQ(record["fraction"].get<double>(), objectsplit::markedFraction(mask));
        // The regions are the mask's components of 50 working pixels, 2 of the clip's.
        cv::Mat labels, stats, centroids;
        const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
        std::vector<std::vector<int>> expected, boxes;
        // Label 0 is the background, so the components start at 1.
        for (int label = 1; label < count; ++label) {
            if (stats.at<int>(label, cv::CC_STAT_AREA) >= 2) {
                // Columns 0 to 3 of the statistics are left, top, width and height, the same order
                // as a record's box.
                expected.push_back({stats.at<int>(label, 0), stats.at<int>(label, 1),
                                    stats.at<int>(label, 2), stats.at<int>(label, 3)});
            }
        }
        for (const json& found : record["regions"]) {
            boxes.push_back(found["box"].get<std::vector<int>>());
        }
        // Both lists are sorted because the order in which regions are listed is not part of the
        // check.
        std::sort(expected.begin(), expected.end());
        std::sort(boxes.begin(), boxes.end());
        EXPECT_EQ(boxes, expected) << "frame " << i + 1;
    }

    const json events = json::parse(fileText(dir.file("e.json")));
    ASSERT_EQ(events.size(), 1u) << events.dump();
    const int first = events[0]["first"];
    const int last = events[0]["last"];
    // One frame of slack either way, since the exact frame where motion is first or last seen
    // depends on the method.
    EXPECT_NEAR(first, kMoveFirst, 1);
    EXPECT_NEAR(last, kMoveLast, 1);
    // Both ends count: frames 16 to 30 make 15.
    EXPECT_EQ(events[0]["frames"], last - first + 1);

    cv::VideoCapture capture(dir.file("clips/event0001.mkv"));
    ASSERT_TRUE(capture.isOpened());
    EXPECT_DOUBLE_EQ(capture.get(cv::CAP_PROP_FPS), kClipFps);
    // Frames are counted by decoding them, as the count a container states may be only an
    // estimate.
    int frames = 0;
    for (cv::Mat frame; capture.read(frame);) {
        ++frames;
    }
    // With an event of frames 16 to 30 this is 15 + 4 + 6 = 25, frames 12 to 36. The sum holds
    // only while neither end of the video cuts the extra frames short.
    EXPECT_EQ(frames, last - first + 1 + 4 + 6);
}

// Outside the watched region nothing counts: the disc moves across the
// watched left half and the right half; no region reaches into the right.
TEST(BatchMotion, NothingOutsideTheWatchedRegionCounts) {
    TempDir dir;
    const std::string clip = dir.file("disc.mkv");
    discClipWrite(clip);
    // Mat::zeros takes rows before columns, so this is 80 wide and 60 high against a clip of 160
    // by 120. The program has to scale it up by two.
    cv::Mat region = cv::Mat::zeros(60, 80, CV_8UC1);  // half the clip's size
    region(cv::Rect(0, 0, 30, 60)).setTo(255);         // x below 60 in the clip
    ASSERT_TRUE(cv::imwrite(dir.file("region.png"), region));
    const CommandResult run =
        commandRun(OBJECTSPLIT_BATCH_BIN,
                   {"--records=" + dir.file("r.jsonl"), "--region=" + dir.file("region.png"), clip,
                    dir.file("out"), "optflow", "otsu"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Without this flag the test would also pass when no region is found at all.
    bool someRegion = false;
    for (const json& record : recordsRead(dir.file("r.jsonl"))) {
        for (const json& found : record["regions"]) {
            someRegion = true;
            // Left plus width is the first column past the box, so a region that fills the watched
            // part up to x = 59 gives exactly 60. The disc passes this edge from frame 22 on, when
            // its centre is at 51 and its radius is 12.
            EXPECT_LE(found["box"][0].get<int>() + found["box"][2].get<int>(), 60) << found.dump();
        }
    }
    EXPECT_TRUE(someRegion);
}

// A benchmark folder's records count each frame as the score does.
TEST(BatchMotion, RecordsCountAsTheScore) {
    TempDir dir;
    const std::string video = dir.file("video");
    // Twelve frames, of which 4 to 10 are scored.
    ASSERT_EQ(sampleBenchmarkWrite(video, {96, 64}, 12, 4, 10), "");
    const CommandResult run =
        commandRun(OBJECTSPLIT_BATCH_BIN,
                   {"--records=" + dir.file("r.jsonl"), video, dir.file("out"), "optflow", "otsu"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Kept apart from cm below because %llu needs unsigned long long, which uint64_t need not be.
    uint64_t sum[4] = {0, 0, 0, 0};
    const std::vector<json> records = recordsRead(dir.file("r.jsonl"));
    ASSERT_EQ(records.size(), 12u);
    for (const json& record : records) {
        const int n = record["frame"];
        SCOPED_TRACE(n);
        EXPECT_DOUBLE_EQ(record["time_ms"].get<double>(),
                         (n - 1) * 1000 / objectsplit::kOverlayFpsDefault);
        // An unscored frame has the key with the value null, whereas a plain clip's record has no
        // such key.
        if (n < 4 || n > 10) {
            EXPECT_TRUE(record["counts"].is_null());
            continue;
        }
        // The same order as the first four numbers of the "cm:" line, so that index k means the
        // same count in both arrays.
        const char* keys[] = {"tp", "fp", "fn", "tn"};
        for (int k = 0; k < 4; ++k) {
            sum[k] += record["counts"][keys[k]].get<uint64_t>();
        }
    }
    unsigned long long cm[4] = {0, 0, 0, 0};
    // A result of 4 means that all four numbers were read; fewer would leave zeros in cm that look
    // like real counts.
    ASSERT_EQ(std::sscanf(fileText(dir.file("out/stats.txt")).c_str(), "cm: %llu %llu %llu %llu",
                          &cm[0], &cm[1], &cm[2], &cm[3]),
              4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(sum[k], cm[k]) << k;
    }
    // Guards against a run that marks nothing, where zero true positives would agree on both
    // sides.
    EXPECT_GT(sum[0], 0u);
}

// Bad names and images are refused with one line naming them, before any frame.
TEST(BatchMotion, RefusesBadOutputsAndRegions) {
    TempDir dir;
    const std::string video = dir.file("video");
    ASSERT_EQ(sampleBenchmarkWrite(video, {32, 24}, 3, 1, 3), "");
    // A readable image with no pixel set, so it would leave nothing to watch. The next three names
    // stand for a file that is no image, one that would block when opened, and a folder.
    ASSERT_TRUE(cv::imwrite(dir.file("black.png"), cv::Mat::zeros(8, 8, CV_8UC1)));
    std::ofstream(dir.file("text.png")) << "not an image";
    ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    struct Case {
        std::vector<std::string> options;
        // 2 for arguments refused as given, 1 for the folder, which is a usable name that fails
        // when it is opened for writing.
        int status;
        std::string names;  // in the one line of the error
    };
    const std::string out = dir.file("out");
    // "e.json.bak" shows that the name has to end in .json, not just contain it. Other cases aim
    // the records at the output folder, at the input or at the file named for the events, where
    // writing would destroy something else.
    const std::vector<Case> cases = {
        {{"--events=" + dir.file("e.txt")}, 2, "e.txt"},
        {{"--events=" + dir.file("e.json.bak")}, 2, "e.json.bak"},
        {{"--region=" + dir.file("missing.png")}, 2, "missing.png"},
        {{"--region=" + dir.file("black.png")}, 2, "black.png"},
        {{"--region=" + dir.file("text.png")}, 2, "text.png"},
        {{"--region=" + dir.file("fifo.png")}, 2, "fifo.png"},
        {{"--records=" + out}, 2, "OUTDIR"},
        {{"--records=" + dir.file("a.json"), "--events=" + dir.file("a.json")}, 2, "--records"},
        {{"--records=" + video}, 2, "input"},
        {{"--records=" + dir.file("folder")}, 1, "folder"},
        {{"--records="}, 2, "--records"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        // The input and output are valid in every case, so the refusal can come only from the
        // options.
        args.insert(args.end(), {video, out});
        const CommandResult run = commandRun(OBJECTSPLIT_BATCH_BIN, args);
        SCOPED_TRACE(c.options[0]);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(linesSplit(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find(c.names), std::string::npos) << run.err;
        // A missing file has to read as empty text for this to hold. The output folder is shared,
        // so a frame left by one case shows up in the later ones.
        EXPECT_FALSE(fileText(out + "/bin000001.png").size() > 0) << "a frame was written";
    }
    // A records file another run holds keeps that run's lines.
    const std::string held = dir.file("held.jsonl");
    // The existing line is there to show whether the refused run emptied the file.
    std::ofstream(held) << "{\"frame\":1}\n";
    // Read access is enough, since flock does not depend on how the file was opened.
    const int fd = open(held.c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const CommandResult run = commandRun(OBJECTSPLIT_BATCH_BIN, {"--records=" + held, video, out});
    // Closing the descriptor releases the lock, so it has to wait until the run has ended.
    close(fd);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("another run writes it"), std::string::npos) << run.err;
    // This holds only if the program takes the lock before it truncates the file.
    EXPECT_EQ(fileText(held), "{\"frame\":1}\n");
}

}  // namespace
