// objectsplit-sweep: objectsplit-batch on every video of a benchmark tree,
// for every method setting and every point of a settings grid, on this
// machine or as Slurm job arrays, then one table of them all.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <objectsplit/objectsplit.hpp>
#include "cli/commandline.hpp"
#include "cli/progress.hpp"

#include "sweep/grid.hpp"
#include "sweep/sweepengine.hpp"
#include "sweep/sweeplock.hpp"
#include "sweep/sweepreport.hpp"
#include "sweep/sweeprun.hpp"
#include "sweep/sweeptable.hpp"
#include "sweep/sweeptasks.hpp"

namespace fs = std::filesystem;

namespace {

const char* const kProgram = "objectsplit-sweep";

const char* const kUsage =
    "usage: objectsplit-sweep DATASET RESULTS --methods=LIST [--grid=GRID]\n"
    "                         [--engine=local|slurm] [-j N] [--resume]\n"
    "                         [--cpus-per-task=N] [--slurm-option=OPT]... [--report]\n"
    "\n"
    "Runs objectsplit-batch on every video folder DATASET/CATEGORY/VIDEO/ (one\n"
    "holding input/) for every method setting of LIST and every point of GRID, each\n"
    "run into RESULTS/POINT/METHOD/CATEGORY/VIDEO/, then prints one table: a row per\n"
    "point and method setting with each category's mean F-measure and the mean of\n"
    "the categories, the best marked, then every video's figures; the same goes to\n"
    "RESULTS/summary.csv. A task's folder appears only once it has succeeded.\n"
    "\n"
    "  --methods=LIST  method settings, comma-separated: \"optflow otsu,framecnt\";\n"
    "                  a folder name writes the space as -\n"
    "  --grid=GRID     a settings file whose keys may hold lists of values\n"
    "                  (mask: { blockSize: [15, 31, 51] }); the points are every\n"
    "                  combination (default: the defaults alone). POINT names the\n"
    "                  values off the defaults and ends in a hash of the settings\n"
    "  --engine=NAME   local (default): processes on this machine; slurm: job arrays\n"
    "                  submitted with sbatch, RESULTS on a filesystem the nodes share\n"
    "  -j N            tasks at once: local default one per core, the cores shared\n"
    "                  out as library threads; slurm default as the cluster allows\n"
    "  --resume        run only the tasks whose folder is missing\n"
    "  --cpus-per-task=N  slurm: cores each task asks for and the batch's threads\n"
    "                  (default 1)\n"
    "  --slurm-option=OPT  slurm: passed to sbatch as it is; repeatable\n"
    "  --report        then write RESULTS/report.html (objectsplit-report RESULTS)\n"
    "  --task=LIST     run line N of a task list, the one positional (what the job\n"
    "                  scripts run)\n"
    "  --help          print this help\n"
    "\n"
    "Logs go to RESULTS/logs/, the task list, job scripts and exit statuses to\n"
    "RESULTS/jobs/. Exit status: 0 every task done, 1 a task failed or a result is\n"
    "missing, 2 bad command line or grid.\n";

const char* const kOptions[] = {"help",   "h",    "methods",       "grid",         "engine", "j",
                                "resume", "task", "cpus-per-task", "slurm-option", "report"};
const char* const kValueOptions[] = {"methods",       "grid",         "engine", "j",
                                     "cpus-per-task", "slurm-option", "task"};
constexpr int kPositionals = 2;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kMaxJobs = 100000;

void errorPrint(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

int coreCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
}

struct SweepSettings {
    std::string dataset;
    std::string results;
    std::vector<MethodSetting> methods;
    std::vector<GridPoint> points;
    bool slurm = false;
    bool resume = false;
    bool report = false;
    std::vector<std::string> argv;
    int jobs = 0;  // 0: the engine's default
    SlurmSettings slurmSettings;
};

// Reads and checks the whole command line and grid; nothing is written before.
std::string settingsRead(const CommandLine& command, SweepSettings& settings) {
    if (command.positionals.size() != 2) {
        return "DATASET and RESULTS are needed (see --help)";
    }
    // Absolute: the job scripts run in another folder, on other machines.
    std::error_code ec;
    settings.dataset = fs::absolute(command.positionals[0], ec).lexically_normal().string();
    settings.results = fs::absolute(command.positionals[1], ec).lexically_normal().string();
    for (std::string* path : {&settings.dataset, &settings.results}) {
        while (path->size() > 1 && path->back() == '/') {
            path->pop_back();
        }
    }
    if (!command.has("methods")) {
        return "--methods is needed (see --help)";
    }
    if (std::string error = methodsParse(command.value("methods", ""), settings.methods);
        !error.empty()) {
        return error;
    }
    const std::string engine = command.value("engine", "local");
    if (engine != "local" && engine != "slurm") {
        return "--engine=" + engine + ": not local or slurm";
    }
    settings.slurm = engine == "slurm";
    settings.resume = command.has("resume");
    if (command.has("j") && !wholeNumberParse(command.value("j", ""), 1, kMaxJobs, settings.jobs)) {
        return "-j " + command.value("j", "") + ": not a whole number from 1 to " +
               std::to_string(kMaxJobs);
    }
    if (command.has("cpus-per-task") &&
        !wholeNumberParse(command.value("cpus-per-task", ""), 1, kMaxJobs,
                          settings.slurmSettings.cpusPerTask)) {
        return "--cpus-per-task=" + command.value("cpus-per-task", "") +
               ": not a whole number from 1 to " + std::to_string(kMaxJobs);
    }
    settings.slurmSettings.jobs = settings.jobs;
    settings.slurmSettings.options = command.values("slurm-option");
    if (!settings.slurm && (command.has("slurm-option") || command.has("cpus-per-task"))) {
        return std::string(command.has("slurm-option") ? "--slurm-option" : "--cpus-per-task") +
               " needs --engine=slurm";
    }
    std::vector<GridAxis> axes;
    if (command.has("grid")) {
        try {
            axes = objectsplit::gridRead(command.value("grid", ""));
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
    }
    return gridPoints(axes, settings.points);
}

// Removes what interrupted tasks left: RESULTS/POINT/METHOD/CATEGORY/.VIDEO.partial.
void temporariesRemove(const std::string& results) {
    std::error_code ec;
    std::vector<fs::path> level{results};
    for (int depth = 0; depth < 3; ++depth) {
        std::vector<fs::path> below;
        for (const fs::path& dir : level) {
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
                std::error_code probe;
                if (it->is_directory(probe) && !it->is_symlink(probe)) {
                    below.push_back(it->path());
                }
            }
            ec.clear();
        }
        level = below;
    }
    for (const fs::path& dir : level) {
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (temporaryName(it->path().filename().string())) {
                std::error_code removed;
                fs::remove_all(it->path(), removed);
            }
        }
        ec.clear();
    }
}

// The frames a task reads: its input/ folder's files.
long frameCount(const SweepTask& task) {
    long frames = 0;
    std::error_code ec;
    for (fs::directory_iterator it(task.input + "/input", ec), end; !ec && it != end;
         it.increment(ec)) {
        frames += it->path().filename().string().rfind("in", 0) == 0;
    }
    return frames;
}

// The rows of the table, read from the tasks' folders.
std::vector<SweepRow> rowsRead(const std::vector<SweepTask>& tasks) {
    std::vector<SweepRow> rows;
    for (const SweepTask& task : tasks) {
        if (rows.empty() || rows.back().point != task.point ||
            rows.back().method != task.methodFolder) {
            rows.push_back({task.point, task.methodFolder, {}});
        }
        std::string mask;
        rows.back().videos.push_back(
            objectsplit::videoScoreRead(task.category, task.video, task.input, task.folder, mask));
    }
    return rows;
}

// One line per task that did not succeed; their number.
int failuresReport(const std::vector<SweepTask>& tasks) {
    int failed = 0;
    for (const SweepTask& task : tasks) {
        const int status = taskStatus(task);
        if (status == 0) {
            continue;
        }
        ++failed;
        const std::string last = logLastLine(task.log);
        const std::string why = status < 0
                                    ? "ended without an exit status (cut off; see " + task.log + ")"
                                    : "exit status " + std::to_string(status) + ": " +
                                          (last.empty() ? "no output in " + task.log : last);
        errorPrint("task " + std::to_string(task.index) + " failed (" + task.category + "/" +
                   task.video + ", point " + task.point + ", method " + task.methodFolder +
                   "): " + why);
    }
    return failed;
}

int sweepRun(const SweepSettings& settings) {
    std::vector<std::pair<std::string, std::string>> videos;
    try {
        videos = objectsplit::datasetVideos(settings.dataset);
    } catch (const std::runtime_error& e) {
        errorPrint(e.what());
        return kExitFailed;
    }
    if (const std::string reason = objectsplit::folderEnsure(settings.results); !reason.empty()) {
        errorPrint("cannot create results folder " + settings.results + ": " + reason);
        return kExitFailed;
    }
    SweepLock lock;
    if (const std::string reason = lockTake(settings.results, lock); !reason.empty()) {
        errorPrint(reason);
        return kExitFailed;
    }
    temporariesRemove(settings.results);
    const std::string recorded = runRecordWrite(
        settings.results, {settings.argv, settings.dataset, settings.slurm ? "slurm" : "local",
                           coreCount(), settings.jobs, settings.methods, settings.points});
    if (!recorded.empty()) {
        errorPrint(recorded);
        lockRelease(lock);
        return kExitFailed;
    }

    const std::vector<SweepTask> tasks =
        tasksBuild(settings.dataset, settings.results, videos, settings.points, settings.methods);
    std::vector<SweepTask> toRun;
    for (const SweepTask& task : tasks) {
        std::error_code ec;
        if (!settings.resume || !fs::exists(task.folder, ec)) {
            toRun.push_back(task);
            toRun.back().index = static_cast<int>(toRun.size());
            toRun.back().status =
                statusFolder(settings.results) + "/" + std::to_string(toRun.size());
        }
    }
    if (settings.slurm && !toRun.empty()) {
        if (const std::string unreachable = slurmReachable(); !unreachable.empty()) {
            errorPrint(unreachable);
            lockRelease(lock);
            return kExitFailed;
        }
    }
    const int cores = coreCount();
    const int jobs = settings.jobs > 0 ? settings.jobs : cores;
    const int atOnce = std::max(1, std::min<int>(jobs, static_cast<int>(toRun.size())));
    const int threads =
        settings.slurm ? settings.slurmSettings.cpusPerTask : std::max(1, cores / atOnce);
    std::string list;
    long frames = 0;
    for (SweepTask& task : toRun) {
        task.threads = threads;
        list += taskLine(task) + "\n";
        frames += frameCount(task);
    }
    const std::string listPath = sweepFolder(settings.results) + "/tasks.txt";
    std::error_code ec;
    fs::remove_all(statusFolder(settings.results), ec);
    std::string reason = objectsplit::folderEnsure(statusFolder(settings.results));
    if (reason.empty()) {
        reason = objectsplit::fileReplace(listPath, list);
    }
    if (!reason.empty()) {
        errorPrint("cannot write " + listPath + ": " + reason);
        lockRelease(lock);
        return kExitFailed;
    }

    std::fprintf(stderr,
                 "%s: %zu of %zu tasks to run (%zu points x %zu method settings x %zu videos)\n",
                 kProgram, toRun.size(), tasks.size(), settings.points.size(),
                 settings.methods.size(), videos.size());
    Progress clock;
    if (!toRun.empty() && settings.slurm) {
        reason = slurmRun(toRun, listPath, settings.results, settings.slurmSettings, lock);
    } else if (!toRun.empty()) {
        localRun(toRun, jobs);
    }
    const double elapsed = progressElapsed(clock);
    int status = 0;
    if (!reason.empty()) {
        errorPrint(reason);
        status = kExitFailed;
    }
    if (!toRun.empty() && reason.empty()) {
        std::fprintf(stderr, "%s: %zu tasks, %ld frames in %s, %.1f frames/s\n", kProgram,
                     toRun.size(), frames, durationText(elapsed).c_str(), frames / elapsed);
    }
    if (reason.empty() && failuresReport(toRun) > 0) {
        status = kExitFailed;
    }

    const std::vector<SweepRow> rows = rowsRead(tasks);
    std::fputs(sweepTable(rows).c_str(), stdout);
    std::fflush(stdout);
    const std::string csv = sweepCsv(rows);
    const std::string csvPath = settings.results + "/summary.csv";
    if (const std::string why = objectsplit::fileReplace(csvPath, csv); !why.empty()) {
        errorPrint("cannot write " + csvPath + ": " + why);
        status = kExitFailed;
    }
    int missing = 0;
    for (const SweepRow& row : rows) {
        for (const objectsplit::VideoScore& video : row.videos) {
            missing += video.note.rfind("no result", 0) == 0;
        }
    }
    if (missing > 0) {
        errorPrint(std::to_string(missing) + " of " + std::to_string(tasks.size()) +
                   " results missing; --resume runs their tasks");
        status = kExitFailed;
    }
    if (settings.report) {
        if (const std::string why = reportMake(settings.results); !why.empty()) {
            errorPrint(why);
            status = kExitFailed;
        }
    }
    lockRelease(lock);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine command;
    const std::string commandError = commandLineParse(
        argc, argv, {std::begin(kOptions), std::end(kOptions)},
        {std::begin(kValueOptions), std::end(kValueOptions)}, kPositionals, command);
    if (!commandError.empty()) {
        errorPrint(commandError + " (see --help)");
        return kExitUsage;
    }
    if (command.has("help") || command.has("h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command.has("task")) {
        int index = 0;
        SweepTask task;
        std::string error = command.positionals.size() == 1 &&
                                    wholeNumberParse(command.positionals[0], 1, INT32_MAX, index)
                                ? taskListRead(command.value("task", ""), index, task)
                                : "--task needs LIST and a line number from 1";
        if (!error.empty()) {
            errorPrint(error);
            return kExitUsage;
        }
        return taskRun(task);
    }
    SweepSettings settings;
    if (const std::string error = settingsRead(command, settings); !error.empty()) {
        errorPrint(error);
        return kExitUsage;
    }
    settings.report = command.has("report");
    settings.argv.assign(argv, argv + argc);
    return sweepRun(settings);
}
