#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include <objectsplit/objectsplit.hpp>
#include "sweep/process.hpp"
#include "sweep/sweepengine.hpp"
#include "sweep/sweeplock.hpp"
#include "sweep/sweeprun.hpp"
#include "cli/stopsignal.hpp"

namespace fs = std::filesystem;

namespace {

// Slurm's own limit on the indices of an array, when the cluster does not say.
constexpr int kDefaultMaxArraySize = 1001;
// How often the status files are looked at, and squeue asked.
constexpr auto kPollPeriod = std::chrono::milliseconds(250);
constexpr auto kQueuePeriod = std::chrono::seconds(5);
// Once every task has a status, how often squeue is asked until none runs: a
// task Slurm requeued may run again after its first copy has written one.
constexpr auto kLastCopiesPeriod = std::chrono::seconds(1);
// The status files read per second at most while tasks run: each is a file
// opened on a shared filesystem, whose server every node uses too.
constexpr double kStatusReadsPerSecond = 2000;
// After Slurm has no task left, how long a status may take to show on a shared filesystem.
constexpr auto kStatusGrace = std::chrono::seconds(3);

// How often the status files of pending tasks are read: every poll, or
// less often as there are more of them.
std::chrono::steady_clock::duration statusScanPeriod(size_t pending) {
    const auto share = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(static_cast<double>(pending) / kStatusReadsPerSecond));
    return std::max<std::chrono::steady_clock::duration>(kPollPeriod, share);
}

// A word for sh, quoted so that the shell reads it back exactly.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The cluster's MaxArraySize: the array indices run from 0 to one below it.
int maxArraySize() {
    std::string output;
    if (processOutput({"scontrol", "show", "config"}, output) != 0) {
        return kDefaultMaxArraySize;
    }
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, equals;
        int value = 0;
        if (words >> name >> equals >> value && name == "MaxArraySize" && equals == "=" &&
            value > 1) {
            return value;
        }
    }
    return kDefaultMaxArraySize;
}

// One array: the lines first + 1 ... first + count of the task list.
struct JobArray {
    int first = 0;
    int count = 0;
    std::string script;
    std::string id;
};

std::string scriptText(const std::string& list, int offset) {
    return "#!/bin/sh\n"
           "# One task of an objectsplit-sweep: line OFFSET + SLURM_ARRAY_TASK_ID of its list.\n"
           "exec " +
           shellQuoted(selfProgram()) + " --task " + shellQuoted(list) + " \"$((" +
           std::to_string(offset) + " + SLURM_ARRAY_TASK_ID))\"\n";
}

// How long sbatch is tried again while it cannot reach the controller (one
// restarting), and how often the sweep looks whether it answers again.
constexpr int kControllerDownMinutes = 2;
constexpr auto kControllerDownLimit = std::chrono::minutes(kControllerDownMinutes);
constexpr auto kControllerRetryPeriod = std::chrono::seconds(1);

// Whether sbatch failed for want of an answer from the controller, which may
// still have taken the job in (its answer lost).
bool controllerUnanswered(const std::string& output) {
    return output.find("Unable to contact slurm controller") != std::string::npos ||
           output.find("Socket timed out") != std::string::npos;
}

std::vector<std::string> sbatchArgs(const JobArray& array, const std::string& folder,
                                    const SlurmSettings& settings, const std::string& after) {
    std::vector<std::string> argv{
        "sbatch", "--parsable", "--job-name=" + settings.jobName,
        "--array=1-" + std::to_string(array.count) +
            (settings.jobs > 0 ? "%" + std::to_string(settings.jobs) : ""),
        "--cpus-per-task=" + std::to_string(settings.cpusPerTask),
        // Relative to the working folder, whose path Slurm does
        // not read as a pattern as it reads --output's.
        "--chdir=" + folder, "--output=slurm-%A_%a.out"};
    if (!after.empty()) {
        argv.push_back("--dependency=afterany:" + after);
    }
    argv.insert(argv.end(), settings.options.begin(), settings.options.end());
    argv.push_back(array.script);
    return argv;
}

// Once squeue answers again: the job of the sweep's name that the lock does
// not record (every earlier one it does), which is the array whose answer
// was lost; empty when there is none, and then the array is submitted again.
// False when the controller has not answered within the limit or a stop came.
bool lostSubmission(const std::string& jobName, const SweepLock& lock,
                    std::chrono::steady_clock::time_point since, std::string& job) {
    while (stopSignal() == 0 && std::chrono::steady_clock::now() - since < kControllerDownLimit) {
        std::this_thread::sleep_for(kControllerRetryPeriod);
        std::vector<std::string> named;
        std::string reason;
        if (jobsNamedAdd(jobName, named, reason)) {
            for (const std::string& id : named) {
                if (std::find(lock.jobs.begin(), lock.jobs.end(), id) == lock.jobs.end()) {
                    job = id;
                }
            }
            return true;
        }
    }
    return false;
}

std::string arraySubmit(JobArray& array, const std::string& folder, const SlurmSettings& settings,
                        const std::string& after, const SweepLock& lock) {
    const std::vector<std::string> argv = sbatchArgs(array, folder, settings, after);
    const auto since = std::chrono::steady_clock::now();
    for (bool told = false;; told = true) {
        std::string output;
        const int status = processOutput(argv, output);
        std::istringstream lines(output);
        std::string line;
        std::getline(lines, line);
        if (status == 0) {
            array.id = line.substr(0, line.find(';'));
            if (array.id.empty() || !std::all_of(array.id.begin(), array.id.end(),
                                                 [](char c) { return c >= '0' && c <= '9'; })) {
                return "sbatch printed no job id: " + line;
            }
            return "";
        }
        const std::string failed =
            "sbatch failed: " + (line.empty() ? "exit status " + std::to_string(status) : line);
        if (!controllerUnanswered(output)) {
            return failed;
        }
        if (!told) {
            std::fprintf(stderr,
                         "objectsplit-sweep: %s; trying again while the controller comes back "
                         "(up to %d minutes)\n",
                         failed.c_str(), kControllerDownMinutes);
        }
        if (!lostSubmission(settings.jobName, lock, since, array.id)) {
            return failed;
        }
        if (!array.id.empty()) {
            return "";
        }
    }
}

// The line of a sweep stopped once it has submitted jobs, which run on.
std::string jobsLeft(const SweepLock& lock) {
    if (lock.jobs.empty()) {
        return "";
    }
    std::string ids;
    for (const std::string& job : lock.jobs) {
        ids += " " + job;
    }
    return "the jobs" + ids + " go on without the sweep (scancel" + ids + " ends them)";
}

}  // namespace

std::string slurmReachable() {
    std::string output;
    if (processOutput({"scontrol", "ping"}, output) == 0) {
        return "";
    }
    // Its fatal line says why best; else its first line ("... is DOWN").
    std::string why;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '*') {
            continue;
        }
        if (why.empty() || line.find("fatal:") != std::string::npos) {
            why = line;
        }
    }
    return "no Slurm cluster could be reached (scontrol ping: " +
           (why.empty() ? std::string("no answer") : why) +
           "); nothing was submitted, and --resume will not help until one can";
}

std::string slurmRun(const std::vector<SweepTask>& tasks, const std::string& list,
                     const std::string& results, const SlurmSettings& settings, SweepLock& lock) {
    const std::string folder = sweepFolder(results);
    const int perArray = maxArraySize() - 1;
    std::vector<JobArray> arrays;
    for (int first = 0; first < static_cast<int>(tasks.size()); first += perArray) {
        JobArray array;
        array.first = first;
        array.count = std::min(perArray, static_cast<int>(tasks.size()) - first);
        array.script = folder + "/array-" + std::to_string(arrays.size() + 1) + ".sh";
        const std::string text = scriptText(list, first);
        std::string reason = objectsplit::fileReplace(array.script, text);
        if (reason.empty() && chmod(array.script.c_str(), 0755) != 0) {
            reason = "cannot make it executable";
        }
        if (!reason.empty()) {
            return "cannot write " + array.script + ": " + reason;
        }
        arrays.push_back(array);
    }
    std::string previous;
    for (JobArray& array : arrays) {
        if (stopSignal() != 0) {
            return jobsLeft(lock);  // the arrays not yet submitted never are
        }
        // With a cap, one array after the other keeps it for the whole sweep.
        if (const std::string error =
                arraySubmit(array, folder, settings, settings.jobs > 0 ? previous : "", lock);
            !error.empty()) {
            return stopSignal() != 0 ? jobsLeft(lock) : error;
        }
        previous = array.id;
        if (const std::string error = lockJobAdd(lock, array.id); !error.empty()) {
            return error;
        }
        std::fprintf(stderr, "objectsplit-sweep: job %s: tasks %d to %d of %zu\n", array.id.c_str(),
                     array.first + 1, array.first + array.count, tasks.size());
    }

    // Done when every task has written its status and Slurm runs none of them any
    // more (a requeued copy may still run), or when Slurm runs none for a while.
    size_t shown = 0;
    size_t done = 0;
    std::vector<bool> ended(tasks.size(), false);
    auto asked = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> queueEmpty;
    std::optional<std::chrono::steady_clock::time_point> scanned;
    while (true) {
        if (!scanned ||
            std::chrono::steady_clock::now() - *scanned >= statusScanPeriod(tasks.size() - done)) {
            scanned = std::chrono::steady_clock::now();
            for (size_t i = 0; i < tasks.size(); ++i) {
                if (!ended[i] && taskOutcome(tasks[i]).status >= 0) {
                    ended[i] = true;
                    ++done;
                }
            }
        }
        if (done != shown) {
            shown = done;
            std::fprintf(stderr, "objectsplit-sweep: %zu of %zu tasks ended\n", done, tasks.size());
        }
        if (stopSignal() != 0) {
            return jobsLeft(lock);
        }
        const bool allEnded = done == tasks.size();
        const auto now = std::chrono::steady_clock::now();
        if (queueEmpty && (allEnded || now - *queueEmpty > kStatusGrace)) {
            return "";
        }
        if (!queueEmpty && now - asked > (allEnded ? kLastCopiesPeriod : kQueuePeriod)) {
            asked = now;
            std::vector<std::string> active;
            std::string reason;
            const bool known = jobsActive(lock.jobs, active, reason);
            if (known && active.empty()) {
                queueEmpty = now;
            } else if (!known && allEnded) {
                return "";  // no second copy can be waited for without squeue
            }
        }
        std::this_thread::sleep_for(kPollPeriod);
    }
}
