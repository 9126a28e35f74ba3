#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// What a program the tests ran left behind.
struct CommandResult {
    int status = -1;  // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// The whole content of a file; empty when it cannot be read.
std::string fileText(const std::string& path);

// Leak-checker settings for the programs the tests run: the system libraries'
// own leaks suppressed; with full stacks, also those that the fast unwinder
// loses in an unloaded plugin (slow, so only where a run probes the cameras).
extern const std::string kLeakOptions;
extern const std::string kLeakOptionsFullStacks;

// Runs program with args and waits for it; its environment is this one without
// DISPLAY (nothing may need a display), with kLeakOptions, and with env
// ("NAME=value") replacing what it names; a name without "=" removes it.
CommandResult commandRun(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {});

// Starts program as commandRun does, with SIGINT and SIGTERM at their default
// actions whatever this process inherited, its standard output and error
// into the files outPath and errPath; its pid, or -1.
pid_t commandStart(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& outPath,
                   const std::string& errPath);
