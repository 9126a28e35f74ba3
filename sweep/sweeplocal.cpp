#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "core/printable.hpp"
#include "sweep/sweepengine.hpp"
#include "sweep/sweeprun.hpp"
#include "cli/stopsignal.hpp"

namespace {

struct Running {
    size_t task = 0;
    int outcome = -1;  // the read end of the pipe the child writes its outcome to
};

// The task in a child of this process, as "--task" runs it. The sweep starts
// no thread, so the child goes on without an exec (which would cost the
// libraries' start-up, some 0.2 s a task); it dies with the sweep, and at
// the sweep's SIGTERM. Its outcome comes through a pipe; -1 with errno when
// it cannot start. unblocked is the signal mask the child runs with.
pid_t taskStart(const SweepTask& task, int& outcome, const sigset_t& unblocked) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t parent = getpid();
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(1);
        }
        stopSignalsDefault();
        signal(SIGCHLD, SIG_DFL);
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        close(report[0]);
        const TaskOutcome result = taskRun(task);
        const std::string text = outcomeText(result);
        (void)!write(report[1], text.data(), text.size());  // short: fits the pipe
        _exit(result.status == 0 ? 0 : 1);
    }
    const int error = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        errno = error;
        return -1;
    }
    outcome = report[0];
    return pid;
}

// What the child wrote, else its status file, else how it ended.
TaskOutcome outcomeRead(const SweepTask& task, int fd, int waitStatus) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    TaskOutcome outcome = outcomeParse(text);
    if (outcome.status < 0) {
        outcome = taskOutcome(task);
    }
    if (outcome.status < 0 && WIFSIGNALED(waitStatus)) {
        outcome = {128 + WTERMSIG(waitStatus),
                   "ended by signal " + std::to_string(WTERMSIG(waitStatus)), "", 0};
    }
    return outcome;
}

// SIGCHLD's handler: its coming ends the wait for a task.
void childEnded(int) {}

}  // namespace

void localRun(const std::vector<SweepTask>& tasks, int jobs, std::vector<TaskOutcome>& outcomes) {
    outcomes.assign(tasks.size(), TaskOutcome{});
    // The stop signals and the end of a child are taken only while the loop
    // waits for them, so that neither comes between its look and its wait.
    sigset_t awaited;
    sigset_t unblocked;
    sigemptyset(&awaited);
    for (const int number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&awaited, number);
    }
    sigprocmask(SIG_BLOCK, &awaited, &unblocked);
    struct sigaction ended = {};
    struct sigaction before = {};
    ended.sa_handler = childEnded;
    sigemptyset(&ended.sa_mask);
    sigaction(SIGCHLD, &ended, &before);

    std::map<pid_t, Running> running;
    size_t next = 0;
    size_t done = 0;
    bool stopping = false;
    while (done < tasks.size() && !(stopping && running.empty())) {
        if (stopSignal() != 0 && !stopping) {
            // The running tasks are ended, and their batches with them; no other starts.
            stopping = true;
            for (const auto& [pid, task] : running) {
                kill(pid, SIGTERM);
            }
        }
        while (!stopping && next < tasks.size() && static_cast<int>(running.size()) < jobs) {
            const size_t at = next++;
            int outcome = -1;
            const pid_t pid = taskStart(tasks[at], outcome, unblocked);
            if (pid < 0) {
                outcomes[at] = {1, std::string("cannot start: ") + std::strerror(errno), "", 0};
                std::fprintf(stderr, "objectsplit-sweep: task %d: %s\n", tasks[at].index,
                             outcomes[at].reason.c_str());
                ++done;
                continue;
            }
            running[pid] = {at, outcome};
        }
        if (running.empty()) {
            continue;
        }
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) {
            sigsuspend(&unblocked);  // until a child ends or a stop signal comes
            continue;
        }
        const auto it = running.find(pid);
        if (it == running.end()) {
            continue;
        }
        const size_t at = it->second.task;
        outcomes[at] = outcomeRead(tasks[at], it->second.outcome, status);
        running.erase(it);
        ++done;
        const TaskOutcome& outcome = outcomes[at];
        const std::string how = outcome.status == 0 ? "done" : "failed: " + outcome.reason;
        std::fprintf(stderr, "objectsplit-sweep: [%zu/%zu] %s: %s\n", done, tasks.size(),
                     printableText(taskLabel(tasks[at])).c_str(), printableText(how).c_str());
    }
    sigaction(SIGCHLD, &before, nullptr);
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
}
