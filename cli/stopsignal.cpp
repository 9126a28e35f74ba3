#include "cli/stopsignal.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace {

// Lock-free, so the handler may store it and every thread read it.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
const char* const kStopSignalNames[] = {"SIGTERM", "SIGINT", "SIGHUP"};
// The signals caught: not those this process was started with ignored
// (nohup's SIGHUP, a background job's SIGINT), which stay ignored.
bool g_caught[sizeof kStopSignals / sizeof kStopSignals[0]] = {};

void stopCatch(int number) {
    g_stopSignal.store(number);
}

// A second signal takes its default action once this handler returns.
void stopCatchOnce(int number) {
    int none = 0;
    if (!g_stopSignal.compare_exchange_strong(none, number)) {
        signal(number, SIG_DFL);
        raise(number);
    }
}

}  // namespace

void stopSignalsCatch(StopCatch how) {
    struct sigaction action = {};
    action.sa_handler = how == StopCatch::Restarting ? stopCatchOnce : stopCatch;
    sigemptyset(&action.sa_mask);
    action.sa_flags = how == StopCatch::Restarting ? SA_RESTART : 0;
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
    return g_stopSignal.load();
}

const char* stopSignalName() {
    const int number = g_stopSignal.load();
    for (size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
        if (kStopSignals[i] == number) {
            return kStopSignalNames[i];
        }
    }
    return "";
}

void stopSignalsDefault() {
    for (size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i) {
        if (g_caught[i]) {
            signal(kStopSignals[i], SIG_DFL);
        }
    }
}

void stopBySignal() {
    const int number = g_stopSignal.load();
    stopSignalsDefault();
    raise(number);
    _exit(128 + number);  // should the signal not end the process
}
