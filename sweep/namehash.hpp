#pragma once

#include <cstdint>
#include <string>

// FNV-1a of text: the hashes in the sweep's folder and file names, so a
// name stays the same from one version to the next.
inline uint32_t nameHash32(const std::string& text) {
    uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return hash;
}

inline uint64_t nameHash64(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}
