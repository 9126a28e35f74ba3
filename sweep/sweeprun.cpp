#include "sweep/sweeprun.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <objectsplit/objectsplit.hpp>
#include "core/printable.hpp"
#include "sweep/process.hpp"

namespace fs = std::filesystem;

namespace {

const char* const kBatchName = "objectsplit-batch";
// The batch's output kept for its last line, and the longest reason a status file holds.
constexpr size_t kTailKept = 16384;
constexpr size_t kReasonKept = 2048;
// The bytes of a status file made ahead of its task.
constexpr off_t kStatusReserved = 1024;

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

TaskOutcome taskRun(const SweepTask& task) {
    const std::string& temporary = task.temporary;
    std::error_code ec;
    fs::remove_all(temporary, ec);
    std::string error = objectsplit::folderEnsure(fs::path(temporary).parent_path().string());
    if (error.empty()) {
        error = objectsplit::folderEnsure(fs::path(task.folder).parent_path().string());
    }
    // The log is written beside the temporary folder and put in place once
    // whole, so that an earlier log stays when this one cannot be written.
    const std::string logPart = temporary + ".log";
    const int log = open(logPart.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string logError = log < 0 ? std::strerror(errno) : "";
    TaskOutcome outcome{1, "", ""};
    if (!error.empty()) {
        error = "cannot create the folders of " + task.folder + ": " + error;
    }
    std::vector<std::string> argv{batchProgram(), "--threads=" + std::to_string(task.threads)};
    for (const std::string& set : task.sets) {
        argv.push_back("--set=" + set);
    }
    // "--" keeps paths that start with "-" positional.
    argv.insert(argv.end(), {"--", task.input, temporary, task.method, task.submethod});
    std::string batchLine;  // the batch's own last line when it failed
    int out[2] = {-1, -1};
    if (error.empty() && pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
    }
    if (error.empty()) {
        std::string tail;
        const pid_t pid = processStart(argv, out[1], error);
        close(out[1]);
        if (pid >= 0) {
            outputRead(out[0], log, tail, logError);
            outcome.status = processWait(pid);
        }
        close(out[0]);
        if (pid < 0) {
            error = "cannot run " + argv[0] + ": " + error;
        } else if (outcome.status == 0) {
            error = folderPlace(temporary, task.folder);
            if (!error.empty()) {
                error = "cannot move " + temporary + " to " + task.folder + ": " + error;
                outcome.status = 1;
            }
        } else if (outcome.status > 128) {
            error = "objectsplit-batch ended by signal " + std::to_string(outcome.status - 128);
        } else {
            batchLine = lastLine(tail);
            if (batchLine.empty()) {
                error = "objectsplit-batch printed nothing";
            }
        }
    }
    if (log >= 0) {
        const std::string line = "objectsplit-sweep: " + error + "\n";
        if (!error.empty() && logError.empty() &&
            write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            logError = std::strerror(errno);
        }
        if (close(log) != 0 && logError.empty()) {
            logError = std::strerror(errno);
        }
        fs::create_directories(fs::path(task.log).parent_path(), ec);
        if (logError.empty() && rename(logPart.c_str(), task.log.c_str()) != 0) {
            logError = std::strerror(errno);
        }
        unlink(logPart.c_str());  // when it was not put in place
    }
    if (outcome.status != 0) {
        // An earlier result in the task's folder stays until a new one is whole.
        fs::remove_all(temporary, ec);
        outcome.reason = error.empty() ? batchLine : error;
        if (!logError.empty()) {
            outcome.reason += "; cannot write " + task.log + ": " + logError;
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
    return outcome;
}

std::string outcomeText(const TaskOutcome& outcome) {
    return std::to_string(outcome.status) + "\n" +
           printableText(outcome.reason).substr(0, kReasonKept) + "\n";
}

TaskOutcome outcomeParse(const std::string& text) {
    TaskOutcome outcome;
    const size_t end = text.find('\n');
    try {
        outcome.status = std::stoi(text.substr(0, end));
    } catch (const std::exception&) {
        return {};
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
