#pragma once

#include <string>
#include <vector>

#include "sweep/gridpoints.hpp"

// The tasks of a sweep: every video of a benchmark tree x every method
// setting x every point of a grid, each one objectsplit-batch run into
// RESULTS/POINT/METHOD/CATEGORY/VIDEO/.

// One method setting of --methods, as written ("optflow otsu") and as the
// folder name writes it ("optflow-otsu").
struct MethodSetting {
    std::string method;
    std::string submethod;
    std::string folder;
};

// Reads a comma-separated list of method settings, each "METHOD [SUBMETHOD]";
// each is checked by objectsplit::methodCheck. Empty on success, else one line.
std::string methodsParse(const std::string& text, std::vector<MethodSetting>& methods);

struct SweepTask {
    int index = 0;  // line of the task list, from 1
    std::string point;
    std::string methodFolder;
    std::string category;
    std::string video;
    std::string input;   // DATASET/CATEGORY/VIDEO
    std::string folder;  // RESULTS/POINT/METHOD/CATEGORY/VIDEO
    std::string method;
    std::string submethod;
    std::vector<std::string> sets;  // KEY=VALUE of the point's values off the defaults
    int threads = 1;                // of the batch's library pool
    std::string log;                // RESULTS/logs/POINT/METHOD/CATEGORY/VIDEO.log
    std::string status;             // the file the task's exit status goes to
    std::string temporary;          // RESULTS/jobs/partial/INDEX, its copies' places begin so
};

// Every task, points outermost, then method settings, then videos in order;
// numbered from 1, with threads library threads each.
std::vector<SweepTask> tasksBuild(const std::string& dataset, const std::string& results,
                                  const std::vector<std::pair<std::string, std::string>>& videos,
                                  const std::vector<GridPoint>& points,
                                  const std::vector<MethodSetting>& methods);

// The tasks as the task list holds them: the videos of most frames first
// (ties in the order given), so that the last to start, here or on a cluster,
// are short ones and the cores run out of work together; each numbered by
// its line, with its status file and temporary folder under results. frames
// gets the frames of each (the files of its input/ folder).
std::vector<SweepTask> tasksListed(std::vector<SweepTask> tasks, const std::string& results,
                                   std::vector<long>& frames);

// The folder of the sweep's own files (task list, job scripts, exit statuses).
std::string sweepFolder(const std::string& results);
// The folder where each task's exit status is written, one file per index.
std::string statusFolder(const std::string& results);

// The folder where tasks work before their folders are renamed into place,
// RESULTS/jobs/partial/, apart from every name of the tree; a task's places
// are named by its index and each copy (sweepcopy.hpp).
std::string temporaryFolder(const std::string& results);

// name + suffix as a file name, shortened to 255 bytes where longer: cut,
// then "~" and eight hex digits of name's FNV-1a hash, then suffix.
std::string nameFitted(const std::string& name, const std::string& suffix);

// "POINT/METHOD/CATEGORY/VIDEO", for messages.
std::string taskLabel(const SweepTask& task);

// A task as one line of the task list (tab-separated fields, with tabs,
// newlines and backslashes escaped), and back; false when line is none.
std::string taskLine(const SweepTask& task);
bool taskLineParse(const std::string& line, SweepTask& task);
