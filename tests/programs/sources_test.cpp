// Live sources: a clip served over HTTP on 127.0.0.1, as it is or in real
// time, a server that stalls, a GStreamer pipeline, --frames on every kind of
// input, the frames a slow run drops, and a run stopped by a signal.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include <objectsplit/objectsplit.hpp>

#include "command.hpp"
#include "fixtures.hpp"
#include "sampleclip.hpp"

namespace {

namespace fs = std::filesystem;

const cv::Size kClipSize(160, 90);
constexpr int kClipFrames = 8;
const char* const kTestPipeline = "videotestsrc num-buffers=5 ! videoconvert ! appsink";

CommandResult batchRun(const std::vector<std::string>& args) {
    return commandRun(OBJECTSPLIT_BATCH_BIN, args);
}

// The path of program on PATH; empty when there is none.
std::string programFind(const std::string& program) {
    std::istringstream path(getenv("PATH") != nullptr ? getenv("PATH") : "");
    for (std::string dir; std::getline(path, dir, ':');) {
        const std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// A listening socket on 127.0.0.1 at a port the system picked; -1 on failure.
int listenerOpen(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd, 4) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A port of 127.0.0.1 that nothing listens on as it is returned.
int freePort() {
    int port = 0;
    const int fd = listenerOpen(port);
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

// Whether something listens on 127.0.0.1:port, from the kernel's table, so
// that no connection is spent on asking.
bool portListening(int port) {
    std::ifstream table("/proc/net/tcp");
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address == local && state == "0A") {
            return true;
        }
    }
    return false;
}

// ffmpeg serving a file once over HTTP on 127.0.0.1: as it is, or at its
// frame rate as a live source gives its frames.
struct ClipServer {
    pid_t pid = -1;
    std::string url;

    ClipServer(const std::string& ffmpeg, const std::string& clip, bool realTime = false) {
        const int port = freePort();
        url = "http://127.0.0.1:" + std::to_string(port) + "/clip.mkv";
        std::vector<std::string> args = {ffmpeg, "-nostdin", "-loglevel", "error"};
        if (realTime) {
            args.push_back("-re");
        }
        args.insert(args.end(), {"-i", clip, "-c", "copy", "-f", "matroska", "-listen", "1", url});
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid > 0 && !portListening(port) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~ClipServer() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// A server that answers one client with the start of a clip and then holds
// the connection silent until the client goes; with no bytes, it accepts
// nothing and the client waits for the connection to be taken.
struct StallingServer {
    int listener = -1;
    int port = 0;
    std::thread serving;

    StallingServer(const std::string& bytes, bool accepts) {
        listener = listenerOpen(port);
        if (listener >= 0 && accepts) {
            serving = std::thread([this, bytes] { serveOnce(bytes); });
        }
    }
    void serveOnce(const std::string& bytes) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        const std::string reply =
            "HTTP/1.0 200 OK\r\nContent-Type: video/x-matroska\r\n\r\n" + bytes;
        if (send(client, reply.data(), reply.size(), MSG_NOSIGNAL) >= 0) {
            char drain[4096];
            while (recv(client, drain, sizeof drain, 0) > 0) {
            }
        }
        close(client);
    }
    ~StallingServer() {
        if (listener >= 0) {
            shutdown(listener, SHUT_RDWR);
        }
        if (serving.joinable()) {
            serving.join();
        }
        if (listener >= 0) {
            close(listener);
        }
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/clip.mkv"; }
};

// Every file of a folder with its bytes.
std::map<std::string, std::string> folderFiles(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files[entry.path().filename().string()] = fileText(entry.path().string());
    }
    return files;
}

std::set<std::string> maskNames(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("bin", 0) == 0) {
            names.insert(name);
        }
    }
    return names;
}

std::set<std::string> maskNamesUpTo(int frames) {
    std::set<std::string> names;
    for (int n = 1; n <= frames; ++n) {
        names.insert("bin" + objectsplit::frameNumber(n) + ".png");
    }
    return names;
}

// The batch started with its standard error into errors, the stop signals at
// their default actions whatever this process inherited; its pid.
pid_t batchStart(const std::vector<std::string>& args, const std::string& errors) {
    return commandStart(OBJECTSPLIT_BATCH_BIN, args, {}, "/dev/null", errors);
}

// The number N of "N frames in" in the batch's summary line; -1 without one.
int summaryFrames(const std::string& err) {
    std::smatch match;
    const std::regex summary("objectsplit-batch: ([0-9]+) frames in ");
    return std::regex_search(err, match, summary) ? std::stoi(match[1]) : -1;
}

// The number D of ", D dropped" in the batch's summary line; -1 without one.
int summaryDropped(const std::string& err) {
    std::smatch match;
    const std::regex summary("frames/s, ([0-9]+) dropped; masks in ");
    return std::regex_search(err, match, summary) ? std::stoi(match[1]) : -1;
}

// The frames of a video, read to its end; -1 when it does not open.
int videoFrames(const std::string& path) {
    cv::VideoCapture video(path, cv::CAP_FFMPEG);
    if (!video.isOpened()) {
        return -1;
    }
    int frames = 0;
    for (cv::Mat frame; video.read(frame);) {
        ++frames;
    }
    return frames;
}

class Sources : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sampleClipWrite(clip(), kClipSize, kClipFrames)); }
    std::string clip() const { return dir.file("clip.mkv"); }
    TempDir dir;
};

// The masks of the clip served over HTTP are those of the file, byte for
// byte, whole and cut by --frames, with the method that uses frames before.
TEST_F(Sources, StreamMasksEqualTheFileMasks) {
    const std::string ffmpeg = programFind("ffmpeg");
    if (ffmpeg.empty()) {
        GTEST_SKIP() << "no ffmpeg on PATH to serve the clip";
    }
    for (const int limit : {0, 3}) {
        SCOPED_TRACE(limit);
        std::vector<std::string> options;
        if (limit > 0) {
            options.push_back("--frames=" + std::to_string(limit));
        }
        const std::string fromFile = dir.file("file" + std::to_string(limit));
        const std::string fromStream = dir.file("stream" + std::to_string(limit));
        std::vector<std::string> args = options;
        args.insert(args.end(), {clip(), fromFile, "framecnt"});
        ASSERT_EQ(batchRun(args).status, 0);

        const ClipServer server(ffmpeg, clip());
        args = options;
        args.insert(args.end(), {server.url, fromStream, "framecnt"});
        const CommandResult run = batchRun(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const int frames = limit > 0 ? limit : kClipFrames;
        EXPECT_EQ(run.err.rfind("objectsplit-batch: " + std::to_string(frames) + " frames in ", 0),
                  0u)
            << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(maskNames(fromStream), maskNamesUpTo(frames));
        EXPECT_EQ(folderFiles(fromStream), folderFiles(fromFile));
    }
}

// "-" reads standard input as a stream: a clip piped in gives the file's
// masks; nothing piped in is one line and status 1.
TEST_F(Sources, StandardInputIsReadAsAStream) {
    const std::string fromFile = dir.file("file");
    const std::string fromPipe = dir.file("pipe");
    ASSERT_EQ(batchRun({clip(), fromFile, "framecnt"}).status, 0);
    const CommandResult piped = commandRun(
        "/bin/sh",
        {"-c", "exec \"$0\" - \"$1\" framecnt < \"$2\"", OBJECTSPLIT_BATCH_BIN, fromPipe, clip()});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(maskNames(fromPipe), maskNamesUpTo(kClipFrames));
    EXPECT_EQ(folderFiles(fromPipe), folderFiles(fromFile));

    const CommandResult empty = batchRun({"-", dir.file("empty"), "framecnt"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err,
              "objectsplit-batch: cannot open input standard input: the video library cannot open "
              "it\n");
    EXPECT_FALSE(fs::exists(dir.file("empty")));
}

// A URL that nobody serves, one that never answers and one that stops
// giving frames each end the run with one line and status 1.
TEST_F(Sources, UnansweredOrStalledUrlEndsWithOneLine) {
    const std::string clipBytes = fileText(clip());
    ASSERT_FALSE(clipBytes.empty());
    const StallingServer silent("", false);
    const StallingServer stalling(clipBytes.substr(0, clipBytes.size() / 2), true);
    ASSERT_GE(silent.listener, 0);
    ASSERT_GE(stalling.listener, 0);
    const std::string unserved = "http://127.0.0.1:" + std::to_string(freePort()) + "/clip.mkv";
    const struct {
        const char* name;
        std::string url;
        std::string line;  // a pattern
    } cases[] = {
        {"nobody serves it", unserved,
         "cannot open input " + unserved + ": the video library cannot open it"},
        {"never answers", silent.url(),
         "cannot open input " + silent.url() + ": no answer within 1 s"},
        {"stalls after some frames", stalling.url(),
         "cannot read frame [0-9]+ of " + stalling.url() + ": none within 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult run =
            batchRun({"--source-timeout=1", c.url, dir.file(std::string("out-") + c.name)});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        const std::regex line("objectsplit-batch: " +
                              std::regex_replace(c.line, std::regex(R"([.?])"), R"(\$&)") + "\n");
        EXPECT_TRUE(std::regex_match(run.err, line)) << run.err;
    }
}

// A GStreamer pipeline opens as a live source, where the video library has
// GStreamer and GStreamer its test source.
TEST_F(Sources, GStreamerPipelineOpens) {
    if (!cv::videoio_registry::hasBackend(cv::CAP_GSTREAMER)) {
        GTEST_SKIP() << "this video library has no GStreamer";
    }
    if (!cv::VideoCapture(kTestPipeline, cv::CAP_GSTREAMER).isOpened()) {
        GTEST_SKIP() << "GStreamer has no videotestsrc (gstreamer1.0-plugins-base)";
    }
    const std::string out = dir.file("out");
    const CommandResult run = batchRun({kTestPipeline, out, "framecnt"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(maskNames(out), maskNamesUpTo(5));

    objectsplit::Frames frames(kTestPipeline, 5);
    EXPECT_TRUE(frames.isLive());
    EXPECT_FALSE(frames.isFolder());
    EXPECT_EQ(frames.count(), 0);
    EXPECT_THROW(frames.frameAt(1), std::logic_error);
    int read = 0;
    for (cv::Mat frame; frames.read(frame);) {
        ++read;
        EXPECT_FALSE(frame.empty());
    }
    EXPECT_EQ(read, 5);
}

// --frames N writes N frames' masks of a file, a pattern and a benchmark
// folder, serial or overlapped, and the summary; a folder's score covers them.
TEST_F(Sources, FramesStopsAfterN) {
    ASSERT_EQ(sampleBenchmarkWrite(dir.file("video"), kClipSize, kClipFrames, 1, kClipFrames), "");
    const std::string pattern = dir.file("video/input/in%06d.jpg");
    for (const std::string& input : {clip(), pattern, dir.file("video")}) {
        for (const char* threads : {"--threads=0", "--threads=2"}) {
            SCOPED_TRACE(input + " " + threads);
            const std::string out = dir.file("out");
            fs::remove_all(out);
            const CommandResult run = batchRun({"--frames", "3", threads, input, out, "optflow"});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(maskNames(out), maskNamesUpTo(3));
            EXPECT_NE(run.err.find("objectsplit-batch: 3 frames in "), std::string::npos)
                << run.err;
            EXPECT_EQ(run.err.find("announced"), std::string::npos) << run.err;
            EXPECT_EQ(fs::exists(out + "/stats.txt"), input == dir.file("video"));
        }
    }
}

// Files that are neither regular files nor video devices are refused, and
// a name that is no path (nor a URL) keeps the missing file's line.
TEST_F(Sources, OtherFilesAreRefused) {
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string input;
        std::string line;
    } cases[] = {
        {fifo, "cannot open input " + fifo + ": not a regular file"},
        {"/dev/zero", "cannot open input /dev/zero: not a regular file"},
        {"rtsp:/one-slash", "cannot open input rtsp:/one-slash: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const CommandResult run = batchRun({c.input, dir.file("out")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "objectsplit-batch: " + c.line + "\n");
        EXPECT_FALSE(fs::exists(dir.file("out")));
    }
}

// A timeout not above 0 and a negative camera are refused by the library as
// by the batch.
TEST(SourcesApi, TimeoutAboveZeroAndCameraIndexFromZero) {
    for (const double timeout : {0.0, -1.0, std::nan("")}) {
        SCOPED_TRACE(timeout);
        EXPECT_THROW(objectsplit::Frames("http://127.0.0.1:1/x.mkv", timeout),
                     std::invalid_argument);
        EXPECT_THROW(objectsplit::Frames::camera(0, timeout), std::invalid_argument);
    }
    EXPECT_THROW(objectsplit::Frames::camera(-1), std::invalid_argument);
}

// A slow run of a stream served in real time drops the frames it has no
// room for, serial or overlapped: the masks are numbered 1 and on without a
// gap, and every frame of the clip is a mask or a drop.
TEST_F(Sources, SlowRunOfALiveStreamDropsAndCountsFrames) {
    const std::string ffmpeg = programFind("ffmpeg");
    if (ffmpeg.empty()) {
        GTEST_SKIP() << "no ffmpeg on PATH to serve the clip";
    }
    // Two seconds at 100 frames a second, against passes at a working size
    // that takes some 50 ms a frame on a fast machine.
    constexpr int kFrames = 200;
    const std::string fast = dir.file("fast.mkv");
    ASSERT_TRUE(sampleClipWrite(fast, kClipSize, kFrames, 100));
    for (const char* threads : {"--threads=0", "--threads=2"}) {
        SCOPED_TRACE(threads);
        const std::string out = dir.file(std::string("out") + threads);
        const ClipServer server(ffmpeg, fast, true);
        const CommandResult run = batchRun({threads, "--set=size.width=4000",
                                            "--set=size.height=2250", server.url, out, "framecnt"});
        ASSERT_EQ(run.status, 0) << run.err;
        const int kept = summaryFrames(run.err);
        const int dropped = summaryDropped(run.err);
        EXPECT_GT(dropped, 0) << run.err;
        EXPECT_EQ(kept + dropped, kFrames) << run.err;
        EXPECT_EQ(maskNames(out), maskNamesUpTo(kept));
    }
}

// A signal mid-run (SIGINT on a live stream, SIGTERM on a file and on a
// benchmark folder) ends it with every file whole: masks 1 to N that
// decode, the settings, the overlay video of N frames, a folder's score;
// then the program ends by that signal, as a shell expects.
TEST_F(Sources, SignalEndsTheRunWithEveryFileWhole) {
    const std::string ffmpeg = programFind("ffmpeg");
    if (ffmpeg.empty()) {
        GTEST_SKIP() << "no ffmpeg on PATH to serve the clip";
    }
    // Ten seconds of frames, or some seconds of passes at a large working size.
    constexpr int kFrames = 250;
    const std::string longClip = dir.file("long.mkv");
    ASSERT_TRUE(sampleClipWrite(longClip, kClipSize, kFrames));
    ASSERT_EQ(sampleBenchmarkWrite(dir.file("video"), kClipSize, kFrames, 1, kFrames), "");
    const ClipServer served(ffmpeg, longClip, true);
    const ClipServer servedAgain(ffmpeg, longClip, true);
    const std::vector<std::string> slow = {"--set=size.width=2000", "--set=size.height=1125"};
    const struct {
        const char* name;
        std::string input;
        int signal;
        const char* threads;
        std::vector<std::string> options;
    } cases[] = {
        {"stream, serial", served.url, SIGINT, "--threads=0", {}},
        {"stream, overlapped", servedAgain.url, SIGINT, "--threads=2", {}},
        {"file", longClip, SIGTERM, "--threads=2", slow},
        {"folder", dir.file("video"), SIGTERM, "--threads=2", slow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(std::string("out-") + c.name);
        const std::string overlay = out + ".mkv";
        const std::string errors = out + ".err";
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {c.threads, "--overlay=" + overlay, c.input, out, "framecnt"});
        const pid_t pid = batchStart(args, errors);
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(out + "/bin000003.png") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const std::string err = fileText(errors);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status << err;
        const int frames = summaryFrames(err);
        ASSERT_GE(frames, 3) << err;
        EXPECT_LT(frames, kFrames) << "the run ended before the signal";
        EXPECT_NE(
            err.find(std::string("objectsplit-batch: stopped by SIG") + sigabbrev_np(c.signal) +
                     " after frame " + std::to_string(frames) + "\n"),
            std::string::npos)
            << err;
        EXPECT_EQ(maskNames(out), maskNamesUpTo(frames));
        for (const std::string& name : maskNames(out)) {
            EXPECT_FALSE(cv::imread(out + "/" + name, cv::IMREAD_UNCHANGED).empty()) << name;
        }
        EXPECT_TRUE(fs::exists(out + "/settings.yml"));
        EXPECT_EQ(videoFrames(overlay), frames);
        if (c.input == dir.file("video")) {
            EXPECT_EQ(fileText(out + "/stats.txt").rfind("cm: ", 0), 0u);
        }
    }
}

}  // namespace
