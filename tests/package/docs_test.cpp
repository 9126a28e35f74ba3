// The manual page against the README and the program: the settings, keys,
// windows, stored files and environment variables both name must agree; the
// README's examples against what the programs print.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command.hpp"
#include "core/settings.hpp"
#include "pass/methodtable.hpp"
#include "saliency/runcontrol.hpp"
#include "sampleclip.hpp"
#include "testsupport.hpp"

namespace {

using Lines = std::vector<std::string>;
using Names = std::set<std::string>;

// A file that cannot be opened is reported here and read as empty text, so the caller goes on and
// its own checks then fail too.
Lines fileLines(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::stringstream text;
    text << in.rdbuf();
    return linesSplit(text.str());
}

// Removes spaces and tabs at both ends. Text of blanks alone needs the early return, since substr
// throws when its start lies past the end. For "  a b " the first kept position is 2 and the last
// 4, so 3 characters remain.
std::string trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return "";
    }
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Drops one pair of surrounding double quotes or backticks.
std::string unquote(const std::string& text) {
    // The length check keeps a single quote character from counting as both the opening and the
    // closing one.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '`') &&
        text.back() == text.front()) {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

// The lines under the README heading "## title", up to the next such heading.
Lines readmeSection(const Lines& readme, const std::string& title) {
    Lines section;
    bool inside = false;
    for (const std::string& line : readme) {
        // The blank is part of the prefix, so a "### " line does not match and subheadings stay in
        // the section. The test of methods and windows depends on finding them there.
        if (line.rfind("## ", 0) == 0) {
            inside = line == "## " + title;
        } else if (inside) {
            section.push_back(line);
        }
    }
    EXPECT_FALSE(section.empty()) << "README has no section " << title;
    return section;
}

// Cells of column col in the section's table rows, header and rule left out.
Lines tableColumn(const Lines& section, size_t col) {
    Lines cells;
    int row = 0;
    for (const std::string& line : section) {
        // The counter moves only for lines that start with a bar, because the first condition cuts
        // the second off for others. Text before the table is therefore not counted, and the first
        // two rows dropped are the header and its rule. The count is not restarted, so a section
        // should hold one table.
        if (line.rfind("|", 0) != 0 || row++ < 2) {
            continue;
        }
        std::vector<std::string> parts;
        // Without its leading bar, "| `a` | b |" splits into a and b, so index 0 is the first
        // visible cell. The closing bar just ends the last cell and adds no empty one.
        std::stringstream split(line.substr(1));
        for (std::string cell; std::getline(split, cell, '|');) {
            parts.push_back(unquote(trim(cell)));
        }
        if (col < parts.size()) {
            cells.push_back(parts[col]);
        }
    }
    return cells;
}

// The plain text of one line of the page: macro arguments joined as the
// macro sets them, font and spacing escapes removed.
std::string roffText(const std::string& line) {
    // A line that does not start with a dot is plain text and goes straight to the removal of
    // escapes at the end.
    std::string text = line;
    if (!line.empty() && line[0] == '.') {
        std::stringstream words(line.substr(1));
        std::string macro;
        words >> macro;
        // Two-letter font macros (.BR, .IR, ...) alternate fonts with no space between.
        const bool alternating = macro.size() == 2 && macro != "SH" && macro != "TP";
        std::vector<std::string> args;
        // White space is taken first, so that blanks at the end of the line end the loop and do
        // not yield an empty argument.
        for (std::string arg; words >> std::ws && !words.eof();) {
            // A quoted argument runs to its closing quote and keeps its blanks, so "a b" in quotes
            // is one argument and not two.
            if (words.peek() == '"') {
                words.get();
                std::getline(words, arg, '"');
            } else {
                words >> arg;
            }
            args.push_back(arg);
        }
        text.clear();
        for (size_t i = 0; i < args.size(); ++i) {
            text += (i > 0 && !alternating ? " " : "") + args[i];
        }
    }
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP]|\\%)"), "");
    // The page writes an option's dashes as escaped ones. Turned into plain hyphens, they can be
    // compared with the README and with the help texts.
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// The lines under ".SH title", up to the next section.
Lines manSection(const Lines& page, const std::string& title) {
    Lines section;
    bool inside = false;
    for (const std::string& line : page) {
        if (line.rfind(".SH ", 0) == 0) {
            // The macro also takes its title in quotes, as a title of several words may be
            // written, so both forms are matched.
            inside = unquote(line.substr(4)) == title;
        } else if (inside) {
            section.push_back(line);
        }
    }
    // An empty section is reported here, since a misspelt title would otherwise look like a page
    // that lists nothing.
    EXPECT_FALSE(section.empty()) << "manual page has no section " << title;
    return section;
}

// One ".TP" item: its tag and the plain text of its paragraph.
struct ManItem {
    std::string tag;
    std::string body;
};

// The line after .TP is the tag, and the lines up to the next .TP form its body. Lines before the
// first .TP belong to no item and are dropped, and a .PP ends the whole list, so items after it
// are not seen.
std::vector<ManItem> manItems(const Lines& section) {
    std::vector<ManItem> items;
    for (size_t i = 0; i < section.size(); ++i) {
        if (section[i] == ".TP" && i + 1 < section.size()) {
            // The index moves on here so that the tag line is not read again as the start of the
            // body.
            items.push_back({roffText(section[++i]), ""});
        } else if (section[i] == ".PP") {
            break;
        } else if (!items.empty()) {
            // The blank keeps words at the line break apart. It also leaves one at the end of the
            // body, which an exact comparison has to trim.
            items.back().body += roffText(section[i]) + " ";
        }
    }
    return items;
}

// As a set, the tags lose their order and repeats, so comparisons of tags ask only which names
// there are.
Names manTags(const Lines& section) {
    Names tags;
    for (const ManItem& item : manItems(section)) {
        tags.insert(item.tag);
    }
    return tags;
}

// The framework builds a new fixture for each test, so both files are read again each time and a
// missing one is reported in each test that uses it.
class ManualPage : public testing::Test {
protected:
    const Lines readme = fileLines(OBJECTSPLIT_README);
    const Lines page = fileLines(OBJECTSPLIT_MANPAGE);
};

// What a command printed on standard output and standard error, and its status.
std::string commandOutput(const std::string& command, int& status) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    EXPECT_NE(pipe, nullptr) << command;
    std::string output;
    char buffer[512];
    // The bytes are appended by count because fread puts no terminator after them. A pipe that did
    // not open skips the loop and leaves the output empty.
    for (size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    // The status is the one of waiting for the shell, not the bare exit code, so callers should
    // only compare it with 0. It is -1 when there was no pipe.
    status = pipe != nullptr ? pclose(pipe) : -1;
    return output;
}

// With -z groff prints no formatted page, and with -ww it turns on all its warnings, so any text
// that comes back is a complaint. Here the loop's page is a path and hides the fixture's member of
// that name.
TEST_F(ManualPage, RendersWithoutWarnings) {
    for (const char* page :
         {OBJECTSPLIT_MANPAGE, OBJECTSPLIT_BATCH_MANPAGE, OBJECTSPLIT_SWEEP_MANPAGE}) {
        SCOPED_TRACE(page);
        int status = 0;
        EXPECT_EQ(commandOutput(std::string("groff -man -ww -z -Tutf8 '") + page + "'", status),
                  "");
        EXPECT_EQ(status, 0) << "groff failed";
    }
}

// The README's table stands in the middle: the page's names and defaults must match its columns,
// and the same defaults must match the parser's. These are lists and not sets, so the order of the
// settings counts too.
TEST_F(ManualPage, SettingsAgreeWithReadmeAndParser) {
    const Lines commandLine = readmeSection(readme, "Command line");
    std::string readmeSynopsis;
    for (const std::string& line : commandLine) {
        if (line.rfind("objectsplit ", 0) == 0) {
            readmeSynopsis = line;
        }
    }
    std::string manSynopsis;
    // The synopsis may be spread over several lines of the page, so their plain texts are joined
    // with blanks into the one line that the README has.
    for (const std::string& line : manSection(page, "SYNOPSIS")) {
        manSynopsis += (manSynopsis.empty() ? "" : " ") + roffText(line);
    }
    EXPECT_EQ(manSynopsis, readmeSynopsis);

    // The parser's defaults, with the README's word for an empty one.
    const char* const noArguments[] = {"objectsplit"};
    // With the program's name as the only argument, every setting keeps its default.
    const RunSettings defaults = runSettingsRead(1, noArguments);
    // The order has to be that of the README's rows, as the lists are compared element by element.
    const Lines parsed = {defaults.videoName.empty() ? "empty" : defaults.videoName,
                          std::to_string(defaults.startFrame), std::to_string(defaults.holdFrame),
                          defaults.method, defaults.optflow_submethod};

    Lines manNames;
    Lines manDefaults;
    // The group takes as much as it can and gives back just the final dot, so "Default: 0.5."
    // yields 0.5.
    const std::regex defaultText(R"(Default: (\S+)\.)");
    for (const ManItem& item : manItems(manSection(page, "SETTINGS"))) {
        manNames.push_back(item.tag);
        std::smatch match;
        // An item without a default still adds an empty entry, which keeps the entries level with
        // the README's rows.
        manDefaults.push_back(std::regex_search(item.body, match, defaultText) ? match[1].str()
                                                                               : "");
    }
    EXPECT_EQ(manNames, tableColumn(commandLine, 1));
    EXPECT_EQ(manDefaults, tableColumn(commandLine, 2));
    EXPECT_EQ(manDefaults, parsed);
}

// The tags of each page section must be the first column of the matching README table, compared as
// sets, so the order of the rows is free.
TEST_F(ManualPage, KeysFilesAndVariablesAgreeWithReadme) {
    const struct {
        const char* readmeTitle;
        const char* manTitle;
    } cases[] = {
        {"Keys", "KEYS"},
        {"Stored images", "FILES"},
        {"Environment", "ENVIRONMENT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manTitle);
        const Lines column = tableColumn(readmeSection(readme, c.readmeTitle), 0);
        EXPECT_EQ(manTags(manSection(page, c.manTitle)), Names(column.begin(), column.end()));
    }
}

TEST_F(ManualPage, FilesAndDirectoryAreTheOnesStored) {
    TempDir dir;
    {
        // The variable sends the images to an empty folder, so the names found there afterwards
        // are just those that imagesStore wrote.
        EnvSet imagesDir("OBJECTSPLIT_IMAGES_DIR", dir.path);
        LoopState state;
        const cv::Mat image(2, 3, CV_8UC1, cv::Scalar(7));
        // All five images are filled with the same small picture. Only the names of the files
        // matter here, not what is in them.
        state.frame = state.saliencyMap = state.saliencyBinary = image;
        state.flowMagnitude = state.flowProcessResult = image;
        // What the store prints is caught and thrown away, so that it does not mix with the test's
        // own output.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(imagesStore(state));
        testing::internal::GetCapturedStdout();
    }
    Names stored;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        stored.insert(entry.path().filename().string());
    }
    EXPECT_EQ(manTags(manSection(page, "FILES")), stored);

    // The default folder is read with the variable set to empty text, whatever the environment of
    // the test run holds.
    EnvSet unset("OBJECTSPLIT_IMAGES_DIR", "");
    const std::string defaultDir = imagesDirectory();
    // Each line goes through roffText first, so a path whose hyphens are escaped in the page is
    // still found.
    const auto names = [&defaultDir](const Lines& lines) {
        for (const std::string& line : lines) {
            if (roffText(line).find(defaultDir) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(names(readmeSection(readme, "Stored images"))) << defaultDir;
    EXPECT_TRUE(names(manSection(page, "FILES"))) << defaultDir;
    EXPECT_TRUE(names(manSection(page, "ENVIRONMENT"))) << defaultDir;
}

TEST_F(ManualPage, MethodsAndWindowsAgreeWithReadmeAndCode) {
    Names keywords;
    for (const MethodEntry& method : methodTable()) {
        // Entries of the table that have a baseline are left out: the page and the README's
        // headings must name the others and nothing more.
        if (method.baseline == nullptr) {
            keywords.insert(method.keyword);
        }
    }
    const Lines windows = readmeSection(readme, "Windows");
    Names readmeMethods;
    Names readmeQuoted;
    const std::regex quoted("\"([^\"]+)\"");
    for (const std::string& line : windows) {
        // Names quoted in a "### " heading count as methods, those in other lines as windows or
        // keywords. The two sets are checked against different lists.
        Names& into = line.rfind("### ", 0) == 0 ? readmeMethods : readmeQuoted;
        for (std::sregex_iterator m(line.begin(), line.end(), quoted), end; m != end; ++m) {
            into.insert((*m)[1].str());
        }
    }
    EXPECT_EQ(manTags(manSection(page, "METHODS")), keywords);
    EXPECT_EQ(readmeMethods, keywords);

    // Every window of the page is named in the README's, and every name quoted
    // there is a window of the page or a keyword.
    const Names manWindows = manTags(manSection(page, "WINDOWS"));
    Names allowed = manWindows;
    allowed.insert(keywords.begin(), keywords.end());
    // The README may also quote this submethod, which is neither a window nor a method keyword.
    allowed.insert("otsu");
    for (const std::string& title : manWindows) {
        EXPECT_EQ(readmeQuoted.count(title), 1u) << "README does not name window " << title;
    }
    for (const std::string& name : readmeQuoted) {
        EXPECT_EQ(allowed.count(name), 1u) << "manual page does not name window " << name;
    }
}

TEST(BatchManualPage, OptionsAreThoseOfTheHelp) {
    int status = 0;
    const std::string help = commandOutput(std::string(OBJECTSPLIT_BATCH_BIN) + " --help", status);
    EXPECT_EQ(status, 0);
    Names helpOptions;
    for (const std::string& line : linesSplit(help)) {
        if (line.rfind("  --", 0) == 0) {
            // The name runs from the first dash to the next blank, so "  --images  text" gives
            // --images, where the blank is at 10 and the length is 10 - 2 = 8. When no blank
            // follows, the length is huge and substr takes the rest of the line.
            helpOptions.insert(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    EXPECT_FALSE(helpOptions.empty()) << help;
    EXPECT_EQ(manTags(manSection(fileLines(OBJECTSPLIT_BATCH_MANPAGE), "OPTIONS")), helpOptions);
}

// Every option line of the help ("  --name..." or "  -j N") is an item of the page's OPTIONS.
TEST(SweepManualPage, OptionsAreThoseOfTheHelp) {
    int status = 0;
    const std::string help = commandOutput(std::string(OBJECTSPLIT_SWEEP_BIN) + " --help", status);
    EXPECT_EQ(status, 0);
    Names helpOptions;
    // The whole line must match, with a dash right after two blanks, so lines indented further are
    // passed over. A value in capitals belongs to the name, as in "-j N". A description starting
    // with a capital, such as "Print", is not taken for one, because a blank or the line's end
    // must follow the capitals.
    const std::regex option(R"(  (--?[a-z-]+(=[A-Z]+| [A-Z]+)?)( .*)?)");
    for (const std::string& line : linesSplit(help)) {
        std::smatch match;
        if (std::regex_match(line, match, option)) {
            helpOptions.insert(match[1].str());
        }
    }
    EXPECT_FALSE(helpOptions.empty()) << help;
    EXPECT_EQ(manTags(manSection(fileLines(OBJECTSPLIT_SWEEP_MANPAGE), "OPTIONS")), helpOptions);
}

// Every setting, with its type, default and range, as the code's one table has them.
TEST(BatchManualPage, SettingsAreTheCodesTable) {
    const Lines readme = fileLines(OBJECTSPLIT_README);
    std::map<std::string, std::vector<std::string>> readmeRows;
    for (const std::string& line : readme) {
        std::vector<std::string> cells;
        // A line that is not a table row is split as empty text and so gives no cells.
        std::stringstream split(line.size() > 1 && line[0] == '|' ? line.substr(1) : "");
        for (std::string cell; std::getline(split, cell, '|');) {
            cells.push_back(unquote(trim(cell)));
        }
        // Rows are known by their five cells, wherever they stand in the README. Header and rule
        // rows get in as well but do no harm, since rows are looked up by setting key. The fifth
        // cell is not compared.
        if (cells.size() == 5) {
            readmeRows[cells[0]] = {cells[1], cells[2], cells[3]};
        }
    }
    std::map<std::string, std::string> pageItems;
    for (const ManItem& item :
         manItems(manSection(fileLines(OBJECTSPLIT_BATCH_MANPAGE), "SETTINGS"))) {
        pageItems[item.tag] = trim(item.body);
    }
    const std::vector<SettingInfo> settings = settingsDescribe(PassSettings{});
    for (const SettingInfo& info : settings) {
        SCOPED_TRACE(info.key);
        // A key the README lacks gives an empty row here, so the failure names the setting.
        EXPECT_EQ(readmeRows[info.key],
                  (std::vector<std::string>{info.type, info.value, info.allowed}));
        std::string type = info.type;
        // The page's text is a sentence. A type "integer" with default 3 and range "1 to 9", for
        // instance, must read "Integer, default 3: 1 to 9."
        type[0] = static_cast<char>(std::toupper(type[0]));
        EXPECT_EQ(pageItems[info.key],
                  type + ", default " + info.value + ": " + info.allowed + ".");
    }
    // Every setting has been looked up above, so equal counts mean that the page describes nothing
    // that is not a setting.
    EXPECT_EQ(pageItems.size(), settings.size());
}

// The README's code blocks that are grids or settings files: every line a
// "section: { ... }".
std::vector<std::string> readmeGrids(const Lines& readme) {
    const std::regex gridLine(R"([a-z]+: \{.*\})");
    std::vector<std::string> grids;
    bool inside = false;
    bool grid = false;
    std::string text;
    for (const std::string& line : readme) {
        const std::string bare = trim(line);
        if (bare.rfind("```", 0) == 0) {
            // This is reached at a closing fence. A block is kept only if it has text and all its
            // lines had the form of a grid.
            if (inside && grid && !text.empty()) {
                grids.push_back(text);
            }
            inside = !inside;
            // Each fence starts with the assumption that a grid follows. The first line that does
            // not fit clears it for the rest of the block.
            grid = true;
            text.clear();
        } else if (inside && !bare.empty()) {
            grid = grid && std::regex_match(bare, gridLine);
            text += bare + "\n";
        }
    }
    return grids;
}

// Every point name the README shows (READABLE_HASH) is one the sweep prints
// for the defaults or for one of the README's grids, so that none goes stale
// when the settings change.
TEST(ReadmeExamples, PointNamesAreThoseTheSweepPrints) {
    const Lines readme = fileLines(OBJECTSPLIT_README);
    Names shown;
    // A name is a run without blanks, backticks, bars or opening brackets that ends in an
    // underscore and eight hex digits. The last part refuses longer endings: x_0123abcd matches
    // and x_0123abcde does not.
    const std::regex name(R"(([^\s`|(]+_[0-9a-f]{8})(?![0-9A-Za-z_]))");
    for (const std::string& line : readme) {
        for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it) {
            shown.insert((*it)[1].str());
        }
    }
    ASSERT_FALSE(shown.empty());

    TempDir dir;
    const std::string tree = dir.file("tree");
    ASSERT_EQ(sampleBenchmarkWrite(tree + "/baseline/one", {64, 48}, 3, 1, 3), "");
    std::vector<std::string> grids = readmeGrids(readme);
    // Guards the search for grids itself: if it found none, only the defaults would be swept.
    ASSERT_GE(grids.size(), 2u);
    grids.insert(grids.begin(), "");  // no --grid: the defaults
    Names printed;
    // Each grid gets a results folder of its own, so no sweep meets the results of another.
    for (size_t i = 0; i < grids.size(); ++i) {
        std::vector<std::string> args{tree, dir.file("results" + std::to_string(i)), "--methods",
                                      "framecnt"};
        if (!grids[i].empty()) {
            const std::string grid = dir.file("grid" + std::to_string(i) + ".yml");
            std::ofstream(grid) << grids[i];
            args.insert(args.end(), {"--grid", grid});
        }
        const CommandResult run = commandRun(OBJECTSPLIT_SWEEP_BIN, args);
        EXPECT_EQ(run.status, 0) << grids[i] << run.err;
        // The first table's rows, up to the blank line after it.
        const Lines lines = linesSplit(run.out);
        // The first two lines are the table's header and rule. A point's name is the text up to
        // the first blank, and output shorter than three lines adds nothing.
        for (size_t row = 2; row < lines.size() && !lines[row].empty(); ++row) {
            printed.insert(lines[row].substr(0, lines[row].find(' ')));
        }
    }
    // The check goes one way: each name the README shows must have been printed, but the sweeps
    // may print points that the README does not mention.
    for (const std::string& point : shown) {
        EXPECT_EQ(printed.count(point), 1u)
            << "README shows " << point << ", which no sweep of its grids prints";
    }
}

// The programs' package description names every program the package installs.
TEST(PackageDescription, NamesEveryProgram) {
    std::string text;
    bool inside = false;
    for (const std::string& line : fileLines(OBJECTSPLIT_CONTROL)) {
        // A "Package: " line opens a package's part of the control file, and the exact comparison
        // keeps out packages whose names merely begin with objectsplit.
        if (line.rfind("Package: ", 0) == 0) {
            inside = line == "Package: objectsplit";
        } else if (inside) {
            text += line + "\n";
        }
    }
    ASSERT_NE(text, "") << "packaging/debian/control has no package objectsplit";
    std::stringstream programs(OBJECTSPLIT_PROGRAM_NAMES);
    for (std::string program; programs >> program;) {
        // A name must stand alone, after a blank or the start and before a blank, comma or full
        // stop. So "objectsplit-batch" in the text does not count as naming objectsplit.
        EXPECT_TRUE(std::regex_search(text, std::regex("(^|\\s)" + program + "[\\s,.]")))
            << "the description of package objectsplit does not name " << program;
    }
}

}  // namespace
