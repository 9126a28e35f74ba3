#include "motionseg.hpp"

// Being written.
void motionsegProcess(LoopState&) {}
