/*
 * Splits argv into named options and positionals, and checks numeric option values. Parsing stops
 * at the first error, with command holding what was read up to then, so callers should use it only
 * after an empty result.
 */
#include "cli/commandline.hpp"

#include <algorithm>

bool wholeNumberParse(const std::string& text, int min, int max, int& value) {
    // Nine digits stay within an int.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const int number = std::stoi(text);
    if (number < min || number > max) {
        return false;
    }
    // Written only on success, so a caller's default survives a refused text. Leading zeros are
    // accepted: "007" gives 7.
    value = number;
    return true;
}

std::string CommandLine::value(const std::string& name, const std::string& fallback) const {
    const auto it = options.find(name);
    return it == options.end() ? fallback : it->second.back();
}

std::vector<std::string> CommandLine::values(const std::string& name) const {
    const auto it = options.find(name);
    return it == options.end() ? std::vector<std::string>() : it->second;
}

std::string commandLineParse(int argc, char** argv, const std::vector<std::string>& options,
                             const std::vector<std::string>& valueOptions, size_t maxPositionals,
                             CommandLine& command) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is shorter than two characters and so counts as a positional.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            command.positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
        // Splits at the first '=', so "--a=b=c" gives a the value "b=c".
        const size_t eq = body.find('=');
        const std::string name = body.substr(0, eq);
        if (std::find(options.begin(), options.end(), name) == options.end()) {
            return "unknown option " + arg;
        }
        const bool takesValue =
            std::find(valueOptions.begin(), valueOptions.end(), name) != valueOptions.end();
        if (!takesValue) {
            if (eq != std::string::npos) {
                return "--" + name + " takes no value";
            }
            // Creates an entry with an empty list, which is enough for has() to find it.
            command.options[name];
        } else if (eq != std::string::npos) {
            command.options[name].push_back(body.substr(eq + 1));
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like, even with a leading "-".
            command.options[name].push_back(argv[++i]);
        } else {
            return "--" + name + " needs a value";
        }
    }
    if (command.positionals.size() > maxPositionals) {
        return "too many arguments";
    }
    return "";
}
