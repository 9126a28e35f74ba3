// The lock a sweep holds on its results folder: taken, refused while it is
// held, taken over from a sweep that is gone once its Slurm jobs have ended,
// and let go.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "command.hpp"
#include "fixtures.hpp"
#include "sweep/hostname.hpp"
#include "sweep/sweeplock.hpp"

namespace fs = std::filesystem;

namespace {

// What a sweep of this process writes as the lock's holder.
std::string holderHere() {
    return "pid " + std::to_string(getpid()) + " on " + hostName();
}

// A lock a sweep left that is gone: its pid, and the jobs it submitted.
const char* const kGoneHolder = "pid 2147480000 on elsewhere";

// A squeue in front of the PATH that writes its arguments to a file and
// prints output with the exit status given.
struct SqueueStandIn {
    TempDir bin;
    std::string args = bin.file("args");
    EnvSet path;
    SqueueStandIn(const std::string& output, int status)
        : path("PATH", bin.path + ":" + std::string(std::getenv("PATH"))) {
        const std::string script = bin.file("squeue");
        std::ofstream(script) << "#!/bin/sh\necho \"$@\" > '" << args << "'\nprintf '%s' '"
                              << output << "'\nexit " << status << "\n";
        chmod(script.c_str(), 0755);
    }
};

TEST(SweepLock, TakenHoldsThisSweepAndGoesWhenReleased) {
    TempDir results;
    SweepLock lock;
    ASSERT_EQ(lockTake(results.path, lock), "");
    EXPECT_GE(lock.fd, 0);
    const std::string path = results.file("sweep.lock");
    EXPECT_EQ(fileText(path), holderHere() + "\njobs\n");
    ASSERT_EQ(lockJobAdd(lock, "41"), "");
    ASSERT_EQ(lockJobAdd(lock, "42"), "");
    EXPECT_EQ(fileText(path), holderHere() + "\njobs 41 42\n");
    {
        const SqueueStandIn squeue("41 COMPLETED\n42_3 CANCELLED\n", 0);
        lockRelease(lock);
    }
    EXPECT_EQ(lock.fd, -1);
    EXPECT_FALSE(fs::exists(path));
    lockRelease(lock);  // a second time does nothing
    SweepLock again;
    EXPECT_EQ(lockTake(results.path, again), "");
    lockRelease(again);
}

// While a sweep holds the lock, another is refused with the holder named.
TEST(SweepLock, RefusedWhileHeld) {
    TempDir results;
    SweepLock held;
    ASSERT_EQ(lockTake(results.path, held), "");
    SweepLock other;
    EXPECT_EQ(lockTake(results.path, other),
              results.path + " is in use by another sweep (" + holderHere() + ")");
    EXPECT_EQ(other.fd, -1);
    lockRelease(other);
    EXPECT_EQ(fileText(results.file("sweep.lock")), holderHere() + "\njobs\n")
        << "the refused sweep leaves the holder's file as it is";
    lockRelease(held);
    EXPECT_EQ(lockTake(results.path, other), "");
    lockRelease(other);
}

// A lock file whose sweep is gone (no one holds the flock) is taken over,
// unless Slurm still runs jobs it records, or cannot say.
TEST(SweepLock, TakenOverFromAGoneSweepOnceItsJobsHaveEnded) {
    const struct {
        std::string jobs;  // as the file records them
        std::string output;
        int status;         // squeue's
        std::string error;  // after "RESULTS "; empty: taken over
    } cases[] = {
        {"", "", 0, ""},
        {" 77 78", "77_1 COMPLETED\n78 FAILED\n", 0, ""},
        {" 77 78", "slurm_load_jobs error: Invalid job id specified\n", 1, ""},
        {" 77 78", "77_1 COMPLETED\n77_2 RUNNING\n78 PENDING\n", 0,
         "is in use by the jobs 77, 78 of an earlier sweep (" + std::string(kGoneHolder) +
             "), which still run"},
        {" 77 78", "squeue: error: Unable to contact slurm controller\n", 1,
         "may be in use by the jobs 77, 78 of an earlier sweep (" + std::string(kGoneHolder) +
             "), and squeue: squeue: error: Unable to contact slurm controller"},
    };
    for (const auto& c : cases) {
        TempDir results;
        const std::string path = results.file("sweep.lock");
        const std::string left = std::string(kGoneHolder) + "\njobs" + c.jobs + "\n";
        std::ofstream(path) << left;
        const SqueueStandIn squeue(c.output, c.status);
        SweepLock lock;
        const std::string error = lockTake(results.path, lock);
        if (c.error.empty()) {
            EXPECT_EQ(error, "") << c.output;
            EXPECT_EQ(fileText(path), holderHere() + "\njobs\n");
        } else {
            EXPECT_EQ(error, results.path + " " + c.error);
            EXPECT_EQ(lock.fd, -1);
            EXPECT_EQ(fileText(path), left) << "the record stays with the jobs";
        }
        if (!c.jobs.empty()) {
            EXPECT_NE(fileText(squeue.args).find("--jobs=77,78"), std::string::npos)
                << fileText(squeue.args);
        }
        lockRelease(lock);
    }
}

// A sweep that gives up while its jobs still run leaves the record for them.
TEST(SweepLock, ReleasedWhileItsJobsRunTheRecordStays) {
    TempDir results;
    SweepLock lock;
    ASSERT_EQ(lockTake(results.path, lock), "");
    ASSERT_EQ(lockJobAdd(lock, "91"), "");
    const SqueueStandIn squeue("91_4 RUNNING\n", 0);
    lockRelease(lock);
    EXPECT_EQ(fileText(results.file("sweep.lock")), holderHere() + "\njobs 91\n");
    SweepLock next;
    EXPECT_EQ(lockTake(results.path, next), results.path +
                                                " is in use by the jobs 91 of an earlier sweep (" +
                                                holderHere() + "), which still run");
}

// A squeue in front of the PATH that answers what the test last set.
struct SqueueChanging {
    TempDir bin;
    EnvSet path;
    SqueueChanging() : path("PATH", bin.path + ":" + std::string(std::getenv("PATH"))) {
        const std::string script = bin.file("squeue");
        std::ofstream(script) << "#!/bin/sh\ncat '" << bin.file("output") << "'\nexit $(cat '"
                              << bin.file("status") << "')\n";
        chmod(script.c_str(), 0755);
    }
    void answer(const std::string& output, int status) const {
        std::ofstream(bin.file("output.new")) << output;
        std::ofstream(bin.file("status.new")) << status;
        fs::rename(bin.file("output.new"), bin.file("output"));
        fs::rename(bin.file("status.new"), bin.file("status"));
    }
};

// For a resume, the jobs of a gone sweep are waited for, through a
// controller that does not answer for a while, and stay recorded meanwhile.
TEST(SweepLock, AResumeWaitsForTheJobsOfAGoneSweep) {
    TempDir results;
    const std::string path = results.file("sweep.lock");
    std::ofstream(path) << kGoneHolder << "\njobs 77\n";
    const SqueueChanging squeue;
    squeue.answer("77_2 RUNNING\n", 0);
    SweepLock lock;
    std::string error;
    std::atomic<bool> returned{false};
    std::thread taker([&] {
        error = lockTake(results.path, lock, true);
        returned = true;
    });
    const std::pair<std::string, int> answers[] = {
        {"squeue: error: Unable to contact slurm controller\n", 1},
        {"77_2 PENDING\n", 0},
        {"77_1 COMPLETED\n77_2 COMPLETED\n", 0},
    };
    for (const auto& [output, status] : answers) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_FALSE(returned) << "taken while Slurm had the job";
        EXPECT_EQ(fileText(path), holderHere() + "\njobs 77\n");
        squeue.answer(output, status);
    }
    taker.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(fileText(path), holderHere() + "\njobs\n");
    lockRelease(lock);
}

// A lock that is no regular file is refused, and nothing waits on it.
TEST(SweepLock, ALockThatIsNoFileIsOneLine) {
    const struct {
        const char* kind;
        std::string reason;
    } cases[] = {
        {"link", "a symbolic link"},
        {"fifo", "not a regular file"},
        {"folder", "Is a directory"},
    };
    for (const auto& c : cases) {
        TempDir results;
        const std::string path = results.file("sweep.lock");
        const std::string kind = c.kind;
        if (kind == "link") {
            fs::create_symlink(results.file("elsewhere"), path);
        } else if (kind == "fifo") {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else {
            fs::create_directory(path);
        }
        SweepLock lock;
        EXPECT_EQ(lockTake(results.path, lock), "cannot open lock " + path + ": " + c.reason);
        EXPECT_EQ(lock.fd, -1);
        EXPECT_FALSE(fs::exists(results.file("elsewhere"))) << "nothing made through the link";
    }
}

}  // namespace
