#pragma once

// A sweep asked to stop (SIGTERM, SIGINT, SIGHUP) while it holds its lock:
// the signal is caught, the engines stop their tasks, and the sweep lets its
// lock go before it ends by the same signal.

// Catches the three signals from now on, without restarting the call they
// interrupt (a wait for a task returns at once).
void stopSignalsCatch();

// The signal that asked the sweep to stop, or 0.
int stopSignal();

// In a child: the signals' default actions again, so that a task ends when
// its sweep tells it to.
void stopSignalsDefault();

// Ends the process by the signal that asked it to stop, as if uncaught.
[[noreturn]] void stopBySignal();
