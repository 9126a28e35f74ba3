/*
 * Runs the tool as a child process and works its windows from outside, through xdotool and import
 * started by shell commands. ToolRun reads the child's standard output through a pipe: pump moves
 * it into lines_, and waitLine, lines and wait call pump, while standard error goes to a temporary
 * file. The window functions look a title up with windowFind, which polls because a window appears
 * some time after the process starts. VirtualScreen changes DISPLAY in this process, and children
 * copy the environment when they start, so it has to exist before a ToolRun that should use it and
 * outlive that run.
 */
#include "window_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sampleclip.hpp"
#include "testsupport.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Pause between focusing a window and typing into it: Qt drops a key that
// arrives before it has taken the focus.
constexpr auto kFocusSettle = std::chrono::milliseconds(400);
// Time a raised window gets to repaint before its screenshot.
constexpr auto kRepaintSettle = std::chrono::milliseconds(500);
// Time a private Xvfb gets to accept clients.
constexpr auto kScreenStart = std::chrono::seconds(20);

// Returns what the command printed. status receives the raw value of pclose, zero for success, and
// keeps the caller's initial value when popen fails.
std::string commandOutput(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    const int rc = pclose(pipe);
    if (status != nullptr) {
        *status = rc;
    }
    return out;
}

// Inside single quotes the shell has no escape, so a quote closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// xdotool matches names as regular expressions, so a title such as "a.b" has to become "a\.b" to
// match only itself.
std::string regexEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

}  // namespace

std::string sampleClipPath(cv::Size size, int frames) {
    static TempDir dir;
    static std::map<std::string, bool> written;
    const std::string path =
        dir.file("sample-" + std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                 std::to_string(frames) + ".mkv");
    if (!written[path]) {
        EXPECT_TRUE(sampleClipWrite(path, size, frames)) << "cannot write " << path;
        // Set after a failed write too: EXPECT_TRUE lets the test go on, and later calls return
        // the path without trying again.
        written[path] = true;
    }
    return path;
}

bool displayAvailable() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') {
        return false;
    }
    int status = -1;
    // DISPLAY may name a server that is gone, so a real query has to succeed.
    commandOutput("xdotool getdisplaygeometry >/dev/null 2>&1", &status);
    return status == 0;
}

VirtualScreen::VirtualScreen(cv::Size size) {
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    // Xvfb gets the write end of the pipe as a number on its command line. Descriptors from pipe
    // stay open across exec, so the number is still valid there.
    const std::string fd = std::to_string(fds[1]);
    const std::string screen =
        std::to_string(size.width) + "x" + std::to_string(size.height) + "x24";
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, STDIN_FILENO);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this copy closed, Xvfb holds the last write end, so if it dies the read below sees end
    // of file at once and does not wait for the deadline.
    close(fds[1]);
    // Xvfb picks a free display itself and writes its number once it accepts clients.
    std::string number;
    const auto deadline = Clock::now() + kScreenStart;
    while (Clock::now() < deadline) {
        // Polling in slices of 100 ms lets the loop check its deadline while nothing arrives.
        pollfd pfd{fds[0], POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) {
            continue;
        }
        char c;
        // The number ends at the newline, so "99\n" gives DISPLAY ":99". End of file stops the
        // loop too, possibly with number still empty.
        if (read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number += c;
    }
    close(fds[0]);
    // A failed fork ends here as well: no process holds the write end, so the read meets end of
    // file and number stays empty.
    if (pid_ < 0 || number.empty()) {
        error_ = "Xvfb did not start a " + screen + " screen";
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        // Tells the destructor that no server runs and that DISPLAY was left unchanged.
        pid_ = -1;
        return;
    }
    const char* old = std::getenv("DISPLAY");
    hadDisplay_ = old != nullptr;
    oldDisplay_ = hadDisplay_ ? old : "";
    setenv("DISPLAY", (":" + number).c_str(), 1);
}

VirtualScreen::~VirtualScreen() {
    if (pid_ <= 0) {
        return;
    }
    if (hadDisplay_) {
        setenv("DISPLAY", oldDisplay_.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
    // SIGTERM lets Xvfb remove its lock file and socket, which SIGKILL would leave behind; waitpid
    // then reaps it.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

ToolRun::ToolRun(const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env) {
    char errTemplate[] = "/tmp/objectsplit-stderr-XXXXXX";
    const int errFd = mkstemp(errTemplate);
    errPath_ = errTemplate;

    // Keyed by name, so an entry of env replaces the inherited value and the child does not get
    // the variable twice.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) {
            vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& [name, value] : env) {
        vars[name] = value;
    }
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : vars) {
        envStrings.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    // envp points into envStrings, which therefore has to be complete before this loop, since
    // growing it could move the strings. argStrings and argv follow the same order.
    for (std::string& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);

    std::vector<std::string> argStrings{OBJECTSPLIT_BIN};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) {
        std::abort();
    }
    pid_ = fork();
    if (pid_ == 0) {
        // The child leads its own process group, so the destructor can signal it together with
        // processes it started.
        setpgid(0, 0);
        dup2(out[1], STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        close(out[0]);
        close(out[1]);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The read end reports end of file only once every write end is closed, this process's copy
    // included.
    close(out[1]);
    close(errFd);
    outFd_ = out[0];
}

ToolRun::~ToolRun() {
    // After wait has reaped the child its pid may belong to another process, so nothing is
    // signalled then. The second kill covers a child that has not yet reached setpgid and so has
    // no group of its own.
    if (!exited_ && pid_ > 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) {
        close(outFd_);
    }
    unlink(errPath_.c_str());
}

// Does at most one read, waiting up to timeoutSec for data; zero does not wait. An unfinished line
// stays in pending_: after "ab\ncd", lines_ gains "ab" and "cd" waits for its newline.
void ToolRun::pump(double timeoutSec) {
    if (outFd_ < 0) {
        return;
    }
    pollfd pfd{outFd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(timeoutSec * 1000)) <= 0) {
        return;
    }
    char buffer[4096];
    const ssize_t n = read(outFd_, buffer, sizeof buffer);
    if (n <= 0) {
        close(outFd_);
        // -1 marks the end of the output for waitLine and wait, and makes further calls return at
        // once.
        outFd_ = -1;
        return;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending_.find('\n')) != std::string::npos) {
        lines_.push_back(pending_.substr(0, nl));
        pending_.erase(0, nl + 1);
    }
}

bool ToolRun::waitLine(const std::string& text, double timeoutSec) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSec);
    // Starts at the first line ever read, so text printed before this call counts as well. Keeping
    // the index across rounds compares each line once.
    size_t seen = 0;
    while (true) {
        for (; seen < lines_.size(); ++seen) {
            if (lines_[seen] == text) {
                return true;
            }
        }
        // Checked after the scan, so lines brought in by the last pump are still compared.
        if (outFd_ < 0 || Clock::now() >= deadline) {
            return false;
        }
        pump(0.05);
    }
}

std::vector<std::string> ToolRun::lines() {
    pump(0);
    return lines_;
}

void ToolRun::key(const std::string& windowTitle, const std::string& key) {
    const unsigned long id = windowFind(windowTitle);
    const std::string window = std::to_string(id);
    // The key command below names no window and goes to whichever has the focus, so the window is
    // raised and focused first.
    commandOutput("xdotool windowraise " + window + " windowfocus --sync " + window +
                  " >/dev/null 2>&1");
    std::this_thread::sleep_for(kFocusSettle);
    commandOutput("xdotool key " + shellQuote(key) + " >/dev/null 2>&1");
}

int ToolRun::wait(double timeoutSec) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSec);
    while (!exited_) {
        int status = 0;
        // Waiting without blocking lets pump run in between. A child that filled the pipe while
        // nobody read it would stall and never exit.
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            // A process ended by SIGKILL, signal 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (Clock::now() >= deadline) {
            // The process keeps running after a timeout, so wait can be called again; otherwise
            // the destructor kills it.
            return -1;
        }
        pump(0.05);
    }
    // Output written just before the exit may still be in the pipe, so it is read to end of file.
    while (outFd_ >= 0) {
        pump(1);
    }
    // A last line without a newline would otherwise never reach lines_.
    if (!pending_.empty()) {
        lines_.push_back(pending_);
        pending_.clear();
    }
    return status_;
}

std::string ToolRun::errors() {
    std::ifstream in(errPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned long windowFind(const std::string& title, double timeoutSec) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSec);
    // The anchors demand the whole title: "flow" alone would also match a window named "flow map".
    const std::string command = "xdotool search --onlyvisible --name " +
                                shellQuote("^" + regexEscape(title) + "$") + " 2>/dev/null";
    while (true) {
        const std::string out = commandOutput(command);
        if (!out.empty()) {
            // xdotool prints one id per line and strtoul stops at the newline, so the first match
            // is taken.
            return std::strtoul(out.c_str(), nullptr, 10);
        }
        // Tested after the search, so a timeout of zero still looks once.
        if (Clock::now() >= deadline) {
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<std::string> windowsStacked() {
    // xdotool lists the windows as the window system stacks them, bottom first.
    std::vector<std::string> titles;
    std::istringstream ids(commandOutput("xdotool search --onlyvisible --name '.*' 2>/dev/null"));
    std::string id;
    while (ids >> id) {
        std::string name = commandOutput("xdotool getwindowname " + id + " 2>/dev/null");
        while (!name.empty() && name.back() == '\n') {
            name.pop_back();
        }
        // A window that closed since the search yields an empty name and is skipped. rfind with
        // position 0 tests only the start of the name, so "Qt " further in does not exclude a
        // window.
        if (!name.empty() && name.rfind("Qt ", 0) != 0) {
            titles.push_back(name);
        }
    }
    return titles;
}

std::vector<std::string> windowTitles() {
    std::vector<std::string> titles = windowsStacked();
    std::sort(titles.begin(), titles.end());
    return titles;
}

cv::Rect windowGeometry(const std::string& title) {
    const unsigned long id = windowFind(title);
    if (id == 0) {
        return cv::Rect();
    }
    const std::string out =
        commandOutput("xdotool getwindowgeometry " + std::to_string(id) + " 2>/dev/null");
    cv::Rect r;
    const size_t position = out.find("Position:");
    const size_t geometry = out.find("Geometry:");
    // Both labels and all four numbers have to be found; otherwise a fresh empty rectangle is
    // returned, not a half-filled r.
    if (position == std::string::npos || geometry == std::string::npos ||
        std::sscanf(out.c_str() + position, "Position: %d,%d", &r.x, &r.y) != 2 ||
        std::sscanf(out.c_str() + geometry, "Geometry: %dx%d", &r.width, &r.height) != 2) {
        return cv::Rect();
    }
    return r;
}

void windowMove(const std::string& title, cv::Point origin) {
    const unsigned long id = windowFind(title);
    // --sync makes xdotool wait for the move to happen, so a windowGeometry call afterwards reads
    // the new position.
    commandOutput("xdotool windowmove --sync " + std::to_string(id) + " " +
                  std::to_string(origin.x) + " " + std::to_string(origin.y) + " >/dev/null 2>&1");
}

void windowResize(const std::string& title, cv::Size size) {
    const unsigned long id = windowFind(title);
    commandOutput("xdotool windowsize --sync " + std::to_string(id) + " " +
                  std::to_string(size.width) + " " + std::to_string(size.height) +
                  " >/dev/null 2>&1");
}

cv::Mat windowShot(const std::string& title) {
    const unsigned long id = windowFind(title);
    if (id == 0) {
        return cv::Mat();
    }
    const std::string window = std::to_string(id);
    // A window covering this one could appear in the picture, so it is raised and given time to
    // repaint.
    commandOutput("xdotool windowraise " + window + " >/dev/null 2>&1");
    std::this_thread::sleep_for(kRepaintSettle);
    char path[] = "/tmp/objectsplit-shot-XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    // mkstemp only reserved the name, which has no extension, so the png: prefix sets the format.
    // imread recognises it by content, and returns an empty image if import wrote nothing.
    commandOutput("import -window " + window + " png:" + path + " >/dev/null 2>&1");
    cv::Mat shot = cv::imread(path, cv::IMREAD_COLOR);
    unlink(path);
    return shot;
}

bool shotContains(const cv::Mat& shot, const cv::Mat& image) {
    if (shot.empty() || image.empty() || shot.type() != CV_8UC3) {
        return false;
    }
    cv::Mat colour;
    if (image.type() == CV_8UC1) {
        // The shot has three channels, so a grey image is expanded to equal B, G and R before
        // bytes are compared.
        cv::cvtColor(image, colour, cv::COLOR_GRAY2BGR);
    } else if (image.type() == CV_8UC3) {
        colour = image;
    } else {
        return false;
    }
    if (colour.cols > shot.cols || colour.rows > shot.rows) {
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(colour.cols) * 3;
    // Tries every offset at which the image fits: 600x400 in a 640x480 shot gives 41 by 81
    // positions. The first row rejects most of them cheaply, and rows are compared one by one
    // because those of the image are not adjacent in the wider shot.
    for (int dy = 0; dy + colour.rows <= shot.rows; ++dy) {
        for (int dx = 0; dx + colour.cols <= shot.cols; ++dx) {
            if (std::memcmp(shot.ptr(dy, dx), colour.ptr(0), rowBytes) != 0) {
                continue;
            }
            int y = 1;
            while (y < colour.rows &&
                   std::memcmp(shot.ptr(dy + y, dx), colour.ptr(y), rowBytes) == 0) {
                ++y;
            }
            if (y == colour.rows) {
                return true;
            }
        }
    }
    return false;
}
