#include "sweep/sweeplock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "sweep/hostname.hpp"
#include "sweep/namehash.hpp"
#include "sweep/process.hpp"
#include "cli/stopsignal.hpp"

namespace {

const char* const kLockName = "sweep.lock";
// A lock file holds a line and some job ids: past this it is not one, and the rest is not read.
constexpr size_t kLockMaxBytes = 1024 * 1024;

// The states of a job array task that has ended, as squeue names them.
const std::set<std::string> kEnded = {"COMPLETED", "FAILED",    "CANCELLED",
                                      "TIMEOUT",   "NODE_FAIL", "PREEMPTED",
                                      "BOOT_FAIL", "DEADLINE",  "OUT_OF_MEMORY"};

// Two lines, such as "pid 41 on node7" and "jobs 812 813"; without jobs the second is just "jobs".
// lockParse depends on this layout.
std::string lockText(const SweepLock& lock) {
    std::string text = lock.holder + "\njobs";
    for (const std::string& job : lock.jobs) {
        text += " " + job;
    }
    return text + "\n";
}

// Rewrites the file in place, since the flock belongs to this very inode and a renamed replacement
// would not carry it. Truncating first keeps the tail of a longer earlier record from surviving.
std::string lockWrite(const SweepLock& lock) {
    const std::string text = lockText(lock);
    if (ftruncate(lock.fd, 0) != 0 ||
        pwrite(lock.fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        return "cannot write " + lock.path + ": " + std::strerror(errno);
    }
    fsync(lock.fd);
    return "";
}

// The holder and jobs an earlier sweep left in the file.
void lockParse(int fd, std::string& holder, std::vector<std::string>& jobs) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; text.size() < kLockMaxBytes &&
                    (n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    std::istringstream in(text);
    std::getline(in, holder);
    std::string line;
    std::getline(in, line);
    std::istringstream words(line);
    std::string word;
    words >> word;  // "jobs"
    while (words >> word) {
        jobs.push_back(word);
    }
}

// How often squeue is asked while an earlier sweep's jobs are waited for, and
// how long it may fail (a controller restarting) before the wait gives up.
constexpr auto kAwaitPeriod = std::chrono::seconds(1);
constexpr auto kSqueueDownLimit = std::chrono::minutes(2);

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : ", ") + word;
    }
    return text;
}

}  // namespace

namespace {

// The jobs of squeue's selection (--jobs=... or --name=...) that have not
// ended, once each, into active (which keeps what it holds); false with
// reason when squeue cannot tell.
bool queueActive(const std::string& selection, std::vector<std::string>& active,
                 std::string& reason) {
    std::string output;
    const int status = processOutput(
        {"squeue", "--noheader", "--array", selection, "--states=all", "--format=%i %T"}, output);
    if (status != 0) {
        // Jobs Slurm has forgotten have ended long ago.
        if (output.find("Invalid job id") != std::string::npos) {
            return true;
        }
        std::istringstream lines(output);
        std::getline(lines, reason);
        reason = "squeue: " + (status < 0 ? output : reason);
        return false;
    }
    std::set<std::string> seen(active.begin(), active.end());
    std::istringstream lines(output);
    for (std::string id, state; lines >> id >> state;) {
        if (kEnded.count(state) == 0) {
            const std::string job = id.substr(0, id.find('_'));
            if (seen.insert(job).second) {
                active.push_back(job);
            }
        }
    }
    return true;
}

}  // namespace

bool jobsActive(const std::vector<std::string>& jobs, std::vector<std::string>& active,
                std::string& reason) {
    active.clear();
    if (jobs.empty()) {
        return true;
    }
    std::string list;
    for (const std::string& job : jobs) {
        list += (list.empty() ? "" : ",") + job;
    }
    return queueActive("--jobs=" + list, active, reason);
}

bool jobsNamedAdd(const std::string& name, std::vector<std::string>& jobs, std::string& reason) {
    return queueActive("--name=" + name, jobs, reason);
}

std::string sweepJobName(const std::string& results) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(nameHash64(results)));
    return std::string("objectsplit-sweep-") + hash;
}

namespace {

// This sweep as the lock's holder, with the jobs given.
std::string lockWriteOurs(SweepLock& lock, const std::vector<std::string>& jobs) {
    lock.holder = "pid " + std::to_string(getpid()) + " on " + hostName();
    lock.jobs = jobs;
    return lockWrite(lock);
}

// Holds the lock, the earlier sweep's jobs recorded in it, until Slurm has
// none of them left; then the lock is the sweep's alone. Empty, else why not.
std::string jobsAwait(SweepLock& lock, const std::string& holder,
                      const std::vector<std::string>& jobs) {
    if (std::string error = lockWriteOurs(lock, jobs); !error.empty()) {
        lockRelease(lock);
        return error;
    }
    std::string shown;
    std::string reason;
    auto answered = std::chrono::steady_clock::now();
    for (std::vector<std::string> active;;) {
        const auto now = std::chrono::steady_clock::now();
        if (jobsActive(jobs, active, reason)) {
            answered = now;
            if (active.empty()) {
                break;
            }
            if (joined(active) != shown) {
                shown = joined(active);
                std::fprintf(stderr,
                             "objectsplit-sweep: waiting for the jobs %s of an earlier sweep "
                             "(%s), which still run\n",
                             shown.c_str(), holder.c_str());
            }
        } else if (now - answered > kSqueueDownLimit) {
            lockRelease(lock);
            return lock.path + " records the jobs " + joined(jobs) + " of an earlier sweep (" +
                   holder + "), and " + reason;
        }
        if (stopSignal() != 0) {
            lockRelease(lock);  // the jobs stay recorded
            return "stopped while waiting for the jobs " + joined(jobs) +
                   " of an earlier sweep; --resume waits for them again";
        }
        std::this_thread::sleep_for(kAwaitPeriod);
    }
    return lockWriteOurs(lock, {});
}

}  // namespace

std::string lockTake(const std::string& results, SweepLock& lock, bool waitForJobs,
                     const std::string& jobName) {
    lock.path = results + "/" + kLockName;
    std::string holder;
    std::vector<std::string> jobs;
    // A sweep that ends removes the file; a lock on a file removed meanwhile is none.
    for (bool held = false; !held;) {
        // Never through a link, and never a FIFO or device, which the lock's
        // writes would block on or damage.
        lock.fd =
            open(lock.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (lock.fd < 0) {
            return "cannot open lock " + lock.path + ": " +
                   (errno == ELOOP ? "a symbolic link" : std::strerror(errno));
        }
        struct stat file = {};
        const std::string unfit = fstat(lock.fd, &file) != 0 ? std::strerror(errno)
                                  : !S_ISREG(file.st_mode)   ? "not a regular file"
                                                             : "";
        if (!unfit.empty()) {
            close(lock.fd);
            lock.fd = -1;
            return "cannot open lock " + lock.path + ": " + unfit;
        }
        if (flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            lockParse(lock.fd, holder, jobs);
            close(lock.fd);
            lock.fd = -1;
            if (error == EWOULDBLOCK) {
                return results + " is in use by another sweep (" +
                       (holder.empty() ? "its pid not written yet" : holder) + ")";
            }
            return "cannot lock " + lock.path + ": " + std::strerror(error);
        }
        struct stat opened = {};
        struct stat named = {};
        if (fstat(lock.fd, &opened) != 0) {
            const int error = errno;
            close(lock.fd);
            lock.fd = -1;
            return "cannot lock " + lock.path + ": " + std::strerror(error);
        }
        held = stat(lock.path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
               opened.st_ino == named.st_ino;
        if (!held) {
            close(lock.fd);
        }
    }
    lockParse(lock.fd, holder, jobs);
    std::vector<std::string> active;
    std::string reason;
    // Where squeue cannot answer and nothing is recorded, the sweep finds
    // Slurm unreachable before it submits a job.
    const bool named = jobName.empty() || jobsNamedAdd(jobName, jobs, reason) || jobs.empty();
    const bool known = jobsActive(jobs, active, reason) && named;
    if (waitForJobs && (!known || !active.empty())) {
        return jobsAwait(lock, holder, jobs);
    }
    if (!known) {
        lockRelease(lock);
        return results + " may be in use by the jobs " + joined(jobs) + " of an earlier sweep (" +
               holder + "), and " + reason;
    }
    if (!active.empty()) {
        lockRelease(lock);
        return results + " is in use by the jobs " + joined(active) + " of an earlier sweep (" +
               holder + "), which still run";
    }
    return lockWriteOurs(lock, {});
}

std::string lockJobAdd(SweepLock& lock, const std::string& job) {
    lock.jobs.push_back(job);
    return lockWrite(lock);
}

void lockRelease(SweepLock& lock) {
    if (lock.fd < 0) {
        return;
    }
    // Jobs that still run (the sweep gave up on submitting the rest) keep the
    // record, so that no other sweep starts beside them; else the file goes.
    std::vector<std::string> active;
    std::string reason;
    // An empty job list needs no squeue call. When squeue cannot tell, the file stays. The unlink
    // comes before the close, while the flock is still held, so it cannot remove a file another
    // sweep has since locked.
    if (!lock.holder.empty() && jobsActive(lock.jobs, active, reason) && active.empty()) {
        unlink(lock.path.c_str());
    }
    close(lock.fd);  // lets the flock go
    lock.fd = -1;
}
