#pragma once

#include <string>

#include "sweep/sweeptasks.hpp"

// One task of a sweep, as the local engine and the job scripts run it:
// objectsplit-batch into a temporary folder beside the task's folder, which
// is renamed into place once the run has succeeded; its output goes to the
// task's log and its exit status to the task's status file.

// The objectsplit-batch beside this program, else the name for the PATH.
std::string batchProgram();

// This program's own path, for the job scripts and the local engine.
std::string selfProgram();

// The task on line index (from 1) of the task list; empty on success, else why not.
std::string taskListRead(const std::string& list, int index, SweepTask& task);

// Runs the task; its exit status (that of the batch, 1 when the result
// cannot be moved into place). Problems of its own go to the log.
int taskRun(const SweepTask& task);

// The last line of a log that is not empty; empty when there is none.
std::string logLastLine(const std::string& path);
