#include "framecnt.hpp"

// Being written.
void framecntProcess(LoopState&) {}
