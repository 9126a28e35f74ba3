// A line of a sweep's task list, which the cluster's jobs read back: what it
// reads, taskLine writes as a line that reads back to the same task.
#include "sweep/sweeptasks.hpp"
#include "tests/fuzz/fuzzcheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    SweepTask task;
    if (taskLineParse(fuzzText(data, size), task)) {
        const std::string line = taskLine(task);
        SweepTask again;
        fuzzCheck(taskLineParse(line, again) && taskLine(again) == line,
                  "taskLine reads back to the same task");
    }
    return 0;
}
