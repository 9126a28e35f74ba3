#include "cli/commandline.hpp"

#include <algorithm>
#include <cstdio>

#include "cli/progress.hpp"
#include "core/printable.hpp"

namespace {

// An argument that names an option of the rules, and the value attached to it.
struct OptionWritten {
    const OptionSpec* option = nullptr;  // none: not an option of the rules
    bool attached = false;               // "=VALUE" or, after one letter, "VALUE"
    std::string value;
};

const OptionSpec* optionFind(const std::vector<OptionSpec>& options, const std::string& name) {
    const auto it = std::find_if(options.begin(), options.end(),
                                 [&name](const OptionSpec& o) { return name == o.name; });
    return it == options.end() ? nullptr : &*it;
}

bool isShort(const OptionSpec& option) {
    return option.name[0] != '\0' && option.name[1] == '\0';
}

// The option as the program documents it: -j, --threads.
std::string optionShown(const OptionSpec& option) {
    return (isShort(option) ? "-" : "--") + std::string(option.name);
}

// body is arg without its dashes; a name of body up to "=", with the rest as its value.
OptionWritten nameBeforeEquals(const std::vector<OptionSpec>& options, const std::string& body) {
    OptionWritten written;
    const size_t eq = body.find('=');
    written.option = optionFind(options, body.substr(0, eq));
    if (written.option != nullptr && eq != std::string::npos) {
        written.attached = true;
        written.value = body.substr(eq + 1);
    }
    return written;
}

// body is arg without its dash: one letter, then its value if it takes one (-j6, -j=6).
OptionWritten letterWithValue(const std::vector<OptionSpec>& options, const std::string& body) {
    OptionWritten written;
    const OptionSpec* option = optionFind(options, body.substr(0, 1));
    if (option == nullptr || (body.size() > 1 && !option->takesValue)) {
        return written;
    }
    written.option = option;
    if (body.size() > 1) {
        written.attached = true;
        written.value = body.substr(body[1] == '=' ? 2 : 1);
    }
    return written;
}

// The option arg names, written as the rules allow; arg starts with "-" and has more.
OptionWritten optionRead(const std::string& arg, const CommandLineRules& rules) {
    const bool doubleDash = arg[1] == '-';
    const std::string body = arg.substr(doubleDash ? 2 : 1);
    if (rules.unknownPassedOn) {
        // Only the spellings of --help: --name, --name=VALUE, -n, -nVALUE.
        OptionWritten written = doubleDash ? nameBeforeEquals(rules.options, body)
                                           : letterWithValue(rules.options, body);
        const bool spelled = written.option != nullptr && isShort(*written.option) != doubleDash &&
                             (!written.attached || written.option->takesValue);
        return spelled ? written : OptionWritten{};
    }
    OptionWritten written = nameBeforeEquals(rules.options, body);
    if (written.option == nullptr && !doubleDash) {
        written = letterWithValue(rules.options, body);
    }
    return written;
}

}  // namespace

bool wholeNumberParse(const std::string& text, int min, int max, int& value) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // Past its leading zeros, eighteen digits stay within a long long.
    const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size() - 1));
    if (digits.size() > 18) {
        return false;
    }
    const long long number = std::stoll(digits);
    if (number < min || number > max) {
        return false;
    }
    value = static_cast<int>(number);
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

std::string commandLineParse(int argc, const char* const argv[], const CommandLineRules& rules,
                             CommandLine& command) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            command.positionals.push_back(arg);
            continue;
        }
        if (arg == "--" && !rules.unknownPassedOn) {
            optionsEnded = true;
            continue;
        }
        const OptionWritten written = optionRead(arg, rules);
        if (written.option == nullptr) {
            if (!rules.unknownPassedOn) {
                return "unknown option " + arg;
            }
            command.positionals.push_back(arg);
            continue;
        }
        const OptionSpec& option = *written.option;
        std::vector<std::string>& values = command.options[option.name];
        if (!option.takesValue) {
            if (written.attached) {
                return optionShown(option) + " takes no value";
            }
        } else if (written.attached) {
            values.push_back(written.value);
        } else if (i + 1 < argc) {
            values.push_back(argv[++i]);
        } else {
            return optionShown(option) + " needs a value";
        }
    }
    if (command.positionals.size() > rules.maxPositionals) {
        return "too many arguments";
    }
    return "";
}

void versionPrint(const char* program, const char* version) {
    std::printf("%s %s\n", program, version);
}

void errorPrint(const char* program, const std::string& line) {
    progressClear();
    std::fprintf(stderr, "%s: %s\n", program, printableText(line).c_str());
}
