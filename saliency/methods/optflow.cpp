#include "optflow.hpp"

// Being written.
void optflowProcess(LoopState&, const std::string&) {}
