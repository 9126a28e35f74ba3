#pragma once

// The interactive tool's method settings the benchmarks measure, in the
// README's order.

struct Setting {
    const char* label;
    const char* method;
    const char* submethod;
};

inline const Setting kSettings[] = {
    {"none", "none", ""},
    {"framecnt", "framecnt", ""},
    {"motionseg", "motionseg", ""},
    {"optflow otsu", "optflow", "otsu"},
    {"optflow adaptive", "optflow", "adaptive"},
};
