// objectsplit-sweep: objectsplit-batch on every video of a benchmark tree,
// for every method setting and every point of a settings grid, on this
// machine or as Slurm job arrays, then one table of them all.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <objectsplit/objectsplit.hpp>
#include "cli/blasthreads.hpp"
#include "cli/commandline.hpp"
#include "cli/progress.hpp"

#include "core/printable.hpp"
#include "sweep/gridpoints.hpp"
#include "sweep/sweepcopy.hpp"
#include "sweep/sweepengine.hpp"
#include "sweep/sweeplock.hpp"
#include "sweep/sweepreport.hpp"
#include "sweep/sweeprun.hpp"
#include "cli/stopsignal.hpp"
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
    "                  combination, at most 10000 (default: the defaults alone).\n"
    "                  POINT names the values off the defaults and ends in a hash\n"
    "                  of the settings\n"
    "  --engine=NAME   local (default): processes on this machine; slurm: job arrays\n"
    "                  submitted with sbatch, RESULTS on a filesystem the nodes share\n"
    "  -j N            tasks at once: local default one per core, the cores shared\n"
    "                  out as library threads; slurm default as the cluster allows\n"
    "  --resume        run only the tasks whose folder or figures are missing\n"
    "  --cpus-per-task=N  slurm: cores each task asks for and the batch's threads\n"
    "                  (default 1)\n"
    "  --slurm-option=OPT  slurm: passed to sbatch as it is; repeatable\n"
    "  --report        then write RESULTS/report.html (objectsplit-report RESULTS)\n"
    "  --task=LIST     run line N of a task list, the one positional (what the job\n"
    "                  scripts run)\n"
    "  --help          print this help\n"
    "  --version       print the version\n"
    "\n"
    "Logs go to RESULTS/logs/, the task list, job scripts and exit statuses to\n"
    "RESULTS/jobs/. Exit status: 0 every task done, 1 a task failed or a result is\n"
    "missing, 2 bad command line or grid.\n";

const CommandLineRules kCommandLine = {{{"help", false},
                                        {"h", false},
                                        {"version", false},
                                        {"methods", true},
                                        {"grid", true},
                                        {"engine", true},
                                        {"j", true},
                                        {"resume", false},
                                        {"task", true},
                                        {"cpus-per-task", true},
                                        {"slurm-option", true},
                                        {"report", false}},
                                       /*unknownPassedOn=*/false,
                                       /*maxPositionals=*/2};
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kMaxJobs = 100000;
// The most points a grid may have, and tasks a sweep may run.
constexpr uint64_t kMaxPoints = 10000;
constexpr uint64_t kMaxTasks = 1000000;

// The product of counts, or none past UINT64_MAX.
std::optional<uint64_t> product(const std::vector<uint64_t>& counts) {
    // An empty list gives 1, which matches the single point of the defaults that a sweep without a
    // grid runs.
    uint64_t total = 1;
    for (const uint64_t count : counts) {
        // Dividing the limit tests for overflow before the multiplication can wrap; a count of 0
        // is let through to avoid dividing by it and makes the total 0.
        if (count != 0 && total > UINT64_MAX / count) {
            return std::nullopt;
        }
        total *= count;
    }
    return total;
}

// "A x B x C make N" of counts, for the line that refuses them.
std::string productText(const std::vector<uint64_t>& counts, const std::string& what) {
    std::string text;
    for (const uint64_t count : counts) {
        text += (text.empty() ? "" : " x ") + std::to_string(count);
    }
    const std::optional<uint64_t> total = product(counts);
    return text + " make " +
           (total ? std::to_string(*total) : "over " + std::to_string(UINT64_MAX)) + " " + what;
}

// cli's errorPrint, after this program's name.
void errorPrint(const std::string& line) {
    ::errorPrint(kProgram, line);
}

// Filled by settingsRead, apart from report and argv, which main sets afterwards; sweepRun then
// only reads it.
struct SweepSettings {
    std::string dataset;
    std::string results;
    std::vector<MethodSetting> methods;
    std::vector<GridAxis> axes;
    uint64_t points = 1;  // the product of the axes' sizes
    bool slurm = false;
    bool resume = false;
    bool report = false;
    std::vector<std::string> argv;
    int jobs = 0;  // 0: the engine's default
    SlurmSettings slurmSettings;
};

// Reads and checks the whole command line and grid file and counts the
// grid's points; nothing is written before.
std::string sweepSettingsRead(const CommandLine& command, SweepSettings& settings) {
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
    settings.slurmSettings.jobName = sweepJobName(settings.results);
    if (!settings.slurm && (command.has("slurm-option") || command.has("cpus-per-task"))) {
        return std::string(command.has("slurm-option") ? "--slurm-option" : "--cpus-per-task") +
               " needs --engine=slurm";
    }
    std::vector<GridAxis>& axes = settings.axes;
    if (command.values("grid").size() > 1) {
        return "--grid given twice: a sweep takes one grid, whose keys may hold lists";
    }
    if (command.has("grid")) {
        try {
            axes = objectsplit::gridRead(command.value("grid", ""));
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
    }
    // Counted before a point is built.
    std::vector<uint64_t> sizes;
    for (const GridAxis& axis : axes) {
        sizes.push_back(axis.values.size());
    }
    if (const std::optional<uint64_t> points = product(sizes); !points || *points > kMaxPoints) {
        return "grid " + command.value("grid", "") + ": lists of " + productText(sizes, "points") +
               "; a sweep takes at most " + std::to_string(kMaxPoints);
    } else {
        settings.points = *points;
    }
    return "";
}

// The complete settings of each point, as its tasks' settings.yml begin, by its name.
using PointSettings = std::map<std::string, std::string>;

PointSettings pointSettings(const std::vector<GridPoint>& points) {
    PointSettings texts;
    for (const GridPoint& point : points) {
        texts[point.name] = objectsplit::settingsText(point.settings);
    }
    return texts;
}

// A task's result as the table reads it from its folder. A folder whose
// settings.yml records settings other than its point's holds the result of
// another point (two points of an earlier version's grid could share a name),
// so it is none of this task's.
objectsplit::VideoScore taskScore(const SweepTask& task, const PointSettings& settings) {
    std::string mask;
    objectsplit::VideoScore score =
        objectsplit::videoScoreRead(task.category, task.video, task.input, task.folder, mask);
    const std::string path = task.folder + "/settings.yml";
    std::string recorded;
    std::error_code ec;
    if (!score.counts || !fs::exists(path, ec)) {
        return score;
    }
    if (const std::string reason = objectsplit::fileRead(path, recorded); !reason.empty()) {
        score.note = "no result: " + path + ": " + reason;
        score.counts.reset();
        return score;
    }
    const std::string& expected = settings.at(task.point);
    const bool same = recorded.compare(0, expected.size(), expected) == 0 &&
                      (recorded.size() == expected.size() || recorded[expected.size()] == '#');
    if (!same) {
        score.note = "no result: " + path + " holds the settings of another point";
        score.counts.reset();
    }
    return score;
}

// Whether --resume runs a task: its folder or its figures are missing.
bool resultMissing(const SweepTask& task, const PointSettings& settings) {
    std::error_code ec;
    return !fs::exists(task.folder, ec) ||
           taskScore(task, settings).note.rfind("no result", 0) == 0;
}

// The rows of the table, read from the tasks' folders; a task that failed in
// this sweep has none, whatever an earlier one left.
std::vector<SweepRow> rowsRead(const std::vector<SweepTask>& tasks,
                               const std::set<std::string>& failed, const PointSettings& settings) {
    std::vector<SweepRow> rows;
    for (const SweepTask& task : tasks) {
        if (rows.empty() || rows.back().point != task.point ||
            rows.back().method != task.methodFolder) {
            rows.push_back({task.point, task.methodFolder, {}});
        }
        std::error_code ec;
        if (failed.count(task.folder) != 0) {
            const bool kept = fs::exists(task.folder, ec);
            rows.back().videos.push_back({task.category, task.video, std::nullopt,
                                          std::string("failed in this sweep") +
                                              (kept ? " (its earlier result is kept)" : "")});
        } else {
            rows.back().videos.push_back(taskScore(task, settings));
        }
    }
    return rows;
}

// One line per task that did not succeed; the folders of them.
std::set<std::string> failuresReport(const std::vector<SweepTask>& tasks,
                                     const std::vector<TaskOutcome>& outcomes) {
    std::set<std::string> failed;
    // Outcomes are matched to tasks by position, so both vectors must have the same length and
    // order.
    for (size_t i = 0; i < tasks.size(); ++i) {
        const SweepTask& task = tasks[i];
        const TaskOutcome& outcome = outcomes[i];
        if (outcome.status == 0) {
            continue;
        }
        failed.insert(task.folder);
        // A negative status stands for a task whose status file gave no answer, so the message
        // points to its log; any other nonzero status is shown with its reason.
        std::string why =
            outcome.status < 0
                ? "ended without writing its status file " + task.status +
                      " (cut off, or the file could not be written; see " + task.log + ")"
                : "exit status " + std::to_string(outcome.status) + ": " + outcome.reason;
        std::error_code ec;
        // An earlier success may still fill the folder. --resume looks only at the folder and its
        // figures and would pass over such a task, which is why the message names a sweep without
        // it.
        if (fs::exists(task.folder, ec)) {
            why += "; the earlier result in " + task.folder +
                   " is kept (a sweep without --resume runs the task again)";
        }
        errorPrint("task " + std::to_string(task.index) + " failed (" + task.category + "/" +
                   task.video + ", point " + task.point + ", method " + task.methodFolder +
                   "): " + why);
    }
    return failed;
}

// What the dataset and the grid make, once they hold together.
struct SweepInputs {
    std::vector<std::pair<std::string, std::string>> videos;  // (category, video)
    std::vector<GridPoint> points;
};

// The results folder a sweep holds: its lock, and whether the sweep made the folder.
struct ResultsHold {
    SweepLock lock;
    bool created = false;
};

// The tasks of a sweep: every one, for the table, and those it runs, in the
// order of the task list.
struct TaskPlan {
    std::vector<SweepTask> tasks;
    PointSettings recorded;  // each point's settings, as its tasks record them
    std::vector<SweepTask> toRun;
    std::vector<long> frames;  // of each task to run
    int cores = 0;
    int jobs = 0;  // tasks at once
    std::string listPath;
};

// How the engine's run went: each task's outcome, and why the engine could
// not run them (empty when it could).
struct EngineRun {
    std::vector<TaskOutcome> outcomes;
    std::string reason;
    double elapsed = 0;  // seconds
};

// The videos of the dataset; empty, else the line why there are none.
std::string videosRead(const std::string& dataset,
                       std::vector<std::pair<std::string, std::string>>& videos) {
    try {
        videos = objectsplit::datasetVideos(dataset);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Points x method settings x videos, counted before a point or task is
// built; empty within the bound, else the line that refuses them.
std::string taskCountCheck(const SweepSettings& settings, size_t videos) {
    const std::vector<uint64_t> counts{settings.points, settings.methods.size(), videos};
    const std::optional<uint64_t> total = product(counts);
    if (total && *total <= kMaxTasks) {
        return "";
    }
    return settings.dataset + ": " + std::to_string(counts[0]) + " points x " +
           std::to_string(counts[1]) + " method settings x " + std::to_string(counts[2]) +
           " videos make " + std::to_string(total.value_or(UINT64_MAX)) +
           " tasks; a sweep takes at most " + std::to_string(kMaxTasks);
}

// Every method on every point, as each task's batch will check it (a
// baseline's memory at the point's working size); empty, else the first that fails.
std::string methodsCheck(const std::vector<GridPoint>& points,
                         const std::vector<MethodSetting>& methods) {
    for (const GridPoint& point : points) {
        for (const MethodSetting& method : methods) {
            try {
                objectsplit::methodCheck(method.method, method.submethod, point.settings);
            } catch (const std::invalid_argument& e) {
                return "grid point " + point.name + ", method " + method.folder + ": " + e.what();
            }
        }
    }
    return "";
}

// Counts the tasks, then builds the points and checks each method on each;
// empty when they hold together, else the line that refuses them.
std::string inputsCheck(const SweepSettings& settings, SweepInputs& inputs) {
    if (std::string error = taskCountCheck(settings, inputs.videos.size()); !error.empty()) {
        return error;
    }
    if (std::string error = gridPoints(settings.axes, inputs.points); !error.empty()) {
        return error;
    }
    return methodsCheck(inputs.points, settings.methods);
}

// Makes the results folder where it is missing, created saying so; empty,
// else the line why not.
std::string resultsFolderMake(const std::string& results, bool& created) {
    std::error_code absent;
    created = !fs::exists(results, absent);
    if (const std::string reason = objectsplit::folderEnsure(results); !reason.empty()) {
        return "cannot create results folder " + results + ": " + reason;
    }
    return "";
}

// Every task, and those the sweep runs (with --resume, those whose result is
// missing) as the task list holds them, the cores shared out among them.
TaskPlan tasksPlan(const SweepSettings& settings, const SweepInputs& inputs) {
    TaskPlan plan;
    plan.tasks = tasksBuild(settings.dataset, settings.results, inputs.videos, inputs.points,
                            settings.methods);
    plan.recorded = pointSettings(inputs.points);
    std::vector<SweepTask> toRun;
    for (const SweepTask& task : plan.tasks) {
        if (!settings.resume || resultMissing(task, plan.recorded)) {
            toRun.push_back(task);
        }
    }
    plan.toRun = tasksListed(std::move(toRun), settings.results, plan.frames);
    plan.cores = objectsplit::cpuCount();
    plan.jobs = settings.jobs > 0 ? settings.jobs : plan.cores;
    const int atOnce = std::max(1, std::min<int>(plan.jobs, static_cast<int>(plan.toRun.size())));
    const int threads =
        settings.slurm ? settings.slurmSettings.cpusPerTask : std::max(1, plan.cores / atOnce);
    for (SweepTask& task : plan.toRun) {
        task.threads = threads;
    }
    plan.listPath = sweepFolder(settings.results) + "/tasks.txt";
    return plan;
}

// The status folder made afresh (for Slurm, each task's status file made
// ahead of it: its tasks have no other way to report; the local ones have a
// pipe), then the task list. Empty, else the line naming the file and why not.
std::string taskListWrite(const SweepSettings& settings, const TaskPlan& plan) {
    std::string list;
    for (const SweepTask& task : plan.toRun) {
        list += taskLine(task) + "\n";
    }
    std::error_code ec;
    fs::remove_all(statusFolder(settings.results), ec);
    std::string written = statusFolder(settings.results);
    std::string reason = objectsplit::folderEnsure(written);
    for (size_t i = 0; settings.slurm && reason.empty() && i < plan.toRun.size(); ++i) {
        written = plan.toRun[i].status;
        reason = statusReserve(written);
    }
    if (reason.empty()) {
        written = plan.listPath;
        reason = objectsplit::fileReplace(plan.listPath, list);
    }
    if (reason.empty()) {
        // Each task then reads its own line alone, not the list up to it.
        written = taskOffsetsPath(plan.listPath);
        reason = objectsplit::fileReplace(written, taskOffsetsText(list));
    }
    return reason.empty() ? "" : "cannot write " + written + ": " + reason;
}

// Takes the lock, plans the tasks and writes what the report and the tasks
// read; empty when the sweep can start, else the line that refuses it.
std::string sweepStart(const SweepSettings& settings, const SweepInputs& inputs, SweepLock& lock,
                       TaskPlan& plan) {
    const std::string jobName = settings.slurm ? settings.slurmSettings.jobName : "";
    if (std::string reason = lockTake(settings.results, lock, settings.resume, jobName);
        !reason.empty()) {
        return reason;
    }
    // What dead copies of tasks left; a copy still running keeps its place.
    placesClean(temporaryFolder(settings.results), false);
    plan = tasksPlan(settings, inputs);
    if (settings.slurm && !plan.toRun.empty()) {
        if (std::string unreachable = slurmReachable(); !unreachable.empty()) {
            return unreachable;
        }
    }
    // How the sweep is made, for its report; once it is sure to start.
    if (std::string reason = runRecordWrite(
            settings.results, {settings.argv, settings.dataset, settings.slurm ? "slurm" : "local",
                               plan.cores, settings.jobs, settings.methods, inputs.points});
        !reason.empty()) {
        return reason;
    }
    return taskListWrite(settings, plan);
}

// A sweep refused before its tasks: the line, the lock let go, and no
// results folder left that it made.
int startRefused(const std::string& line, const std::string& results, ResultsHold& hold) {
    errorPrint(line);
    lockRelease(hold.lock);
    std::error_code ec;
    if (hold.created) {
        fs::remove(results, ec);  // only when empty
    }
    if (stopSignal() != 0) {
        stopBySignal();
    }
    return kExitFailed;
}

void tasksToRunPrint(const SweepSettings& settings, const SweepInputs& inputs,
                     const TaskPlan& plan) {
    std::fprintf(stderr,
                 "%s: %zu of %zu tasks to run (%zu points x %zu method settings x %zu videos)\n",
                 kProgram, plan.toRun.size(), plan.tasks.size(), inputs.points.size(),
                 settings.methods.size(), inputs.videos.size());
}

// Runs the tasks on the engine, unless a stop came first.
EngineRun engineRun(const SweepSettings& settings, const TaskPlan& plan, SweepLock& lock) {
    EngineRun run;
    run.outcomes.resize(plan.toRun.size());
    const Progress clock;
    if (!plan.toRun.empty() && stopSignal() == 0) {
        if (settings.slurm) {
            run.reason =
                slurmRun(plan.toRun, plan.listPath, settings.results, settings.slurmSettings, lock);
            for (size_t i = 0; i < plan.toRun.size(); ++i) {
                run.outcomes[i] = taskOutcome(plan.toRun[i]);
            }
        } else {
            localRun(plan.toRun, plan.jobs, run.outcomes);
        }
    }
    run.elapsed = progressElapsed(clock);
    return run;
}

// A sweep stopped by a signal, its tasks ended: the engine's line, what the
// tasks left gone, the line that says so, the lock let go, and the end by
// that signal.
[[noreturn]] void stopped(const TaskPlan& plan, const EngineRun& run, const std::string& results,
                          SweepLock& lock) {
    if (!run.reason.empty()) {
        errorPrint(run.reason);
    }
    placesClean(temporaryFolder(results), true);
    const size_t done =
        static_cast<size_t>(std::count_if(run.outcomes.begin(), run.outcomes.end(),
                                          [](const TaskOutcome& o) { return o.status == 0; }));
    errorPrint(std::string("stopped by SIG") + sigabbrev_np(stopSignal()) + ": " +
               std::to_string(done) + " of " + std::to_string(plan.toRun.size()) +
               " tasks done; --resume runs the rest");
    lockRelease(lock);
    stopBySignal();
}

// The line of the tasks that succeeded, their frames and the frames per second.
void tasksDonePrint(const TaskPlan& plan, const EngineRun& run) {
    long framesDone = 0;
    size_t done = 0;
    size_t rerun = 0;
    for (size_t i = 0; i < plan.toRun.size(); ++i) {
        if (run.outcomes[i].status == 0) {
            framesDone += plan.frames[i];
            ++done;
            rerun += run.outcomes[i].restarts > 0;
        }
    }
    // Tasks Slurm requeued (a node lost) and that then succeeded.
    const std::string reruns = rerun > 0 ? " (" + std::to_string(rerun) + " rerun)" : "";
    std::fprintf(stderr, "%s: %zu of %zu tasks done%s, %ld frames in %s, %.1f frames/s\n", kProgram,
                 done, plan.toRun.size(), reruns.c_str(), framesDone,
                 durationText(run.elapsed).c_str(), framesDone / run.elapsed);
}

// The engine's error, or the line of the tasks done and one per task that
// failed, whose folders go to failed; true when every task succeeded.
bool outcomesReport(const TaskPlan& plan, const EngineRun& run, std::set<std::string>& failed) {
    if (!run.reason.empty()) {
        errorPrint(run.reason);
        return false;
    }
    if (plan.toRun.empty()) {
        return true;
    }
    tasksDonePrint(plan, run);
    failed = failuresReport(plan.toRun, run.outcomes);
    return failed.empty();
}

// The results the table lacks.
int resultsMissing(const std::vector<SweepRow>& rows) {
    int missing = 0;
    for (const SweepRow& row : rows) {
        for (const objectsplit::VideoScore& video : row.videos) {
            missing += video.note.rfind("no result", 0) == 0;
        }
    }
    return missing;
}

// The table of every task's folder on standard output and as summary.csv;
// true when the file is written and no result is missing.
bool summaryWrite(const std::string& results, const TaskPlan& plan,
                  const std::set<std::string>& failed) {
    const std::vector<SweepRow> rows = rowsRead(plan.tasks, failed, plan.recorded);
    std::fputs(sweepTable(rows).c_str(), stdout);
    std::fflush(stdout);
    bool whole = true;
    const std::string csvPath = results + "/summary.csv";
    if (const std::string why = objectsplit::fileReplace(csvPath, sweepCsv(rows)); !why.empty()) {
        errorPrint("cannot write " + csvPath + ": " + why);
        whole = false;
    }
    if (const int missing = resultsMissing(rows); missing > 0) {
        errorPrint(std::to_string(missing) + " of " + std::to_string(plan.tasks.size()) +
                   " results missing; --resume runs their tasks");
        whole = false;
    }
    return whole;
}

// The report of the results tree; true when it is made.
bool reportWrite(const std::string& results) {
    if (const std::string why = reportMake(results); !why.empty()) {
        errorPrint(why);
        return false;
    }
    return true;
}

int sweepRun(const SweepSettings& settings) {
    SweepInputs inputs;
    if (const std::string error = videosRead(settings.dataset, inputs.videos); !error.empty()) {
        errorPrint(error);
        return kExitFailed;
    }
    if (const std::string error = inputsCheck(settings, inputs); !error.empty()) {
        errorPrint(error);
        return kExitUsage;
    }
    ResultsHold hold;
    if (const std::string error = resultsFolderMake(settings.results, hold.created);
        !error.empty()) {
        errorPrint(error);
        return kExitFailed;
    }
    // From here a SIGTERM, SIGINT or SIGHUP stops the sweep where it is, and
    // the lock goes before it ends.
    stopSignalsCatch();
    TaskPlan plan;
    if (const std::string error = sweepStart(settings, inputs, hold.lock, plan); !error.empty()) {
        return startRefused(error, settings.results, hold);
    }
    tasksToRunPrint(settings, inputs, plan);
    const EngineRun run = engineRun(settings, plan, hold.lock);
    if (stopSignal() != 0) {
        stopped(plan, run, settings.results, hold.lock);
    }
    std::set<std::string> failed;
    bool whole = outcomesReport(plan, run, failed);
    whole = summaryWrite(settings.results, plan, failed) && whole;
    if (settings.report) {
        whole = reportWrite(settings.results) && whole;
    }
    placesClean(temporaryFolder(settings.results), false);
    lockRelease(hold.lock);
    if (stopSignal() != 0) {
        stopBySignal();  // once the table is whole
    }
    return whole ? 0 : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    objectsplit::settingsListerSet("objectsplit-batch --print-settings");
    CommandLine command;
    const std::string commandError = commandLineParse(argc, argv, kCommandLine, command);
    if (!commandError.empty()) {
        errorPrint(commandError + " (see --help)");
        return kExitUsage;
    }
    if (command.has("help") || command.has("h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command.has("version")) {
        versionPrint(kProgram, objectsplit::version());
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
        const TaskOutcome outcome = taskRun(task);
        if (!outcome.unrecorded.empty()) {
            errorPrint(outcome.unrecorded);
        }
        return outcome.status == 0 && outcome.unrecorded.empty() ? 0 : kExitFailed;
    }
    SweepSettings settings;
    if (const std::string error = sweepSettingsRead(command, settings); !error.empty()) {
        errorPrint(error);
        return kExitUsage;
    }
    settings.report = command.has("report");
    settings.argv.assign(argv, argv + argc);
    return sweepRun(settings);
}
