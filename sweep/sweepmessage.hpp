#pragma once

#include <string>

// Text of names and values as the sweep's messages show them: every control
// character written out (\n, \r, \t, else \xHH), so that a message stays one line.
std::string messageText(const std::string& text);
