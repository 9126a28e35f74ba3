#include "cli/stopsignal.hpp"

#include <signal.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stopSignal = 0;

const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The signals caught: not those this process was started with ignored
// (nohup's SIGHUP, a background job's SIGINT), which stay ignored.
bool g_caught[sizeof kStopSignals / sizeof kStopSignals[0]] = {};

void stopCatch(int number) {
    g_stopSignal = number;
}

}  // namespace

void stopSignalsCatch() {
    struct sigaction action = {};
    action.sa_handler = stopCatch;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    for (size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
        struct sigaction before = {};
        sigaction(kStopSignals[i], nullptr, &before);
        g_caught[i] = before.sa_handler != SIG_IGN;
        if (g_caught[i]) {
            sigaction(kStopSignals[i], &action, nullptr);
        }
    }
}

int stopSignal() {
    return g_stopSignal;
}

void stopSignalsDefault() {
    for (size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
        if (g_caught[i]) {
            signal(kStopSignals[i], SIG_DFL);
        }
    }
}

void stopBySignal() {
    const int number = g_stopSignal;
    stopSignalsDefault();
    raise(number);
    _exit(128 + number);  // should the signal not end the process
}
