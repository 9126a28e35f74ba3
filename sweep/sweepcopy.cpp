#include "sweep/sweepcopy.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <objectsplit/objectsplit.hpp>
#include "sweep/hostname.hpp"

namespace fs = std::filesystem;

namespace {

const char* const kLiveSuffix = ".live";
const char* const kLockSuffix = ".lock";
const char* const kLogSuffix = ".log";
// Tries at a lock file that a cleaner keeps removing, or whose folder it removes.
constexpr int kHoldTries = 100;

int64_t nowNanoseconds() {
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t mtimeNanoseconds(const struct stat& file) {
    return static_cast<int64_t>(file.st_mtim.tv_sec) * 1000000000 + file.st_mtim.tv_nsec;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Moves the finished folder into place; an earlier result there is swapped
// out first and removed after, so the place never holds a partial one.
std::string folderPlace(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (!fs::exists(to, ec)) {
        return rename(from.c_str(), to.c_str()) == 0 ? "" : std::strerror(errno);
    }
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
        // Filesystems without the exchange: the old result goes, then the new one moves in.
        fs::remove_all(to, ec);
        if (ec) {
            return "cannot remove the earlier result: " + ec.message();
        }
        return rename(from.c_str(), to.c_str()) == 0 ? "" : std::strerror(errno);
    }
    fs::remove_all(from, ec);  // now the earlier result
    return "";
}

// A lock file of a dead copy (or of no copy), taken: what it held goes, then the file.
void deadCopyRemove(const std::string& base, const std::string& lockPath) {
    std::error_code ec;
    fs::remove_all(base, ec);
    unlink((base + kLogSuffix).c_str());
    unlink(lockPath.c_str());
}

}  // namespace

std::string copyName(const std::string& job, int restarts, const std::string& host, long pid) {
    std::string hostPart = host;
    for (char& c : hostPart) {
        c = c == '/' ? '_' : c;
    }
    const std::string own = hostPart + "-" + std::to_string(pid);
    return job.empty() ? own : "j" + job + "-r" + std::to_string(restarts) + "-" + own;
}

int lockFileHold(const std::string& path, bool wait, std::string& error) {
    error.clear();
    for (int tries = 0; tries < kHoldTries; ++tries) {
        if (const std::string reason =
                objectsplit::folderEnsure(fs::path(path).parent_path().string());
            !reason.empty()) {
            error = reason;
            return -1;
        }
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0 && errno == ENOENT) {
            continue;  // its folder went meanwhile
        }
        if (fd < 0) {
            error = std::strerror(errno);
            return -1;
        }
        if (flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
            error = errno == EWOULDBLOCK ? "" : std::strerror(errno);
            close(fd);
            return -1;
        }
        struct stat opened = {};
        struct stat named = {};
        if (fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            return fd;
        }
        close(fd);  // a cleaner removed it between the open and the lock
    }
    error = "removed each time it was made";
    return -1;
}

std::string copyStart(const std::string& temporary, TaskCopy& copy) {
    const std::string job = environment("SLURM_JOB_ID");
    copy.restarts = std::atoi(environment("SLURM_RESTART_COUNT").c_str());
    copy.name = copyName(job, copy.restarts, hostName(), static_cast<long>(getpid()));
    copy.start = nowNanoseconds();
    copy.place = temporary + "." + copy.name;
    copy.log = copy.place + kLogSuffix;
    std::string error;
    copy.liveFd = lockFileHold(copy.place + kLiveSuffix, false, error);
    if (copy.liveFd < 0) {
        return "cannot hold " + copy.place + kLiveSuffix + ": " +
               (error.empty() ? "held by another copy" : error);
    }
    // What a dead copy of the same name left.
    std::error_code ec;
    fs::remove_all(copy.place, ec);
    return "";
}

void copyEnd(TaskCopy& copy) {
    if (copy.liveFd < 0) {
        return;
    }
    deadCopyRemove(copy.place, copy.place + kLiveSuffix);
    close(copy.liveFd);
    copy.liveFd = -1;
}

bool resultOlder(const std::string& folder, int64_t start) {
    struct stat file = {};
    return lstat(folder.c_str(), &file) != 0 || mtimeNanoseconds(file) < start;
}

Placement resultPlace(const std::string& from, const std::string& to, int64_t start,
                      std::string& error) {
    error.clear();
    std::error_code ec;
    if (!resultOlder(to, start)) {
        fs::remove_all(from, ec);
        return Placement::kSuperseded;
    }
    // The folder carries its copy's start from here; nothing writes in it after.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(start / 1000000000), start % 1000000000}};
    if (utimensat(AT_FDCWD, from.c_str(), times, 0) != 0) {
        error = std::string("cannot set its time: ") + std::strerror(errno);
        return Placement::kFailed;
    }
    error = folderPlace(from, to);
    return error.empty() ? Placement::kPlaced : Placement::kFailed;
}

void placesClean(const std::string& partial, bool removeEmpty) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator entry(partial, ec), end; !ec && entry != end; entry.increment(ec)) {
        names.push_back(entry->path().filename().string());
    }
    for (const std::string& name : names) {
        const std::string path = partial + "/" + name;
        std::string error;
        if (endsWith(name, kLiveSuffix) || endsWith(name, kLockSuffix)) {
            const int fd = lockFileHold(path, false, error);
            if (fd >= 0 && endsWith(name, kLiveSuffix)) {
                deadCopyRemove(path.substr(0, path.size() - std::strlen(kLiveSuffix)), path);
            } else if (fd >= 0) {
                unlink(path.c_str());  // a task's lock guards no place of its own
            }
            if (fd >= 0) {
                close(fd);
            }
            continue;
        }
        // A place or log part without its live file, which a copy makes first
        // and removes last: left by a cleaner cut off, or by an earlier version.
        const std::string base = endsWith(name, kLogSuffix)
                                     ? path.substr(0, path.size() - std::strlen(kLogSuffix))
                                     : path;
        if (!fs::exists(base + kLiveSuffix, ec)) {
            fs::remove_all(path, ec);
        }
    }
    if (removeEmpty) {
        rmdir(partial.c_str());  // only when empty
    }
}
