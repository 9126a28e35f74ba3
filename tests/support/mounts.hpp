#pragma once

#include <string>

// A file system mounted over an existing directory for the lifetime of the
// object. Mounting needs root (or the capability); where it is refused,
// error says why and nothing is mounted.
struct ScopedMount {
    enum Kind {
        kTmpfs,         // an empty tmpfs of tmpfsBytes
        kReadOnlyBind,  // the directory itself, read-only
    };
    ScopedMount(Kind kind, const std::string& dir, size_t tmpfsBytes = 0);
    ~ScopedMount();
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

    std::string dir;
    std::string error;  // empty when mounted
};

// Writes a file named name into dir until the file system has no byte left;
// true when it ended full.
bool fileSystemFill(const std::string& dir, const std::string& name = "filler");
