#pragma once

#include <string>
#include <vector>

// The lock a sweep holds on its results folder: RESULTS/sweep.lock, held
// with flock() for the life of the sweep (and of its local tasks, which
// inherit it), holding the sweep's pid and the ids of the Slurm jobs it
// submitted. A lock whose holder is gone is taken over once its jobs have
// ended. The file goes when its sweep ends.

struct SweepLock {
    int fd = -1;
    std::string path;
    std::string holder;  // "pid PID on HOST"
    std::vector<std::string> jobs;
};

// Takes the lock of results (created if missing); empty on success, else
// the one line saying who holds it. With waitForJobs, jobs of an earlier
// sweep that Slurm still has are waited for (their ids kept in the lock
// meanwhile, so that a sweep stopped while it waits leaves them recorded)
// instead of refusing the lock. With a jobName, the jobs of that name that
// Slurm has pending or running count as the earlier sweep's too, recorded
// or not (a sweep killed between sbatch and its record).
std::string lockTake(const std::string& results, SweepLock& lock, bool waitForJobs = false,
                     const std::string& jobName = "");

// The name the Slurm jobs of a sweep into results carry.
std::string sweepJobName(const std::string& results);

// Records a submitted job in the lock file; empty on success, else why not.
std::string lockJobAdd(SweepLock& lock, const std::string& job);

// Removes the lock file (unless jobs it records still run) and lets the lock go.
void lockRelease(SweepLock& lock);

// The recorded jobs that Slurm still has pending or running: their ids,
// or false with reason when squeue cannot tell.
bool jobsActive(const std::vector<std::string>& jobs, std::vector<std::string>& active,
                std::string& reason);

// Adds to jobs those of the name that Slurm has pending or running and jobs
// lacks; false with reason when squeue cannot tell.
bool jobsNamedAdd(const std::string& name, std::vector<std::string>& jobs, std::string& reason);
