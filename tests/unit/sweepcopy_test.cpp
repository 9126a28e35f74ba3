// Copies of one sweep task: a place of each copy's own, a result replaced only
// by one of a later start, the status a copy may write, and the cleaning of
// what dead copies left while a running copy keeps its place.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "command.hpp"
#include "fixtures.hpp"
#include "sweep/sweepcopy.hpp"
#include "sweep/sweeprun.hpp"

namespace fs = std::filesystem;

namespace {

// A finished folder of a copy, holding one file that says whose it is.
void folderMake(const std::string& path, const std::string& whose) {
    fs::create_directories(path);
    std::ofstream(path + "/stats.txt") << whose;
}

int64_t mtimeOf(const std::string& path) {
    struct stat file = {};
    EXPECT_EQ(stat(path.c_str(), &file), 0) << path;
    return static_cast<int64_t>(file.st_mtim.tv_sec) * 1000000000 + file.st_mtim.tv_nsec;
}

void mtimeSet(const std::string& path, int64_t at) {
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(at / 1000000000), at % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(SweepCopy, NamesTellCopiesOfOneTaskApart) {
    const struct {
        const char* job;
        int restarts;
        const char* host;
        long pid;
        const char* name;
    } cases[] = {
        {"", 0, "node1", 4242, "node1-4242"},
        {"77", 0, "node1", 4242, "j77-r0-node1-4242"},
        // The requeued copy beside the first one, on a node with the same pid.
        {"77", 1, "node1", 4242, "j77-r1-node1-4242"},
        {"", 0, "odd/host", 1, "odd_host-1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(copyName(c.job, c.restarts, c.host, c.pid), c.name);
    }
}

TEST(SweepCopy, CopiesOfOneTaskWorkApartAndEndWithoutATrace) {
    TempDir dir;
    const std::string temporary = dir.file("partial/7");
    TaskCopy first;
    TaskCopy second;
    {
        const EnvSet job("SLURM_JOB_ID", "77");
        const EnvSet restarts("SLURM_RESTART_COUNT", "0");
        ASSERT_EQ(copyStart(temporary, first), "");
    }
    {
        const EnvSet job("SLURM_JOB_ID", "77");
        const EnvSet restarts("SLURM_RESTART_COUNT", "1");
        ASSERT_EQ(copyStart(temporary, second), "");
    }
    EXPECT_EQ(second.restarts, 1);
    EXPECT_NE(first.place, second.place);
    EXPECT_EQ(first.place.rfind(temporary + ".j77-r0-", 0), 0u) << first.place;
    EXPECT_LE(first.start, second.start);
    folderMake(first.place, "first");
    // The same copy again (its name taken while it runs) is refused.
    TaskCopy again;
    {
        const EnvSet job("SLURM_JOB_ID", "77");
        const EnvSet restarts("SLURM_RESTART_COUNT", "0");
        EXPECT_NE(copyStart(temporary, again), "");
    }
    copyEnd(first);
    copyEnd(second);
    EXPECT_TRUE(fs::is_empty(dir.file("partial")));
}

// The result in place is replaced only by a copy that started later; the
// folder placed carries its copy's start.
TEST(SweepCopy, AResultIsNeverReplacedByOneOfAnEarlierStart) {
    constexpr int64_t kStart = 1700000000123456789;
    const struct {
        const char* what;
        bool earlier;          // a result is in place already
        int64_t inPlaceStart;  // its copy's start
        Placement placement;
        const char* holds;
    } cases[] = {
        {"none in place", false, 0, Placement::kPlaced, "mine"},
        {"an earlier start in place", true, kStart - 1, Placement::kPlaced, "mine"},
        {"the same start in place", true, kStart, Placement::kSuperseded, "theirs"},
        {"a later start in place", true, kStart + 1000000000, Placement::kSuperseded, "theirs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string to = dir.file("results/point/framecnt/baseline/one");
        const std::string from = dir.file("partial/1.copy");
        folderMake(from, "mine");
        fs::create_directories(fs::path(to).parent_path());
        if (c.earlier) {
            folderMake(to, "theirs");
            mtimeSet(to, c.inPlaceStart);
        }
        std::string error;
        EXPECT_EQ(resultPlace(from, to, kStart, error), c.placement);
        EXPECT_EQ(error, "");
        EXPECT_EQ(fileText(to + "/stats.txt"), c.holds);
        EXPECT_FALSE(fs::exists(from)) << "the copy's place is left";
        EXPECT_EQ(mtimeOf(to), c.placement == Placement::kPlaced ? kStart : c.inPlaceStart);
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(to).parent_path()),
                                fs::directory_iterator()),
                  1)
            << "the earlier result is left beside";
    }
}

// Which copy's outcome the task's status file ends with.
TEST(SweepCopy, AStatusIsReplacedAsTheResultInPlace) {
    const TaskOutcome blank{-1, "", "", 0};
    const TaskOutcome success{0, "", "", 0};
    const TaskOutcome failure{1, "objectsplit-batch: cannot read", "", 0};
    const struct {
        const char* what;
        TaskOutcome copy;
        bool placed;
        TaskOutcome recorded;
        bool replaces;
    } cases[] = {
        {"placed over a blank", success, true, blank, true},
        {"placed over another copy's success", success, true, success, true},
        {"placed over a failure", success, true, failure, true},
        {"superseded, over a blank", success, false, blank, true},
        {"superseded, over the later copy's success", success, false, success, false},
        {"a failure over a blank", failure, false, blank, true},
        {"a failure over another failure", failure, false, failure, true},
        {"a failure over another copy's success", failure, false, success, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcomeReplaces(c.copy, c.placed, c.recorded), c.replaces) << c.what;
    }
}

TEST(SweepCopy, StatusRecordsTheRequeuedCopy) {
    const struct {
        TaskOutcome outcome;
        const char* text;
    } cases[] = {
        {{0, "", "", 0}, "0\n\n"},
        {{0, "", "", 2}, "0 2\n\n"},
        {{1, "cannot read", "", 1}, "1 1\ncannot read\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcomeText(c.outcome), c.text);
        const TaskOutcome back = outcomeParse(c.text);
        EXPECT_EQ(back.status, c.outcome.status) << c.text;
        EXPECT_EQ(back.restarts, c.outcome.restarts) << c.text;
        EXPECT_EQ(back.reason, c.outcome.reason) << c.text;
    }
    // A status file made ahead of its task and padded after its outcome.
    EXPECT_EQ(outcomeParse(std::string(1024, ' ')).status, -1);
    EXPECT_EQ(outcomeParse("0 1\n\n" + std::string(100, ' ')).restarts, 1);
}

// The cleaner takes what dead copies left and never a running copy's place.
TEST(SweepCopy, CleaningSparesTheCopiesStillRunning) {
    TempDir dir;
    const std::string partial = dir.file("partial");
    TaskCopy running;
    ASSERT_EQ(copyStart(partial + "/3", running), "");
    folderMake(running.place, "running");
    std::ofstream(running.log) << "log";
    // A dead copy: its live file no longer held, its place and log left.
    folderMake(partial + "/3.j9-r0-gone-1", "dead");
    std::ofstream(partial + "/3.j9-r0-gone-1.log") << "log";
    std::ofstream(partial + "/3.j9-r0-gone-1.live");
    // What an earlier version left, a task's lock that no copy holds.
    folderMake(partial + "/5", "old");
    std::ofstream(partial + "/5.log") << "log";
    std::ofstream(partial + "/3.lock");
    // A task's lock held by a copy putting its result in place.
    std::string error;
    const int placing = lockFileHold(partial + "/4.lock", false, error);
    ASSERT_GE(placing, 0) << error;

    placesClean(partial, true);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(partial)) {
        left.insert(entry.path().filename().string());
    }
    const std::string name = fs::path(running.place).filename().string();
    EXPECT_EQ(left, (std::set<std::string>{name, name + ".log", name + ".live", "4.lock"}));
    EXPECT_EQ(fileText(running.place + "/stats.txt"), "running");

    close(placing);
    copyEnd(running);
    placesClean(partial, true);
    EXPECT_FALSE(fs::exists(partial));
}

}  // namespace
