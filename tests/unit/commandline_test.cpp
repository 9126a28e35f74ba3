/*
 * Checks how a command line is split into options and positionals, how whole numbers are read, and
 * how error and version lines are printed. The two table tests share parseCasesCheck and one
 * option list but differ in their rules: one refuses unknown arguments, the other passes them on.
 * The tool test then chains two steps, since toolRunSettingsRead works on the arguments that
 * toolOptionsTake left over. Parsing reports failure as returned text, so the tests compare exact
 * messages.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli/commandline.hpp"
#include "saliency/runcontrol.hpp"

namespace {

struct ParseCase {
    const char* name;
    std::vector<const char*> args;  // without the program name
    std::string error;              // empty: parsed
    // Keyed by the option's name without dashes, with values in the order given. A flag that was
    // seen has an entry with no values, however often it is repeated.
    std::map<std::string, std::vector<std::string>> options = {};
    std::vector<std::string> positionals = {};
};

// Runs each case from a fresh CommandLine, so options found by one case can't show up in the next.
// The expectations don't abort, so one failing row still lets the later rows run.
void parseCasesCheck(const CommandLineRules& rules, const std::vector<ParseCase>& cases) {
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The parser gets a program name first, as main would, and the expected positionals never
        // include it.
        std::vector<const char*> argv{"program"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CommandLine command;
        EXPECT_EQ(commandLineParse(static_cast<int>(argv.size()), argv.data(), rules, command),
                  c.error);
        // After an error only the message is compared; what the command holds by then is left
        // open.
        if (c.error.empty()) {
            EXPECT_EQ(command.options, c.options);
            EXPECT_EQ(command.positionals, c.positionals);
        }
    }
}

// The bool says whether the option takes a value. The entries help and h are independent: -h is
// reported under h, not under help.
const std::vector<OptionSpec> kOptions = {{"help", false},   {"h", false},  {"images", false},
                                          {"threads", true}, {"set", true}, {"j", true}};

}  // namespace

TEST(CommandLine, OptionsInEveryFormAndWhatIsRefused) {
    // Unknown options are errors here, and at most two positionals fit. In "a -- b -c" the first
    // -- isn't counted, but a, b and -c make three, so the line is refused.
    const CommandLineRules rules{kOptions, false, 2};
    parseCasesCheck(
        rules, {
                   {"a value after =, as the next argument, after one dash",
                    {"--threads=6", "--threads", "7", "-threads=8", "-threads", "9"},
                    "",
                    {{"threads", {"6", "7", "8", "9"}}}},
                   {"a short option's value attached, after = or next",
                    {"-j6", "-j=7", "-j", "8", "--j", "9", "-j-1"},
                    "",
                    {{"j", {"6", "7", "8", "9", "-1"}}}},
                   {"a next value taken as it is, an attached one empty",
                    {"--set", "-x", "--threads=", "-j", "--"},
                    "",
                    {{"set", {"-x"}}, {"threads", {""}}, {"j", {"--"}}}},
                   {"flags repeated, positionals in order among options",
                    {"in", "--images", "-images", "out"},
                    "",
                    {{"images", {}}},
                    {"in", "out"}},
                   {"-- before positionals that start with a dash; - alone is one",
                    {"--images", "--", "-in", "--"},
                    "",
                    {{"images", {}}},
                    {"-in", "--"}},
                   {"- alone", {"-", "-h"}, "", {{"h", {}}}, {"-"}},
                   {"a value missing", {"in", "--threads"}, "--threads needs a value"},
                   {"a short value missing", {"-j"}, "-j needs a value"},
                   {"a value for a flag", {"--images=yes"}, "--images takes no value"},
                   {"a value for a short flag", {"-h=1"}, "-h takes no value"},
                   {"unknown", {"--frames=3"}, "unknown option --frames=3"},
                   {"a short flag with more letters", {"-hx"}, "unknown option -hx"},
                   {"a short value attached after two dashes", {"--j6"}, "unknown option --j6"},
                   {"too many positionals", {"a", "b", "c"}, "too many arguments"},
                   {"too many positionals after --", {"a", "--", "b", "-c"}, "too many arguments"},
               });
}

// The interactive tool's mode: its options as its help writes them, and
// everything else, as it stands, for the positional parser after it.
TEST(CommandLine, UnknownArgumentsPassedOnInOrder) {
    // With unknown arguments passed on, -set and --h land among the positionals although their
    // names are listed, and -- no longer ends the options. A known option without its value is
    // still an error.
    const CommandLineRules rules{kOptions, true, SIZE_MAX};
    parseCasesCheck(
        rules,
        {
            {"the options as the help writes them",
             {"--help", "-h", "--set", "a=1", "--set=b=2", "-j6", "-j", "7"},
             "",
             {{"help", {}}, {"h", {}}, {"set", {"a=1", "b=2"}}, {"j", {"6", "7"}}}},
            {"every other spelling passed on",
             {"clip", "-5", "--help=1", "-hx", "--h", "-set", "-images", "--frames", "-", "--x"},
             "",
             {},
             {"clip", "-5", "--help=1", "-hx", "--h", "-set", "-images", "--frames", "-", "--x"}},
            {"-- passed on and the options after it taken",
             {"--", "--help", "a"},
             "",
             {{"help", {}}},
             {"--", "a"}},
            {"a value missing", {"clip", "--set"}, "--set needs a value"},
        });
}

TEST(CommandLine, ToolOptionsLeaveThePositionalsToTheirParser) {
    const std::vector<const char*> argv = {"objectsplit", "clip.mkv",         "--set",   "a=1",
                                           "-5",          "--help=1",         "3",       "--",
                                           "4",           "--settings=f.yml", "framecnt"};
    ToolOptions options;
    ASSERT_EQ(toolOptionsTake(static_cast<int>(argv.size()), argv.data(), options), "");
    // The argument --help=1 doesn't count as --help; it stays in rest instead.
    EXPECT_FALSE(options.help);
    EXPECT_FALSE(options.version);
    EXPECT_EQ(options.sets, std::vector<std::string>{"a=1"});
    EXPECT_EQ(options.settingsFiles, std::vector<std::string>{"f.yml"});
    // Unlike the positionals of commandLineParse, rest keeps the program name in front. The option
    // after -- has still been taken out.
    EXPECT_EQ(options.rest, (std::vector<std::string>{"objectsplit", "clip.mkv", "-5", "--help=1",
                                                      "3", "--", "4", "framecnt"}));
    // The parser skips what starts with a dash.
    const RunSettings settings = toolRunSettingsRead(options);
    // Of the eight entries in rest, the program name and the three with a dash drop out. That
    // leaves clip.mkv, 3, 4 and framecnt, which fill the four settings in this order.
    EXPECT_EQ(settings.videoName, "clip.mkv");
    EXPECT_EQ(settings.startFrame, 3);
    EXPECT_EQ(settings.holdFrame, 4);
    EXPECT_EQ(settings.method, "framecnt");

    const std::vector<const char*> bad = {"objectsplit", "--version", "--settings"};
    // The tool adds the pointer to --help; commandLineParse reports a missing value without it.
    EXPECT_EQ(toolOptionsTake(static_cast<int>(bad.size()), bad.data(), options),
              "--settings needs a value (see --help)");
}

TEST(CommandLine, WholeNumbersDigitsOnlyWithinTheirRange) {
    // The range decides, not the length: 25 digits that amount to 1 pass, while 2147483648, one
    // above INT_MAX, doesn't. A sign is refused even where the range would allow the number, as
    // with -1 from -5 to 10.
    const struct {
        const char* text;
        int min;
        int max;
        bool parsed;
        int value;
    } cases[] = {
        {"0", 0, 10, true, 0},
        {"10", 0, 10, true, 10},
        {"007", 1, 10, true, 7},
        {"11", 0, 10, false, 0},
        {"0", 1, 10, false, 0},
        {"2147483647", 1, INT_MAX, true, INT_MAX},
        {"0000000000000000000000001", 1, 10, true, 1},
        {"2147483648", 1, INT_MAX, false, 0},
        {"99999999999999999999", 1, INT_MAX, false, 0},
        {"", 0, 10, false, 0},
        {"-1", -5, 10, false, 0},
        {"+1", 0, 10, false, 0},
        {" 1", 0, 10, false, 0},
        {"1 ", 0, 10, false, 0},
        {"1.0", 0, 10, false, 0},
        {"0x1", 0, 10, false, 0},
    };
    for (const auto& c : cases) {
        // The quotes make a leading or trailing space visible in a failure message.
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // No case expects -7, so a write to value on a refused text would show.
        int value = -7;
        EXPECT_EQ(wholeNumberParse(c.text, c.min, c.max, value), c.parsed);
        EXPECT_EQ(value, c.parsed ? c.value : -7);
    }
}

TEST(CommandLine, ErrorLineCannotBreakAndVersionLine) {
    testing::internal::CaptureStderr();
    // The newline, tab and escape character must come out as visible backslash sequences, leaving
    // the final newline as the only real line break.
    errorPrint("program", "bad name a\nb\tc\x1b[2J");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "program: bad name a\\nb\\tc\\x1b[2J\n");
    testing::internal::CaptureStdout();
    versionPrint("program", "1.2.3");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "program 1.2.3\n");
}
