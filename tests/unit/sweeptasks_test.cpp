// The sweep's tasks: the grid's points and their folder names, the tasks
// built over them, and the task list the local engine and the job scripts
// read back line by line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <objectsplit/objectsplit.hpp>

#include "fixtures.hpp"
#include "sweep/gridpoints.hpp"
#include "sweep/sweeprun.hpp"
#include "sweep/sweeptasks.hpp"

namespace fs = std::filesystem;

namespace {

std::string hashText(uint32_t hash) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", hash);
    return text;
}

// A name's part before its hash, and the hash.
std::string readablePart(const std::string& name) {
    return name.substr(0, name.rfind('_'));
}
std::string hashPart(const std::string& name) {
    return name.substr(name.rfind('_') + 1);
}

// Each point is named by its values off the defaults, in the order of the
// grid, the last key fastest, and ends in the 32-bit hash of its settings.
TEST(SweepPoints, NamesSayTheValuesOffTheDefaultsAndEndInTheirHash) {
    const struct {
        std::vector<GridAxis> axes;
        std::vector<std::string> readable;
    } cases[] = {
        {{}, {"defaults"}},
        {{{"mask.delta", {"-5", "7"}}}, {"mask.delta=-5.0", "mask.delta=7.0"}},
        {{{"size.width", {"96", "128"}}, {"framecnt.length", {"5", "9"}}},
         {"size.width=96,framecnt.length=5", "size.width=96,framecnt.length=9",
          "size.width=128,framecnt.length=5", "size.width=128,framecnt.length=9"}},
    };
    for (const auto& c : cases) {
        std::vector<GridPoint> points;
        ASSERT_EQ(gridPoints(c.axes, points), "");
        std::vector<std::string> readable;
        std::set<std::string> hashes;
        for (const GridPoint& point : points) {
            readable.push_back(readablePart(point.name));
            EXPECT_EQ(hashPart(point.name), hashText(settingsHash(point.settings))) << point.name;
            EXPECT_EQ(point.name, pointName(point.settings));
            hashes.insert(hashPart(point.name));
        }
        EXPECT_EQ(readable, c.readable);
        EXPECT_EQ(hashes.size(), points.size()) << "each point's settings hash apart";
    }
}

// The hash is of the complete settings: a value set to its default makes
// the same point as leaving it out, any other value another.
TEST(SweepPoints, TheHashIsOfTheCompleteSettings) {
    const objectsplit::Settings defaults = objectsplit::defaultSettings();
    objectsplit::Settings same = defaults;
    objectsplit::settingSet(same, "mask.delta", objectsplit::settingGet(defaults, "mask.delta"));
    EXPECT_EQ(pointName(same), pointName(defaults));
    EXPECT_EQ(readablePart(pointName(defaults)), "defaults");
    objectsplit::Settings other = defaults;
    objectsplit::settingSet(other, "mog2.history", "77");
    EXPECT_NE(settingsHash(other), settingsHash(defaults));
    // The long form changes the hash alone.
    EXPECT_EQ(readablePart(pointName(other, true)), readablePart(pointName(other)));
    EXPECT_EQ(hashPart(pointName(other, true)).size(), 16u);
}

// A readable part past its length is cut and marked; the hash keeps the name unique.
TEST(SweepPoints, ALongReadablePartIsCutAndTheHashKeepsItApart) {
    std::vector<GridPoint> points;
    ASSERT_EQ(gridPoints({{"size.width", {"96"}},
                          {"size.height", {"64"}},
                          {"mask.blockSize", {"15"}},
                          {"mask.delta", {"-5"}},
                          {"flow.pyrScale", {"0.5"}},
                          {"framecnt.length", {"5"}},
                          {"mog2.history", {"100"}},
                          {"gsoc.nSamples", {"26", "27"}}},
                         points),
              "");
    ASSERT_EQ(points.size(), 2u);
    const std::string readable = readablePart(points[0].name);
    EXPECT_EQ(readable.size(), 97u) << readable;
    EXPECT_EQ(readable.back(), '+');
    EXPECT_EQ(readable, readablePart(points[1].name)) << "cut before the values that differ";
    EXPECT_NE(points[0].name, points[1].name);
}

// Two of these four points have the same readable part and the same 32-bit
// hash: those two get the 64-bit hash, and the other two keep their names.
TEST(SweepPoints, NamesThatWouldClashGetTheLongHash) {
    const std::vector<GridAxis> axes = {
        {"size.width", {"96"}},           {"size.height", {"64"}},
        {"mask.blockSize", {"15"}},       {"mask.delta", {"-5"}},
        {"flow.pyrScale", {"0.5"}},       {"framecnt.length", {"5"}},
        {"mog2.history", {"100"}},        {"gsoc.nSamples", {"26", "522"}},
        {"lsbp.nSamples", {"319", "806"}}};
    std::vector<GridPoint> points;
    ASSERT_EQ(gridPoints(axes, points), "");
    ASSERT_EQ(points.size(), 4u);
    std::set<std::string> names;
    std::vector<size_t> hashLengths;
    for (const GridPoint& point : points) {
        names.insert(point.name);
        hashLengths.push_back(hashPart(point.name).size());
        const bool longHash = hashPart(point.name).size() == 16;
        EXPECT_EQ(point.name, pointName(point.settings, longHash));
    }
    EXPECT_EQ(names.size(), 4u) << "a folder each";
    std::vector<size_t> sorted = hashLengths;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<size_t>{8, 8, 16, 16}));
    // The two that clash have the same readable part and short hash.
    std::set<std::string> clashed;
    for (size_t i = 0; i < points.size(); ++i) {
        if (hashLengths[i] == 16) {
            clashed.insert(pointName(points[i].settings));
        }
    }
    EXPECT_EQ(clashed.size(), 1u);
}

// A combination that does not hold together is refused by its values.
TEST(SweepPoints, ACombinationThatDoesNotHoldTogetherIsOneLine) {
    std::vector<GridPoint> points;
    const std::string error = gridPoints(
        {{"cnt.minPixelStability", {"15", "30"}}, {"cnt.maxPixelStability", {"900", "20"}}},
        points);
    EXPECT_EQ(error,
              "grid point cnt.minPixelStability=30 cnt.maxPixelStability=20: bad setting "
              "cnt.minPixelStability=30: allowed only below cnt.maxPixelStability, 20");
}

// A video folder holding frames input files under input/.
void videoMake(const std::string& dataset, const std::string& category, const std::string& video,
               int frames) {
    const std::string input = dataset + "/" + category + "/" + video + "/input";
    fs::create_directories(input);
    for (int i = 1; i <= frames; ++i) {
        std::ofstream(input + "/in" + objectsplit::frameNumber(i) + ".jpg");
    }
}

struct TaskTree {
    TempDir dir;
    std::string dataset = dir.file("dataset");
    std::string results = dir.file("results");
    // The tree's order; the names need every escape of a task line.
    std::vector<std::pair<std::string, std::string>> videos = {
        {"cars", "short"}, {"c\tat", "long\\one\nx"}, {"cars", "middle"}};
    std::vector<GridPoint> points;
    std::vector<MethodSetting> methods;
    TaskTree() {
        videoMake(dataset, "cars", "short", 1);
        videoMake(dataset, "c\tat", "long\\one\nx", 3);
        videoMake(dataset, "cars", "middle", 2);
        EXPECT_EQ(gridPoints({{"mask.delta", {"-5", "7", "3"}}}, points), "");
        EXPECT_EQ(methodsParse("framecnt, optflow otsu", methods), "");
    }
};

// Points outermost, then method settings, then the videos in the tree's
// order, each into its own folder and log.
TEST(SweepTasks, EveryPointTimesEveryMethodTimesEveryVideo) {
    const TaskTree tree;
    const std::vector<SweepTask> tasks =
        tasksBuild(tree.dataset, tree.results, tree.videos, tree.points, tree.methods);
    ASSERT_EQ(tasks.size(), 18u);
    const std::string deltas[] = {"-5.0", "7.0", "3.0"};
    std::set<std::string> folders;
    std::set<std::string> logs;
    for (size_t i = 0; i < tasks.size(); ++i) {
        const SweepTask& task = tasks[i];
        const GridPoint& point = tree.points[i / 6];
        const MethodSetting& method = tree.methods[i / 3 % 2];
        const auto& [category, video] = tree.videos[i % 3];
        EXPECT_EQ(task.index, static_cast<int>(i) + 1);
        EXPECT_EQ(task.point, point.name);
        EXPECT_EQ(task.methodFolder, method.folder);
        EXPECT_EQ(task.method + " " + task.submethod, method.method + " " + method.submethod);
        EXPECT_EQ(task.input, tree.dataset + "/" + category + "/" + video);
        EXPECT_EQ(task.folder, tree.results + "/" + point.name + "/" + method.folder + "/" +
                                   category + "/" + video);
        EXPECT_EQ(task.sets, std::vector<std::string>{"mask.delta=" + deltas[i / 6]});
        folders.insert(task.folder);
        logs.insert(task.log);
    }
    EXPECT_EQ(folders.size(), tasks.size());
    EXPECT_EQ(logs.size(), tasks.size());
}

// The list puts the videos of most frames first, ties in the order given,
// and numbers each task by its line, with its status file and temporary folder.
TEST(SweepTasks, TheListPutsTheLongestFirstNumberedByLine) {
    const TaskTree tree;
    const std::vector<SweepTask> built =
        tasksBuild(tree.dataset, tree.results, tree.videos, tree.points, tree.methods);
    std::map<std::string, int> builtIndex;  // by folder
    for (const SweepTask& task : built) {
        builtIndex[task.folder] = task.index;
    }
    const std::map<std::string, long> framesOf = {{"long\\one\nx", 3}, {"middle", 2}, {"short", 1}};
    std::vector<long> frames;
    const std::vector<SweepTask> listed = tasksListed(built, tree.results, frames);
    ASSERT_EQ(listed.size(), built.size());
    ASSERT_EQ(frames.size(), built.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        const SweepTask& task = listed[i];
        const std::string line = std::to_string(i + 1);
        EXPECT_EQ(frames[i], framesOf.at(task.video)) << task.video;
        if (i > 0) {
            EXPECT_TRUE(frames[i - 1] > frames[i] ||
                        (frames[i - 1] == frames[i] &&
                         builtIndex[listed[i - 1].folder] < builtIndex[task.folder]))
                << "line " << line;
        }
        EXPECT_EQ(task.index, static_cast<int>(i) + 1);
        EXPECT_EQ(task.status, statusFolder(tree.results) + "/" + line);
        EXPECT_EQ(task.temporary, temporaryFolder(tree.results) + "/" + line);
    }
}

// Every task of the list reads back from its line as it was written, the
// names with tabs, newlines and backslashes too.
TEST(SweepTasks, TheListReadsBackLineByLine) {
    const TaskTree tree;
    std::vector<long> frames;
    std::vector<SweepTask> listed =
        tasksListed(tasksBuild(tree.dataset, tree.results, tree.videos, tree.points, tree.methods),
                    tree.results, frames);
    std::string text;
    for (SweepTask& task : listed) {
        task.threads = 3;
        text += taskLine(task) + "\n";
        EXPECT_EQ(taskLine(task).find('\n'), std::string::npos);
    }
    const std::string list = tree.dir.file("tasks.txt");
    std::ofstream(list) << text;
    for (const SweepTask& task : listed) {
        SweepTask read;
        ASSERT_EQ(taskListRead(list, task.index, read), "") << task.index;
        EXPECT_EQ(taskLine(read), taskLine(task));
        EXPECT_EQ(read.category, task.category);
        EXPECT_EQ(read.video, task.video);
        EXPECT_EQ(read.folder, task.folder);
        EXPECT_EQ(read.sets, task.sets);
        EXPECT_EQ(read.threads, 3);
    }
}

// Through the list's offsets file a task reads its line alone; an offsets
// file that is missing, cut short, of another list or no offsets at all is
// passed by, and the line is found from the list's start.
TEST(SweepTasks, TheOffsetsLeadToTheLineAndABadOneIsPassedBy) {
    const TaskTree tree;
    std::vector<long> frames;
    const std::vector<SweepTask> listed =
        tasksListed(tasksBuild(tree.dataset, tree.results, tree.videos, tree.points, tree.methods),
                    tree.results, frames);
    std::string text;
    for (const SweepTask& task : listed) {
        text += taskLine(task) + "\n";
    }
    const std::string list = tree.dir.file("tasks.txt");
    std::ofstream(list) << text;
    const std::string own = taskOffsetsText(text);
    const struct {
        const char* name;
        std::optional<std::string> offsets;
    } cases[] = {
        {"its own", own},
        {"none", std::nullopt},
        {"of another list", taskOffsetsText("x" + text)},
        {"cut short", own.substr(0, own.size() / 2 + 3)},
        {"no offsets", std::string(own.size(), 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(taskOffsetsPath(list));
        if (c.offsets) {
            std::ofstream(taskOffsetsPath(list)) << *c.offsets;
        }
        for (const SweepTask& task : listed) {
            SweepTask read;
            ASSERT_EQ(taskListRead(list, task.index, read), "") << task.index;
            EXPECT_EQ(taskLine(read), taskLine(task));
        }
    }
    // Line 2 holds task 1 again and line 3 task 2, which the offsets name: read
    // from its start, the list would give task 1.
    ASSERT_GE(listed.size(), 2u);
    const std::string first = taskLine(listed[0]) + "\n";
    const std::string three = first + first + taskLine(listed[1]) + "\n";
    const std::string offsets = taskOffsetsText(three);
    const size_t entry = offsets.size() / 3;
    std::ofstream(list) << three;
    std::ofstream(taskOffsetsPath(list)) << offsets.substr(0, entry) + offsets.substr(2 * entry);
    SweepTask read;
    ASSERT_EQ(taskListRead(list, 2, read), "");
    EXPECT_EQ(taskLine(read), taskLine(listed[1]));
}

// A line that is none, or no task, is one line naming the list and the line.
TEST(SweepTasks, AMissingOrBadLineIsOneLine) {
    SweepTask task;
    task.index = 1;
    task.point = "p";
    task.sets = {"mask.delta=3"};
    const std::string good = taskLine(task) + "\n";
    const struct {
        std::string text;
        int index;
        std::string error;  // after "task list PATH"
    } cases[] = {
        {"", 1, " has no line 1"},
        {good, 2, " has no line 2"},
        {good + "\n", 2, ": line 2 is no task"},
        {good + good, 3, " has no line 3"},
        {good + "1\tp\tframecnt\n", 2, ": line 2 is no task"},
        {"x" + good.substr(1), 1, ": line 1 is no task"},
    };
    TempDir dir;
    const std::string list = dir.file("tasks.txt");
    for (const auto& c : cases) {
        std::ofstream(list) << c.text;
        SweepTask read;
        EXPECT_EQ(taskListRead(list, c.index, read), "task list " + list + c.error) << c.text;
    }
    std::ofstream(list) << good + good;
    SweepTask read;
    ASSERT_EQ(taskListRead(list, 2, read), "");
    EXPECT_EQ(read.sets, task.sets);
}

// What is no task list is refused by name and reason; a FIFO without
// waiting on it.
TEST(SweepTasks, WhatIsNoListIsOneLine) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_directory(dir.file("folder"));
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"missing", "No such file or directory"},
        {"folder", "Is a directory"},
        {"fifo", "not a regular file"},
    };
    for (const auto& c : cases) {
        SweepTask read;
        EXPECT_EQ(taskListRead(dir.file(c.name), 1, read),
                  "cannot read task list " + dir.file(c.name) + ": " + c.reason);
    }
}

}  // namespace
