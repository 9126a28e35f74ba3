// objectsplit-sweep on a generated benchmark tree: every task's folder as the
// batch alone makes it, the table from those results, failures named and
// resumed, a killed sweep resumed to the same files, and the Slurm engine on
// a cluster of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command.hpp"
#include "dataset/cdnetscore.hpp"
#include "mounts.hpp"
#include "sampleclip.hpp"
#include "testsupport.hpp"

namespace {

namespace fs = std::filesystem;

CommandResult sweepRun(const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
    return commandRun(OBJECTSPLIT_SWEEP_BIN, args, env);
}

// Sizes and lengths differ, so every video has figures of its own.
const struct {
    // CATEGORY/VIDEO below the dataset. baseline holds two videos and night one, so a mean over
    // categories differs from a mean over videos. The frame counts add up to 16, a total that
    // TasksStartLongestFirst expects in the last line.
    const char* path;
    cv::Size size;
    int frames;
} kVideos[] = {
    {"baseline/one", {64, 48}, 5},
    {"baseline/two", {80, 60}, 6},
    {"night/three", {72, 56}, 5},
};
// Frame 3 lies in the scored range of that video, 2 to 6, so the batch has to read this file and
// fails when it is spoilt.
const char* const kBrokenTruth = "baseline/two/groundtruth/gt000003.png";

// Two points, both at a small working size.
const char* const kGrid = "size: { width: 96, height: 64 }\nmask: { blockSize: [15, 31] }\n";
const char* const kMethods = "optflow otsu,framecnt";
// The folders that kMethods leads to, in the same order: the space between method and submethod
// becomes a hyphen.
const char* const kMethodFolders[] = {"optflow-otsu", "framecnt"};
// The readable part of a point's folder name, and the settings that give the same point to the
// batch. The second point is block size 31, which neither its name nor its settings mention; that
// holds only while 31 is the default, and the hash check in the first test fails if it is not.
const std::pair<const char*, std::vector<std::string>> kPoints[] = {
    {"size.width=96,size.height=64,mask.blockSize=15",
     {"size.width=96", "size.height=64", "mask.blockSize=15"}},
    {"size.width=96,size.height=64", {"size.width=96", "size.height=64"}},
};
// 2 points x 2 method settings x 3 videos. The number 12 is also spelled out in the messages the
// tests expect, so a change to the videos, points or methods has to reach those too.
constexpr size_t kTasks = 12;

struct Tree {
    TempDir dir;
    std::string dataset = dir.file("dataset");
    std::string grid = dir.file("grid.yml");
    // The paths above are built from dir, which therefore has to be declared first. EXPECT is used
    // because a fatal assertion cannot return from a constructor. Scoring runs from frame 2 to the
    // last frame of each video.
    Tree() {
        for (const auto& v : kVideos) {
            EXPECT_EQ(sampleBenchmarkWrite(dataset + "/" + v.path, v.size, v.frames, 2, v.frames),
                      "");
        }
        std::ofstream(grid) << kGrid;
    }
};

// Built on first use and kept until the program ends. It is shared and const, so a test that needs
// a damaged dataset copies it, as BrokenTree does.
const Tree& tree() {
    static const Tree shared;
    return shared;
}

// The grid is the shared tree's, whichever dataset is given, so a sweep over a copy has the same
// points and can be compared with the reference.
std::vector<std::string> sweepArgs(const std::string& dataset, const std::string& results,
                                   std::vector<std::string> more = {}) {
    std::vector<std::string> args{dataset, results, "--methods", kMethods, "--grid", tree().grid};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// An uninterrupted local sweep over the tree, run once per test program.
struct Reference {
    TempDir dir;
    std::string results = dir.file("results");
    // Runs the sweep while the object is being made. Members are initialised in the order they are
    // declared, so this one has to stay below results.
    CommandResult run = sweepRun(sweepArgs(tree().dataset, results));
};

const Reference& reference() {
    static const Reference shared;
    // Checked at each call and not just at the first, so a failed reference sweep fails each test
    // that compares with it.
    EXPECT_EQ(shared.run.status, 0) << shared.run.err;
    return shared;
}

// The point folders of a results tree, by the readable part of their names.
std::map<std::string, std::string> pointFolders(const std::string& results) {
    std::map<std::string, std::string> points;
    // With an error code, a results folder that does not exist yet gives an empty map and no
    // exception. The killed sweep's test polls in just that state.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(results, ec)) {
        const std::string name = entry.path().filename().string();
        // The hash follows the last underscore, and the text before it is the key. Two folders
        // that differ in their hash alone would fall together here, so callers that need the
        // number of points check the map's size.
        const size_t cut = name.rfind('_');
        if (entry.is_directory() && cut != std::string::npos && name != "logs" && name != "jobs") {
            points[name.substr(0, cut)] = name;
        }
    }
    return points;
}

// Every file below folder, by its path relative to it, with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Folders are not recorded, so an empty folder left behind does not show up in a
        // comparison.
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] = fileText(entry.path().string());
        }
    }
    return files;
}

// Every file of every task folder (the point folders), so two sweeps compare whole.
std::map<std::string, std::string> resultFiles(const std::string& results) {
    std::map<std::string, std::string> files;
    for (const auto& [readable, name] : pointFolders(results)) {
        for (const auto& [path, bytes] : filesBelow(results + "/" + name)) {
            // The key begins with the whole folder name, hash included, so two sweeps that hash a
            // point differently compare as different. The logs, the jobs folder and summary.csv
            // stay out, as they lie outside the point folders.
            files[name + "/" + path] = bytes;
        }
    }
    return files;
}

// Only the stats.txt files of resultFiles that are in place (not in a hidden
// temporary folder).
std::map<std::string, std::string> statsFiles(const std::string& results) {
    std::map<std::string, std::string> stats;
    for (const auto& [path, bytes] : resultFiles(results)) {
        // "/." finds a path part that starts with a dot, so POINT/framecnt/night/.x/stats.txt is
        // left out. What remains is one entry for each finished task, and the tests use the size
        // of this map as the number of tasks done.
        if (fs::path(path).filename() == "stats.txt" && path.find("/.") == std::string::npos) {
            stats[path] = bytes;
        }
    }
    return stats;
}

uint32_t fnv1a(const std::string& text) {
    uint32_t hash = 2166136261u;
    for (const char c : text) {
        // The 32-bit FNV-1a step: xor first, then multiply, with the product wrapping modulo 2^32.
        // Without the cast, a byte above 127 would be sign-extended where char is signed and would
        // change the upper bits. An empty text gives the start value.
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return hash;
}

// Works out the F-measure from the counts, independently of the table. With tp 8, fn 2 and fp 8
// the recall is 0.8, the precision 0.5 and the result 2 x 0.4 / 1.3, about 0.615. A result without
// true positives would end in 0 / 0, so the videos need to have some.
double fMeasureOf(const std::string& statsPath) {
    Confusion counts;
    std::string mask;
    EXPECT_TRUE(statsParse(fileText(statsPath), counts, mask)) << statsPath;
    const double recall = double(counts.tp) / double(counts.tp + counts.fn);
    const double precision = double(counts.tp) / double(counts.tp + counts.fp);
    return 2 * precision * recall / (precision + recall);
}

std::string fixed(double value, int decimals) {
    char text[32];
    // Rounds as printf does: 0.61538 with 4 decimals gives 0.6154. The expected text matches the
    // table only if both round alike.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The table's line of a row, found by its point folder and method.
std::string tableLine(const std::string& table, const std::string& point,
                      const std::string& method) {
    for (const std::string& line : linesSplit(table)) {
        // The start of the second column: the search begins where the point's name ends and skips
        // the padding. A line shorter than the name gives npos and is passed over.
        const size_t at = line.find_first_not_of(' ', point.size());
        // Both names are compared with a space after them, so that "optflow" does not match a row
        // of "optflow-otsu".
        if (line.rfind(point + " ", 0) == 0 && at != std::string::npos &&
            line.compare(at, method.size() + 1, method + " ") == 0) {
            return line;
        }
    }
    return "";
}

// Lines of text that contain needle.
std::vector<std::string> linesWith(const std::string& text, const std::string& needle) {
    std::vector<std::string> found;
    for (const std::string& line : linesSplit(text)) {
        if (line.find(needle) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// For each point, method and video the batch is run alone with the same settings, and its output
// folder must equal the sweep's file by file. The figures of the table and of summary.csv are then
// worked out again from the stats.txt files, together with the row that should be marked best.
TEST(Sweep, EveryTaskAsTheBatchAloneThenOneTable) {
    const Reference& ref = reference();
    TempDir alone;
    const std::map<std::string, std::string> points = pointFolders(ref.results);
    ASSERT_EQ(points.size(), 2u) << ref.run.err;
    std::string bestLine;
    // Below any possible F-measure, so the first row is taken as the best so far.
    double bestOverall = -1;
    for (const auto& [readable, sets] : kPoints) {
        SCOPED_TRACE(readable);
        ASSERT_EQ(points.count(readable), 1u);
        const std::string point = points.at(readable);
        // The name ends in the documented hash of the complete settings.
        std::vector<std::string> printArgs;
        for (const std::string& set : sets) {
            printArgs.push_back("--set=" + set);
        }
        printArgs.push_back("--print-settings");
        // The hash covers the complete settings as the batch prints them, defaults included, and
        // not just the values set for the point.
        const CommandResult printed = commandRun(OBJECTSPLIT_BATCH_BIN, printArgs);
        char hash[16];
        std::snprintf(hash, sizeof hash, "%08x", fnv1a(printed.out));
        EXPECT_EQ(point, std::string(readable) + "_" + hash);

        for (const std::string method : kMethodFolders) {
            SCOPED_TRACE(method);
            std::map<std::string, double> byCategory;
            std::map<std::string, int> videos;
            for (const auto& v : kVideos) {
                SCOPED_TRACE(v.path);
                const std::string folder = ref.results + "/" + point + "/" + method + "/" + v.path;
                // Frame count and width keep the folders apart: 564, 680 and 572. Frames alone
                // would not do, as one and three both have five.
                const std::string outdir = alone.file(point + method + std::to_string(v.frames) +
                                                      std::to_string(v.size.width));
                std::vector<std::string> args = printArgs;
                // Drops --print-settings, which was added last; with it the batch would print the
                // settings again and make no masks.
                args.pop_back();
                args.insert(args.end(), {tree().dataset + "/" + v.path, outdir});
                args.push_back(method == "framecnt" ? "framecnt" : "optflow");
                // The sweep was given plain framecnt, so this also checks that a method without a
                // submethod runs as adaptive.
                args.push_back(method == "framecnt" ? "adaptive" : "otsu");
                ASSERT_EQ(commandRun(OBJECTSPLIT_BATCH_BIN, args).status, 0);
                // Paths and bytes are compared both ways, so a file that one side has and the
                // other lacks fails as well.
                EXPECT_EQ(filesBelow(folder), filesBelow(outdir));
                EXPECT_TRUE(fs::exists(folder + "/settings.yml"));
                const std::string category = fs::path(v.path).parent_path().string();
                byCategory[category] += fMeasureOf(folder + "/stats.txt");
                ++videos[category];
            }
            // The mean is taken within a category first and then over the categories. With 0.6 and
            // 0.8 in baseline and 0.9 in night, the overall figure is (0.7 + 0.9) / 2 = 0.8, while
            // a plain mean over the three videos would be about 0.767.
            const double baseline = byCategory["baseline"] / videos["baseline"];
            const double night = byCategory["night"] / videos["night"];
            const double overall = (baseline + night) / 2;
            const std::string line = tableLine(ref.run.out, point, method);
            EXPECT_NE(line.find(" " + fixed(baseline, 4)), std::string::npos) << line;
            EXPECT_NE(line.find(" " + fixed(night, 4)), std::string::npos) << line;
            EXPECT_NE(line.find(" " + fixed(overall, 4)), std::string::npos) << line;
            // Strictly greater, so of two equal rows the earlier one counts as best, in the order
            // of kPoints and then kMethodFolders.
            if (overall > bestOverall) {
                bestOverall = overall;
                bestLine = line;
            }
            // The CSV's row mean: category and video empty.
            const std::string csvMean = "," + method + ",,,";
            bool found = false;
            for (const std::string& csvLine :
                 linesWith(fileText(ref.results + "/summary.csv"), csvMean)) {
                // The CSV gives six decimals where the table gives four. The commas on both sides
                // make the figure match a whole field.
                found |= csvLine.find(point) != std::string::npos &&
                         csvLine.find("," + fixed(overall, 6) + ",") != std::string::npos;
            }
            EXPECT_TRUE(found) << point << csvMean << fixed(overall, 6);
        }
    }
    // Comparing with a list of one line checks two things at once: a single row is marked, and it
    // is the row found above.
    EXPECT_EQ(linesWith(ref.run.out, "<- best"), std::vector<std::string>{bestLine});
    // The per-video tables follow, one per row.
    EXPECT_EQ(linesWith(ref.run.out, "Overall (mean of 2 categories)").size(), 4u) << ref.run.out;
    size_t bestCsv = 0;
    for (const std::string& line : linesSplit(fileText(ref.results + "/summary.csv"))) {
        // The best row has 1 in its last field. The length is tested first because size() - 2
        // would wrap around on a shorter line.
        bestCsv += line.size() > 2 && line.compare(line.size() - 2, 2, ",1") == 0;
    }
    EXPECT_EQ(bestCsv, 1u);
    EXPECT_EQ(ref.run.err.find(".partial"), std::string::npos);
    // A sweep that ends in order takes its lock away; one left here would stand in the way of the
    // next sweep.
    EXPECT_FALSE(fs::exists(ref.results + "/sweep.lock"));
}

// The task list, which the Slurm arrays follow too, puts the videos of most
// frames first (ties in the tree's order); one at a time they run in that
// order, and the last line counts the frames of every task.
TEST(Sweep, TasksStartLongestFirst) {
    // With -j 1 the tasks do not overlap, so the order of the "done" lines is the order in which
    // they started. baseline/two has six frames and comes first; the other two have five each and
    // keep the tree's order.
    TempDir dir;
    const std::string results = dir.file("results");
    const CommandResult run =
        sweepRun({tree().dataset, results, "--methods", "framecnt", "-j", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> listed;
    for (const std::string& line : linesSplit(fileText(results + "/jobs/tasks.txt"))) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) {
            fields.push_back(field);
        }
        // Builds "1 baseline/two" from the index, category and video fields. A line with too few
        // fields is listed as it stands, so the failed comparison shows it.
        listed.push_back(fields.size() > 4 ? fields[0] + " " + fields[3] + "/" + fields[4] : line);
    }
    EXPECT_EQ(listed,
              (std::vector<std::string>{"1 baseline/two", "2 baseline/one", "3 night/three"}));
    std::vector<std::string> videos;
    for (const std::string& line : linesWith(run.err, ": done")) {
        const size_t at = line.find("/framecnt/");
        // 10 is the length of "/framecnt/", which leaves CATEGORY/VIDEO and the state.
        videos.push_back(at == std::string::npos ? line : line.substr(at + 10));
    }
    EXPECT_EQ(videos, (std::vector<std::string>{"baseline/two: done", "baseline/one: done",
                                                "night/three: done"}));
    EXPECT_EQ(linesWith(run.err, "3 of 3 tasks done, 16 frames in ").size(), 1u) << run.err;
}

// A copy of the tree, one ground-truth file of it unreadable.
struct BrokenTree {
    TempDir dir;
    std::string dataset = dir.file("dataset");
    std::string saved = dir.file("saved.png");
    BrokenTree() {
        // Copies the whole dataset, as the shared tree has to stay intact for the other tests. The
        // good picture is saved before it is overwritten, so that mend can put it back.
        fs::copy(tree().dataset, dataset, fs::copy_options::recursive);
        fs::copy_file(dataset + "/" + kBrokenTruth, saved);
        std::ofstream(dataset + "/" + kBrokenTruth) << "not a picture";
    }
    // Changes files and no members, so it can be called on a const BrokenTree.
    void mend() const {
        fs::copy_file(saved, dataset + "/" + kBrokenTruth, fs::copy_options::overwrite_existing);
    }
};

TEST(Sweep, FailedTasksAreNamedAndResumeRunsThemAlone) {
    TempDir dir;
    const std::string results = dir.file("results");
    const BrokenTree broken;
    CommandResult run = sweepRun(sweepArgs(broken.dataset, results, {"-j", "2"}));
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> failed = linesWith(run.err, " failed (");
    // The spoilt video fails once with each of 2 points and 2 methods; the other eight tasks must
    // still run.
    EXPECT_EQ(failed.size(), 4u) << run.err;
    // Each names its index, the video, the point, the method and the batch's last line.
    std::set<std::string> expected;
    // Point names depend on the settings and not on the dataset, so the reference's names hold for
    // the broken copy as well.
    for (const auto& [readable, point] : pointFolders(reference().results)) {
        for (const std::string method : kMethodFolders) {
            expected.insert("(baseline/two, point " + point + ", method " + method +
                            "): exit status 1: objectsplit-batch: cannot read ground truth " +
                            broken.dataset + "/" + kBrokenTruth +
                            ": not an image the library reads");
        }
    }
    std::set<std::string> named;
    for (const std::string& line : failed) {
        const std::string prefix = "objectsplit-sweep: task ";
        const size_t cut = line.find(" failed ");
        const std::string index = line.substr(prefix.size(), cut - prefix.size());
        EXPECT_TRUE(line.rfind(prefix, 0) == 0 && cut != std::string::npos && !index.empty() &&
                    index.find_first_not_of("0123456789") == std::string::npos)
            << line;
        // 8 is the length of " failed ", so the text kept starts at the bracket. The task's index
        // is checked above to be a number but left out of the comparison, which a set makes
        // independent of the order in which tasks fail.
        named.insert(line.substr(cut + 8));
    }
    EXPECT_EQ(named, expected);
    std::set<std::string> done;
    for (const auto& [path, bytes] : statsFiles(results)) {
        done.insert(fs::path(path).parent_path().string());
    }
    // Fatal, because the first element of done is used below.
    ASSERT_EQ(done.size(), kTasks - 4);
    for (const std::string& folder : done) {
        EXPECT_EQ(folder.find("baseline/two"), std::string::npos) << folder;
    }
    EXPECT_EQ(linesWith(run.out, "<- best").size(), 0u) << "no row is complete";
    EXPECT_EQ(linesWith(run.err, ".partial").size(), 0u);

    // Mended, --resume runs the four tasks of that video and leaves the others be.
    const std::string kept = results + "/" + *done.begin() + "/kept";
    // A marker in the folder of a finished task: a folder made anew by a second run of that task
    // would not contain it.
    std::ofstream(kept) << "kept";
    broken.mend();
    run = sweepRun(sweepArgs(broken.dataset, results, {"--resume"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("4 of 12 tasks to run"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(kept));
    // Eight results from the first run and four from the second must give the very table of an
    // uninterrupted sweep.
    EXPECT_EQ(run.out, reference().run.out);
    fs::remove(kept);
    EXPECT_EQ(statsFiles(results), statsFiles(reference().results));
}

// The pids of processes whose command line holds text.
std::vector<pid_t> processesWith(const std::string& text) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Entries of /proc whose names are not all digits are not processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string command = fileText(entry.path().string() + "/cmdline");
        // The arguments in cmdline are separated by NUL bytes, so text has to lie within one
        // argument. A process that has ended but was not waited for has an empty command line and
        // does not count.
        if (command.find(text) != std::string::npos) {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

// The sweep started in the background, its standard error to the file
// errors, with PATH set where path is not empty; its pid.
pid_t sweepStart(const std::vector<std::string>& args, const std::string& errors,
                 const std::string& path = "") {
    std::vector<std::string> env;
    if (!path.empty()) {
        env.push_back("PATH=" + path);
    }
    return commandStart(OBJECTSPLIT_SWEEP_BIN, args, env, "/dev/null", errors);
}

// "SIGTERM" of SIGTERM.
std::string sigabbrevOf(int signal) {
    return std::string("SIG") + sigabbrev_np(signal);
}

// Killed midway (SIGKILL: its lock stays, holding a pid that is gone) or
// stopped (SIGTERM, SIGINT: it ends its tasks, removes what they left and its
// lock, and ends by the signal), then resumed: the same files as a sweep that
// ran through.
TEST(Sweep, StoppedMidwayThenResumedEqualsUninterrupted) {
    const Reference& ref = reference();
    for (const int signal : {SIGKILL, SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        const std::string results = dir.file("results");
        const std::string errors = dir.file("stderr");
        const pid_t pid = sweepStart(sweepArgs(tree().dataset, results, {"-j", "1"}), errors);
        ASSERT_GT(pid, 0);
        // Midway: once the first task is in place. Folders come and go while it is read.
        const auto started = std::chrono::steady_clock::now();
        const auto anyDone = [&results] {
            try {
                return !statsFiles(results).empty();
            } catch (const fs::filesystem_error&) {
                return false;
            }
        };
        while (!anyDone() &&
               std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A second sweep while the first runs is refused.
        const CommandResult second = sweepRun(sweepArgs(tree().dataset, results, {"--resume"}));
        EXPECT_EQ(second.status, 1);
        const std::string refused =
            "objectsplit-sweep: " + results + " is in use by another sweep (pid ";
        EXPECT_EQ(second.err.rfind(refused, 0), 0u) << second.err;
        EXPECT_EQ(second.err.find(")\n"), second.err.size() - 2) << second.err;
        EXPECT_NE(second.err.find(std::to_string(pid) + " on "), std::string::npos) << second.err;

        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        // Its tasks end with it.
        std::vector<pid_t> left = processesWith(results);
        for (int i = 0; i < 100 && !left.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            left = processesWith(results);
        }
        ASSERT_TRUE(left.empty()) << left.size() << " processes of the stopped sweep still run";
        const size_t doneAtStop = statsFiles(results).size();
        EXPECT_LT(doneAtStop, kTasks) << "the sweep ended before it was stopped";
        if (signal != SIGKILL) {
            EXPECT_FALSE(fs::exists(results + "/sweep.lock"));
            EXPECT_FALSE(fs::exists(results + "/jobs/partial"));
            EXPECT_EQ(linesWith(fileText(errors), std::string("objectsplit-sweep: stopped by ") +
                                                      sigabbrevOf(signal) + ": " +
                                                      std::to_string(doneAtStop) +
                                                      " of 12 tasks "
                                                      "done; --resume runs the rest")
                          .size(),
                      1u)
                << fileText(errors);
        }

        const CommandResult resumed = sweepRun(sweepArgs(tree().dataset, results, {"--resume"}));
        EXPECT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_NE(resumed.err.find(std::to_string(kTasks - doneAtStop) + " of 12 tasks to run"),
                  std::string::npos)
            << resumed.err;
        const std::map<std::string, std::string> files = resultFiles(results);
        const std::map<std::string, std::string> expected = resultFiles(ref.results);
        EXPECT_EQ(files.size(), expected.size());
        for (const auto& [path, bytes] : expected) {
            EXPECT_TRUE(files.count(path) == 1 && files.at(path) == bytes) << path;
        }
        for (const auto& [path, bytes] : files) {
            EXPECT_EQ(path.find(".partial"), std::string::npos) << path;
        }
        EXPECT_EQ(resumed.out, ref.run.out);
    }
}

// A grid of keys lists of 200 values each, and "200 x 200 ..." of them.
std::string gridLists(int keys) {
    // Ten keys, so keys may be at most 10. Each stands in a section of its own, which lets a grid
    // be put together from whole lines.
    const char* const names[] = {"mog2: { history",          "knn: { history",
                                 "mog: { history",           "gmg: { initializationFrames",
                                 "framecnt: { length",       "size: { width",
                                 "cnt: { maxPixelStability", "adaptive: { blockSize",
                                 "lsbp: { nSamples",         "gsoc: { nSamples"};
    std::string text;
    for (int k = 0; k < keys; ++k) {
        text += std::string(names[k]) + ": [";
        for (int v = 0; v < 200; ++v) {
            // The values run from 11 to 409 in steps of 2. They are all odd, because
            // adaptive.blockSize is among the keys.
            text += (v == 0 ? "" : ", ") + std::to_string(11 + 2 * v);
        }
        text += "] }\n";
    }
    return text;
}

// The version ends the run before the tree is read or anything made.
TEST(Sweep, VersionIsTheProjectsAndEndsTheRun) {
    TempDir dir;
    const CommandResult run =
        sweepRun({dir.file("nothere"), dir.file("results"), "--methods", "framecnt", "--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string("objectsplit-sweep ") + OBJECTSPLIT_PROJECT_VERSION + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(dir.file("results")));
}

TEST(Sweep, BadGridsAndMethodsAreOneLineAndStartNothing) {
    TempDir dir;
    const std::string results = dir.file("results");
    const std::string grid = dir.file("grid.yml");
    const std::string five = gridLists(5);
    const std::string ten = gridLists(10);
    const auto lists = [&](int keys) { return keys == 5 ? five.c_str() : ten.c_str(); };
    const auto times = [](int keys) {
        std::string text = "200";
        for (int k = 1; k < keys; ++k) {
            text += " x 200";
        }
        return text;
    };
    const struct {
        const char* grid;  // nullptr: no --grid
        std::vector<std::string> more;
        std::string line;
    } cases[] = {
        {"mask: { blockSize: [15, 32] }",
         {},
         "grid " + grid +
             ": bad setting mask.blockSize=32: allowed is an odd whole number from 3 "
             "to 4095"},
        {"mask: { blockSize: [] }", {}, "grid " + grid + ": mask.blockSize: an empty list"},
        {"mask: { blockSize: [15, 15] }",
         {},
         "grid " + grid + ": mask.blockSize: the value 15 twice"},
        {"mask: { blockSize: [[15]] }",
         {},
         "grid " + grid + ": mask.blockSize: a list holds single values only"},
        {"flow: { levelz: [1, 2] }",
         {},
         "grid " + grid +
             ": unknown setting flow.levelz=1 (objectsplit-batch --print-settings lists them all)"},
        {"flow: { levels: [1, 2.5] }",
         {},
         "grid " + grid + ": bad setting flow.levels=2.5: allowed is a whole number from 0 to 32"},
        {"mask: [1",
         {},
         "cannot read grid " + grid +
             ": not YAML the library reads: line 1: Missing , between the elements"},
        {"otsu: { blurSize: [0, 5], blurSigma: [0, 1] }",
         {},
         "grid point otsu.blurSize=0 otsu.blurSigma=0: bad setting otsu.blurSize=0: allowed only "
         "with otsu.blurSigma above 0, not 0.0"},
        {lists(5),
         {},
         "grid " + grid + ": lists of " + times(5) +
             " make 320000000000 points; a sweep takes at most 10000"},
        {lists(10),
         {},
         "grid " + grid + ": lists of " + times(10) +
             " make over 18446744073709551615 points; a sweep takes at most 10000"},
        // Each point with each method, as its tasks would check it.
        {"gsoc: { nSamples: [20, 1023] }",
         {"--methods", "gsoc"},
         "grid point gsoc.nSamples=1023_7a2a152b, method gsoc: bad setting gsoc.nSamples=1023 "
         "with size.width=1066 and size.height=600: the gsoc model needs 39936 MiB, above the "
         "budget of 4096 MiB"},
        {nullptr, {"--set=a\nb"}, "unknown option --set=a\\nb (see --help)"},
        {nullptr,
         {"--methods", "framecnt,Optflow"},
         "--methods: unknown method Optflow (motionseg, framecnt, optflow, mog2, knn, mog, gmg, "
         "cnt, gsoc, lsbp, "
         "none)"},
        {nullptr,
         {"--methods", "optflow mean"},
         "--methods: unknown submethod mean (otsu, adaptive)"},
        {nullptr,
         {"--methods", "optflow,,framecnt"},
         "--methods: an empty method setting in \"optflow,,framecnt\""},
        {nullptr, {"--methods", "framecnt,framecnt"}, "--methods: framecnt twice"},
        {"mask: { blockSize: [15, 31] }",
         {"--grid", "other.yml"},
         "--grid given twice: a sweep takes one grid, whose keys may hold lists"},
        {nullptr, {"--engine", "cluster"}, "--engine=cluster: not local or slurm"},
        {nullptr, {"-j", "0"}, "-j 0: not a whole number from 1 to 100000"},
        {nullptr, {"-j0"}, "-j 0: not a whole number from 1 to 100000"},
        {nullptr, {"--slurm-option=--time=5"}, "--slurm-option needs --engine=slurm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args{tree().dataset, results, "--methods", kMethods};
        if (c.grid != nullptr) {
            std::ofstream(grid) << c.grid << "\n";
            args.insert(args.end(), {"--grid", grid});
        }
        args.insert(args.end(), c.more.begin(), c.more.end());
        const CommandResult run = sweepRun(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "objectsplit-sweep: " + c.line + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(results));
    }
}

// Points x method settings x videos past the bound: counted, refused, nothing written.
TEST(Sweep, ASweepPastItsTaskBoundIsOneLineAndWritesNothing) {
    TempDir dir;
    const std::string dataset = dir.file("dataset");
    for (int v = 0; v < 51; ++v) {
        // Empty input folders are enough: the sweep is refused on the number of videos, before a
        // frame is needed.
        fs::create_directories(dataset + "/c/v" + std::to_string(v) + "/input");
    }
    std::string grid = "mog2: { history: [";
    for (int v = 0; v < 100; ++v) {
        // The values 10 to 109, a hundred in all. Two such lists make 100 x 100 = 10000 points,
        // just what the bound on points allows, so the bound on tasks is the one that refuses.
        // With 50 videos the product would be exactly 1000000; the 51st takes it to 1020000.
        grid += (v == 0 ? "" : ", ") + std::to_string(10 + v);
    }
    grid += "] }\n";
    // substr(4) cuts off "mog2", so the same list serves again under knn.
    std::ofstream(dir.file("grid.yml")) << grid << "knn" << grid.substr(4);
    const std::string results = dir.file("results");
    const CommandResult run = sweepRun(
        {dataset, results, "--methods", "framecnt,optflow", "--grid", dir.file("grid.yml")});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "objectsplit-sweep: " + dataset +
                           ": 10000 points x 2 method settings x 51 videos make 1020000 tasks; a "
                           "sweep takes at most 1000000\n");
    EXPECT_FALSE(fs::exists(results));
}

// A tree of tiny videos at the given CATEGORY/VIDEO paths.
std::string smallTree(const TempDir& dir, const std::vector<std::string>& paths) {
    // Four frames of 48 x 36 per video, scored from frame 2. The folder belongs to the caller's
    // TempDir, which has to outlive the use of the returned path.
    const std::string dataset = dir.file("dataset");
    for (const std::string& path : paths) {
        EXPECT_EQ(sampleBenchmarkWrite(dataset + "/" + path, {48, 36}, 4, 2, 4), "") << path;
    }
    return dataset;
}

// The records of RFC 4180 CSV text, each its fields.
std::vector<std::vector<std::string>> csvRecords(const std::string& text) {
    // Starts with one record of one empty field, so there is a field to append to from the first
    // character on. The line a,"b,""c" gives the two fields a and b,"c: the comma within the
    // quotes is kept, and the doubled quote becomes one.
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            records.back().back() += '"';
            // Skips the second quote of the pair, which would otherwise end the quoted field.
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ',') {
            records.back().emplace_back();
        } else if (!quoted && c == '\n') {
            records.emplace_back(1);
        } else {
            records.back().back() += c;
        }
    }
    // A newline at the end of the text opens a record that stays empty, and it is dropped here.
    // Text without that newline keeps its last record.
    if (records.back() == std::vector<std::string>(1)) {
        records.pop_back();
    }
    return records;
}

std::string hashHex(const std::string& text) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", fnv1a(text));
    return hex;
}

// Names a file system takes but a careless sweep does not: each runs, is
// logged apart, and a second sweep over it loses nothing.
TEST(Sweep, HostileNamesRunAndSurviveASecondSweep) {
    const std::string c201(201, 'c');
    const std::string v201(201, 'v');
    const std::string w255(255, 'w');
    const struct {
        std::string path;  // CATEGORY/VIDEO
        std::string line;  // of the progress
        std::string log;   // below logs/POINT/framecnt/
        std::string csv;   // CATEGORY/VIDEO as summary.csv holds them
    } cases[] = {
        {"a\rb/v", "framecnt/a\\rb/v: done", "a\rb/v.log", "a\rb/v"},
        {c201 + "/" + v201, "framecnt/" + c201 + "/" + v201 + ": done", c201 + "/" + v201 + ".log",
         c201 + "/" + v201},
        {"long/" + w255, "framecnt/long/" + w255 + ": done",
         "long/" + std::string(242, 'w') + "~" + hashHex(w255) + ".log", "long/" + w255},
        {"hidden/.x.partial", "framecnt/hidden/.x.partial: done", "hidden/.x.partial.log",
         "hidden/.x.partial"},
        // A terminal's escape and a C1 control; a spreadsheet's formula.
        {"\x1b[2Jx\xc2\x9b/=1+2", "framecnt/\\x1b[2Jx\\xc2\\x9b/=1+2: done",
         "\x1b[2Jx\xc2\x9b/=1+2.log", "\x1b[2Jx\xc2\x9b/'=1+2"},
        {"-5/@sum(a)", "framecnt/-5/@sum(a): done", "-5/@sum(a).log", "'-5/'@sum(a)"},
        {"+x/\tv", "framecnt/+x/\\tv: done", "+x/\tv.log", "'+x/'\tv"},
    };
    // Whether text holds a control character other than its line ends.
    const auto controlIn = [](const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
            if ((byte < 0x20 && byte != '\n') || byte == 0x7f ||
                (byte == 0xc2 && next >= 0x80 && next < 0xa0)) {
                return true;
            }
        }
        return false;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        const std::string dataset = smallTree(dir, {c.path});
        const std::string results = dir.file("results");
        for (const char* pass : {"first", "second"}) {
            SCOPED_TRACE(pass);
            const CommandResult run = sweepRun({dataset, results, "--methods", "framecnt"});
            EXPECT_EQ(run.status, 0) << run.err;
            // The sweep's table, its per-video rows and the batch's table escape the name.
            EXPECT_FALSE(controlIn(run.err)) << run.err;
            EXPECT_FALSE(controlIn(run.out)) << run.out;
            EXPECT_EQ(linesWith(run.err, c.line).size(), 1u) << run.err;
            const std::map<std::string, std::string> points = pointFolders(results);
            ASSERT_EQ(points.size(), 1u);
            const std::string point = points.begin()->second;
            const CommandResult table = commandRun(
                OBJECTSPLIT_BATCH_BIN, {"--table", dataset, results + "/" + point + "/framecnt"});
            EXPECT_EQ(table.status, 0) << table.err;
            EXPECT_FALSE(controlIn(table.out)) << table.out;
            EXPECT_EQ(table.out.find("no result"), std::string::npos) << table.out;
            EXPECT_TRUE(fs::exists(results + "/" + point + "/framecnt/" + c.path + "/stats.txt"));
            EXPECT_TRUE(fs::exists(results + "/logs/" + point + "/framecnt/" + c.log));
            EXPECT_FALSE(fs::exists(results + "/sweep.lock"));
            EXPECT_TRUE(fs::is_empty(results + "/jobs/partial"));
            // Header, the video, its category's mean and the row's mean, each of 12 fields.
            const std::vector<std::vector<std::string>> records =
                csvRecords(fileText(results + "/summary.csv"));
            ASSERT_EQ(records.size(), 4u);
            for (const std::vector<std::string>& record : records) {
                EXPECT_EQ(record.size(), 12u);
            }
            EXPECT_EQ(records[1][2] + "/" + records[1][3], c.csv);
        }
    }
}

TEST(Sweep, LikeNamedVideosKeepTheirOwnLogs) {
    TempDir dir;
    // With the slash turned into an underscore, both names would be a_b_c and the two tasks would
    // write to one log.
    const std::string dataset = smallTree(dir, {"a_b/c", "a/b_c"});
    std::ofstream(dataset + "/a_b/c/groundtruth/gt000003.png") << "not a picture";
    const std::string results = dir.file("results");
    const CommandResult run = sweepRun({dataset, results, "--methods", "framecnt"});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> failed = linesWith(run.err, " failed (");
    ASSERT_EQ(failed.size(), 1u) << run.err;
    EXPECT_NE(failed[0].find(" failed (a_b/c, point "), std::string::npos) << failed[0];
    EXPECT_NE(failed[0].find("): exit status 1: objectsplit-batch: cannot read ground truth "),
              std::string::npos)
        << failed[0];
    const std::string logs = results + "/logs/" + pointFolders(results).begin()->second;
    EXPECT_NE(fileText(logs + "/framecnt/a_b/c.log").find("cannot read ground truth"),
              std::string::npos);
    // The good video's log must not hold the other one's error, and its result below must be in
    // place.
    EXPECT_EQ(fileText(logs + "/framecnt/a/b_c.log").find("cannot read ground truth"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(results + "/" + pointFolders(results).begin()->second +
                           "/framecnt/a/b_c/stats.txt"));
}

// Two points of this grid have the same readable part (cut where gsoc's and
// lsbp's values begin) and the same 32-bit hash of their settings: each still
// gets a folder of its own, and the other two keep their names as before.
TEST(Sweep, PointsWhoseNamesWouldClashGetFoldersOfTheirOwn) {
    TempDir dir;
    const std::string dataset = smallTree(dir, {"c/v"});
    const std::string grid = dir.file("grid.yml");
    std::ofstream(grid) << "size: { width: 96, height: 64 }\nmask: { blockSize: 15, delta: -5 }\n"
                           "flow: { pyrScale: 0.5 }\nframecnt: { length: 5 }\n"
                           "mog2: { history: 100 }\ngsoc: { nSamples: [26, 522] }\n"
                           "lsbp: { nSamples: [319, 806] }\n";
    const std::string results = dir.file("results");
    const std::vector<std::string> args{dataset, results, "--methods", "framecnt", "--grid", grid};
    CommandResult run = sweepRun(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("4 of 4 tasks done"), std::string::npos) << run.err;
    std::map<std::string, std::string> values;  // gsoc and lsbp values by folder
    std::map<size_t, int> hashLengths;
    for (const auto& entry : fs::directory_iterator(results)) {
        const std::string name = entry.path().filename().string();
        const std::string yml = results + "/" + name + "/framecnt/c/v/settings.yml";
        if (!fs::exists(yml)) {
            continue;
        }
        const std::string text = fileText(yml);
        const auto valueOf = [&text](const std::string& section) {
            const std::string key = "\n" + section + ":\n   nSamples: ";
            const size_t at = text.find(key);
            return at == std::string::npos
                       ? std::string("none")
                       : text.substr(at + key.size(),
                                     text.find('\n', at + key.size()) - at - key.size());
        };
        values[name] = valueOf("gsoc") + " " + valueOf("lsbp");
        ++hashLengths[name.size() - name.rfind('_') - 1];
    }
    std::set<std::string> distinct;
    for (const auto& [name, value] : values) {
        distinct.insert(value);
    }
    EXPECT_EQ(distinct, (std::set<std::string>{"26 319", "26 806", "522 319", "522 806"}));
    EXPECT_EQ(hashLengths, (std::map<size_t, int>{{8, 2}, {16, 2}}));
    run = sweepRun({dataset, results, "--methods", "framecnt", "--grid", grid, "--resume"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("0 of 4 tasks to run"), std::string::npos) << run.err;
}

// A row whose videos have no true positive has an F-measure of 0: it ranks
// below the others instead of dropping out as n/a.
TEST(Sweep, ARowWithoutATruePositiveScoresZero) {
    const Reference& ref = reference();
    TempDir dir;
    const std::string results = dir.file("results");
    fs::copy(ref.results, results, fs::copy_options::recursive);
    const std::string point = pointFolders(results).begin()->second;
    for (const auto& v : kVideos) {
        std::ofstream(results + "/" + point + "/framecnt/" + v.path + "/stats.txt")
            << "cm: 0 4766 16280 382306 443\n# mask: binary\n";
    }
    const CommandResult run = sweepRun(sweepArgs(tree().dataset, results, {"--resume"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("0 of 12 tasks to run"), std::string::npos) << run.err;
    const std::string line = tableLine(run.out, point, "framecnt");
    EXPECT_EQ(line.substr(line.size() - 28), "0.0000     0.0000     0.0000") << run.out;
    EXPECT_EQ(linesWith(run.out, "<- best"), linesWith(ref.run.out, "<- best"));
    size_t zeros = 0;
    for (const std::vector<std::string>& record : csvRecords(fileText(results + "/summary.csv"))) {
        zeros += record[0] == point && record[1] == "framecnt" && record[10] == "0.000000";
    }
    EXPECT_EQ(zeros, 6u) << "three videos, two categories and the row";
}

// A task folder without its figures, or holding another point's result (as
// an earlier version could leave where two points shared a name): --resume
// runs that task alone again.
TEST(Sweep, ResumeRerunsATaskWhoseFiguresAreGoneOrNotItsOwn) {
    const Reference& ref = reference();
    const std::vector<std::string> points = [&] {
        std::vector<std::string> names;
        for (const auto& [readable, name] : pointFolders(ref.results)) {
            names.push_back(name);
        }
        return names;
    }();
    ASSERT_EQ(points.size(), 2u);
    const std::string task = "/framecnt/baseline/one";
    const struct {
        const char* what;
        std::function<void(const std::string&)> change;  // of the results
    } cases[] = {
        {"stats.txt removed",
         [&](const std::string& results) {
             fs::remove(results + "/" + points[0] + task + "/stats.txt");
         }},
        {"another point's result",
         [&](const std::string& results) {
             fs::remove_all(results + "/" + points[0] + task);
             fs::copy(results + "/" + points[1] + task, results + "/" + points[0] + task);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string results = dir.file("results");
        fs::copy(ref.results, results, fs::copy_options::recursive);
        c.change(results);
        const CommandResult run = sweepRun(sweepArgs(tree().dataset, results, {"--resume"}));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("1 of 12 tasks to run"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, ref.run.out);
        EXPECT_EQ(statsFiles(results), statsFiles(ref.results));
    }
}

// What a results tree may hold in place of the sweep's files: a FIFO, which
// would block a reader, a sparse file of 5 GB, a link. The score files are no
// result (--table names why, --resume runs the task again), a lock that is
// not a file is refused with one line, and nothing hangs.
TEST(Sweep, HostileFilesInTheTreeAreNamedAndNothingWaitsOnThem) {
    const Reference& ref = reference();
    const std::string task = pointFolders(ref.results).begin()->second + "/framecnt/baseline/one";
    const auto fifo = [](const std::string& path) {
        fs::remove(path);
        return mkfifo(path.c_str(), 0644) == 0;
    };
    const auto sparse = [](const std::string& path) {
        std::error_code ec;
        fs::resize_file(path, 5000000000ull, ec);
        return !ec;
    };
    const struct {
        const char* what;
        std::string file;  // below the results
        std::function<bool(const std::string&)> make;
        std::string reason;  // of --table, or the sweep's one line; empty: none
        bool rerun;          // --resume runs the task again, else refuses
    } cases[] = {
        {"stats.txt a FIFO", task + "/stats.txt", fifo, "not a regular file", true},
        {"stats.txt of 5 GB", task + "/stats.txt", sparse, "larger than 1 MiB", true},
        {"settings.yml a FIFO", task + "/settings.yml", fifo, "", true},
        {"sweep.lock a FIFO", "sweep.lock", fifo, "not a regular file", false},
        {"sweep.lock a link", "sweep.lock",
         [](const std::string& path) {
             fs::create_symlink(fs::path(path).parent_path().parent_path() / "victim", path);
             return true;
         },
         "a symbolic link", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string results = dir.file("results");
        fs::copy(ref.results, results, fs::copy_options::recursive);
        std::ofstream(dir.file("victim")) << "kept";
        const std::string path = results + "/" + c.file;
        ASSERT_TRUE(c.make(path));
        if (c.rerun && !c.reason.empty()) {
            const CommandResult table =
                commandRun("/usr/bin/timeout",
                           {"60", OBJECTSPLIT_BATCH_BIN, "--table", tree().dataset,
                            fs::path(results + "/" + task).parent_path().parent_path().string()});
            EXPECT_EQ(table.status, 1) << table.err;
            EXPECT_EQ(linesWith(table.out, "no result: " + path + ": " + c.reason).size(), 1u)
                << table.out;
        }
        std::vector<std::string> args{"60", OBJECTSPLIT_SWEEP_BIN};
        for (const std::string& arg : sweepArgs(tree().dataset, results, {"--resume"})) {
            args.push_back(arg);
        }
        const CommandResult run = commandRun("/usr/bin/timeout", args);
        if (c.rerun) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.err.find("1 of 12 tasks to run"), std::string::npos) << run.err;
            EXPECT_EQ(run.out, ref.run.out);
            EXPECT_EQ(statsFiles(results), statsFiles(ref.results));
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err,
                      "objectsplit-sweep: cannot open lock " + path + ": " + c.reason + "\n");
            EXPECT_EQ(fileText(dir.file("victim")), "kept");
        }
    }
}

// A second sweep on a results disk that fills up: every failure names the
// disk's error, the earlier results stay whole, and once there is room again
// --resume finds nothing to run.
TEST(Sweep, AFullDiskKeepsEarlierResultsAndNamesItsError) {
    const Reference& ref = reference();
    TempDir dir;
    const std::string results = dir.file("results");
    // The mount point has to exist before the tmpfs goes over it, so the sweep starts with a
    // results folder that is present but empty.
    fs::create_directory(results);
    ScopedMount disk(ScopedMount::kTmpfs, results, 2 * 1024 * 1024);
    if (!disk.error.empty()) {
        GTEST_SKIP() << "tmpfs: " << disk.error;
    }
    CommandResult run = sweepRun(sweepArgs(tree().dataset, results));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::map<std::string, std::string> before = statsFiles(results);
    // Fatal, because the rest of the test compares with a complete first sweep.
    ASSERT_EQ(before.size(), kTasks);
    const std::map<std::string, std::string> logs = filesBelow(results + "/logs");
    ASSERT_EQ(logs.size(), kTasks);
    // Full, but for a few kilobytes.
    const std::string filler = results + "/filler";
    ASSERT_TRUE(fileSystemFill(results));
    // Relies on fileSystemFill having left its data in the file named filler. Giving back 8192
    // bytes lets a few small writes succeed, so tasks run out of space partway and not just at
    // their first write.
    fs::resize_file(filler, fs::file_size(filler) - 8192);

    // Without --resume all twelve tasks run again, over results that are already there.
    run = sweepRun(sweepArgs(tree().dataset, results));
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> failed = linesWith(run.err, " failed (");
    ASSERT_GT(failed.size(), 0u) << run.err;
    for (const std::string& line : failed) {
        EXPECT_NE(line.find(": No space left on device"), std::string::npos) << line;
        EXPECT_NE(line.find(" is kept "), std::string::npos) << line;
    }
    for (const std::string& line : linesWith(run.err, "] ")) {
        // 6 is the length of ": done". A progress line must end in it or name a program's error; a
        // bare "failed" is not enough.
        const bool isDone = line.size() > 6 && line.compare(line.size() - 6, 6, ": done") == 0;
        EXPECT_TRUE(isDone || line.find(": failed: objectsplit-") != std::string::npos) << line;
    }
    // How many tasks fit into the free space is not fixed, so the expected count is taken from the
    // failures.
    const size_t done = kTasks - failed.size();
    EXPECT_EQ(linesWith(run.err, ": " + std::to_string(done) + " of 12 tasks done, ").size(), 1u)
        << run.err;
    if (done == 0) {
        EXPECT_EQ(linesWith(run.err, " tasks done, 0 frames in ").size(), 1u) << run.err;
    }
    // Holds for tasks that failed and for those that succeeded, as a repeated task writes the same
    // figures.
    EXPECT_EQ(statsFiles(results), before);
    // A log that could not be written whole leaves the earlier one.
    for (const auto& [path, bytes] : filesBelow(results + "/logs")) {
        // The log is either the earlier one or a new one written whole, so it may not be empty or
        // have a name that was not there before.
        EXPECT_TRUE(logs.count(path) == 1 && !bytes.empty()) << path;
    }
    EXPECT_EQ(filesBelow(results + "/logs").size(), kTasks);
    EXPECT_TRUE(fs::is_empty(results + "/jobs/partial"));

    // Makes room again. The results of the first sweep still count as complete, so --resume has
    // nothing to run and prints the same table.
    fs::remove(filler);
    run = sweepRun(sweepArgs(tree().dataset, results, {"--resume"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("0 of 12 tasks to run"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, ref.run.out);
}

// Through the Slurm engine, with stand-ins for Slurm's commands whose sbatch
// fills the results disk and then runs each array task at once: every
// failure still names the disk's error, from the task's status file.
TEST(Sweep, SlurmTasksOnAFullDiskNameItsError) {
    TempDir dir;
    const std::string results = dir.file("results");
    fs::create_directory(results);
    ScopedMount disk(ScopedMount::kTmpfs, results, 1024 * 1024);
    if (!disk.error.empty()) {
        GTEST_SKIP() << "tmpfs: " << disk.error;
    }
    const std::string fakes = dir.file("fakes");
    fs::create_directory(fakes);
    // squeue prints nothing, so no job appears to be running. sbatch reads the folder from --chdir
    // and the last index from --array: 1-3%2 gives 3. It takes its last argument as the job
    // script, fills the disk with a file beside that folder and runs the tasks one after another,
    // so they have ended by the time it prints the job number.
    const std::map<std::string, std::string> scripts = {
        {"scontrol", "exit 0\n"},
        {"squeue", "exit 0\n"},
        {"sbatch",
         "for a; do case $a in --chdir=*) cd \"${a#--chdir=}\";; --array=1-*) n=${a#--array=1-}; "
         "n=${n%%%*};; esac; script=$a; done\n"
         "head -c 100000000 /dev/zero > ../filler 2>/dev/null\n"
         "i=1; while [ $i -le $n ]; do SLURM_ARRAY_TASK_ID=$i sh \"$script\" >/dev/null 2>&1; "
         "i=$((i + 1)); done\necho 4242\n"},
    };
    for (const auto& [name, body] : scripts) {
        std::ofstream(fakes + "/" + name) << "#!/bin/sh\n" << body;
        fs::permissions(fakes + "/" + name, fs::perms::owner_all);
    }
    const CommandResult run =
        sweepRun({tree().dataset, results, "--methods", "framecnt", "--engine=slurm"},
                 {"PATH=" + fakes + ":" + getenv("PATH")});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> failed = linesWith(run.err, " failed (");
    // No grid and one method, so there is one task for each of the three videos.
    EXPECT_EQ(failed.size(), 3u) << run.err;
    for (const std::string& line : failed) {
        EXPECT_NE(line.find("): exit status 1: objectsplit-batch: cannot write "),
                  std::string::npos)
            << line;
        // Two causes are joined in one line: the batch could not write its result, and the log
        // could not be written either.
        EXPECT_NE(line.find(": No space left on device; cannot write " + results + "/logs/"),
                  std::string::npos)
            << line;
    }
}

// A Slurm sweep stopped while its jobs run (stand-ins for Slurm's commands
// that never run a job): the line names the jobs, and the lock stays with
// them, so that no other sweep starts beside them.
TEST(Sweep, SlurmSweepStoppedKeepsTheLockOfItsRunningJobs) {
    TempDir dir;
    const std::string results = dir.file("results");
    const std::string fakes = dir.file("fakes");
    fs::create_directory(fakes);
    const std::map<std::string, std::string> scripts = {
        {"scontrol", "exit 0\n"},
        {"squeue", "case \"$*\" in *--jobs=4242*) echo 4242_1 RUNNING;; esac\n"},
        {"sbatch", "echo 4242\n"}};
    for (const auto& [name, body] : scripts) {
        std::ofstream(fakes + "/" + name) << "#!/bin/sh\n" << body;
        fs::permissions(fakes + "/" + name, fs::perms::owner_all);
    }
    const std::string path = fakes + ":" + getenv("PATH");
    const std::vector<std::string> args{tree().dataset, results, "--methods", "framecnt",
                                        "--engine=slurm"};
    const std::string errors = dir.file("stderr");
    const pid_t pid = sweepStart(args, errors, path);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 3000 && fileText(errors).find("job 4242: ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    const std::vector<std::string> lines = linesSplit(fileText(errors));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{
                  "objectsplit-sweep: the jobs 4242 go on without the sweep (scancel 4242 ends "
                  "them)",
                  "objectsplit-sweep: stopped by SIGTERM: 0 of 3 tasks done; --resume runs the "
                  "rest"}));
    EXPECT_EQ(fileText(results + "/sweep.lock"),
              "pid " + std::to_string(pid) + " on " +
                  linesSplit(fileText("/proc/sys/kernel/hostname"))[0] + "\njobs 4242\n");
    const CommandResult again = sweepRun(args, {"PATH=" + path});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find(" is in use by the jobs 4242 of an earlier sweep"), std::string::npos)
        << again.err;
}

// Stand-ins for Slurm's commands, each a shell script of its body, in folder.
void slurmStandIns(const std::string& folder, const std::map<std::string, std::string>& scripts) {
    fs::create_directories(folder);
    for (const auto& [name, body] : scripts) {
        std::ofstream(folder + "/" + name) << "#!/bin/sh\n" << body;
        fs::permissions(folder + "/" + name, fs::perms::owner_all);
    }
}

// One copy of task index of list run by hand as a Slurm job of job id and
// restarts would run it, in a process group of its own; its pid.
pid_t taskCopyStart(const std::string& list, int index, const std::string& job, int restarts) {
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const std::string leak = kLeakOptions.substr(kLeakOptions.find('=') + 1);
        setenv("LSAN_OPTIONS", leak.c_str(), 1);
        setenv("SLURM_JOB_ID", job.c_str(), 1);
        setenv("SLURM_RESTART_COUNT", std::to_string(restarts).c_str(), 1);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        const std::string line = std::to_string(index);
        execl(OBJECTSPLIT_SWEEP_BIN, OBJECTSPLIT_SWEEP_BIN, "--task", list.c_str(), line.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

// The exit status of a copy started by taskCopyStart, once it has ended.
int copyWait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether a place of a copy whose name begins with prefix is in partial.
bool copyPlaceIn(const std::string& partial, const std::string& prefix) {
    std::error_code ec;
    for (fs::directory_iterator entry(partial, ec), end; !ec && entry != end; entry.increment(ec)) {
        const std::string name = entry->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.find(".live") == std::string::npos) {
            return true;
        }
    }
    return false;
}

ino_t inodeOf(const std::string& path) {
    struct stat file = {};
    return stat(path.c_str(), &file) == 0 ? file.st_ino : 0;
}

// Two copies of one task at once, as Slurm runs a task it requeued while its
// first copy still runs on a node it lost: whichever ends first, the tree
// holds one whole result, the later copy's, its status says it was rerun,
// and neither copy leaves its place.
TEST(Sweep, TwoCopiesOfOneTaskAtOnceLeaveTheLaterCopysWholeResult) {
    TempDir dir;
    const std::string results = dir.file("results");
    ASSERT_EQ(sweepRun({tree().dataset, results, "--methods", "framecnt"}).status, 0);
    const std::map<std::string, std::string> before = resultFiles(results);
    const std::string list = results + "/jobs/tasks.txt";
    std::vector<std::string> fields;
    std::stringstream line(linesSplit(fileText(list))[0]);
    for (std::string field; std::getline(line, field, '\t');) {
        fields.push_back(field);
    }
    ASSERT_GE(fields.size(), 13u);
    const std::string folder = fields[6];
    const std::string log = fields[10];
    const std::string status = fields[11];
    const std::string partial = results + "/jobs/partial";
    for (const bool laterStopped : {false, true}) {
        SCOPED_TRACE(laterStopped ? "the later copy ends last" : "the earlier copy ends last");
        const pid_t earlier = taskCopyStart(list, 1, "500", 0);
        for (int i = 0; i < 1000 && !copyPlaceIn(partial, "1.j500-r0-"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const pid_t later = taskCopyStart(list, 1, "500", 1);
        for (int i = 0; i < 1000 && !copyPlaceIn(partial, "1.j500-r1-"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const pid_t stopped = laterStopped ? later : earlier;
        kill(-stopped, SIGSTOP);
        EXPECT_EQ(copyWait(laterStopped ? earlier : later), 0);
        const ino_t firstPlaced = inodeOf(folder);
        const ino_t firstLog = inodeOf(log);
        kill(-stopped, SIGCONT);
        EXPECT_EQ(copyWait(stopped), 0);
        EXPECT_EQ(inodeOf(folder) == firstPlaced, !laterStopped)
            << "the later copy's result replaced, or was replaced";
        EXPECT_EQ(inodeOf(log) == firstLog, !laterStopped);
        EXPECT_EQ(resultFiles(results), before);
        EXPECT_EQ(fileText(status), "0 1\n\n");
        EXPECT_FALSE(copyPlaceIn(partial, "1.j500-"));
    }
}

// A Slurm sweep resumed while the jobs of the sweep it follows are still
// queued (stand-ins for Slurm, whose sbatch runs each array task at once, the
// second as a requeued one): nothing is submitted until they have ended, then
// the sweep runs to the same tree as a local one and counts the rerun.
TEST(Sweep, SlurmResumeWaitsForQueuedJobsAndCountsReruns) {
    TempDir dir;
    const std::string results = dir.file("results");
    const std::string fakes = dir.file("fakes");
    const std::string queue = dir.file("queue");
    const std::string submitted = dir.file("submitted");
    std::ofstream(queue) << "4242_1 PENDING\n4242_2 RUNNING\n";
    slurmStandIns(
        fakes,
        {{"scontrol", "exit 0\n"},
         {"squeue", "case \"$*\" in *--jobs=4242*) cat '" + queue + "';; esac\n"},
         {"sbatch", "echo \"$@\" >> '" + submitted +
                        "'\n"
                        "for a; do case $a in --chdir=*) cd \"${a#--chdir=}\";; --array=1-*) "
                        "n=${a#--array=1-}; n=${n%%%*};; esac; script=$a; done\n"
                        "i=1; while [ $i -le $n ]; do r=0; [ $i = 2 ] && r=1\n"
                        "SLURM_JOB_ID=430$i SLURM_RESTART_COUNT=$r SLURM_ARRAY_TASK_ID=$i "
                        "sh \"$script\" >/dev/null 2>&1; i=$((i + 1)); done\necho 4300\n"}});
    fs::create_directories(results);
    std::ofstream(results + "/sweep.lock") << "pid 2147480000 on elsewhere\njobs 4242\n";
    const std::string errors = dir.file("stderr");
    const pid_t pid =
        sweepStart({tree().dataset, results, "--methods", "framecnt", "--engine=slurm", "--resume"},
                   errors, fakes + ":" + getenv("PATH"));
    ASSERT_GT(pid, 0);
    for (int i = 0;
         i < 3000 && fileText(errors).find("waiting for the jobs 4242") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(fs::exists(submitted)) << "submitted while the earlier jobs were queued";
    EXPECT_EQ(fileText(results + "/sweep.lock"),
              "pid " + std::to_string(pid) + " on " +
                  linesSplit(fileText("/proc/sys/kernel/hostname"))[0] + "\njobs 4242\n");
    std::ofstream(queue) << "4242_1 COMPLETED\n4242_2 COMPLETED\n";
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string err = fileText(errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;
    EXPECT_EQ(linesSplit(fileText(submitted)).size(), 1u);
    EXPECT_EQ(linesWith(err,
                        "objectsplit-sweep: waiting for the jobs 4242 of an earlier sweep "
                        "(pid 2147480000 on elsewhere), which still run")
                  .size(),
              1u)
        << err;
    EXPECT_EQ(linesWith(err, ": 3 of 3 tasks done (1 rerun), ").size(), 1u) << err;
    const std::string local = dir.file("local");
    ASSERT_EQ(sweepRun({tree().dataset, local, "--methods", "framecnt"}).status, 0);
    EXPECT_EQ(resultFiles(results), resultFiles(local));
    EXPECT_TRUE(fs::is_empty(results + "/jobs/partial"));
    EXPECT_FALSE(fs::exists(results + "/sweep.lock"));
}

// Slurm jobs of the sweep's name (stand-ins for Slurm) hold its results
// folder as the jobs its lock records do, though the lock records none (an
// array that went in as the sweep was killed): a second sweep is refused.
TEST(Sweep, SlurmJobsOfTheSweepsNameHoldTheFolderUnrecorded) {
    TempDir dir;
    const std::string results = dir.file("results");
    const std::string fakes = dir.file("fakes");
    const std::string submitted = dir.file("submitted");
    slurmStandIns(fakes, {{"scontrol", "exit 0\n"},
                          {"squeue",
                           "case \"$*\" in *--name=objectsplit-sweep-*|*--jobs=77*) "
                           "echo 77_1 RUNNING;; esac\n"},
                          {"sbatch", ": > '" + submitted + "'; exit 1\n"}});
    fs::create_directories(results);
    std::ofstream(results + "/sweep.lock") << "pid 2147480000 on elsewhere\njobs\n";
    const CommandResult run =
        sweepRun({tree().dataset, results, "--methods", "framecnt", "--engine=slurm"},
                 {"PATH=" + fakes + ":" + getenv("PATH")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "objectsplit-sweep: " + results +
                           " is in use by the jobs 77 of an earlier sweep (pid 2147480000 on "
                           "elsewhere), which still run\n");
    EXPECT_FALSE(fs::exists(submitted));
}

// Where a program is on the PATH, or empty.
std::string programPath(const std::string& program) {
    // An unset PATH is read as empty, since a stream cannot be made from a null pointer. The
    // folders are tried in order and the first with an executable file of that name wins.
    std::stringstream dirs(getenv("PATH") != nullptr ? getenv("PATH") : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (access((dir + "/" + program).c_str(), X_OK) == 0) {
            return dir + "/" + program;
        }
    }
    return "";
}

// The last line of text that is not empty.
std::string lastLineOf(const std::string& text) {
    std::string last;
    for (const std::string& line : linesSplit(text)) {
        if (!line.empty()) {
            last = line;
        }
    }
    return last;
}

// Waits up to seconds for ready; whether it came.
bool waitUntil(double seconds, const std::function<bool()>& ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A sweep on a cluster, ended (status 124) past seconds, so that a sweep that
// hangs fails its test and leaves the test's cluster to be stopped.
CommandResult sweepRunWithin(int seconds, const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {}) {
    std::vector<std::string> all{std::to_string(seconds), OBJECTSPLIT_SWEEP_BIN};
    all.insert(all.end(), args.begin(), args.end());
    return commandRun(programPath("timeout"), all, env);
}

const std::string kClusterScript = std::string(OBJECTSPLIT_SOURCE_DIR) + "/scripts/cluster";

// Whether a cgroup filesystem (v1 or v2) is mounted: the type after the
// " - " of a line of /proc/self/mountinfo. An empty /sys/fs/cgroup, as a
// chroot has, is none.
bool cgroupMounted() {
    for (const std::string& line : linesSplit(fileText("/proc/self/mountinfo"))) {
        const size_t dash = line.find(" - ");
        std::istringstream rest(dash == std::string::npos ? "" : line.substr(dash + 3));
        std::string type;
        if (rest >> type && (type == "cgroup" || type == "cgroup2")) {
            return true;
        }
    }
    return false;
}

// A one-machine cluster of scripts/cluster (of nodes nodes) in a folder of
// its own, stopped at the end. With hideCgroups its daemons run where no cgroup filesystem shows,
// as in a chroot or container without one: as they are where none is
// mounted, else in a mount namespace of their own with an empty tmpfs over
// /sys/fs/cgroup. Where that namespace cannot be made (unshare fails in a
// chroot whose root is not a mount point), skip says why and nothing starts.
struct Cluster {
    TempDir dir;
    std::string script = kClusterScript;
    std::string folder = dir.file("cluster");
    std::string conf;
    std::string error;
    std::string skip;
    explicit Cluster(int maxArraySize, bool hideCgroups = false, int nodes = 1) {
        // munged wants every folder above its socket searchable by all.
        fs::permissions(dir.path, fs::perms::others_exec | fs::perms::group_exec,
                        fs::perm_options::add);
        std::string program = script;
        std::vector<std::string> args{"start", "--nodes", std::to_string(nodes), folder};
        if (hideCgroups && cgroupMounted()) {
            program = programPath("unshare");
            const std::string hide = "mount -t tmpfs none /sys/fs/cgroup";
            const CommandResult probe = commandRun(program, {"--mount", "sh", "-c", hide});
            if (probe.status != 0) {
                skip = "a cgroup filesystem is mounted and cannot be hidden here (" +
                       lastLineOf(probe.err) + ")";
                return;
            }
            args = {"--mount", "sh", "-c", hide + " && exec \"$0\" start \"$1\"", script, folder};
        }
        const CommandResult run = commandRun(
            program, args, {"OBJECTSPLIT_CLUSTER_MAX_ARRAY_SIZE=" + std::to_string(maxArraySize)});
        for (const std::string& line : linesSplit(run.out)) {
            const std::string prefix = "export SLURM_CONF=";
            if (line.rfind(prefix, 0) == 0) {
                conf = line.substr(prefix.size());
            }
        }
        if (run.status != 0 || conf.empty()) {
            error = run.err;
        }
    }
    ~Cluster() {
        if (skip.empty()) {
            commandRun(script, {"stop", folder});
        }
    }
    // scripts/cluster COMMAND NODE on this cluster (crash, freeze, thaw, revive).
    CommandResult fault(std::vector<std::string> args) const {
        args.push_back(folder);
        return commandRun(script, args);
    }
    // A Slurm client's standard output on this cluster.
    std::string slurm(const std::string& program, const std::vector<std::string>& args) const {
        return commandRun(programPath(program), args, {"SLURM_CONF=" + conf}).out;
    }
};

// Why Slurm cannot run on this machine at all, or empty.
std::string slurmMissing() {
    // Gives the first reason found; the tests that need a cluster skip themselves with it.
    if (geteuid() != 0) {
        return "the test cluster's daemons need root";
    }
    for (const char* program :
         {"munged", "slurmctld", "slurmd", "sbatch", "squeue", "scancel", "unshare"}) {
        if (programPath(program).empty()) {
            return std::string(program) + " is not installed (scripts/install-deps installs it)";
        }
    }
    return "";
}

TEST(SweepSlurm, SameResultsAsLocalAndFailuresResumed) {
    if (const std::string missing = slurmMissing(); !missing.empty()) {
        GTEST_SKIP() << "Slurm cannot run here: " << missing;
    }
    const Reference& ref = reference();
    // Arrays of at most four tasks: the twelve go into three.
    const Cluster cluster(5);
    ASSERT_EQ(cluster.error, "");
    const std::vector<std::string> env{"SLURM_CONF=" + cluster.conf};
    // Slurm reads % in its file names as a pattern, and the job scripts are sh.
    TempDir dir;
    const std::string results = dir.file("results 100% $HOME 'q'");

    CommandResult run =
        sweepRun(sweepArgs(tree().dataset, results, {"--engine=slurm", "-j", "3"}), env);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(linesWith(run.err, ": tasks ").size(), 3u) << run.err;
    EXPECT_EQ(statsFiles(results), statsFiles(ref.results));
    EXPECT_EQ(run.out, ref.run.out);

    const std::string failing = dir.file("failing 50%");
    const BrokenTree broken;
    run = sweepRun(sweepArgs(broken.dataset, failing, {"--engine=slurm"}), env);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> failed = linesWith(run.err, " failed (baseline/two, point ");
    EXPECT_EQ(failed.size(), 4u) << run.err;
    for (const std::string& line : failed) {
        EXPECT_NE(line.find("): exit status 1: objectsplit-batch: cannot read ground truth "),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(statsFiles(failing).size(), kTasks - 4);
    broken.mend();
    // A lock left by a sweep that is gone, whose job still runs: refused until the job ends.
    const CommandResult job = commandRun(
        programPath("sbatch"), {"--parsable", "--output=/dev/null", "--wrap=sleep 300"}, env);
    ASSERT_EQ(job.status, 0) << job.err;
    const std::string id = job.out.substr(0, job.out.find_first_of(";\n"));
    std::ofstream(failing + "/sweep.lock") << "pid 1 on elsewhere\njobs " << id << "\n";
    run = sweepRun(sweepArgs(broken.dataset, failing, {"--engine=slurm"}), env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "objectsplit-sweep: " + failing + " is in use by the jobs " + id +
                           " of an earlier sweep (pid 1 on elsewhere), which still run\n");
    EXPECT_EQ(statsFiles(failing).size(), kTasks - 4);
    // A resume waits for the job instead, and submits only once it has ended.
    std::thread cancel([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(statsFiles(failing).size(), kTasks - 4) << "run beside the earlier job";
        EXPECT_EQ(commandRun(programPath("scancel"), {id}, env).status, 0);
    });
    run = sweepRun(sweepArgs(broken.dataset, failing, {"--engine=slurm", "--resume"}), env);
    cancel.join();
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = linesSplit(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "objectsplit-sweep: waiting for the jobs " + id +
                            " of an earlier sweep (pid 1 on elsewhere), which still run");
    EXPECT_NE(run.err.find("4 of 12 tasks to run"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, ref.run.out);
}

// The runs of array tasks of objectsplit-sweep that Slurm recorded (each
// attempt of a task is a line of jobcomp/filetxt), by their state.
std::map<std::string, size_t> sweepTaskRuns(const std::string& clusterFolder) {
    std::map<std::string, size_t> runs;
    for (const std::string& line :
         linesWith(fileText(clusterFolder + "/log/jobcomp.txt"), " Name=objectsplit-sweep-")) {
        const std::string key = " JobState=";
        const size_t at = line.find(key);
        ++runs[at == std::string::npos
                   ? "?"
                   : line.substr(at + key.size(),
                                 line.find(' ', at + key.size()) - at - key.size())];
    }
    return runs;
}

// The sweep that submitted the arrays killed while they run: a resume at once
// waits for them, submits nothing (every task still ran in them) and prints
// the same table.
TEST(SweepSlurm, SameResultsAfterTheSubmittingSweepIsKilled) {
    if (const std::string missing = slurmMissing(); !missing.empty()) {
        GTEST_SKIP() << "Slurm cannot run here: " << missing;
    }
    const Reference& ref = reference();
    const Cluster cluster(1001);
    ASSERT_EQ(cluster.error, "");
    const EnvSet conf("SLURM_CONF", cluster.conf);
    TempDir dir;
    const std::string results = dir.file("results");
    const std::string errors = dir.file("stderr");
    const pid_t pid =
        sweepStart(sweepArgs(tree().dataset, results, {"--engine=slurm", "-j", "1"}), errors);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 3000 && linesWith(fileText(errors), " tasks ended").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_LT(statsFiles(results).size(), kTasks) << "the sweep ended before it was killed";
    const CommandResult run =
        sweepRun(sweepArgs(tree().dataset, results, {"--engine=slurm", "--resume"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(linesWith(run.err, "waiting for the jobs ").size(), 1u) << run.err;
    EXPECT_NE(run.err.find(": 0 of 12 tasks to run"), std::string::npos) << run.err;
    EXPECT_TRUE(linesWith(run.err, ": job ").empty()) << run.err;
    EXPECT_EQ(statsFiles(results), statsFiles(ref.results));
    EXPECT_EQ(run.out, ref.run.out);
    EXPECT_TRUE(fs::is_empty(results + "/jobs/partial"));
    EXPECT_EQ(sweepTaskRuns(cluster.folder), (std::map<std::string, size_t>{{"COMPLETED", kTasks}}))
        << fileText(cluster.folder + "/log/jobcomp.txt");
}

// An sbatch in folder that runs Slurm's, but runs second (shell, with
// Slurm's sbatch as $SBATCH) for the second array a sweep submits.
void sbatchSecondCall(const std::string& folder, const std::string& second) {
    const std::string calls = folder + "/calls";
    slurmStandIns(folder, {{"sbatch", "SBATCH='" + programPath("sbatch") + "'\n" + "echo >> '" +
                                          calls + "'\n" + "[ \"$(wc -l < '" + calls +
                                          "')\" = 2 ] || exec \"$SBATCH\" \"$@\"\n" + second}});
}

// The sweep killed while sbatch submits its second of three arrays, which
// goes in after the sweep is gone and so is in no record of it: a resume
// waits for both arrays that Slurm has, runs only the third array's tasks,
// and every task runs once.
TEST(SweepSlurm, KilledWhileSubmittingThenResumedRunsEachTaskOnce) {
    if (const std::string missing = slurmMissing(); !missing.empty()) {
        GTEST_SKIP() << "Slurm cannot run here: " << missing;
    }
    const Reference& ref = reference();
    // Arrays of at most four tasks: the twelve go into three.
    const Cluster cluster(5);
    ASSERT_EQ(cluster.error, "");
    const EnvSet conf("SLURM_CONF", cluster.conf);
    TempDir dir;
    const std::string results = dir.file("results");
    const std::string errors = dir.file("stderr");
    const std::string fakes = dir.file("fakes");
    const std::string held = dir.file("held");
    const std::string release = dir.file("release");
    const std::string submitted = dir.file("submitted");
    // The second submission waits for the test to let it go, in a process of
    // its own that outlives the sweep (sbatch dies with it), as a submission
    // the controller took in just before sbatch was killed.
    sbatchSecondCall(fakes, "( : > '" + held +
                                "'\n"
                                "  i=0; while [ ! -e '" +
                                release +
                                "' ] && [ $i -lt 600 ]; do\n"
                                "    sleep 0.1; i=$((i + 1))\n"
                                "  done\n"
                                "  \"$SBATCH\" \"$@\" > '" +
                                submitted +
                                ".new' &&\n"
                                "    mv '" +
                                submitted + ".new' '" + submitted +
                                "'\n"
                                ") </dev/null >/dev/null 2>&1 &\n"
                                "wait $!; cat '" +
                                submitted + "'\n");
    const pid_t pid = sweepStart(sweepArgs(tree().dataset, results, {"--engine=slurm", "-j", "1"}),
                                 errors, fakes + ":" + getenv("PATH"));
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(waitUntil(60, [&] { return fs::exists(held); })) << fileText(errors);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::ofstream(release).close();
    ASSERT_TRUE(waitUntil(60, [&] { return !fileText(submitted).empty(); }));
    const std::string second = linesSplit(fileText(submitted)).at(0);
    const std::string lock = fileText(results + "/sweep.lock");
    EXPECT_EQ(lock.find(" " + second + "\n"), std::string::npos)
        << "the second array was recorded: " << lock;

    const CommandResult run =
        sweepRunWithin(240, sweepArgs(tree().dataset, results, {"--engine=slurm", "--resume"}));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> waits = linesWith(run.err, "waiting for the jobs ");
    ASSERT_FALSE(waits.empty()) << run.err;
    EXPECT_NE(waits[0].find(", " + second + " of an earlier sweep"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": 4 of 12 tasks to run"), std::string::npos) << run.err;
    EXPECT_EQ(statsFiles(results), statsFiles(ref.results));
    EXPECT_EQ(run.out, ref.run.out);
    EXPECT_EQ(sweepTaskRuns(cluster.folder), (std::map<std::string, size_t>{{"COMPLETED", kTasks}}))
        << fileText(cluster.folder + "/log/jobcomp.txt");
}

// The controller stopped as the sweep submits its second of three arrays,
// and started again six seconds later: sbatch fails meanwhile, the sweep
// tries it again once the controller answers and runs every task once.
TEST(SweepSlurm, ControllerDownWhileSubmittingIsWaitedFor) {
    if (const std::string missing = slurmMissing(); !missing.empty()) {
        GTEST_SKIP() << "Slurm cannot run here: " << missing;
    }
    const Reference& ref = reference();
    const Cluster cluster(5);
    ASSERT_EQ(cluster.error, "");
    TempDir dir;
    const std::string results = dir.file("results");
    const std::string fakes = dir.file("fakes");
    const std::string script = "'" + cluster.script + "' ";
    const std::string folder = " '" + cluster.folder + "'";
    sbatchSecondCall(fakes, script + "stop-controller" + folder + " >&2\n(sleep 6; " + script +
                                "start-controller" + folder +
                                ") </dev/null >/dev/null 2>&1 &\n"
                                "exec \"$SBATCH\" \"$@\"\n");
    const CommandResult run =
        sweepRunWithin(240, sweepArgs(tree().dataset, results, {"--engine=slurm", "-j", "2"}),
                       {"SLURM_CONF=" + cluster.conf, "PATH=" + fakes + ":" + getenv("PATH")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(linesWith(run.err, "trying again while the controller comes back").size(), 1u)
        << run.err;
    EXPECT_EQ(statsFiles(results), statsFiles(ref.results));
    EXPECT_EQ(run.out, ref.run.out);
    EXPECT_EQ(sweepTaskRuns(cluster.folder), (std::map<std::string, size_t>{{"COMPLETED", kTasks}}))
        << fileText(cluster.folder + "/log/jobcomp.txt");
    EXPECT_FALSE(fs::exists(results + "/sweep.lock"));
}

// Where no cgroup filesystem is mounted, the cluster starts all the same and
// runs the sweep as it runs elsewhere.
TEST(SweepSlurm, RunsWhereNoCgroupFilesystemIsMounted) {
    if (const std::string missing = slurmMissing(); !missing.empty()) {
        GTEST_SKIP() << "Slurm cannot run here: " << missing;
    }
    const Cluster cluster(1001, true);
    if (!cluster.skip.empty()) {
        GTEST_SKIP() << cluster.skip;
    }
    ASSERT_EQ(cluster.error, "");
    const Reference& ref = reference();
    TempDir dir;
    const std::string results = dir.file("results");
    const CommandResult run = sweepRun(sweepArgs(tree().dataset, results, {"--engine=slurm"}),
                                       {"SLURM_CONF=" + cluster.conf});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(statsFiles(results), statsFiles(ref.results));
    EXPECT_EQ(run.out, ref.run.out);
}

// A tree of tasks long enough (about a second each) for a fault to find one
// running: 3 videos x 4 points x 2 methods.
struct LongTree {
    TempDir dir;
    std::string dataset = dir.file("dataset");
    std::string grid = dir.file("grid.yml");
    LongTree() {
        for (const char* video : {"baseline/one", "baseline/two", "night/three"}) {
            EXPECT_EQ(sampleBenchmarkWrite(dataset + "/" + video, {640, 480}, 90, 2, 90), "");
        }
        std::ofstream(grid) << "size: { width: 640, height: 480 }\n"
                               "mask: { blockSize: [15, 21, 41, 61] }\n";
    }
    std::vector<std::string> args(const std::string& results,
                                  std::vector<std::string> more = {}) const {
        std::vector<std::string> all{dataset, results, "--methods", kMethods, "--grid", grid};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
};

// Every file of a results tree but the logs, the engine's job files and the
// run record, with its bytes. sweep.lock counts: a sweep ends only once Slurm
// has none of its jobs, so it never leaves one.
std::map<std::string, std::string> treeWithoutLogs(const std::string& results) {
    std::map<std::string, std::string> files;
    for (const auto& [path, bytes] : filesBelow(results)) {
        const std::string top = path.substr(0, path.find('/'));
        if (top != "logs" && top != "jobs" && top != ".sweep") {
            files[path] = bytes;
        }
    }
    return files;
}

// The paths whose bytes differ between two trees of treeWithoutLogs, each
// with what became of it in the second ("missing", "added", "differs").
std::vector<std::string> treeDifferences(const std::map<std::string, std::string>& expected,
                                         const std::map<std::string, std::string>& actual) {
    std::vector<std::string> differences;
    for (const auto& [path, bytes] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) {
            differences.push_back(path + ": missing");
        } else if (found->second != bytes) {
            differences.push_back(path + ": differs");
        }
    }
    for (const auto& [path, bytes] : actual) {
        if (expected.count(path) == 0) {
            differences.push_back(path + ": added");
        }
    }
    return differences;
}

// Whether a task runs on node, or on any node when node is null.
bool taskRunsOn(const Cluster& cluster, const char* node) {
    std::vector<std::string> args{"-h", "-t", "R", "-o", "%i"};
    if (node != nullptr) {
        args.insert(args.end(), {"-w", node});
    }
    return !cluster.slurm("squeue", args).empty();
}

bool nodeDown(const Cluster& cluster, const std::string& node) {
    return cluster.slurm("sinfo", {"-h", "-N", "-n", node, "-o", "%t"}).rfind("down", 0) == 0;
}

// A fault of one node (or of the controller, with no node) while a task
// runs there (scripts/cluster's command), what the test does once Slurm has
// the node down or the sweep has found squeue unanswered (thaw, revive,
// start-controller), and whether the running task is lost with the node
// (then Slurm reruns it); a task of a frozen node, of a node whose daemon
// alone is killed, or of a lost controller, ends by itself and reports to the
// controller.
struct ClusterFault {
    const char* name;
    const char* node;
    std::vector<std::string> fault;
    const char* after;
    bool losesTask;
};
const ClusterFault kClusterFaults[] = {
    {"None", nullptr, {}, nullptr, false},
    {"Crash", "node2", {"crash"}, nullptr, true},
    {"FreezeThenThaw", "node3", {"freeze"}, "thaw", false},
    {"CrashThenRevive", "node1", {"crash"}, "revive", true},
    {"DaemonCrashThenRevive", "node2", {"crash", "--daemon-only"}, "revive", false},
    {"ControllerStoppedThenStarted", nullptr, {"stop-controller"}, "start-controller", false},
};
// Past the sweep's period of asking squeue (5 s), so that it finds the controller gone.
constexpr double kControllerDownSeconds = 8;

void PrintTo(const ClusterFault& fault, std::ostream* out) {
    *out << fault.name;
}

class SweepOnThreeNodes : public testing::TestWithParam<ClusterFault> {};

// A sweep over three nodes writes the tree a local sweep writes, byte for
// byte, whatever becomes of one node on the way (its tasks rerun elsewhere)
// or of the controller (it comes back with its jobs).
TEST_P(SweepOnThreeNodes, WritesTheLocalTree) {
    if (const std::string missing = slurmMissing(); !missing.empty()) {
        GTEST_SKIP() << "Slurm cannot run here: " << missing;
    }
    const ClusterFault& c = GetParam();
    const LongTree tree;
    TempDir dir;
    const std::string local = dir.file("local");
    const CommandResult ref = sweepRun(tree.args(local));
    ASSERT_EQ(ref.status, 0) << ref.err;

    const Cluster cluster(1001, false, 3);
    ASSERT_EQ(cluster.error, "");
    if (c.losesTask && !fs::exists(cluster.folder + "/pids/init-" + c.node)) {
        GTEST_SKIP() << "no PID namespace can be made here, and a node's crash ends its tasks "
                        "only with the namespace they run in";
    }
    // One task at a time on each node, so that every node has tasks.
    const std::string cpus =
        std::regex_replace(linesWith(fileText(cluster.conf), "NodeName=node1 ").at(0),
                           std::regex(".* CPUs=([0-9]+) .*"), "$1");
    const std::string results = dir.file("slurm");
    std::future<CommandResult> sweep = std::async(std::launch::async, [&] {
        std::vector<std::string> args{"300", OBJECTSPLIT_SWEEP_BIN};
        for (const std::string& arg :
             tree.args(results, {"--engine=slurm", "-j", "3", "--cpus-per-task", cpus})) {
            args.push_back(arg);
        }
        return commandRun(programPath("timeout"), args, {"SLURM_CONF=" + cluster.conf});
    });
    if (!c.fault.empty()) {
        ASSERT_TRUE(waitUntil(60, [&] { return taskRunsOn(cluster, c.node); }));
        std::vector<std::string> args = c.fault;
        std::vector<std::string> after{c.after != nullptr ? c.after : ""};
        if (c.node != nullptr) {
            args.push_back(c.node);
            after.push_back(c.node);
        }
        const CommandResult fault = cluster.fault(args);
        EXPECT_EQ(fault.status, 0) << fault.err;
        if (c.after != nullptr) {
            if (c.node != nullptr) {
                EXPECT_TRUE(waitUntil(60, [&] { return nodeDown(cluster, c.node); }))
                    << cluster.slurm("sinfo", {"-N"});
            } else {
                std::this_thread::sleep_for(std::chrono::duration<double>(kControllerDownSeconds));
            }
            const CommandResult done = cluster.fault(after);
            EXPECT_EQ(done.status, 0) << done.err;
        }
    }
    const CommandResult run = sweep.get();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ref.out);
    EXPECT_EQ(treeDifferences(treeWithoutLogs(local), treeWithoutLogs(results)),
              std::vector<std::string>{})
        << cluster.slurm("squeue", {"-r", "-t", "all"});
    // A crash found a task running: Slurm recorded it lost with its node.
    const std::string record = fileText(cluster.folder + "/log/jobcomp.txt");
    EXPECT_EQ(record.find("JobState=NODE_FAIL") != std::string::npos, c.losesTask) << record;
}

INSTANTIATE_TEST_SUITE_P(Faults, SweepOnThreeNodes, testing::ValuesIn(kClusterFaults),
                         [](const testing::TestParamInfo<ClusterFault>& info) {
                             return std::string(info.param.name);
                         });

// A start that fails says why on one line and prints "false", so that
// eval "$(scripts/cluster start)" fails too.
TEST(ClusterScript, AFailedStartNamesTheCauseAndFailsTheEval) {
    if (const std::string missing = slurmMissing(); !missing.empty()) {
        GTEST_SKIP() << "Slurm cannot run here: " << missing;
    }
    TempDir dir;
    // Lets munged pass through the temporary folder, so that the first case gets as far as slurmd.
    fs::permissions(dir.path, fs::perms::others_exec | fs::perms::group_exec,
                    fs::perm_options::add);
    // A slurmd that reports its hardware (the script reads the memory) but will not run.
    const std::string fakes = dir.file("fakes");
    fs::create_directory(fakes);
    std::ofstream(fakes + "/slurmd")
        << "#!/bin/sh\n[ \"$1\" = -C ] && exec " << programPath("slurmd")
        << " \"$@\"\necho 'slurmd: error: refused by the test' >&2\n"
           "exit 1\n";
    fs::permissions(fakes + "/slurmd", fs::perms::owner_all);
    const std::string closed = dir.file("closed");
    fs::create_directory(closed);
    // Searchable by its owner alone, which is the state the second case has to be refused for.
    fs::permissions(closed, fs::perms::owner_all);
    const struct {
        std::string dir;
        std::vector<std::string> env;
        std::string line;
    } cases[] = {
        {dir.file("cluster"),
         {"PATH=" + fakes + ":" + getenv("PATH")},
         "the node did not come up idle: slurmd ended (slurmd: error: refused by the test) (see " +
             dir.file("cluster") + "/log/)"},
        {closed + "/cluster",
         {},
         "munged needs every folder above " + closed + "/cluster searchable by all, and " + closed +
             " is not (chmod o+x)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The script arrives as $0 and the folder as $1. eval of an empty text succeeds, so a
        // start that failed without printing "false" would go unnoticed and the echo would not
        // run.
        const CommandResult run =
            commandRun("/bin/bash",
                       {"-c", "eval \"$(\"$0\" start \"$1\")\" || echo the eval failed",
                        kClusterScript, c.dir},
                       c.env);
        EXPECT_EQ(run.out, "the eval failed\n");
        EXPECT_EQ(run.err, "scripts/cluster: " + c.line + "\n");
        // Called after a failed start as well, so that daemons which did come up do not outlive
        // the case.
        commandRun(kClusterScript, {"stop", c.dir});
    }
}

// With no controller to answer, the sweep says so on one line before it
// writes a task, and submits nothing.
TEST(SweepSlurm, NoClusterReachableIsOneLineAndWritesNoTask) {
    TempDir dir;
    const std::string conf = dir.file("slurm.conf");
    // A controller on a port nothing listens on.
    std::ofstream(conf) << "ClusterName=none\nSlurmctldHost=nowhere(127.0.0.1)\nSlurmctldPort=1\n";
    // As the whole PATH, an empty folder makes scontrol impossible to find, even on a machine that
    // has Slurm.
    const std::string empty = dir.file("empty");
    fs::create_directory(empty);
    const struct {
        std::vector<std::string> env;
        std::string why;
        // The first message comes from a real scontrol; the second case needs none and runs on any
        // machine.
        bool needsSlurm;
    } cases[] = {
        {{"SLURM_CONF=" + conf}, "Slurmctld(primary) at nowhere is DOWN", true},
        {{"PATH=" + empty}, "cannot run scontrol: No such file or directory", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.needsSlurm && programPath("scontrol").empty()) {
            // Moves on to the next case. GTEST_SKIP would end the whole test, including the case
            // that needs no Slurm.
            continue;
        }
        const std::string results = dir.file("results");
        const CommandResult run =
            sweepRun(sweepArgs(tree().dataset, results, {"--engine=slurm"}), c.env);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  "objectsplit-sweep: no Slurm cluster could be reached (scontrol ping: " + c.why +
                      "); nothing was submitted, and --resume will not help until one "
                      "can\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(results)) << "nothing is left of a sweep that stopped";
    }
}

}  // namespace
