#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// The bytes libFuzzer hands a harness, as the text the parsers take.
inline std::string fuzzText(const unsigned char* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A property the parsed result must have; a breach is a crash libFuzzer keeps.
inline void fuzzCheck(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}
