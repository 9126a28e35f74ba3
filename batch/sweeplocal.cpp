/*
 * Runs the tasks of a sweep as child processes of this same program, at most jobs at once. The
 * outer loop fills free slots, then blocks until a child ends and reports it. The running map
 * links each process id to its task by pointer, so tasks must stay unchanged meanwhile.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "process.hpp"
#include "sweepengine.hpp"
#include "sweeprun.hpp"

void localRun(const std::vector<SweepTask>& tasks, const std::string& list, int jobs) {
    const std::string self = selfProgram();
    std::map<pid_t, const SweepTask*> running;
    size_t next = 0;
    size_t done = 0;
    while (done < tasks.size()) {
        while (next < tasks.size() && static_cast<int>(running.size()) < jobs) {
            const SweepTask& task = tasks[next++];
            std::string reason;
            const pid_t pid = processStart({self, "--task", list, std::to_string(task.index)},
                                           STDERR_FILENO, reason);
            if (pid < 0) {
                std::fprintf(stderr, "objectsplit-sweep: task %d: %s\n", task.index,
                             reason.c_str());
                // A task that could not start still counts as done, or the outer loop would never
                // end.
                ++done;
                continue;
            }
            running[pid] = &task;
        }
        if (running.empty()) {
            continue;
        }
        int status = 0;
        const pid_t pid = wait(&status);
        const auto it = running.find(pid);
        if (it == running.end()) {
            continue;
        }
        const SweepTask& task = *it->second;
        running.erase(it);
        ++done;
        // The outcome comes from taskStatus, not from the status that wait filled in.
        const int exit = taskStatus(task);
        std::fprintf(stderr, "objectsplit-sweep: [%zu/%zu] %s: %s\n", done, tasks.size(),
                     taskLabel(task).c_str(),
                     exit == 0 ? "done" : ("failed: " + logLastLine(task.log)).c_str());
    }
}
