/*
 * Writes down how a sweep was started, as tab-separated lines in the results tree, and runs the
 * report program over that tree. The record is built whole in memory before anything touches the
 * disk, while the report is a child process that is waited for. The two share no state, and each
 * returns an empty string on success, else a message.
 */
#include "sweep/sweepreport.hpp"

#include <unistd.h>

#include <ctime>
#include <filesystem>

#include <objectsplit/objectsplit.hpp>

#include "sweep/hostname.hpp"
#include "sweep/process.hpp"
#include "sweep/sweeprun.hpp"

namespace fs = std::filesystem;

namespace {

const char* const kReportName = "objectsplit-report";

// Tabs and line ends would end a field: written as spaces.
std::string recordField(std::string text) {
    // One space per character keeps the length: "a\r\nb" becomes "a", two spaces, "b". The text is
    // a copy, so the caller's value stays as it was.
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

// The name is written unchanged, so it must hold no tab or line end itself. {"8"} under "cores"
// gives "cores<TAB>8"; an empty list gives the bare name.
std::string recordLine(const std::string& name, const std::vector<std::string>& values) {
    std::string text = name;
    for (const std::string& value : values) {
        text += "\t" + recordField(value);
    }
    return text + "\n";
}

std::string nowUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // The format yields 20 characters and a terminator, which fit.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

std::string runRecordWrite(const std::string& results, const RunRecord& record) {
    std::string text =
        recordLine("command", record.argv) + recordLine("version", {objectsplit::version()}) +
        recordLine("date", {nowUtc()}) + recordLine("host", {hostName()}) +
        recordLine("engine", {record.engine}) +
        recordLine("cores", {std::to_string(record.cores)}) +
        recordLine("jobs", {record.jobs > 0 ? std::to_string(record.jobs) : "default"}) +
        recordLine("dataset", {record.dataset});
    std::vector<std::string> methods;
    for (const MethodSetting& method : record.methods) {
        methods.push_back(method.folder);
    }
    text += recordLine("methods", methods);
    for (const GridPoint& point : record.points) {
        std::vector<std::string> values{point.name};
        const std::vector<std::string> changed = settingsChanged(point.settings);
        values.insert(values.end(), changed.begin(), changed.end());
        text += recordLine("point", values);
    }
    const std::string folder = results + "/.sweep";
    // When the folder cannot be made the write is skipped, and the folder's reason is reported
    // against run.txt.
    std::string reason = objectsplit::folderEnsure(folder);
    if (reason.empty()) {
        reason = objectsplit::fileReplace(folder + "/run.txt", text);
    }
    return reason.empty() ? "" : "cannot write " + folder + "/run.txt: " + reason;
}

std::string reportMake(const std::string& results) {
    const fs::path beside = fs::path(selfProgram()).parent_path() / kReportName;
    const std::string program = access(beside.c_str(), X_OK) == 0 ? beside.string() : kReportName;
    std::string reason;
    const pid_t pid = processStart({program, results}, STDERR_FILENO, reason);
    if (pid < 0) {
        return "cannot make the report: " + reason;
    }
    // Blocks until the report ends; any status but 0 becomes an error.
    const int status = processWait(pid);
    return status == 0
               ? ""
               : "the report failed (" + program + ", status " + std::to_string(status) + ")";
}
