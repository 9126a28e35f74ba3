#pragma once

#include <string>

// This machine's name, as the lock's holder and the record of a sweep name
// it; empty when it has none.
std::string hostName();
