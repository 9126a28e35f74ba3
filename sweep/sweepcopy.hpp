#pragma once

#include <cstdint>
#include <string>

// One copy of a task. Slurm may run a task again while an earlier copy still
// runs (on a node whose daemon died), so each copy works in a place of its
// own, PARTIAL/INDEX.COPY (its log part beside, PARTIAL/INDEX.COPY.log), held
// alive by a flock on PARTIAL/INDEX.COPY.live for as long as it runs. A copy
// puts its result, log and status in place while it holds PARTIAL/INDEX.lock,
// and a result in place carries its copy's start as its folder's mtime, so
// that no copy replaces the result of a copy that started later.

struct TaskCopy {
    std::string name;   // "jJOB-rRESTARTS-HOST-PID" under Slurm, else "HOST-PID"
    int restarts = 0;   // the times Slurm requeued the task before this copy
    int64_t start = 0;  // nanoseconds since the epoch
    std::string place;  // the folder the batch writes into
    std::string log;    // the log's part, put in place with the result
    int liveFd = -1;    // flock held on place + ".live"
};

// A copy's name from its Slurm job id (empty outside Slurm), restarts, host and pid.
std::string copyName(const std::string& job, int restarts, const std::string& host, long pid);

// The copy of the task whose temporary folder is temporary: named from this
// process and its Slurm environment, started now, held alive. Empty, else why not.
std::string copyStart(const std::string& temporary, TaskCopy& copy);

// Removes what is left of the copy's place and lets it go.
void copyEnd(TaskCopy& copy);

// Holds a flock on the file at path, made if missing, which still names the
// file once locked; waits for it when wait is set. The descriptor, else -1
// with error (empty when another holds it and wait is not set).
int lockFileHold(const std::string& path, bool wait, std::string& error);

// Whether a copy that started at start replaces the result in folder: none
// is there, or the one there started earlier.
bool resultOlder(const std::string& folder, int64_t start);

// How a copy's finished folder went: into place, or discarded as the result
// in place started no earlier; error says why neither.
enum class Placement { kPlaced, kSuperseded, kFailed };
Placement resultPlace(const std::string& from, const std::string& to, int64_t start,
                      std::string& error);

// Removes the places, log parts and lock files under partial that no running
// copy holds; a partial folder left empty is removed too when removeEmpty.
void placesClean(const std::string& partial, bool removeEmpty);
