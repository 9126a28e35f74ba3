/*
 * Wraps gethostname, turning its failure into an empty string.
 */
#include "sweep/hostname.hpp"

#include <unistd.h>

std::string hostName() {
    // The spare last byte keeps a cut name terminated.
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}
