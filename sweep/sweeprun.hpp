#pragma once

#include <string>

#include "sweep/sweeptasks.hpp"

// One task of a sweep, as the local engine and the job scripts run it:
// objectsplit-batch into a folder of this copy of the task (beside its
// temporary folder RESULTS/jobs/partial/INDEX, see sweepcopy.hpp), which is
// renamed into place once the run has succeeded; its output goes to the
// task's log and its outcome to the task's status file.

// The objectsplit-batch beside this program, else the name for the PATH.
std::string batchProgram();

// This program's own path, for the job scripts and the local engine.
std::string selfProgram();

// The task on line index (from 1) of the task list; empty on success, else
// why not. Where the list's offsets file names where that line starts, and
// the line there is that task's, only the line is read; else the list from
// its start.
std::string taskListRead(const std::string& list, int index, SweepTask& task);

// The offsets file of a task list, and its text for the list's text: the
// byte where each line starts, as a fixed-width decimal line of its own.
std::string taskOffsetsPath(const std::string& list);
std::string taskOffsetsText(const std::string& listText);

// How a task ended: its exit status (-1: unknown, none was written) and,
// when it failed, the line that says why.
struct TaskOutcome {
    int status = -1;
    std::string reason;
    std::string unrecorded;  // why the status file could not be written; empty when it was
    int restarts = 0;        // the times Slurm requeued the task before the copy that ended
};

// Runs the task and writes its outcome to its status file. The batch's
// output goes to the log; the reason is the batch's last line (or the task's
// own error), with the log's error added where the log could not be written.
// An earlier result in the task's folder stays when the run fails, and a
// result of a copy that started later stays whatever this copy made.
TaskOutcome taskRun(const SweepTask& task);

// Whether a copy's outcome replaces the one its task's status file records:
// a copy that put its result in place always does, a failure never replaces
// a success, and a success whose result was superseded only fills a blank.
bool outcomeReplaces(const TaskOutcome& copy, bool placed, const TaskOutcome& recorded);

// The outcome as the status file holds it ("STATUS\nREASON\n", the first
// line "STATUS RESTARTS" for a requeued copy), and back.
std::string outcomeText(const TaskOutcome& outcome);
TaskOutcome outcomeParse(const std::string& text);

// Makes a task's status file ahead of it, blank, so that a task on a disk
// that fills up can still write its outcome over it; empty, else why not.
std::string statusReserve(const std::string& path);

// The outcome a task wrote to its status file.
TaskOutcome taskOutcome(const SweepTask& task);

// The last line of text that is not blank (of a line redrawn with \r, its
// last drawing); empty when there is none.
std::string lastLine(const std::string& text);
