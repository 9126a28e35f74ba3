#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "sweep/sweepengine.hpp"
#include "sweep/sweeprun.hpp"

namespace {

// The task in a child of this process, as "--task" runs it. The sweep starts
// no thread, so the child goes on without an exec (which would cost the
// libraries' start-up, some 0.2 s a task); it dies with the sweep.
pid_t taskStart(const SweepTask& task) {
    const pid_t parent = getpid();
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(1);
        }
        _exit(taskRun(task));
    }
    return pid;
}

}  // namespace

void localRun(const std::vector<SweepTask>& tasks, int jobs) {
    std::map<pid_t, const SweepTask*> running;
    size_t next = 0;
    size_t done = 0;
    while (done < tasks.size()) {
        while (next < tasks.size() && static_cast<int>(running.size()) < jobs) {
            const SweepTask& task = tasks[next++];
            const pid_t pid = taskStart(task);
            if (pid < 0) {
                std::fprintf(stderr, "objectsplit-sweep: task %d: cannot start: %s\n", task.index,
                             std::strerror(errno));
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
        const int exit = taskStatus(task);
        std::fprintf(stderr, "objectsplit-sweep: [%zu/%zu] %s: %s\n", done, tasks.size(),
                     taskLabel(task).c_str(),
                     exit == 0 ? "done" : ("failed: " + logLastLine(task.log)).c_str());
    }
}
