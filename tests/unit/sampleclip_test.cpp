// The sample maker's clip: a write that fails part-way is a failure.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <sys/resource.h>

#include "fixtures.hpp"
#include "sampleclip.hpp"

namespace {

// A file size limit stands in for a full disk: the write past it fails (with
// SIGXFSZ ignored, which would end the process), and the clip is cut short.
bool clipWriteLimited(const std::string& path, rlim_t bytes) {
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = bytes;
    void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    const bool written = sampleClipWrite(path, cv::Size(320, 240), 30);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, handler);
    return written;
}

TEST(SampleClip, CutShortIsAFailureAndLeavesNoFile) {
    TempDir dir;
    const std::string clip = dir.file("clip.mkv");
    EXPECT_FALSE(clipWriteLimited(clip, 16 * 1024));
    EXPECT_FALSE(std::filesystem::exists(clip));
    // With room, the same clip is written.
    EXPECT_TRUE(clipWriteLimited(clip, RLIM_INFINITY));
    EXPECT_TRUE(std::filesystem::exists(clip));
}

}  // namespace
