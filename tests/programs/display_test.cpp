/*
 * Runs the objectsplit program with chosen arguments and environment, then checks its exit status
 * and what it wrote to stdout and stderr. One group covers a machine without a display: a run that
 * reaches its first window must fail in one line, while a missing video or a headless platform
 * must not. The other group covers help, version and bad settings, which have to end the run
 * earlier and so are given no display at all. Input files are made in a TempDir before the program
 * starts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "command.hpp"
#include "sampleclip.hpp"
#include "testsupport.hpp"

namespace {

// The window toolkit's own allocations live until the process ends.
const std::string kToolkitLeaksIgnored = "ASAN_OPTIONS=detect_leaks=0";

TEST(NoDisplay, OneLineAndStatusOneWhenTheFirstWindowWouldOpen) {
    TempDir dir;
    const std::string clip = dir.file("clip.mkv");
    // A missing clip ends with status 0, as the check further down shows, so the cases below mean
    // nothing unless this one was written.
    ASSERT_TRUE(sampleClipWrite(clip, cv::Size(64, 48), 3));
    const std::string hint = "; run it under xvfb-run to use it without one\n";
    // The first case adds no DISPLAY, so it holds only if commandRun does not hand on the one of
    // the shell that runs the tests.
    const struct {
        const char* name;
        std::vector<std::string> env;
        std::string err;
    } cases[] = {
        {"DISPLAY unset",
         {},
         "objectsplit: no display to open windows on (DISPLAY is not set)" + hint},
        // No server listens there: the connection is refused.
        {"display that refuses",
         {"DISPLAY=:987"},
         "objectsplit: no display to open windows on (cannot connect to display :987)" + hint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult run = commandRun(OBJECTSPLIT_BIN, {clip, "0", "0", "framecnt"}, c.env);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }

    // A run that never opens a window ends as it always has.
    const CommandResult missing =
        commandRun(OBJECTSPLIT_BIN, {dir.file("nothere.mkv")}, {kLeakOptionsFullStacks});
    // The failure to open is reported on stdout with status 0, unlike the display error, which
    // goes to stderr with status 1.
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.out, "Failed to open video: " + dir.file("nothere.mkv") + "\nFrame empty\n");
    EXPECT_EQ(missing.err, "");

    // The toolkit's own headless platform needs no display.
    const CommandResult offscreen = commandRun(OBJECTSPLIT_BIN, {clip, "0", "0", "framecnt"},
                                               {"QT_QPA_PLATFORM=offscreen", kToolkitLeaksIgnored});
    // Stderr is not compared here, only printed when the status is wrong.
    EXPECT_EQ(offscreen.status, 0) << offscreen.err;
    EXPECT_EQ(offscreen.out, "Frame empty\n");
}

}  // namespace

// Without a display: what ends before the first window needs none.
TEST(ToolCommandLine, HelpAndBadSettingsEndBeforeAnyWindow) {
    TempDir dir;
    const std::string clip = dir.file("clip.mkv");
    ASSERT_TRUE(sampleClipWrite(clip, cv::Size(64, 48), 3));
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // program reads it. 40 is above the limit of 32.
    std::ofstream(dir.file("bad.yml")) << "flow: { levels: 40 }\n";
    // In the fourth case bad.yml also holds a bad setting, yet the expected line is about the
    // repeated option: that check has to come before the file's contents are judged.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--set", "mask.blockSize=4", clip, "0", "0", "framecnt"},
         2,
         "objectsplit: bad setting mask.blockSize=4: allowed is an odd whole number from 3 to "
         "4095\n"},
        {{clip, "--settings=" + dir.file("bad.yml")},
         2,
         "objectsplit: " + dir.file("bad.yml") +
             ": bad setting flow.levels=40: allowed is a whole number from 0 to 32\n"},
        {{clip, "--set", "size.width"}, 2, "objectsplit: --set size.width: not KEY=VALUE\n"},
        // One file, as the batch takes it.
        {{"--settings", dir.file("bad.yml"), clip, "--settings=" + dir.file("bad.yml")},
         2,
         "objectsplit: --settings given twice: one file, and --set for the keys to change\n"},
        {{clip, "0", "--set"}, 2, "objectsplit: --set needs a value (see --help)\n"},
    };
    for (const auto& c : cases) {
        // Each case needs at least two arguments for this label.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const CommandResult run = commandRun(OBJECTSPLIT_BIN, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    for (const char* help : {"--help", "-h"}) {
        const CommandResult run = commandRun(OBJECTSPLIT_BIN, {clip, help, "--set", "x=1"});
        EXPECT_EQ(run.status, 0) << help;
        // With start position 0, rfind can match only at the very beginning, so this tests how the
        // output starts.
        EXPECT_EQ(run.out.rfind("usage: objectsplit ", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

// Without a display: the version ends the run before the video is opened.
TEST(ToolCommandLine, VersionIsTheProjectsAndEndsTheRun) {
    // Trying to open this name would print "Failed to open video", which the exact comparison of
    // stdout would catch.
    const CommandResult run = commandRun(OBJECTSPLIT_BIN, {"nothere.mkv", "--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("objectsplit ") + OBJECTSPLIT_PROJECT_VERSION + "\n");
    EXPECT_EQ(run.err, "");
}
