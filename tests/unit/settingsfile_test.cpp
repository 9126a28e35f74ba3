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

// Builds a value wrapped depth times. A map needs a key at each level, a sequence does not: depth
// 2 gives "{a: {a: 1}}" or "[[1]]".
std::string nested(char open, char close, int depth) {
    const std::string item = open == '{' ? "{a: " : std::string(1, open);
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += item;
    }
    return text + "1" + std::string(depth, close);
}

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
    // Opening a fifo for reading blocks until a writer appears, and none does here, so a reader
    // that opened it the plain way would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string deepBlock;
    for (int i = 0; i < 70; ++i) {
        deepBlock += std::string(i, ' ') + "a:\n";
    }
    // The section itself counts as a level: mask with 63 brackets makes exactly 64, passes the
    // depth check and is refused for another reason. The huge file is a single comment, 3 bytes
    // over the limit. The text with the zero byte is given its length, 21, since a plain literal
    // would end at the zero.
    const struct {
        const char* name;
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
        const std::string path = c.name[0] == '/' ? c.name : dir.file(c.name);
        // Entries without text must not be opened for writing: the fifo would block here as well,
        // and the directory cannot be written as a file.
        if (!c.text.empty()) {
            std::ofstream(path, std::ios::binary) << c.text;
        }
        PassSettings settings;
        const std::string error = settingsFileRead(settings, path);
        EXPECT_NE(error.find(c.line), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // A refused file leaves the settings at their defaults, with nothing half applied.
        EXPECT_TRUE(settings == PassSettings{});
    }
}

// A file's value is the text the user wrote, read as --set reads it.
TEST(SettingsFile, ValuesAreReadAsSetReadsThem) {
    TempDir dir;
    // Several numbers are picked to look valid after a careless conversion. 4294967616 is 2^32 +
    // 320 and would wrap to a width of 320; 4294967347 would wrap to 51. As floats, 0.999999999
    // rounds to 1.0 and 5e-324 to 0.0, both excluded ends of their ranges.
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
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the read. Opening it also empties the file left by the previous case.
        std::ofstream(path) << c.text << "\n";
        PassSettings settings;
        const std::string error = settingsFileRead(settings, path);
        EXPECT_EQ(error, c.error.empty() ? "" : path + ": " + c.error);
    }
    std::ofstream(path)
        << "size:\n  width: 0640\nmog2: {detectShadows: false, varThreshold: 20.5}\n";
    PassSettings settings;
    ASSERT_EQ(settingsFileRead(settings, path), "");
    // Tells decimal from octal: 0640 read as octal would be 416.
    EXPECT_EQ(settings.size.width, 640);
    EXPECT_FALSE(settings.mog2.detectShadows);
    EXPECT_EQ(settings.mog2.varThreshold, 20.5);

    // Lsbp's two thresholds equal as floats are refused as equal.
    EXPECT_EQ(settingSet(settings, "lsbp.Tupper", "2.0000000001"), "");
    // Each threshold is valid alone, so settingSet accepts the new one; only this check sees the
    // pair. Floats near 2 lie about 2.4e-7 apart, so 2.0000000001 becomes 2.0, and Tlower is no
    // longer below it.
    EXPECT_EQ(settingsCheck(settings),
              "bad setting lsbp.Tlower=2.0: allowed only below lsbp.Tupper, 2.0000000001");
}

// A grid's values are the file's texts too.
TEST(SettingsFile, GridValuesAreTheTextsWritten) {
    TempDir dir;
    const std::string path = dir.file("grid.yml");
    std::ofstream(path) << "mask: {blockSize: [15, 4294967311]}\n";
    try {
        // gridRead reports by exception where settingsFileRead returns a text, so coming back at
        // all is the failure. 4294967311 is 2^32 + 15 and would wrap to the valid 15.
        objectsplit::gridRead(path);
        ADD_FAILURE() << "read";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), ("grid " + path +
                                ": bad setting mask.blockSize=4294967311: allowed is an odd whole "
                                "number from 3 to 4095")
                                   .c_str());
    }
    std::ofstream(path) << "mask: {blockSize: [015, 31, 15]}\n";
    try {
        // Duplicates are found by value, not by spelling: 015 is decimal 15, and the message names
        // both forms. Read as octal it would be 13 and no duplicate.
        objectsplit::gridRead(path);
        ADD_FAILURE() << "read";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     ("grid " + path + ": mask.blockSize: the value 015 and 15 twice").c_str());
    }
    std::ofstream(path) << "mask: {blockSize: [015, 31]}\n";
    const std::vector<objectsplit::GridAxis> axes = objectsplit::gridRead(path);
    ASSERT_EQ(axes.size(), 1u);
    // The axis keeps the spelling of the file, "015" and not "15", although the value was checked
    // as a number.
    EXPECT_EQ(axes[0].values, (std::vector<std::string>{"015", "31"}));
}

}  // namespace
