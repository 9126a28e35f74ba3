#include "sweep/sweeprun.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <objectsplit/objectsplit.hpp>
#include "sweep/process.hpp"

namespace fs = std::filesystem;

namespace {

const char* const kBatchName = "objectsplit-batch";

// Appends one line to the log.
void logLine(const std::string& log, const std::string& line) {
    std::ofstream(log, std::ios::app) << "objectsplit-sweep: " << line << "\n";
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
    std::ifstream in(list);
    if (!in) {
        return "cannot read task list " + list + ": " + std::strerror(errno);
    }
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (n == index) {
            if (!taskLineParse(line, task)) {
                return "task list " + list + ": line " + std::to_string(n) + " is no task";
            }
            return "";
        }
    }
    return "task list " + list + " has no line " + std::to_string(index);
}

int taskRun(const SweepTask& task) {
    const std::string temporary = taskTemporary(task);
    std::error_code ec;
    fs::create_directories(fs::path(task.log).parent_path(), ec);
    const int log = open(task.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int status = 1;
    if (log < 0) {
        std::fprintf(stderr, "objectsplit-sweep: cannot write %s: %s\n", task.log.c_str(),
                     std::strerror(errno));
    } else {
        fs::remove_all(temporary, ec);
        const std::string reason =
            objectsplit::folderEnsure(fs::path(temporary).parent_path().string());
        std::vector<std::string> argv{batchProgram(), "--threads=" + std::to_string(task.threads)};
        for (const std::string& set : task.sets) {
            argv.push_back("--set=" + set);
        }
        // "--" keeps paths that start with "-" positional.
        argv.insert(argv.end(), {"--", task.input, temporary, task.method, task.submethod});
        std::string error =
            reason.empty() ? "" : "cannot create folder of " + temporary + ": " + reason;
        pid_t pid = -1;
        if (error.empty()) {
            pid = processStart(argv, log, error);
        }
        close(log);
        if (pid >= 0) {
            status = processWait(pid);
            if (status == 0) {
                error = folderPlace(temporary, task.folder);
                if (!error.empty()) {
                    error = "cannot move " + temporary + " to " + task.folder + ": " + error;
                    status = 1;
                }
            } else if (status > 128) {
                error = "objectsplit-batch ended by signal " + std::to_string(status - 128);
            }
        }
        if (!error.empty()) {
            logLine(task.log, error);
        }
        if (status != 0) {
            // A result of an earlier run would pass for this one's.
            fs::remove_all(temporary, ec);
            fs::remove_all(task.folder, ec);
        }
    }
    const std::string text = std::to_string(status) + "\n";
    fs::create_directories(fs::path(task.status).parent_path(), ec);
    const std::string reason = objectsplit::fileReplace(task.status, text);
    if (!reason.empty()) {
        std::fprintf(stderr, "objectsplit-sweep: cannot write %s: %s\n", task.status.c_str(),
                     reason.c_str());
        return status == 0 ? 1 : status;
    }
    return status;
}

std::string logLastLine(const std::string& path) {
    std::ifstream in(path);
    std::string last;
    for (std::string line; std::getline(in, line);) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            last = line;
        }
    }
    // A progress line redrawn in place ends with its last drawing.
    const size_t cr = last.find_last_of('\r');
    return cr == std::string::npos ? last : last.substr(cr + 1);
}
