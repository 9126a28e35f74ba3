/*
 * Runs the tool's own passes and the library's over one clip under several sets of settings and
 * expects the same images from both, then takes settings through their file and through the batch
 * program. The first two tests share the table kRows, which settingsOf turns from keys and texts
 * into PassSettings. The last two start the batch program through batchRun and judge it by its
 * status, its output and the files it leaves. Each test works in a TempDir of its own, so none
 * depends on another's files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "command.hpp"
#include "core/settings.hpp"
#include "methodsettings.hpp"
#include "pass/methodtable.hpp"
#include "saliency/runcontrol.hpp"
#include "sampleclip.hpp"
#include "testsupport.hpp"

namespace {

namespace fs = std::filesystem;

using Assignments = std::vector<std::pair<std::string, std::string>>;

// Begins with the defaults and applies the pairs in order, so a key that is not named keeps its
// default. The joint check comes once, after the last pair, because some values are allowed only
// together with another: otsu.blurSize 0 needs an otsu.blurSigma above 0, and a check between the
// two assignments could refuse a row that is valid as a whole.
PassSettings settingsOf(const Assignments& assignments) {
    PassSettings settings;
    for (const auto& [key, value] : assignments) {
        // The setter returns its error text, empty on success. A failed EXPECT is recorded and the
        // loop goes on; an ASSERT would not compile here, since it returns without a value and
        // this function returns PassSettings.
        EXPECT_EQ(settingTextSet(settings, key, value), "") << key;
    }
    EXPECT_EQ(settingsJointCheck(settings), "");
    return settings;
}

// Between them, the rows change every key; the flow leaves its defaults in
// several keys at once, and the thresholds reach both the own code and the
// library's.
const struct {
    const char* name;
    Assignments assignments;
} kRows[] = {
    {"small size, mask and window",
     {{"size.width", "320"},
      {"size.height", "180"},
      {"mask.blockSize", "15"},
      {"mask.delta", "-5.5"},
      {"framecnt.length", "3"}}},
    {"flow away from its defaults",
     {{"size.width", "480"},
      {"size.height", "270"},
      {"flow.pyrScale", "0.5"},
      {"flow.levels", "2"},
      {"flow.winSize", "9"},
      {"flow.iterations", "3"},
      {"flow.polyN", "5"},
      {"flow.polySigma", "1.1"},
      {"flow.gaussianWindow", "true"},
      {"flow.stillBelow", "0.5"}}},
    // The own flow at other settings than its defaults.
    {"own flow, other levels, window and kernel",
     {{"size.width", "320"},
      {"size.height", "200"},
      {"flow.pyrScale", "0.55"},
      {"flow.levels", "3"},
      {"flow.winSize", "7"},
      {"flow.iterations", "1"},
      {"flow.polySigma", "1.5"}}},
    {"own flow, smallest window, no coarser level, kernel from its size",
     {{"size.width", "160"},
      {"size.height", "96"},
      {"flow.levels", "0"},
      {"flow.winSize", "1"},
      {"flow.iterations", "4"},
      {"flow.polySigma", "0"}}},
    {"thresholds of the magnitude at the working size",
     {{"otsu.blurSize", "0"},
      {"otsu.blurSigma", "2"},
      {"adaptive.blockSize", "101"},
      {"adaptive.delta", "-3"},
      {"flow.stillBelow", "2"}}},
    {"blocks below the own threshold's range",
     {{"size.width", "200"},
      {"size.height", "120"},
      {"mask.blockSize", "5"},
      {"adaptive.blockSize", "3"},
      {"otsu.blurSize", "7"},
      {"otsu.blurSigma", "0"}}},
};

// Both the clip's length in frames and the number of passes made over it. With fewer frames than
// passes, frameNext would meet the end of the clip and the ASSERT on it would stop the test.
constexpr int kPasses = 4;

// Each row runs with every entry of methodSettings() in two states, of which only library is given
// the reference from libraryReference(). Clip, settings and preparation are the same for both, so
// a difference between their images comes from the computation.
TEST(PassSettings, EveryPassEqualsTheLibraryWithTheSameSettings) {
    TempDir dir;
    const std::string clip = dir.file("clip.mkv");
    // 256x160 is none of the sizes the rows set, so those rows reach the frame size checked below
    // only by scaling: in the first one a 256x160 frame has to come out as 320x180.
    ASSERT_TRUE(sampleClipWrite(clip, cv::Size(256, 160), kPasses));
    for (const auto& row : kRows) {
        const PassSettings settings = settingsOf(row.assignments);
        for (const MethodSetting& setting : methodSettings()) {
            const std::string& method = setting.method;
            const std::string& submethod = setting.submethod;
            SCOPED_TRACE(std::string(row.name) + ", " + method + " " + submethod);
            ToolState own;
            ToolState library;
            library.state.reference = libraryReference();
            for (ToolState* tool : {&own, &library}) {
                // The settings have to be in the state before passReady, which prepares that state
                // for the method. Each state opens the clip for itself, so each has its own read
                // position.
                tool->state.settings = settings;
                ASSERT_TRUE(tool->cap.open(clip));
                passReady(tool->state, method, submethod, 1);
            }
            ShownWindows shown;
            testing::internal::CaptureStdout();
            for (int pass = 1; pass <= kPasses; ++pass) {
                SCOPED_TRACE("pass " + std::to_string(pass));
                // Both states advance by one frame in each turn, so the images compared below
                // belong to the same frame. The ASSERT prevents a comparison in which one side has
                // run out of frames.
                ASSERT_TRUE(frameNext(own));
                ASSERT_TRUE(frameNext(library));
                EXPECT_EQ(own.state.frame.size(),
                          cv::Size(settings.size.width, settings.size.height));
                // Pointers to members let one list name the field to read from both states. All
                // six are compared whatever the method, so the list needs no knowledge of which
                // images a method makes.
                const std::pair<const char*, cv::Mat LoopState::*> images[] = {
                    {"saliencyMap", &LoopState::saliencyMap},
                    {"saliencyBinary", &LoopState::saliencyBinary},
                    {"flow", &LoopState::flow},
                    {"flowMagnitude", &LoopState::flowMagnitude},
                    {"flowProcessResult", &LoopState::flowProcessResult},
                    {"framecntResult", &LoopState::framecntResult},
                };
                for (const auto& [name, image] : images) {
                    EXPECT_EQ(firstDifference(library.state.*image, own.state.*image), "") << name;
                }
            }
            testing::internal::GetCapturedStdout();
            // After the 4 passes the log holds exactly framecnt.length entries, which is 3 in the
            // first row. The cast avoids comparing a signed with an unsigned number.
            EXPECT_EQ(own.state.frame_log.size(), static_cast<size_t>(settings.framecnt.length));
        }
    }
}

// Writes each set of settings to a file, reads it into a fresh PassSettings and compares the
// values as well as the text written again from them.
TEST(PassSettings, FileWrittenAndReadBack) {
    TempDir dir;
    // Every row, and reals that need all their digits.
    std::vector<PassSettings> cases;
    for (const auto& row : kRows) {
        cases.push_back(settingsOf(row.assignments));
    }
    // -0.30000000000000004 has 17 significant digits. Written with 16 it would become -0.3, which
    // is a different double, and the comparison after reading would fail.
    cases.push_back(settingsOf({{"flow.pyrScale", "0.1234567890123456"},
                                {"mask.delta", "-0.30000000000000004"},
                                {"flow.stillBelow", "1e-7"}}));
    // Baselines' keys of every type, one next to an excluded end.
    cases.push_back(settingsOf({{"mog2.history", "50"},
                                {"cnt.useHistory", "false"},
                                {"gsoc.noiseRemovalThresholdFacBG", "0.4999"},
                                {"lsbp.Tlower", "1e-3"}}));
    // A zero's sign is written, so equal settings are those with equal files.
    cases.push_back(settingsOf({{"mask.delta", "-0.0"}}));
    // As numbers, -0.0 and 0 compare equal, so this holds only because the comparison of
    // PassSettings goes by more than the numeric values.
    EXPECT_FALSE(cases.back() == settingsOf({{"mask.delta", "0"}}));
    for (const PassSettings& settings : cases) {
        const std::string path = dir.file("settings.yml");
        // The unnamed stream closes at the end of the statement, so the text is in the file before
        // it is read; opening the same path for the next case truncates the old content. The pairs
        // passed here go into the run section, which the reader accepts without taking it into the
        // settings.
        std::ofstream(path) << settingsFileText(settings,
                                                {{"method", "optflow"}, {"mask", "binary"}});
        PassSettings read;
        ASSERT_EQ(settingsFileRead(read, path), "");
        EXPECT_TRUE(read == settings) << settingsFileText(read);
        EXPECT_EQ(settingsFileText(read), settingsFileText(settings));
    }

    // A hand-written subset, nested or inline, without the YAML directive.
    std::ofstream(dir.file("subset.yml")) << "mask: { blockSize: 51 }\n"
                                             "flow:\n"
                                             "  gaussianWindow: 1\n"
                                             "  pyrScale: 0.5\n"
                                             "  levels: 0\n";
    PassSettings subset;
    ASSERT_EQ(settingsFileRead(subset, dir.file("subset.yml")), "");
    // The expected value is built from the defaults and these four keys, so keys the file does not
    // name must have kept their defaults. The file's 1 counts as true.
    EXPECT_TRUE(subset == settingsOf({{"mask.blockSize", "51"},
                                      {"flow.gaussianWindow", "true"},
                                      {"flow.pyrScale", "0.5"},
                                      {"flow.levels", "0"}}));
}

CommandResult batchRun(const std::vector<std::string>& args) {
    return commandRun(OBJECTSPLIT_BATCH_BIN, args);
}

TEST(PassSettings, BatchRecordsItsSettingsAndTheyReproduceItsMasks) {
    TempDir dir;
    const std::string video = dir.file("video");
    ASSERT_EQ(sampleBenchmarkWrite(video, cv::Size(120, 90), 5, 2, 5), "");
    const std::string first = dir.file("first");
    // The option appears in both its forms, as two arguments and joined by an equals sign. In the
    // joined form the first equals sign ends the option's name and the second splits key from
    // value: --set=size.height=200 sets size.height to 200.
    CommandResult run =
        batchRun({"--set", "size.width=300", "--set=size.height=200", "--set=flow.winSize=15",
                  "--set", "adaptive.blockSize=51", video, first, "optflow", "adaptive"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string recorded = fileText(first + "/settings.yml");
    // The line end is part of the text looked for, so a winSize of 150 would not pass as 15.
    EXPECT_NE(recorded.find("   winSize: 15\n"), std::string::npos) << recorded;
    // The run section also names the mask, which the command line did not give.
    EXPECT_NE(
        recorded.find("run:\n   method: optflow\n   submethod: adaptive\n   mask: flowResult\n"),
        std::string::npos)
        << recorded;

    // The file alone, with the same command line, makes the same masks.
    const std::string second = dir.file("second");
    // There is no --set this time, so size, window and block size can come only from the recorded
    // file.
    run = batchRun({"--settings", first + "/settings.yml", video, second, "optflow", "adaptive"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The run section is compared as well; it agrees because both command lines name the same
    // method and submethod.
    EXPECT_EQ(fileText(second + "/settings.yml"), recorded);
    EXPECT_EQ(fileText(second + "/stats.txt"), fileText(first + "/stats.txt"));
    for (int n = 1; n <= 5; ++n) {
        // Five zeros and one digit make the six-digit frame number, from bin000001.png to
        // bin000005.png. From frame 10 on, this way of building the name would give one digit too
        // many.
        const std::string name = "/bin00000" + std::to_string(n) + ".png";
        EXPECT_EQ(fileText(second + name), fileText(first + name)) << name;
    }
    // And differ from the defaults'.
    const std::string defaults = dir.file("defaults");
    ASSERT_EQ(batchRun({video, defaults, "optflow", "adaptive"}).status, 0);
    // Without this check, a program that ignored its settings altogether would pass the
    // comparisons above.
    EXPECT_NE(fileText(defaults + "/stats.txt"), fileText(first + "/stats.txt"));

    // Needs neither a video nor an output directory, and prints the defaults without a run
    // section.
    run = batchRun({"--print-settings"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, settingsFileText(PassSettings{}));
}

TEST(PassSettings, BadValuesAreOneLineStatusTwoAndNothingWritten) {
    TempDir dir;
    const std::string video = dir.file("video");
    ASSERT_EQ(sampleBenchmarkWrite(video, cv::Size(64, 48), 2, 1, 2), "");
    // The files are written before the table, whose expected lines contain their paths. The table
    // also names none.yml, which is not made, to get the error for a missing file.
    std::ofstream(dir.file("real-for-integer.yml")) << "mask:\n  blockSize: 31.0\n";
    std::ofstream(dir.file("unknown.yml")) << "flow: { colour: 3 }\n";
    std::ofstream(dir.file("broken.yml")) << "mask: [1, 2\n";
    const struct {
        std::vector<std::string> args;
        // The expected line without the program's name and the line end. A range error quotes the
        // text as given, while a joint error quotes the value as held: lsbp.Tlower=40 comes back
        // as 40.0. A joint error may also name a key that was not given, as cnt.minPixelStability
        // is when only the maximum was set to 15.
        std::string line;
    } cases[] = {
        {{"--set", "mask.blocksize=31"},
         "unknown setting mask.blocksize=31 (--print-settings lists them all)"},
        {{"--set", "mask.blockSize=30"},
         "bad setting mask.blockSize=30: allowed is an odd whole number from 3 to 4095"},
        {{"--set", "adaptive.blockSize=1"},
         "bad setting adaptive.blockSize=1: allowed is an odd whole number from 3 to 4095"},
        {{"--set", "mask.delta=x"},
         "bad setting mask.delta=x: allowed is a number from -255.0 to 255.0"},
        {{"--set", "flow.pyrScale=1"},
         "bad setting flow.pyrScale=1: allowed is a number between 0.0 and 1.0, both excluded"},
        {{"--set", "flow.levels=-1"},
         "bad setting flow.levels=-1: allowed is a whole number from 0 to 32"},
        {{"--set", "flow.iterations=2.5"},
         "bad setting flow.iterations=2.5: allowed is a whole number from 1 to 100"},
        {{"--set", "flow.gaussianWindow=yes"},
         "bad setting flow.gaussianWindow=yes: allowed is true or false (or 1 or 0)"},
        {{"--set", "otsu.blurSize=4"},
         "bad setting otsu.blurSize=4: allowed is 0 or an odd whole number from 1 to 255"},
        {{"--set", "otsu.blurSize=0", "--set", "otsu.blurSigma=0"},
         "bad setting otsu.blurSize=0: allowed only with otsu.blurSigma above 0, not 0.0"},
        {{"--set", "size.width=5000"},
         "bad setting size.width=5000: allowed is a whole number from 1 to 4096"},
        {{"--set", "framecnt.length=0"},
         "bad setting framecnt.length=0: allowed is a whole number from 1 to 1000"},
        {{"--set", "size.height"}, "--set size.height: not KEY=VALUE"},
        // The baselines' ranges: the library's checks of its models, before any frame.
        {{"--set", "gsoc.noiseRemovalThresholdFacBG=0.5"},
         "bad setting gsoc.noiseRemovalThresholdFacBG=0.5: allowed is a number from 0.0 to 0.5, "
         "0.5 excluded"},
        {{"--set", "lsbp.Tlower=0"},
         "bad setting lsbp.Tlower=0: allowed is a number from 0.0 to 1000.0, 0.0 excluded"},
        {{"--set", "gsoc.nSamples=1"},
         "bad setting gsoc.nSamples=1: allowed is a whole number from 2 to 1023"},
        {{"--set", "mog2.detectShadows=2"},
         "bad setting mog2.detectShadows=2: allowed is true or false (or 1 or 0)"},
        {{"--set", "lsbp.Tlower=40"},
         "bad setting lsbp.Tlower=40.0: allowed only below lsbp.Tupper, 32.0"},
        {{"--set", "cnt.maxPixelStability=15"},
         "bad setting cnt.minPixelStability=15: allowed only below cnt.maxPixelStability, 15"},
        {{"--settings", dir.file("real-for-integer.yml")},
         dir.file("real-for-integer.yml") +
             ": bad setting mask.blockSize=31.0: allowed is an odd whole number from 3 to 4095"},
        {{"--settings", dir.file("unknown.yml")},
         dir.file("unknown.yml") +
             ": unknown setting flow.colour=3 (--print-settings lists them all)"},
        {{"--settings", dir.file("broken.yml")},
         "cannot read settings " + dir.file("broken.yml") +
             ": not YAML the library reads: line 1: Missing , between the elements"},
        {{"--settings", dir.file("none.yml")},
         "cannot read settings " + dir.file("none.yml") + ": No such file or directory"},
    };
    // One output path serves all cases, since each of them must leave it absent.
    const std::string out = dir.file("out");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> args = c.args;
        // The options stay in front and the positional arguments follow, so each case is a
        // complete command line that fails only for its options.
        args.insert(args.end(), {video, out, "optflow", "otsu"});
        const CommandResult run = batchRun(args);
        EXPECT_EQ(run.status, 2);
        // Compared as a whole, so a second line or a usage text after the error would fail the
        // test.
        EXPECT_EQ(run.err, "objectsplit-batch: " + c.line + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
