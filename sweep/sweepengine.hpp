#pragma once

#include <string>
#include <vector>

#include "sweep/sweeplock.hpp"
#include "sweep/sweeprun.hpp"
#include "sweep/sweeptasks.hpp"

// The two ways a sweep runs its task list: as processes here, or as Slurm
// job arrays. Both run every line of the list through "objectsplit-sweep
// --task LIST N" and return once every task has ended; each task's exit
// status is then in its status file.

// Runs the tasks, jobs at once; every one dies with this process. Each
// task's outcome comes back through a pipe (a full disk may keep its status
// file from being written), into outcomes, one per task.
void localRun(const std::vector<SweepTask>& tasks, int jobs, std::vector<TaskOutcome>& outcomes);

struct SlurmSettings {
    int jobs = 0;  // tasks at once per array; 0: as the cluster allows
    int cpusPerTask = 1;
    std::vector<std::string> options;  // passed to sbatch as they are
    std::string jobName;               // of every array (sweepJobName)
};

// Empty when a Slurm controller answers (scontrol ping), else the one line
// that says none could be reached, and why.
std::string slurmReachable();

// Writes the job-array scripts, submits them (their ids recorded in lock)
// and waits until Slurm has none of them left (a task it requeued may run
// again after its first copy wrote its status) and every task has written
// its status, or a status has had time to show. Empty on success, else the one line that says why
// the arrays could not be submitted.
std::string slurmRun(const std::vector<SweepTask>& tasks, const std::string& list,
                     const std::string& results, const SlurmSettings& settings, SweepLock& lock);
