#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Child processes of the sweep: started without a shell, and ended by the
// kernel when the process that started them ends.

// Starts argv[0] (searched on the PATH when it holds no "/") with argv, its
// standard output and error on outFd (standard input from /dev/null); it
// gets SIGKILL when this process ends. The child's pid, or -1 with reason.
pid_t processStart(const std::vector<std::string>& argv, int outFd, std::string& reason);

// Waits for pid: its exit status, or 128 + the signal that ended it.
int processWait(pid_t pid);

// Runs argv to its end; output gets what it wrote on standard output and
// error. Its exit status as processWait gives it, or -1 when it cannot start
// (output then says why).
int processOutput(const std::vector<std::string>& argv, std::string& output);
