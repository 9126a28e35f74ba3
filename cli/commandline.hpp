#pragma once

#include <map>
#include <string>
#include <vector>

// A program's command line: options (--name, or -name, with --name=VALUE or
// --name VALUE for those that take a value) anywhere, "--" before
// positionals that start with "-".
struct CommandLine {
    std::map<std::string, std::vector<std::string>> options;  // name -> values, in order
    std::vector<std::string> positionals;
    bool has(const std::string& name) const { return options.count(name) != 0; }
    // The last value given for name, or fallback.
    std::string value(const std::string& name, const std::string& fallback) const;
    // Every value given for name, in order.
    std::vector<std::string> values(const std::string& name) const;
};

// An option's value as a whole number from min to max, digits only (no sign,
// no blanks); false for anything else.
bool wholeNumberParse(const std::string& text, int min, int max, int& value);

// Reads argv into command; the options are names, valueOptions those of them
// that take a value. Empty on success, else what is wrong, in one line.
std::string commandLineParse(int argc, char** argv, const std::vector<std::string>& options,
                             const std::vector<std::string>& valueOptions, size_t maxPositionals,
                             CommandLine& command);
