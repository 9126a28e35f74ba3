/*
 * Runs a program as a child process with a controlled environment and collects its output.
 * commandRun creates a temporary directory, passes two paths inside it to commandStart, waits for
 * the child and reads both files back with fileText. commandStart prepares the strings and pointer
 * arrays in the parent, so that the forked child only resets signals, redirects its streams and
 * calls execve.
 */
#include "command.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>

#include "fixtures.hpp"

extern char** environ;

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kLeakOptions = std::string("LSAN_OPTIONS=suppressions=") +
                                 OBJECTSPLIT_SOURCE_DIR +
                                 "/tests/support/lsan-libraries.supp:print_suppressions=0";
const std::string kLeakOptionsFullStacks = kLeakOptions + ":fast_unwind_on_malloc=0";

pid_t commandStart(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& outPath,
                   const std::string& errPath) {
    // Holds one value per name, so the last write wins: inherited variables first, then the leak
    // options, then env, which can override or remove either.
    std::map<std::string, std::string> vars;
    const auto varSet = [&vars](const std::string& entry) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            vars.erase(entry);
        } else {
            // Only the first "=" splits: "LSAN_OPTIONS=suppressions=x" gives the value
            // "suppressions=x".
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    };
    for (char** e = environ; *e != nullptr; ++e) {
        varSet(*e);
    }
    vars.erase("DISPLAY");
    varSet(kLeakOptions);
    for (const std::string& entry : env) {
        varSet(entry);
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : vars) {
        envStrings.push_back(name + "=" + value);
    }
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // Pointers are taken only once the string vectors are complete, since growth could move the
    // strings. Both arrays end in a null pointer, as execve requires.
    std::vector<char*> envp;
    for (std::string& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& s : argStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    // Everything the child needs is made before the fork: a test may run threads.
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    return pid;
}

CommandResult commandRun(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    TempDir capture;
    const std::string outPath = capture.file("out");
    const std::string errPath = capture.file("err");
    const pid_t pid = commandStart(program, args, env, outPath, errPath);
    CommandResult result;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        // A child killed by signal 9 yields 137; if the fork or wait fails, status stays -1.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.out = fileText(outPath);
    result.err = fileText(errPath);
    return result;
}
