// The manual against the programs and the code: each manual page's options are
// those of its program's --help, its settings, methods, keys, windows and
// stored files those of the code; the README's and the guides' links lead to
// files and headings that exist, their runnable blocks run, and the point
// names they show are those a sweep prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Names = std::set<std::string>;

const std::string kSource = OBJECTSPLIT_SOURCE_DIR;
const std::string kReadme = kSource + "/README.md";

std::string manPage(const std::string& program) {
    return kSource + "/docs/" + program + ".1.in";
}
std::string guide(const std::string& name) {
    return kSource + "/docs/" + name;
}

// A file that cannot be opened is reported here and read as empty text, so the caller goes on and
// its own checks then fail too.
Lines fileLines(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::stringstream text;
    text << in.rdbuf();
    return linesSplit(text.str());
}

// README.md and every docs/*.md, sorted.
std::vector<std::string> markdownFiles() {
    std::vector<std::string> files{kReadme};
    for (const auto& entry : fs::directory_iterator(kSource + "/docs")) {
        if (entry.path().extension() == ".md") {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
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

// The lines under the Markdown heading "## title", up to the next such heading.
Lines markdownSection(const Lines& text, const std::string& title) {
    Lines section;
    bool inside = false;
    for (const std::string& line : text) {
        if (line.rfind("## ", 0) == 0) {
            inside = line == "## " + title;
        } else if (inside) {
            section.push_back(line);
        }
    }
    EXPECT_FALSE(section.empty()) << "no section " << title;
    return section;
}

// The plain text of one line of a manual page: macro arguments joined as the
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

// The items of a section, from its first ".TP" to the ".PP" that closes the list.
std::vector<ManItem> manItems(const Lines& section) {
    std::vector<ManItem> items;
    for (size_t i = 0; i < section.size(); ++i) {
        if (section[i] == ".TP" && i + 1 < section.size()) {
            items.push_back({roffText(section[++i]), ""});
        } else if (section[i] == ".PP" && !items.empty()) {
            break;
        } else if (!items.empty()) {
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

std::string helpOf(const std::string& program) {
    int status = 0;
    const std::string help = commandOutput(program + " --help", status);
    EXPECT_EQ(status, 0) << program << " --help\n" << help;
    return help;
}

// The programs and their pages; the report is built with the Python module only,
// and the build tree's make-sample installs as objectsplit-sample.
std::vector<std::pair<std::string, std::string>> programPages() {
    std::vector<std::pair<std::string, std::string>> pages;
    for (const char* program : {"objectsplit", "objectsplit-batch", "objectsplit-sweep"}) {
        pages.emplace_back(std::string(OBJECTSPLIT_BIN_DIR) + "/" + program, manPage(program));
    }
    pages.emplace_back(OBJECTSPLIT_BIN_DIR "/make-sample", manPage("objectsplit-sample"));
    if (std::string(OBJECTSPLIT_REPORT_BIN) != "") {
        pages.emplace_back(OBJECTSPLIT_REPORT_BIN, manPage("objectsplit-report"));
    }
    return pages;
}

// One spelling of an option, its value's name after one space: "--mask=NAME"
// and "--mask NAME" are both "--mask NAME".
std::string optionForm(const std::string& text) {
    static const std::regex form(R"((--?[A-Za-z0-9][A-Za-z0-9-]*)(?:[= ](.+))?)");
    std::smatch match;
    const std::string bare = trim(text);
    if (!std::regex_match(bare, match, form)) {
        return "not an option: " + bare;
    }
    return match[1].str() + (match[2].matched ? " " + trim(match[2].str()) : "");
}

// Every spelling of a comma-separated list of them ("-h, --help").
void optionFormsAdd(const std::string& list, Names& forms) {
    std::stringstream split(list);
    for (std::string part; std::getline(split, part, ',');) {
        forms.insert(optionForm(part));
    }
}

// The options of a --help: each line indented by two to four spaces and
// starting with "-", up to the two spaces before its text.
Names helpOptions(const std::string& help) {
    Names forms;
    static const std::regex line(R"( {2,4}(-\S.*))");
    for (const std::string& text : linesSplit(help)) {
        std::smatch match;
        if (std::regex_match(text, match, line)) {
            const std::string entry = match[1].str();
            optionFormsAdd(entry.substr(0, entry.find("  ")), forms);
        }
    }
    return forms;
}

Names pageOptions(const std::string& page) {
    Names forms;
    for (const std::string& tag : manTags(manSection(fileLines(page), "OPTIONS"))) {
        optionFormsAdd(tag, forms);
    }
    return forms;
}

TEST(ManualPages, RenderWithoutWarnings) {
    for (const auto& [program, page] : programPages()) {
        SCOPED_TRACE(page);
        int status = 0;
        EXPECT_EQ(commandOutput("groff -man -ww -z -Tutf8 '" + page + "'", status), "");
        EXPECT_EQ(status, 0) << "groff failed";
    }
}

TEST(ManualPages, OptionsAreThoseOfTheHelp) {
    for (const auto& [program, page] : programPages()) {
        SCOPED_TRACE(page);
        const std::string help = helpOf(program);
        const Names fromHelp = helpOptions(help);
        EXPECT_FALSE(fromHelp.empty()) << help;
        EXPECT_EQ(pageOptions(page), fromHelp);
    }
}

// Options and value names of a synopsis or usage, in order.
Lines synopsisWords(const std::string& text) {
    static const std::regex word(R"(--?[a-z][a-z-]*|[A-Z]+)");
    Lines words;
    for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it) {
        words.push_back(it->str());
    }
    return words;
}

// The usage of a --help: from "usage:" to the first blank line.
std::string helpUsage(const std::string& help) {
    std::string usage;
    for (const std::string& line : linesSplit(help)) {
        if (line.empty() && !usage.empty()) {
            break;
        }
        usage += line + " ";
    }
    return usage;
}

TEST(ToolManualPage, SettingsAreTheUsagesAndTheParsers) {
    const Lines page = fileLines(manPage("objectsplit"));
    std::string synopsis;
    for (const std::string& line : manSection(page, "SYNOPSIS")) {
        synopsis += roffText(line) + " ";
    }
    const Lines words = synopsisWords(synopsis);
    EXPECT_EQ(words, synopsisWords(helpUsage(helpOf(OBJECTSPLIT_BIN_DIR "/objectsplit"))));

    // The parser's defaults, with the page's word for an empty one.
    const char* const noArguments[] = {"objectsplit"};
    const RunSettings defaults = runSettingsRead(1, noArguments);
    const Lines parsed = {defaults.videoName.empty() ? "empty" : defaults.videoName,
                          std::to_string(defaults.startFrame), std::to_string(defaults.holdFrame),
                          defaults.method, defaults.optflow_submethod};

    Lines names;
    Lines pageDefaults;
    const std::regex defaultText(R"(Default: (\S+)\.)");
    for (const ManItem& item : manItems(manSection(page, "SETTINGS"))) {
        names.push_back(item.tag);
        std::smatch match;
        pageDefaults.push_back(std::regex_search(item.body, match, defaultText) ? match[1].str()
                                                                                : "");
    }
    // The settings are the positional words that end the synopsis.
    ASSERT_LE(names.size(), words.size());
    EXPECT_EQ(names, Lines(words.end() - static_cast<long>(names.size()), words.end()));
    EXPECT_EQ(pageDefaults, parsed);
}

// The keys the help names ("Keys: q quits; p pauses ...; s, while paused, ..."),
// and any other.
TEST(ToolManualPage, KeysAreThoseOfTheHelp) {
    const std::string help = helpOf(OBJECTSPLIT_BIN_DIR "/objectsplit");
    const size_t start = help.find("Keys:");
    ASSERT_NE(start, std::string::npos) << help;
    std::string keysText = help.substr(start, help.find("\n\n", start) - start);
    std::replace(keysText.begin(), keysText.end(), '\n', ' ');
    Names keys{"any other"};
    const std::regex key(R"((?:: |; )([a-z])[ ,])");
    for (std::sregex_iterator it(keysText.begin(), keysText.end(), key), end; it != end; ++it) {
        keys.insert((*it)[1].str());
    }
    EXPECT_GT(keys.size(), 1u) << keysText;
    EXPECT_EQ(manTags(manSection(fileLines(manPage("objectsplit")), "KEYS")), keys);
}

TEST(ToolManualPage, FilesAndDirectoryAreTheOnesStored) {
    const Lines page = fileLines(manPage("objectsplit"));
    TempDir dir;
    {
        EnvSet imagesDir("OBJECTSPLIT_IMAGES_DIR", dir.path);
        LoopState state;
        const cv::Mat image(2, 3, CV_8UC1, cv::Scalar(7));
        state.frame = state.saliencyMap = state.saliencyBinary = image;
        state.flowMagnitude = state.flowProcessResult = image;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(imagesStore(state));
        testing::internal::GetCapturedStdout();
    }
    Names stored;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        stored.insert(entry.path().filename().string());
    }
    EXPECT_EQ(manTags(manSection(page, "FILES")), stored);

    EnvSet unset("OBJECTSPLIT_IMAGES_DIR", "");
    const std::string defaultDir = imagesDirectory();
    const auto names = [&defaultDir](const Lines& lines) {
        for (const std::string& line : lines) {
            if (roffText(line).find(defaultDir) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(names(manSection(page, "FILES"))) << defaultDir;
    EXPECT_TRUE(names(manSection(page, "ENVIRONMENT"))) << defaultDir;
}

// Every variable the tool's help and its guide name is one its page lists.
TEST(ToolManualPage, EnvironmentHoldsTheVariablesNamed) {
    const Names listed = manTags(manSection(fileLines(manPage("objectsplit")), "ENVIRONMENT"));
    std::string text = helpOf(OBJECTSPLIT_BIN_DIR "/objectsplit");
    for (const std::string& line : fileLines(guide("tuning.md"))) {
        text += line + "\n";
    }
    const std::regex variable(R"((OBJECTSPLIT|OPENCV)_[A-Z_]*[A-Z])");
    size_t named = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), variable), end; it != end; ++it) {
        ++named;
        EXPECT_EQ(listed.count(it->str()), 1u) << it->str() << " is not in ENVIRONMENT";
    }
    EXPECT_GT(named, 0u);
}

Names methodKeywords(bool baselines) {
    Names keywords;
    for (const MethodEntry& method : methodTable()) {
        if ((method.baseline != nullptr) == baselines) {
            keywords.insert(method.keyword);
        }
    }
    return keywords;
}

TEST(ManualPages, MethodsAreTheTables) {
    EXPECT_EQ(manTags(manSection(fileLines(manPage("objectsplit")), "METHODS")),
              methodKeywords(false));
    EXPECT_EQ(manTags(manSection(fileLines(manPage("objectsplit-batch")), "BASELINES")),
              methodKeywords(true));
}

// The tuning guide's pictures of the windows: a heading per method of the
// table, every window of the page named, and no name that is not one.
TEST(ToolManualPage, WindowsAreThoseTheGuideShows) {
    const Names keywords = methodKeywords(false);
    Names headings;
    Names quoted;
    const std::regex quote("\"([^\"]+)\"");
    for (const std::string& line : markdownSection(fileLines(guide("tuning.md")), "The windows")) {
        Names& into = line.rfind("### ", 0) == 0 ? headings : quoted;
        for (std::sregex_iterator m(line.begin(), line.end(), quote), end; m != end; ++m) {
            into.insert((*m)[1].str());
        }
    }
    EXPECT_EQ(headings, keywords);

    const Names windows = manTags(manSection(fileLines(manPage("objectsplit")), "WINDOWS"));
    Names allowed = windows;
    allowed.insert(keywords.begin(), keywords.end());
    allowed.insert("otsu");
    for (const std::string& title : windows) {
        EXPECT_EQ(quoted.count(title), 1u) << "the guide does not name window " << title;
    }
    for (const std::string& name : quoted) {
        EXPECT_EQ(allowed.count(name), 1u) << "the manual page does not name window " << name;
    }
}

// Every setting, with its type, default and range, as the code's one table has
// them, then what it means.
TEST(BatchManualPage, SettingsAreTheCodesTable) {
    std::map<std::string, std::string> pageItems;
    for (const ManItem& item :
         manItems(manSection(fileLines(manPage("objectsplit-batch")), "SETTINGS"))) {
        pageItems[item.tag] = trim(item.body);
    }
    const std::vector<SettingInfo> settings = settingsDescribe(PassSettings{});
    for (const SettingInfo& info : settings) {
        SCOPED_TRACE(info.key);
        std::string type = info.type;
        type[0] = static_cast<char>(std::toupper(type[0]));
        const std::string rule = type + ", default " + info.value + ": " + info.allowed + ".";
        const std::string& body = pageItems[info.key];
        EXPECT_EQ(body.substr(0, rule.size() + 1), rule + " ") << body;
        EXPECT_GT(body.size(), rule.size() + 1) << "no meaning after " << rule;
    }
    EXPECT_EQ(pageItems.size(), settings.size());
}

// A Markdown file's lines outside fenced code blocks, code spans blanked out.
Lines markdownProse(const Lines& text) {
    Lines prose;
    bool fenced = false;
    for (const std::string& line : text) {
        if (trim(line).rfind("```", 0) == 0) {
            fenced = !fenced;
            prose.emplace_back();
        } else {
            prose.push_back(fenced ? "" : std::regex_replace(line, std::regex("`[^`]*`"), "``"));
        }
    }
    return prose;
}

// The anchors of a file's headings as the renderer makes them: lower case,
// spaces to "-", punctuation but "-" and "_" dropped, repeats numbered.
Names headingAnchors(const std::string& path) {
    Names anchors;
    std::map<std::string, int> seen;
    for (const std::string& line : markdownProse(fileLines(path))) {
        const size_t text = line.find_first_not_of('#');
        if (line.empty() || line[0] != '#' || text == std::string::npos || line[text] != ' ') {
            continue;
        }
        std::string anchor;
        for (const char c : trim(line.substr(text))) {
            const auto byte = static_cast<unsigned char>(c);
            if (std::isalnum(byte) || c == '-' || c == '_' || byte >= 0x80) {
                anchor += static_cast<char>(std::tolower(byte));
            } else if (c == ' ') {
                anchor += '-';
            }
        }
        const int repeat = seen[anchor]++;
        anchors.insert(repeat == 0 ? anchor : anchor + "-" + std::to_string(repeat));
    }
    return anchors;
}

TEST(Guides, RelativeLinksLeadToFilesAndHeadings) {
    const std::regex link(R"(\]\(([^)\s]+)\))");
    for (const std::string& file : markdownFiles()) {
        SCOPED_TRACE(file);
        for (const std::string& line : markdownProse(fileLines(file))) {
            for (std::sregex_iterator it(line.begin(), line.end(), link), end; it != end; ++it) {
                const std::string target = (*it)[1].str();
                if (std::regex_search(target, std::regex("^[a-z]+:"))) {
                    continue;
                }
                const size_t hash = target.find('#');
                const std::string path = target.substr(0, hash);
                const fs::path resolved =
                    path.empty() ? fs::path(file) : fs::path(file).parent_path() / path;
                if (!fs::exists(resolved)) {
                    ADD_FAILURE() << target << ": no file " << resolved;
                } else if (hash != std::string::npos) {
                    EXPECT_EQ(headingAnchors(resolved.string()).count(target.substr(hash + 1)), 1u)
                        << target << ": no such heading";
                }
            }
        }
    }
}

// The fenced "sh" blocks right after a line "<!-- test -->".
Lines runnableBlocks(const Lines& text) {
    Lines blocks;
    for (size_t i = 0; i < text.size(); ++i) {
        if (trim(text[i]) != "<!-- test -->") {
            continue;
        }
        EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == "```sh")
            << "line " << i + 1 << ": the test mark is not before a sh block";
        std::string block;
        for (i += 2; i < text.size() && text[i] != "```"; ++i) {
            block += text[i] + "\n";
        }
        blocks.push_back(block);
    }
    return blocks;
}

std::vector<std::string> filesWithRunnableBlocks() {
    std::vector<std::string> files;
    for (const std::string& file : markdownFiles()) {
        if (!runnableBlocks(fileLines(file)).empty()) {
            files.push_back(file);
        }
    }
    return files;
}

class RunnableBlocks : public testing::TestWithParam<std::string> {};

// A page's blocks run in order in one folder of its own, the build's programs
// and make-sample on the PATH.
TEST_P(RunnableBlocks, Run) {
    TempDir dir;
    const char* path = std::getenv("PATH");
    const std::vector<std::string> env{std::string("PATH=") + OBJECTSPLIT_BIN_DIR + ":" +
                                       (path != nullptr ? path : "/usr/bin:/bin")};
    for (const std::string& block : runnableBlocks(fileLines(GetParam()))) {
        const CommandResult run = commandRun(
            "/bin/bash", {"-euo", "pipefail", "-c", "cd '" + dir.path + "'\n" + block}, env);
        EXPECT_EQ(run.status, 0) << block << "standard error:\n" << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Guides, RunnableBlocks, testing::ValuesIn(filesWithRunnableBlocks()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return fs::path(info.param).stem().string();
                         });

// The code blocks of the README and the guides that are grids or settings
// files: every line a "section: { ... }".
std::vector<std::string> shownGrids() {
    const std::regex gridLine(R"([a-z]+: \{.*\})");
    std::vector<std::string> grids;
    for (const std::string& file : markdownFiles()) {
        bool inside = false;
        bool grid = false;
        std::string text;
        for (const std::string& line : fileLines(file)) {
            const std::string bare = trim(line);
            if (bare.rfind("```", 0) == 0) {
                if (inside && grid && !text.empty()) {
                    grids.push_back(text);
                }
                inside = !inside;
                grid = true;
                text.clear();
            } else if (inside && !bare.empty()) {
                grid = grid && std::regex_match(bare, gridLine);
                text += bare + "\n";
            }
        }
    }
    return grids;
}

// Every point name the README and the guides show (READABLE_HASH) is one the
// sweep prints for the defaults or for one of their grids, so that none goes
// stale when the settings change.
TEST(Guides, PointNamesAreThoseTheSweepPrints) {
    Names shown;
    const std::regex name(R"(([^\s`|(]+_[0-9a-f]{8})(?![0-9A-Za-z_]))");
    for (const std::string& file : markdownFiles()) {
        for (const std::string& line : fileLines(file)) {
            for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it) {
                shown.insert((*it)[1].str());
            }
        }
    }
    ASSERT_FALSE(shown.empty());

    TempDir dir;
    const std::string tree = dir.file("tree");
    ASSERT_EQ(sampleBenchmarkWrite(tree + "/baseline/one", {64, 48}, 3, 1, 3), "");
    std::vector<std::string> grids = shownGrids();
    ASSERT_GE(grids.size(), 2u);
    grids.insert(grids.begin(), "");  // no --grid: the defaults
    Names printed;
    for (size_t i = 0; i < grids.size(); ++i) {
        std::vector<std::string> args{tree, dir.file("results" + std::to_string(i)), "--methods",
                                      "framecnt"};
        if (!grids[i].empty()) {
            const std::string grid = dir.file("grid" + std::to_string(i) + ".yml");
            std::ofstream(grid) << grids[i];
            args.insert(args.end(), {"--grid", grid});
        }
        const CommandResult run = commandRun(OBJECTSPLIT_BIN_DIR "/objectsplit-sweep", args);
        EXPECT_EQ(run.status, 0) << grids[i] << run.err;
        // The first table's rows, up to the blank line after it.
        const Lines lines = linesSplit(run.out);
        for (size_t row = 2; row < lines.size() && !lines[row].empty(); ++row) {
            printed.insert(lines[row].substr(0, lines[row].find(' ')));
        }
    }
    for (const std::string& point : shown) {
        EXPECT_EQ(printed.count(point), 1u)
            << "the manual shows " << point << ", which no sweep of its grids prints";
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
