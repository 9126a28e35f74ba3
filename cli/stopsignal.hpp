#pragma once

// A program asked to stop (SIGTERM, SIGINT, SIGHUP): the signal is caught and
// only noted, the program ends its work where it can (the sweep its tasks and
// its lock, the batch the frames in flight and its files), then ends by the
// same signal, as a shell expects of a program a signal stopped.

// How the signals are caught.
enum class StopCatch {
    // A call they interrupt returns at once (EINTR); every signal is noted.
    Interrupting,
    // A call they interrupt goes on; a second signal ends the process at once.
    Restarting,
};

// Catches the three signals from now on.
void stopSignalsCatch(StopCatch how = StopCatch::Interrupting);

// The signal that asked the program to stop, or 0; any thread may ask.
int stopSignal();

// The name of the signal that asked the program to stop ("SIGINT"); empty for none.
const char* stopSignalName();

// In a child: the signals' default actions again, so that a task ends when
// its sweep tells it to.
void stopSignalsDefault();

// Ends the process by the signal that asked it to stop, as if uncaught.
[[noreturn]] void stopBySignal();
