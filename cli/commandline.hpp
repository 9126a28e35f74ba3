#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// One option of a program: a name of one letter is written -j, a longer one
// --threads; one that takes a value also -j6, -j 6, --threads=6, --threads 6.
struct OptionSpec {
    const char* name;
    bool takesValue;
};

// What a program's command line may hold.
struct CommandLineRules {
    std::vector<OptionSpec> options;
    // What becomes of an argument that is none of the options. false: one that
    // starts with "-" is an error ("-" alone, and all after "--", are
    // positionals), and an option may also be written -threads or --j. true:
    // it goes to positionals as it stands, "--" too, for a parser after this one.
    bool unknownPassedOn = false;
    size_t maxPositionals = 0;
};

// A program's command line, read by commandLineParse.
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

// Reads argv[1] onwards into command. Empty on success, else what is wrong, in one line.
std::string commandLineParse(int argc, const char* const argv[], const CommandLineRules& rules,
                             CommandLine& command);

// "objectsplit-batch 0.2.0" on standard output.
void versionPrint(const char* program, const char* version);

// One line on standard error after the program's name, every control
// character written out, so that no name in it can break the line; a
// progress line drawn in place is taken off first.
void errorPrint(const char* program, const std::string& line);
