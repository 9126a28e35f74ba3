/*
 * Starts programs with fork and exec, waits for them and can collect their output. A pid returned
 * by processStart must be reaped by its caller through processWait; processOutput does both
 * itself.
 */
#include "sweep/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

pid_t processStart(const std::vector<std::string>& argv, int outFd, std::string& reason) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    // The exec's failure comes back through a pipe that the exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        reason = std::strerror(errno);
        return -1;
    }
    // Taken before the fork, so the child can tell whether it has already been handed to another
    // parent.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        reason = std::strerror(errno);
        close(report[0]);
        close(report[1]);
        return -1;
    }
    if (pid == 0) {
        // Dies with the parent, even when the parent ended before this line.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        // An ignored signal stays ignored across exec, so the defaults are restored here.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
        }
        dup2(outFd, STDOUT_FILENO);
        dup2(outFd, STDERR_FILENO);
        execvp(args[0], args.data());
        const int error = errno;
        (void)!write(report[1], &error, sizeof error);
        _exit(127);
    }
    // While this end stayed open, the read below would never see the end of the pipe.
    close(report[1]);
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    // A whole int means the exec failed, and the child is reaped here; a successful exec closes
    // the pipe and read gives 0.
    if (got == sizeof error) {
        processWait(pid);
        reason = "cannot run " + argv[0] + ": " + std::strerror(error);
        return -1;
    }
    return pid;
}

int processWait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A child ended by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int processOutput(const std::vector<std::string>& argv, std::string& output) {
    output.clear();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        output = std::strerror(errno);
        return -1;
    }
    const pid_t pid = processStart(argv, out[1], output);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return -1;
    }
    char buffer[4096];
    // Drained before the wait, since a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        output.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    return processWait(pid);
}
