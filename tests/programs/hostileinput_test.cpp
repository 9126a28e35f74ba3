// The sweep's grid and the batch's table on files a user may hand them by
// mistake: one line, the documented status, nothing made.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command.hpp"
#include "fixtures.hpp"
#include "sampleclip.hpp"

namespace {

namespace fs = std::filesystem;

// The dataset is a valid one, so the grid is the only thing left to refuse. Every case must stop
// before the results folder is made.
TEST(HostileInput, SweepGridsAreOneLineAndStartNothing) {
    TempDir dir;
    const std::string dataset = dir.file("dataset");
    ASSERT_EQ(sampleBenchmarkWrite(dataset + "/baseline/one", cv::Size(64, 48), 3, 1, 3), "");
    const std::string results = dir.file("results");
    const std::string grid = dir.file("grid.yml");
    const std::string fifo = dir.file("fifo");
    // Opening a FIFO to read waits for a writer, and none ever comes here, so a program that
    // simply opened its grid would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string deepMap;
    for (int i = 0; i < 40000; ++i) {
        deepMap += "{a: ";
    }
    // 4294967311 is 2^32 + 15, so cut to 32 bits it would pass as 15, an allowed block size. 0640
    // must be read as decimal 640 and so count as a repeat; read as octal it would be 416 and slip
    // through. /dev/zero has no end, so reading it whole would never finish.
    const struct {
        std::string text;  // empty: path is given as it is
        std::string path;
        // The expected error without the program's name and the line break, which the check adds.
        std::string line;
    } cases[] = {
        {"mask: " + deepMap + "1" + std::string(40000, '}'), grid,
         "cannot read grid " + grid + ": nested deeper than 64 levels (line 1)"},
        {"", fifo, "cannot read grid " + fifo + ": not a regular file"},
        {"", "/dev/zero", "cannot read grid /dev/zero: not a regular file"},
        {"mask: { blockSize: [15, 4294967311] }", grid,
         "grid " + grid +
             ": bad setting mask.blockSize=4294967311: allowed is an odd whole number from 3 to "
             "4095"},
        {"size: { width: [0640, 640] }", grid,
         "grid " + grid + ": size.width: the value 0640 and 640 twice"},
        {"mask.blockSize: [15, 31]", grid,
         "grid " + grid +
             ": mask.blockSize: a key goes in its section, as mask: { blockSize: ... }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The guard also keeps the test itself from hanging: opening the FIFO to write would wait
        // for a reader.
        if (!c.text.empty()) {
            std::ofstream(c.path) << c.text << "\n";
        }
        const CommandResult run = commandRun(
            OBJECTSPLIT_SWEEP_BIN, {dataset, results, "--methods", "framecnt", "--grid", c.path});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "objectsplit-sweep: " + c.line + "\n");
        EXPECT_EQ(run.out, "");
        // The folder is shared by the cases, so one made by an earlier case would fail the later
        // ones too.
        EXPECT_FALSE(fs::exists(results));
    }
}

// The first two lines hold a negative number and 2^64, one more than an unsigned 64-bit count can
// hold. The numbers of the third are neither negative nor too large, yet it has to be refused as
// well.
TEST(HostileInput, TableTakesNoNegativeOrOverflowingCounts) {
    TempDir dir;
    const std::string dataset = dir.file("dataset");
    ASSERT_EQ(sampleBenchmarkWrite(dataset + "/baseline/one", cv::Size(64, 48), 3, 1, 3), "");
    const std::string stats = dir.file("results/baseline/one/stats.txt");
    // An ofstream makes no folders, so the path has to exist first. It repeats the dataset's
    // baseline/one, where the table looks for that video's result.
    fs::create_directories(dir.file("results/baseline/one"));
    for (const std::string cm :
         {"cm: -1 2 3 4 5", "cm: 18446744073709551616 0 0 0 0", "cm: 1 2 3 4 3"}) {
        SCOPED_TRACE(cm);
        // Opening the file again empties it, so each case stands alone.
        std::ofstream(stats) << cm << "\n# mask: binary\n";
        const CommandResult run =
            commandRun(OBJECTSPLIT_BATCH_BIN, {"--table", dataset, dir.file("results")});
        EXPECT_NE(run.out.find("no result: " + stats + ": no valid \"cm:\" line"),
                  std::string::npos)
            << run.out;
        // Taken as unsigned, -1 would become 2^64 - 1, and next to that the other counts vanish: a
        // ratio such as tp / (tp + fn) would print as a perfect 1.0000.
        EXPECT_EQ(run.out.find("1.0000"), std::string::npos) << run.out;
    }
}

// Settings files the image library's reader crashed on (status 134) or never
// returned from: each program says one line and ends with status 2 (the
// ctest timeout catches a hang).
TEST(HostileInput, SettingsFilesTheLibraryMishandledAreOneLineStatusTwo) {
    TempDir dir;
    const std::string dataset = dir.file("dataset");
    ASSERT_EQ(sampleBenchmarkWrite(dataset + "/baseline/one", cv::Size(64, 48), 3, 1, 3), "");
    const std::string results = dir.file("results");
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"base: &b { blockSize: 51 }\nmask: { : <<: *b }\n",
         "line 1: an anchor (&), which a settings file does not use"},
        {"...-2\n- 2 ---\n",
         "line 1: a document marker (--- or ...) other than one --- alone before the sections"},
        {"mask: { blockSize: !!binary AAAA }\n",
         "line 1: a tag (!), which a settings file does not use"},
    };
    const std::string file = dir.file("f.yml");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Written exactly as given, since each text brings its own line break.
        std::ofstream(file) << c.text;
        // Built anew for each text because the expected lines contain its reason. The same file
        // goes to two programs as settings and to the sweep as a grid, and the wording differs
        // only in that word and the program's name.
        const struct {
            const char* program;
            std::vector<std::string> args;
            std::string line;
        } runs[] = {
            {OBJECTSPLIT_BATCH_BIN,
             {"--settings=" + file, "--print-settings"},
             "objectsplit-batch: cannot read settings " + file + ": " + c.reason},
            {OBJECTSPLIT_BIN,
             {"--settings=" + file},
             "objectsplit: cannot read settings " + file + ": " + c.reason},
            {OBJECTSPLIT_SWEEP_BIN,
             {dataset, results, "--methods", "framecnt", "--grid", file},
             "objectsplit-sweep: cannot read grid " + file + ": " + c.reason},
        };
        for (const auto& run : runs) {
            SCOPED_TRACE(run.program);
            const CommandResult result = commandRun(run.program, run.args);
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.err, run.line + "\n");
            EXPECT_EQ(result.out, "");
        }
        // Only the sweep is given this folder, so this is a check on its run.
        EXPECT_FALSE(fs::exists(results));
    }
}

}  // namespace
