// The settings reader on files a user may hand it by mistake or on purpose.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <objectsplit/objectsplit.hpp>

#include "core/settings.hpp"
#include "fixtures.hpp"

namespace fs = std::filesystem;

namespace {

// Puts a 1 inside depth levels of lists or maps on a single line. With depth 2, brackets give
// "[[1]]" and braces give "{a: {a: 1}}", since each map level needs a key.
std::string nested(char open, char close, int depth) {
    const std::string item = open == '{' ? "{a: " : std::string(1, open);
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += item;
    }
    return text + "1" + std::string(depth, close);
}

// With "a: " and 3, followed by a 1, this gives "a: a: a: 1", where each key opens another level
// without leaving the line.
std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Each file's one line, or "" where it reads; the reader never hangs, never
// reads without bound and refuses before the library parses the text.
TEST(SettingsFile, HostileFilesAreOneLine) {
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    // Opening a pipe for reading normally waits for a writer, and none comes here. The reader
    // therefore has to find out what kind of file it has before it waits on it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string deepBlock;
    for (int i = 0; i < 70; ++i) {
        deepBlock += std::string(i, ' ') + "a:\n";
    }
    const struct {
        const char* name;
        // In at-the-bound.yml the section and its 63 lists make 64 levels, so it passes the depth
        // check and is refused for another reason. zero.yml gives its length explicitly, because a
        // string built from the literal alone would end at the zero byte.
        std::string text;  // the file's content; a name without text is given as is
        std::string line;
    } cases[] = {
        {"deep-seq.yml", "mask: " + nested('[', ']', 40000) + "\n",
         "nested deeper than 64 levels (line 1)"},
        {"deep-map.yml", "mask: " + nested('{', '}', 40000) + "\n",
         "nested deeper than 64 levels (line 1)"},
        {"deep-block.yml", deepBlock, "nested deeper than 64 levels (line 65)"},
        {"keys-on-a-line.yml", "mask: " + repeated("a: ", 200000) + "1\n",
         "nested deeper than 64 levels (line 1)"},
        {"at-the-bound.yml", "mask: " + nested('[', ']', 63) + "\n", "not a section of keys"},
        {"huge.yml", "# " + std::string(kSettingsMaxBytes, 'x') + "\n", "larger than 1 MiB"},
        {"zero.yml", std::string("mask: {blockSize: 5\0}\n", 21), "not text (a zero byte)"},
        {"/dev/zero", "", "not a regular file"},
        {"fifo", "", "not a regular file"},
        {"dir", "", "Is a directory"},
    };
    fs::create_directory(dir.file("dir"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A name with a leading slash is taken as it stands. /dev/zero has no end, so a reader
        // that went on until the end of the file would not return.
        const std::string path = c.name[0] == '/' ? c.name : dir.file(c.name);
        // Entries without text are not written to: opening the pipe for writing would wait for a
        // reader, and the directory cannot be opened for writing at all.
        if (!c.text.empty()) {
            std::ofstream(path, std::ios::binary) << c.text;
        }
        PassSettings settings;
        const std::string error = settingsFileRead(settings, path);
        EXPECT_NE(error.find(c.line), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // A refused file must leave no value behind, not even from a part that could be read.
        EXPECT_TRUE(settings == PassSettings{});
    }
}

// A file's value is the text the user wrote, read as --set reads it.
TEST(SettingsFile, ValuesAreReadAsSetReadsThem) {
    TempDir dir;
    // The large whole numbers would be valid if cut to 32 bits: 4294967616 is 2^32 + 320 and
    // 4294967347 is 2^32 + 51. Ranges of values that the models take as float are checked after
    // that conversion, so 0.999999999 counts as 1.0 and 5e-324 as 0.0, and both fall on an
    // excluded end.
    const struct {
        std::string text;
        std::string error;  // after "FILE: "; empty: reads
    } cases[] = {
        {"size: {width: 4294967616}",
         "bad setting size.width=4294967616: allowed is a whole number from 1 to 4096"},
        {"mask: {blockSize: 4294967347}",
         "bad setting mask.blockSize=4294967347: allowed is an odd whole number from 3 to 4095"},
        {"mask: {delta: 1234567890123456789012345678901}",
         "bad setting mask.delta=1234567890123456789012345678901: allowed is a number from -255.0 "
         "to 255.0"},
        {"size:\n  width: 0x140",
         "bad setting size.width=0x140: allowed is a whole number from 1 to 4096"},
        {"size:\n  width: 0640   # decimal, as --set reads it", ""},
        {"mask: {blockSize: 31.0}",
         "bad setting mask.blockSize=31.0: allowed is an odd whole number from 3 to 4095"},
        {"mask.blockSize: 51",
         "mask.blockSize: a key goes in its section, as mask: { blockSize: 51 }"},
        {"mask: 51", "mask: not a section of keys (mask: { KEY: VALUE })"},
        {"mask: {blockSize: 51, blockSize: 53}", "mask.blockSize twice"},
        {"mask: {blockSize: 51}\nmask: {delta: 3}", "section mask twice"},
        {"gsoc: {blinkingSupressionDecay: 0.999999999}",
         "bad setting gsoc.blinkingSupressionDecay=0.999999999: allowed is a number between 0.0 "
         "and 1.0, both excluded (the models take it as a float: 1.0)"},
        {"lsbp: {Tlower: 5e-324}",
         "bad setting lsbp.Tlower=5e-324: allowed is a number from 0.0 to 1000.0, 0.0 excluded "
         "(the models take it as a float: 0.0)"},
        {"mog2:\n  detectShadows: false  # a comment\n  varThreshold: \"20.5\"\nrun: {method: "
         "none}",
         ""},
        {"size:\r\n  width: 0640\r\nmask: {blockSize: '51'}  # a comment\r", ""},
    };
    const std::string path = dir.file("f.yml");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The added newline also completes the last row, whose text ends in a carriage return; a
        // carriage return without a newline after it is refused.
        std::ofstream(path) << c.text << "\n";
        PassSettings settings;
        const std::string error = settingsFileRead(settings, path);
        EXPECT_EQ(error, c.error.empty() ? "" : path + ": " + c.error);
    }
    std::ofstream(path)
        << "size:\n  width: 0640\nmog2: {detectShadows: false, varThreshold: 20.5}\n";
    PassSettings settings;
    ASSERT_EQ(settingsFileRead(settings, path), "");
    // 0640 is read as decimal 640; read as octal it would be 416, which also lies within the
    // allowed range and would go unnoticed.
    EXPECT_EQ(settings.size.width, 640);
    EXPECT_FALSE(settings.mog2.detectShadows);
    EXPECT_EQ(settings.mog2.varThreshold, 20.5);

    // Lsbp's two thresholds equal as floats are refused as equal.
    EXPECT_EQ(settingTextSet(settings, "lsbp.Tupper", "2.0000000001"), "");
    // Tupper is within its own range, so setting it succeeds and only the joint check can refuse
    // the pair. Floats near 2 lie more than 1e-7 apart, so 2.0000000001 becomes 2.0 and Tlower is
    // no longer below it.
    EXPECT_EQ(settingsJointCheck(settings),
              "bad setting lsbp.Tlower=2.0: allowed only below lsbp.Tupper, 2.0000000001");
}

// A grid's values are the file's texts too.
TEST(SettingsFile, GridValuesAreTheTextsWritten) {
    TempDir dir;
    const std::string path = dir.file("grid.yml");
    // 4294967311 is 2^32 + 15. Cut to 32 bits it would be 15, an allowed block size, so the range
    // has to be checked on the whole number.
    std::ofstream(path) << "mask: {blockSize: [15, 4294967311]}\n";
    try {
        objectsplit::gridRead(path);
        // Reached only when nothing was thrown: gridRead reports a refusal by an exception, where
        // settingsFileRead returns a text.
        ADD_FAILURE() << "read";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), ("grid " + path +
                                ": bad setting mask.blockSize=4294967311: allowed is an odd whole "
                                "number from 3 to 4095")
                                   .c_str());
    }
    // Repeats are found by value, not by spelling: 015 and 15 are the same decimal number, and the
    // message quotes both texts.
    std::ofstream(path) << "mask: {blockSize: [015, 31, 15]}\n";
    try {
        objectsplit::gridRead(path);
        ADD_FAILURE() << "read";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     ("grid " + path + ": mask.blockSize: the value 015 and 15 twice").c_str());
    }
    std::ofstream(path) << "mask: {blockSize: [015, 31]}\n";
    const std::vector<objectsplit::GridAxis> axes = objectsplit::gridRead(path);
    ASSERT_EQ(axes.size(), 1u);
    // The axis keeps 015 as written and does not shorten it to 15.
    EXPECT_EQ(axes[0].values, (std::vector<std::string>{"015", "31"}));
}

// YAML a settings file never needs, on which the library's reader crashed or
// never returned (the ctest timeout catches a hang): refused before it parses,
// one line naming the line and the reason, by both readers.
TEST(SettingsFile, YamlTheFormatDoesNotUseIsOneLineInBoundedTime) {
    const struct {
        std::string text;
        // What both readers must say after the file's name. The last row is the one that gets as
        // far as the library, whose own message about the long string is then passed on.
        std::string reason;
    } cases[] = {
        {"base: &b { blockSize: 51 }\nmask: { : <<: *b }\n",
         "line 1: an anchor (&), which a settings file does not use"},
        {"mask: { : 5 }\n", "line 1: a key without a name"},
        {"mask: {<<: {blockSize: 51}}\n",
         "line 1: a merge key (<<), which a settings file does not use"},
        {"mask: { blockSize: *b }\n", "line 1: an alias (*), which a settings file does not use"},
        {"...-2\n- 2 ---\n",
         "line 1: a document marker (--- or ...) other than one --- alone before the sections"},
        {"mask: {delta: 3}\n---\nmask: {delta: 4}\n",
         "line 2: a document marker (--- or ...) other than one --- alone before the sections"},
        {"mask: {delta: 3}\n...\n",
         "line 2: a document marker (--- or ...) other than one --- alone before the sections"},
        {"mask:\n  blockSize: !!binary AAAA\n",
         "line 2: a tag (!), which a settings file does not use"},
        {"mask:\n  blockSize: |\n    51\n",
         "line 2: a block scalar (|), which a settings file does not use"},
        {"mask: {}\n%TAG ! tag:x\n",
         "line 2: a directive (%) after the first line, which a settings file does not use"},
        // Shapes the fuzzer found to hang the library's reader.
        {" - 1\n` -\n\x14", "line 1: not a map of sections"},
        {"mask:\n - c\n}\n-", "line 3: a value without a key"},
        {"a:!!binary 1: x\n", "line 1: a key with : in it"},
        {"-!!binary 1: {a: 1}\n", "line 1: a key that starts with -"},
        {" ...-i:\n\t", "line 1: a key that starts with ."},
        {"mask:\n    blockSize: 51\n  delta: 3\n",
         "line 3: an indentation that fits no line above"},
        {"mask:\n  blockSize: 51\n  junk\n", "line 3: a value without a key"},
        {"mask:\n  blockSize: 51\n  - 3\n", "line 3: a list item and a key at one indentation"},
        {"mask:\n\tblockSize: 51\n", "line 2: a tab in the indentation"},
        {"mask: {}\nsize:\r  width: 5\n", "line 2: a carriage return without a newline after it"},
        {"mask: {blockSize: 51} 53\n", "line 1: text after the value"},
        {"mask: {blockSize: \"51}\n", "line 1: a quote that is not closed on its line"},
        {"mask: {blockSize: \"5\\x31\"}\n",
         "line 1: an escape other than \\\", \\\\, \\n, \\t or \\r in quotes"},
        {"mask: {blockSize: \"5\x01\"}\n", "line 1: a control character in quotes"},
        {"mask:\n  [a]: 1\n", "line 2: a list or a map as a key"},
        {"mask:\n  blockSize:\n  - 15\n", "line 3: a list item and a key at one indentation"},
        {"{mask: {blockSize: 51}}\nsize: {width: 5}\n", "line 2: text after the map of sections"},
        {" {e:!!binary AAAA mask.\"e }\n", "line 1: a value without a key"},
        {"mask: {blockSize}\n", "line 1: a value without a key"},
        {"mask: {blockSize: 5: 1}\n", "line 1: a key where a value goes"},
        {"mask: {blockSize: [a: 1]}\n", "line 1: a key in a list"},
        {"mask: {blockSize: 51]\n", "line 1: a ] where } closes"},
        {"mask: {blockSize: \"" + std::string(5000, '5') + "\"}\n",
         "not YAML the library reads: line 1: Too long string literal"},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters, because the last row holds a value of 5000.
        SCOPED_TRACE(c.text.substr(0, 80));
        PassSettings settings;
        // The name serves the messages here; the text comes from memory and no file is opened.
        EXPECT_EQ(settingsTextRead(settings, c.text, "f.yml"),
                  "cannot read settings f.yml: " + c.reason);
        EXPECT_TRUE(settings == PassSettings{});
        std::vector<objectsplit::GridAxis> axes;
        // The same text goes to the grid reader, which must give the same reason; the messages
        // differ only in the word grid and in the name.
        EXPECT_EQ(gridTextRead(c.text, "g.yml", axes), "cannot read grid g.yml: " + c.reason);
        EXPECT_TRUE(axes.empty());
    }
}

// A shape on which the library's reader never ends, found by the fuzzer: the
// read is given up after a few seconds with one line.
TEST(SettingsFile, ReaderThatDoesNotEndIsGivenUp) {
    const std::string text = " \n a: [[-7,]\n7--[#\nc\x03##";
    // The limit applies to each read, and the text is read twice below, so this test can take
    // about ten seconds.
    const std::string reason = "not YAML the library reads: its reader did not end within 5 s";
    PassSettings settings;
    EXPECT_EQ(settingsTextRead(settings, text, "f.yml"), "cannot read settings f.yml: " + reason);
    // Giving up must leave the result as untouched as any other refusal does.
    EXPECT_TRUE(settings == PassSettings{});
    std::vector<objectsplit::GridAxis> axes;
    EXPECT_EQ(gridTextRead(text, "g.yml", axes), "cannot read grid g.yml: " + reason);
    EXPECT_TRUE(axes.empty());
}

// The YAML a hand-written settings file may hold, and what it sets.
TEST(SettingsFile, WrittenShapesThatRead) {
    // The rows with errors show how quotes are taken off, since the message quotes the value after
    // that. Within single quotes a doubled one stands for one, so '5''1' is 5'1. Within double
    // quotes a backslash escapes a quote or another backslash. In a value without quotes at its
    // start, a quote further on is an ordinary character.
    const struct {
        std::string text;
        std::string error;  // after "f.yml: "; empty: reads, mask.blockSize 51
    } cases[] = {
        {"\xEF\xBB\xBFmask: {blockSize: 51}\n", ""},
        {"%YAML:1.0\nmask: {blockSize: 51}\n", ""},
        {"# settings\n---\nmask:\n  blockSize: 51  # odd\n", ""},
        {"mask:\n  blockSize: 51\n\t\n \t# a blank line\n", ""},
        {"{\"mask\": {\"blockSize\": 51}, \"size\": {\"width\": 300}}\n", ""},
        {"size: {width: 300}\nmask:\n  delta: 3\n  blockSize: '51'\n", ""},
        {"mask : { blockSize : 51 }\n", ""},
        {"mask:\n  blockSize: '5''1'\n",
         "bad setting mask.blockSize=5'1: allowed is an odd whole number from 3 to 4095"},
        {"mask:\n  blockSize: \"5\\\"1\\\\\"\n",
         "bad setting mask.blockSize=5\"1\\: allowed is an odd whole number from 3 to 4095"},
        {"mask:\n  blockSize: 5\"1\n",
         "bad setting mask.blockSize=5\"1: allowed is an odd whole number from 3 to 4095"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PassSettings settings;
        const std::string error = settingsTextRead(settings, c.text, "f.yml");
        EXPECT_EQ(error, c.error.empty() ? "" : "f.yml: " + c.error);
        // Rows that read all set blockSize to 51, so one comparison serves them; a refused row
        // must leave the default.
        EXPECT_EQ(settings.mask.blockSize, c.error.empty() ? 51 : PassSettings{}.mask.blockSize);
    }
    std::vector<objectsplit::GridAxis> axes;
    // The items are indented deeper than their key. At the key's own indentation the same list is
    // refused, as a row of YamlTheFormatDoesNotUseIsOneLineInBoundedTime shows.
    ASSERT_EQ(gridTextRead("mask:\n  blockSize:\n    - 15\n    - 31\n  delta: [1, 2]\n", "g", axes),
              "");
    ASSERT_EQ(axes.size(), 2u);
    EXPECT_EQ(axes[0].values, (std::vector<std::string>{"15", "31"}));
    EXPECT_EQ(axes[1].values, (std::vector<std::string>{"1", "2"}));
}

// A number is decimal, in a file and in --set alike, whatever the locale.
TEST(SettingsFile, NumbersAreDecimalOnly) {
    // Several refused values would be in range if their notation were accepted: 0x10 is 16 and
    // 0x1p-2 is 0.25, so it is the form that refuses them. 1e400 has a decimal form but is too
    // large for a double. Allowed are a sign, leading zeros, an exponent and a missing part on one
    // side of the point: +.5e1 gives 5.0 and -2. gives -2.0.
    const struct {
        const char* key;
        const char* value;
        const char* read;  // the value as the settings hold it; nullptr: refused
    } cases[] = {
        {"mask.delta", "0x10", nullptr},     {"flow.pyrScale", "0x1p-2", nullptr},
        {"mask.delta", "inf", nullptr},      {"mask.delta", "-Infinity", nullptr},
        {"mask.delta", "nan", nullptr},      {"mask.delta", "1e400", nullptr},
        {"mask.delta", "1_0", nullptr},      {"mask.delta", "1e", nullptr},
        {"mask.delta", ".", nullptr},        {"mask.delta", "+", nullptr},
        {"mask.delta", "\xd9\xa3", nullptr}, {"mask.delta", "1,5", nullptr},
        {"flow.levels", "0x10", nullptr},    {"flow.levels", "\n5", nullptr},
        {"flow.levels", "5.0", nullptr},     {"mask.delta", "+.5e1", "5.0"},
        {"mask.delta", "-2.", "-2.0"},       {"mask.delta", "1E2", "100.0"},
        {"flow.levels", "+07", "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        PassSettings settings;
        const std::string error = settingTextSet(settings, c.key, c.value);
        std::string read;
        for (const SettingInfo& info : settingsDescribe(settings)) {
            // Keeps the value of the one matching key and passes over the others. If no key
            // matched, read would stay empty and the comparison below would fail.
            read = info.key == c.key ? info.value : read;
        }
        if (c.read == nullptr) {
            // Searching backwards from position 0 can match only at the start, so this asks
            // whether the message begins with the key. The rest is left open because the allowed
            // range differs from key to key.
            EXPECT_EQ(error.rfind(std::string("bad setting ") + c.key + "=", 0), 0u) << error;
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(read, c.read);
        }
    }
    PassSettings settings;
    // 0x1A would be 26 and within the range, so the file's reader must refuse the notation just as
    // the setter does.
    EXPECT_EQ(settingsTextRead(settings, "mask: {delta: 0x1A}\n", "f.yml"),
              "f.yml: bad setting mask.delta=0x1A: allowed is a number from -255.0 to 255.0");
}

// What settingsFileText writes reads back, the run lines' values as given.
TEST(SettingsFile, RunLinesReadBackAsWritten) {
    // Most of these would mean something else to a YAML reader if written without quotes: a map, a
    // list item, a comment, an alias, a tag or a document marker. The one with \xff is not valid
    // UTF-8 and must still come back byte for byte. 4095 characters is the longest value tried,
    // and one more is refused below.
    const std::string values[] = {
        "\"quoted",
        "{ a: 1",
        "a\nnewline",
        "tab\there",
        "back\\slash",
        "# no comment",
        "- item",
        "key: value",
        "'single'",
        " blanks ",
        "",
        "*alias",
        "&anchor",
        "!!binary",
        "%d",
        "---",
        "...",
        "return\r",
        "\xc3\xbc \xff raw",
        std::string(4095, 'x'),
        "plain/words-and.dots+1",
    };
    PassSettings settings;
    settings.mask.blockSize = 51;
    for (const std::string& value : values) {
        SCOPED_TRACE(value.substr(0, 40));
        const std::string text =
            settingsFileText(settings, {{"method", "optflow"}, {"note", value}});
        PassSettings read;
        ASSERT_EQ(settingsTextRead(read, text, "f.yml"), "");
        // The run section must not disturb the settings, whatever its values hold.
        EXPECT_TRUE(read == settings);
        cv::FileStorage file;
        // PassSettings does not hold the run lines, so the text is parsed a second time to reach
        // them.
        ASSERT_EQ(settingsStorageParse(text, file), "");
        EXPECT_EQ(static_cast<std::string>(file["run"]["note"]), value);
        // The neighbouring line is checked too, as a badly quoted note could damage more than
        // itself.
        EXPECT_EQ(static_cast<std::string>(file["run"]["method"]), "optflow");
    }
    // What no settings file can hold is refused, naming the line.
    const std::pair<std::string, std::string> refused[] = {
        {"note", std::string("a\0b", 3)},
        {"note", "bell\a"},
        {"note", std::string(4096, 'x')},
        {"a: b", "1"},
        {"", "1"},
        {"method", "again"},
    };
    // The values fail for a zero byte, a control character and a length of 4096; the names for a
    // colon, for being empty and for repeating method, which is already the first pair of each
    // call.
    for (const auto& [name, value] : refused) {
        SCOPED_TRACE(name);
        // The writer throws instead of returning an error text, because its return value is the
        // file's content.
        EXPECT_THROW(settingsFileText(settings, {{"method", "optflow"}, {name, value}}),
                     std::invalid_argument);
    }
}

}  // namespace
