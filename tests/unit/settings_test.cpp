/*
 * Checks what a run takes from its command line and its environment: the positional arguments, the
 * library's thread count and the window layout. Each test walks a table of inputs and expected
 * results. The environment tests keep their changes from reaching others, one by working in a
 * child process and the other by putting the old value back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include <objectsplit/objectsplit.hpp>

#include "saliency/runcontrol.hpp"

namespace {

struct SettingsCase {
    const char* name;
    std::vector<const char*> args;  // without the program name
    RunSettings expected;
};

TEST(Settings, PositionalArgumentsAsTheParserReadsThem) {
    // An argument that is given but not a number reads as 0, not as the default: "abc" gives 0,
    // "12abc" gives 12. One with a leading dash is dropped and those after it move up, so "-5",
    // "7" gives startFrame 7 and leaves holdFrame at its default 2.
    const SettingsCase cases[] = {
        {"none", {}, {"", 1, 2, "3", "4"}},
        {"video only", {"clip.mkv"}, {"clip.mkv", 1, 2, "3", "4"}},
        {"all five", {"a.avi", "7", "9", "optflow", "otsu"}, {"a.avi", 7, 9, "optflow", "otsu"}},
        {"non-numeric frames", {"a.avi", "abc", "x1"}, {"a.avi", 0, 0, "3", "4"}},
        {"empty frames", {"a.avi", "", ""}, {"a.avi", 0, 0, "3", "4"}},
        {"number with trailing text", {"a.avi", "12abc", "5"}, {"a.avi", 12, 5, "3", "4"}},
        {"capitalised method kept as written",
         {"a.avi", "1", "2", "Optflow"},
         {"a.avi", 1, 2, "Optflow", "4"}},
        {"surrounding blanks stripped", {" a b.avi ", " 7 ", "\t9"}, {"a b.avi", 7, 9, "3", "4"}},
        {"leading dash read as an option and skipped",
         {"a.avi", "-5", "7"},
         {"a.avi", 7, 2, "3", "4"}},
        {"beyond the fifth",
         {"a.avi", "3", "4", "framecnt", "otsu", "extra", "more"},
         {"a.avi", 3, 4, "framecnt", "otsu"}},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The first element stands for the program name, which the parser expects ahead of the
        // arguments.
        std::vector<const char*> argv{"objectsplit"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunSettings s = runSettingsRead(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(s.videoName, c.expected.videoName);
        EXPECT_EQ(s.startFrame, c.expected.startFrame);
        EXPECT_EQ(s.holdFrame, c.expected.holdFrame);
        EXPECT_EQ(s.method, c.expected.method);
        EXPECT_EQ(s.optflow_submethod, c.expected.optflow_submethod);
    }
}

}  // namespace

// The library's TBB pool reads its thread-count variable only when asked for
// its default size; each case runs in a fresh process, as the variable is read once.
// A count is held to the CPUs the process may run on.
TEST(Settings, ThreadCountFollowsTheLibrarysVariable) {
    // In this style the child runs the test binary anew instead of going on from a fork, so it
    // inherits no thread pool that earlier tests have started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int cores = cv::getNumberOfCPUs();
    const int cpus = objectsplit::cpuCount();
    // With 2 CPUs allowed, "3" gives 2. An empty value gives the library's own count, while "0"
    // and counts that are too large give the CPUs the process may use.
    const std::pair<const char*, int> cases[] = {
        {"3", std::min(3, cpus)}, {"1", 1}, {"", cores}, {"0", cpus}, {"100000", cpus}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(std::string("OPENCV_FOR_THREADS_NUM=") + value);
        // The exit code carries the result, because a failed EXPECT in the child would not reach
        // the parent. The variable is set in the child alone, so nothing has to be restored.
        EXPECT_EXIT(
            {
                setenv("OPENCV_FOR_THREADS_NUM", value, 1);
                objectsplit::threadsFromEnvironment();
                std::exit(cv::getNumThreads() == expected ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST(Settings, WindowsFitOnlyForItsOneValueAndAnyOtherIsNamedOnce) {
    const struct {
        const char* value;  // nullptr: unset
        bool fit;
    } cases[] = {{nullptr, false}, {"", false},     {"fit", true},
                 {"FIT", false},   {"fit ", false}, {"grid", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : std::string("\"") + c.value + "\"");
        const bool had = std::getenv("OBJECTSPLIT_WINDOWS") != nullptr;
        // Copied into a string, because the pointer from getenv may no longer be valid once setenv
        // or unsetenv has run.
        const std::string old = had ? std::getenv("OBJECTSPLIT_WINDOWS") : "";
        if (c.value == nullptr) {
            unsetenv("OBJECTSPLIT_WINDOWS");
        } else {
            setenv("OBJECTSPLIT_WINDOWS", c.value, 1);
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(windowsFitRead(), c.fit);
        const std::string errors = testing::internal::GetCapturedStderr();
        if (had) {
            setenv("OBJECTSPLIT_WINDOWS", old.c_str(), 1);
        } else {
            unsetenv("OBJECTSPLIT_WINDOWS");
        }
        // An empty value counts as unset and gives no message. The null check has to come first,
        // as the next one reads a character.
        const bool known = c.value == nullptr || c.value[0] == '\0' || c.fit;
        if (known) {
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_EQ(errors, std::string("OBJECTSPLIT_WINDOWS: unknown value \"") + c.value +
                                  "\" (allowed: \"fit\", or unset); the windows open as by "
                                  "default\n");
        }
    }
}
