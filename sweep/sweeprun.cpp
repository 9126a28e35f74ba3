#include "sweep/sweeprun.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <objectsplit/objectsplit.hpp>
#include "core/printable.hpp"
#include "sweep/process.hpp"
#include "sweep/sweepcopy.hpp"

namespace fs = std::filesystem;

namespace {

const char* const kBatchName = "objectsplit-batch";
// The batch's output kept for its last line, and the longest reason a status file holds.
constexpr size_t kTailKept = 16384;
constexpr size_t kReasonKept = 2048;
// The bytes of a status file made ahead of its task.
constexpr off_t kStatusReserved = 1024;
// Each line of a task list's offsets file: the digits and the newline.
constexpr int kOffsetDigits = 15;
constexpr off_t kOffsetBytes = kOffsetDigits + 1;

}  // namespace

std::string selfProgram() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("objectsplit-sweep") : self.string();
}

std::string batchProgram() {
    const fs::path beside = fs::path(selfProgram()).parent_path() / kBatchName;
    if (access(beside.c_str(), X_OK) == 0) {
        return beside.string();
    }
    return kBatchName;
}

std::string taskOffsetsPath(const std::string& list) {
    return list + ".offsets";
}

std::string taskOffsetsText(const std::string& listText) {
    std::string text;
    char entry[32];
    for (size_t start = 0; start < listText.size();) {
        std::snprintf(entry, sizeof entry, "%0*zu\n", kOffsetDigits, start);
        text += entry;
        const size_t end = listText.find('\n', start);
        start = end == std::string::npos ? listText.size() : end + 1;
    }
    return text;
}

namespace {

// The bytes of fd from offset up to the first newline (or its end); false
// when it cannot be read.
bool lineAt(int fd, off_t offset, std::string& line) {
    char buffer[4096];
    line.clear();
    for (ssize_t got; (got = pread(fd, buffer, sizeof buffer, offset)) != 0; offset += got) {
        if (got < 0) {
            if (errno == EINTR) {
                got = 0;
                continue;
            }
            return false;
        }
        const char* end = static_cast<const char*>(std::memchr(buffer, '\n', got));
        line.append(buffer, end != nullptr ? end - buffer : got);
        if (end != nullptr) {
            break;
        }
    }
    return true;
}

// The task on line index of the list open as fd, found through the list's
// offsets file; false when that file is missing or does not lead to it.
bool taskByOffset(const std::string& list, int fd, int index, SweepTask& task) {
    const int offsets = open(taskOffsetsPath(list).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (offsets < 0) {
        return false;
    }
    struct stat file = {};
    char entry[kOffsetBytes + 1] = {};
    const off_t at = static_cast<off_t>(index - 1) * kOffsetBytes;
    const bool read = fstat(offsets, &file) == 0 && S_ISREG(file.st_mode) &&
                      pread(offsets, entry, kOffsetBytes, at) == kOffsetBytes &&
                      entry[kOffsetDigits] == '\n';
    close(offsets);
    char* end = nullptr;
    const long long offset = read ? std::strtoll(entry, &end, 10) : -1;
    std::string line;
    return offset >= 0 && end == entry + kOffsetDigits && lineAt(fd, offset, line) &&
           taskLineParse(line, task) && task.index == index;
}

}  // namespace

std::string taskListRead(const std::string& list, int index, SweepTask& task) {
    // Read as it goes, as a list of many tasks is large; a FIFO would block.
    const int fd = open(list.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat file = {};
    const std::string unfit = fd < 0                   ? std::strerror(errno)
                              : fstat(fd, &file) != 0  ? std::strerror(errno)
                              : S_ISDIR(file.st_mode)  ? std::strerror(EISDIR)
                              : !S_ISREG(file.st_mode) ? "not a regular file"
                                                       : "";
    if (!unfit.empty()) {
        if (fd >= 0) {
            close(fd);
        }
        return "cannot read task list " + list + ": " + unfit;
    }
    if (taskByOffset(list, fd, index, task)) {
        close(fd);
        return "";
    }
    std::string line;
    int n = 1;
    char buffer[65536];
    std::string error;
    for (ssize_t got; n <= index && (got = read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = "cannot read task list " + list + ": " + std::strerror(errno);
            break;
        }
        for (ssize_t at = 0; at < got && n <= index; ++at) {
            if (buffer[at] != '\n') {
                if (n == index) {
                    line += buffer[at];
                }
            } else {
                ++n;
            }
        }
    }
    close(fd);
    if (!error.empty()) {
        return error;
    }
    if (n < index || (n == index && line.empty())) {
        return "task list " + list + " has no line " + std::to_string(index);
    }
    if (!taskLineParse(line, task)) {
        return "task list " + list + ": line " + std::to_string(index) + " is no task";
    }
    return "";
}

namespace {

// Reads the batch's output to its end: into the log while the log takes it
// (logError then says why not), and its last part into tail.
void outputRead(int in, int log, std::string& tail, std::string& logError) {
    char buffer[4096];
    for (ssize_t n; (n = read(in, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (ssize_t at = 0; logError.empty() && at < n;) {
            const ssize_t written = write(log, buffer + at, static_cast<size_t>(n - at));
            if (written < 0 && errno != EINTR) {
                logError = std::strerror(errno);
            }
            at += std::max<ssize_t>(written, 0);
        }
        tail.append(buffer, static_cast<size_t>(n));
        if (tail.size() > kTailKept * 2) {
            tail.erase(0, tail.size() - kTailKept);
        }
    }
}

// Writes the outcome over the file statusReserve made, in its bytes, so that
// it needs no room on the disk; false when there is no such file.
bool statusOverwrite(const std::string& path, const TaskOutcome& outcome) {
    std::string text = outcomeText(outcome);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat file = {};
    if (fd < 0) {
        return false;
    }
    const bool reserved = fstat(fd, &file) == 0 && file.st_size == kStatusReserved;
    if (reserved && text.size() > kStatusReserved) {
        text = text.substr(0, kStatusReserved - 1) + "\n";
    }
    text.resize(kStatusReserved, ' ');  // the padding after the reason's line is ignored
    const bool written =
        reserved && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

}  // namespace

std::string statusReserve(const std::string& path) {
    return objectsplit::fileReplace(path, std::string(kStatusReserved, ' '));
}

namespace {

// The batch's command line, writing into place.
std::vector<std::string> batchArgs(const SweepTask& task, const std::string& place) {
    std::vector<std::string> argv{batchProgram(), "--threads=" + std::to_string(task.threads)};
    for (const std::string& set : task.sets) {
        argv.push_back("--set=" + set);
    }
    // "--" keeps paths that start with "-" positional.
    argv.insert(argv.end(), {"--", task.input, place, task.method, task.submethod});
    return argv;
}

// What a copy's run of the batch came to, before it is put in place.
struct CopyRun {
    TaskOutcome outcome{1, "", "", 0};
    std::string error;      // the task's own error; empty when the batch said why
    std::string batchLine;  // the batch's own last line when it failed
    std::string logError;   // why the log could not be written
};

// Runs the batch into the copy's place, its output into log.
void batchRun(const SweepTask& task, const TaskCopy& copy, int log, CopyRun& run) {
    const std::vector<std::string> argv = batchArgs(task, copy.place);
    int out[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) {
        run.error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return;
    }
    std::string tail;
    const pid_t pid = processStart(argv, out[1], run.error);
    close(out[1]);
    if (pid >= 0) {
        outputRead(out[0], log, tail, run.logError);
        run.outcome.status = processWait(pid);
    }
    close(out[0]);
    if (pid < 0) {
        run.error = "cannot run " + argv[0] + ": " + run.error;
    } else if (run.outcome.status > 128) {
        run.error = "objectsplit-batch ended by signal " + std::to_string(run.outcome.status - 128);
    } else if (run.outcome.status != 0) {
        run.batchLine = lastLine(tail);
        if (run.batchLine.empty()) {
            run.error = "objectsplit-batch printed nothing";
        }
    }
}

// The task's error, where there is one, at the log's end.
void logErrorWrite(int log, CopyRun& run) {
    const std::string line = "objectsplit-sweep: " + run.error + "\n";
    if (!run.error.empty() && run.logError.empty() &&
        write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        run.logError = std::strerror(errno);
    }
}

// The task's error at the log's end, and the log closed.
void logClose(int log, CopyRun& run) {
    if (log < 0) {
        return;
    }
    logErrorWrite(log, run);
    if (close(log) != 0 && run.logError.empty()) {
        run.logError = std::strerror(errno);
    }
}

// The error of putting the result in place, after what the log holds.
void logErrorAppend(const std::string& path, CopyRun& run) {
    const int log = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (log >= 0) {
        logClose(log, run);
    }
}

// The copy's log and outcome into the task's files.
void outcomeRecord(const SweepTask& task, const TaskCopy& copy, CopyRun& run) {
    std::error_code ec;
    if (access(copy.log.c_str(), F_OK) == 0) {
        fs::create_directories(fs::path(task.log).parent_path(), ec);
        if (run.logError.empty() && rename(copy.log.c_str(), task.log.c_str()) != 0) {
            run.logError = std::strerror(errno);
        }
    }
    TaskOutcome& outcome = run.outcome;
    if (outcome.status != 0) {
        outcome.reason = run.error.empty() ? run.batchLine : run.error;
        if (!run.logError.empty()) {
            outcome.reason += "; cannot write " + task.log + ": " + run.logError;
        }
    }
    fs::create_directories(fs::path(task.status).parent_path(), ec);
    std::string reason = objectsplit::fileReplace(task.status, outcomeText(outcome));
    if (!reason.empty() && statusOverwrite(task.status, outcome)) {
        reason.clear();
    }
    if (!reason.empty()) {
        outcome.unrecorded = "cannot write " + task.status + ": " + reason;
    }
}

// Under the task's lock: the copy's result into place unless a later copy's
// is there, then its log and status where they replace the recorded ones.
void copyFinish(const SweepTask& task, const TaskCopy& copy, CopyRun& run) {
    std::string lockError;
    const std::string lockPath = task.temporary + ".lock";
    const int held = lockFileHold(lockPath, true, lockError);
    if (held < 0) {
        run.error = "cannot lock " + lockPath + ": " + lockError;
        run.outcome.status = 1;
        logErrorAppend(copy.log, run);
        outcomeRecord(task, copy, run);  // the failure said all the same
        return;
    }
    bool placed = false;
    if (run.outcome.status == 0) {
        std::string error;
        const Placement placement = resultPlace(copy.place, task.folder, copy.start, error);
        placed = placement == Placement::kPlaced;
        if (placement == Placement::kFailed) {
            run.error = "cannot move " + copy.place + " to " + task.folder + ": " + error;
            run.outcome.status = 1;
            logErrorAppend(copy.log, run);
        }
    }
    if (outcomeReplaces(run.outcome, placed, taskOutcome(task))) {
        outcomeRecord(task, copy, run);
    }
    close(held);
}

}  // namespace

TaskOutcome taskRun(const SweepTask& task) {
    TaskCopy copy;
    CopyRun run;
    run.error = objectsplit::folderEnsure(fs::path(task.temporary).parent_path().string());
    if (run.error.empty()) {
        run.error = objectsplit::folderEnsure(fs::path(task.folder).parent_path().string());
    }
    if (!run.error.empty()) {
        run.error = "cannot create the folders of " + task.folder + ": " + run.error;
    } else {
        run.error = copyStart(task.temporary, copy);
    }
    run.outcome.restarts = copy.restarts;
    // The log is written beside the copy's place and put in place with its
    // outcome, so that an earlier log stays when this one cannot be written.
    const int log = run.error.empty()
                        ? open(copy.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                        : -1;
    if (run.error.empty()) {
        run.logError = log < 0 ? std::strerror(errno) : "";
        batchRun(task, copy, log, run);
    }
    logClose(log, run);
    if (copy.liveFd >= 0) {
        copyFinish(task, copy, run);
    } else {
        outcomeRecord(task, copy, run);  // no copy: its error is all there is to say
    }
    copyEnd(copy);  // its place, when the result did not go into place, and its log part
    return run.outcome;
}

bool outcomeReplaces(const TaskOutcome& copy, bool placed, const TaskOutcome& recorded) {
    if (placed) {
        return true;
    }
    if (copy.status == 0) {
        return recorded.status < 0;
    }
    return recorded.status != 0;
}

std::string outcomeText(const TaskOutcome& outcome) {
    const std::string restarts = outcome.restarts > 0 ? " " + std::to_string(outcome.restarts) : "";
    return std::to_string(outcome.status) + restarts + "\n" +
           printableText(outcome.reason).substr(0, kReasonKept) + "\n";
}

TaskOutcome outcomeParse(const std::string& text) {
    TaskOutcome outcome;
    const size_t end = text.find('\n');
    std::istringstream first(text.substr(0, end));
    if (!(first >> outcome.status)) {
        return {};
    }
    if (!(first >> outcome.restarts) || outcome.restarts < 0) {
        outcome.restarts = 0;
    }
    if (end != std::string::npos) {
        outcome.reason = text.substr(end + 1);
        outcome.reason = outcome.reason.substr(0, outcome.reason.find('\n'));
    }
    return outcome;
}

TaskOutcome taskOutcome(const SweepTask& task) {
    std::string text;
    if (!objectsplit::fileRead(task.status, text).empty()) {
        return {};
    }
    return outcomeParse(text);
}

std::string lastLine(const std::string& text) {
    std::istringstream in(text);
    std::string last;
    for (std::string line; std::getline(in, line);) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            last = line;
        }
    }
    // A progress line redrawn in place ends with its last drawing.
    while (!last.empty() && (last.back() == '\r' || last.back() == ' ')) {
        last.pop_back();
    }
    const size_t cr = last.find_last_of('\r');
    return cr == std::string::npos ? last : last.substr(cr + 1);
}
