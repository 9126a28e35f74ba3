// The public API, linked as a user links it: its images against what
// objectsplit-batch writes, its errors against the batch's lines, and passes
// in threads of their own.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <objectsplit/objectsplit.hpp>

#include "command.hpp"
#include "fixtures.hpp"
#include "sampleclip.hpp"

namespace {

namespace os = objectsplit;

// Size of the frames clip() writes and of those sampleBenchmarkWrite makes here. The frames and
// masks built by hand for the moved-from and scorer tests use it too, so that they fit those
// folders; change it for all of them or for none.
const cv::Size kClipSize(160, 96);
// Frames in the clip. At 4, three preparing threads share the frames unevenly, and optflow still
// has frames after its first, where a threshold can exist.
constexpr int kFrames = 4;

// The settings stay texts because the same pairs go two ways: as --set=KEY=VALUE to the batch, and
// through settingSet to the library. Both sides must start from the same spelling for their images
// to be comparable.
struct MethodRun {
    std::string method;
    std::string submethod;
    std::vector<std::pair<std::string, std::string>> settings;  // off the defaults
};

// Every method setting, then one row of settings away from the defaults.
std::vector<MethodRun> runs() {
    // kNoMethod is put in by hand, ahead of the loop over os::methods(). A method with submethods
    // then gives one run for each of them.
    std::vector<MethodRun> all{{os::kNoMethod, os::kDefaultSubmethod, {}}};
    for (const os::Method& method : os::methods()) {
        // Without this entry the loop below would add nothing for a method with no submethods, and
        // it would go untested. Pass and the batch still get a submethod argument, so the default
        // stands in.
        if (method.submethods.empty()) {
            all.push_back({method.keyword, os::kDefaultSubmethod, {}});
        }
        for (const std::string& submethod : method.submethods) {
            all.push_back({method.keyword, submethod, {}});
        }
    }
    // The working size of 320x180 differs from the clip's 160x96, so both sides really have to
    // resize to agree.
    all.push_back({"optflow",
                   "otsu",
                   {{"size.width", "320"},
                    {"size.height", "180"},
                    {"mask.blockSize", "51"},
                    {"flow.levels", "2"},
                    {"otsu.blurSize", "7"}}});
    return all;
}

// The statics are set up in this order on the first call, and the language makes that happen once
// even when several threads call at the same time, as masksOf() does. The check runs on every
// call, so a clip that could not be written fails each test that uses it.
const std::string& clip() {
    static TempDir dir;
    static const std::string path = dir.file("clip.mkv");
    static const bool written = sampleClipWrite(path, kClipSize, kFrames);
    EXPECT_TRUE(written);
    return path;
}

// Names a run in failure traces, for example "optflow otsu size.width=320 size.height=180" and so
// on; with no settings it is just the method and submethod.
std::string label(const MethodRun& run) {
    std::string text = run.method + " " + run.submethod;
    for (const auto& [key, value] : run.settings) {
        text += " " + key + "=" + value;
    }
    return text;
}

// Starts from the defaults, so a run without settings gives exactly those. A text that settingSet
// refuses throws out of here and fails the calling test.
os::Settings settingsOf(const MethodRun& run) {
    os::Settings settings = os::defaultSettings();
    for (const auto& [key, value] : run.settings) {
        os::settingSet(settings, key, value);
    }
    return settings;
}

// Each named image has a folder of its own name, and the file name repeats it: OUTDIR/raw/raw,
// then the frame number, then .png. The mask does not follow this pattern.
std::string stored(const std::string& outdir, const std::string& name, int n) {
    return outdir + "/" + name + "/" + name + os::frameNumber(n) + ".png";
}

// Each run goes once through the batch program, which leaves its images as files, and once through
// a Pass in this process; the two are then compared frame by frame.
TEST(Api, EveryImageIsWhatTheBatchWrites) {
    for (const MethodRun& run : runs()) {
        SCOPED_TRACE(label(run));
        // A fresh folder for each run: the check below takes a file's presence to mean that this
        // method made the image, so files left by an earlier run would mislead it.
        TempDir out;
        std::vector<std::string> args{"--images", clip(), out.path, run.method, run.submethod};
        for (const auto& [key, value] : run.settings) {
            // Each option is put in front, so they reach the batch in reverse order,
            // --set=otsu.blurSize=7 first, and all ahead of the clip and the output folder. No key
            // appears twice in a run, so none overrides another.
            args.insert(args.begin(), "--set=" + key + "=" + value);
        }
        const CommandResult batch = commandRun(OBJECTSPLIT_BATCH_BIN, args);
        ASSERT_EQ(batch.status, 0) << batch.err;

        os::Pass pass(run.method, run.submethod, settingsOf(run));
        os::Frames frames(clip());
        cv::Mat frame;
        while (frames.read(frame)) {
            const int n = frames.number();
            SCOPED_TRACE("frame " + std::to_string(n));
            const os::Images images = pass.process(frame);
            const std::vector<std::pair<std::string, cv::Mat>> named = os::namedImages(images);
            // The list has the same seven names for every method; an image the method does not
            // make is there but empty. The check below relies on that.
            ASSERT_EQ(named.size(), 7u);
            for (const auto& [name, image] : named) {
                const std::string path = stored(out.path, name, n);
                const bool written = std::filesystem::exists(path);
                // Holds both ways: a file without an image fails, and so does an image without a
                // file. A method that makes no flowResult must leave it empty here and have no
                // file for it there.
                ASSERT_EQ(written, !image.empty()) << path;
                if (written) {
                    // IMREAD_UNCHANGED keeps the stored channels and depth. The default mode would
                    // turn a one-channel image into three channels, and the comparison would no
                    // longer be with what was written. firstDifference gives an empty string when
                    // the images are alike.
                    EXPECT_EQ(firstDifference(cv::imread(path, cv::IMREAD_UNCHANGED), image), "")
                        << path;
                }
            }
            // The mask lies directly in the output folder under the prefix "bin", so stored()
            // cannot give its path.
            const std::string mask = out.file("bin" + os::frameNumber(n) + ".png");
            EXPECT_EQ(firstDifference(cv::imread(mask, cv::IMREAD_UNCHANGED), images.mask), "");
            // A threshold exists only for optflow with otsu, and only from frame 2 on, as the
            // first frame has none before it to compute a flow from. Everywhere else thresh is
            // NaN, which has to be tested with isnan because it equals nothing, itself included.
            EXPECT_EQ(std::isnan(images.thresh),
                      run.submethod != "otsu" || run.method != "optflow" || n == 1);
        }
        // Catches a read that ends early: the loop would then compare fewer frames and still pass.
        // number() keeps the last frame's number after read() has returned false.
        EXPECT_EQ(frames.number(), kFrames);
    }
}

// call is a plain function pointer, so its lambda can capture nothing and may use only its own
// locals, statics and names at namespace scope.
struct ErrorCase {
    // Not only a trace label: the "unknown setting" case is recognised by this text further down,
    // so renaming it here alone breaks that check.
    const char* name;
    std::vector<std::string> batchArgs;  // INPUT and OUTDIR come first
    // Decides three things at once: the exception type expected from the library, whether the
    // batch gets the good clip or the missing one, and whether its exit status must be 2 or 1.
    bool invalidArgument;                // else std::runtime_error
    void (*call)();
};

TEST(Api, ErrorsAreTheBatchsLines) {
    // Static so that the lambda of the last case can name it without a capture.
    static const std::string missing = "/nonexistent/clip.mkv";
    const ErrorCase cases[] = {
        {"unknown method", {"mog3"}, true, [] { os::Pass("mog3"); }},
        {"unknown submethod", {"optflow", "median"}, true, [] { os::Pass("optflow", "median"); }},
        {"unknown setting",
         {"--set=mask.size=3", "none"},
         true,
         [] {
             os::Settings s = os::defaultSettings();
             os::settingSet(s, "mask.size", "3");
         }},
        {"setting out of range",
         {"--set=mask.blockSize=4", "none"},
         true,
         [] {
             os::Settings s = os::defaultSettings();
             os::settingSet(s, "mask.blockSize", "4");
         }},
        {"settings that do not hold together",
         {"--set=otsu.blurSize=0", "--set=otsu.blurSigma=0", "optflow"},
         true,
         [] {
             // A blurSize of 0 is accepted beside a blurSigma of 1.50, as
             // SettingsReachThePassAsGiven shows. With both at 0 the pair is refused, even for a
             // pass that uses adaptive rather than otsu.
             os::Settings s = os::defaultSettings();
             os::settingSet(s, "otsu.blurSize", "0");
             os::settingSet(s, "otsu.blurSigma", "0");
             os::Pass("optflow", "adaptive", s);
         }},
        {"settings the method cannot take",
         {"--set=size.width=1", "lsbp"},
         true,
         [] {
             os::Settings s = os::defaultSettings();
             os::settingSet(s, "size.width", "1");
             os::Pass("lsbp", "adaptive", s);
         }},
        {"unreadable input", {"none"}, false, [] { os::Frames frames(missing); }},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        // The options, INPUT and OUTDIR, then the method and submethod.
        std::vector<std::string> args;
        for (const std::string& arg : c.batchArgs) {
            // rfind from position 0 can match only at the very start, so this asks whether the
            // argument begins with "--". {"--set=mask.size=3", "none"} becomes --set=mask.size=3
            // INPUT OUTDIR none.
            if (arg.rfind("--", 0) == 0) {
                args.push_back(arg);
            }
        }
        // Cases about arguments get a readable clip, so that the input cannot be what the batch
        // complains about.
        args.push_back(c.invalidArgument ? clip() : missing);
        args.push_back(out.path);
        for (const std::string& arg : c.batchArgs) {
            if (arg.rfind("--", 0) != 0) {
                args.push_back(arg);
            }
        }
        const CommandResult batch = commandRun(OBJECTSPLIT_BATCH_BIN, args);
        // Stays empty when the call throws nothing, so the comparison with the batch's line fails
        // as well.
        std::string message;
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            // invalid_argument is a logic_error, not a runtime_error, so neither handler can take
            // the other's exception. Each one therefore checks that the case expected its type.
            EXPECT_TRUE(c.invalidArgument) << e.what();
            message = e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.invalidArgument) << e.what();
            message = e.what();
        }
        // Each names its own way of listing the settings, the rest word for word.
        const std::string libraryLister = "(objectsplit::defaultSettings() lists them all)";
        const size_t lister = message.find(libraryLister);
        // The hint must be there for the unknown key and absent everywhere else. The name is made
        // a std::string because comparing two char pointers would compare addresses.
        EXPECT_EQ(lister != std::string::npos, std::string(c.name) == "unknown setting") << message;
        if (lister != std::string::npos) {
            message.replace(lister, libraryLister.size(), "(--print-settings lists them all)");
        }
        // The whole error output is compared, so one extra line from the batch, such as a warning,
        // fails the case.
        EXPECT_EQ(batch.err, "objectsplit-batch: " + message + "\n");
        EXPECT_EQ(batch.status, c.invalidArgument ? 2 : 1);
    }
}

// Two lists of the same settings: every field alike, the typed value too.
void settingsExpectSame(const os::Settings& got, const os::Settings& expected) {
    // Stops before the loop indexes a shorter list. A fatal assertion leaves only this function,
    // which must return void to use one; the calling test goes on.
    ASSERT_EQ(got.list.size(), expected.list.size());
    for (size_t i = 0; i < got.list.size(); ++i) {
        const os::Setting& a = got.list[i];
        const os::Setting& b = expected.list[i];
        EXPECT_EQ(a.key, b.key);
        EXPECT_EQ(a.type, b.type) << a.key;
        EXPECT_EQ(a.value, b.value) << a.key;
        EXPECT_EQ(a.allowed, b.allowed) << a.key;
        EXPECT_TRUE(a.typed == b.typed) << a.key;
    }
}

// A function that returns a value cannot use a fatal assertion, so a missing key is recorded as a
// failure and an empty value goes back to the caller.
os::SettingValue typedOf(const os::Settings& settings, const std::string& key) {
    for (const os::Setting& setting : settings.list) {
        if (setting.key == key) {
            return setting.typed;
        }
    }
    ADD_FAILURE() << "no setting " << key;
    return {};
}

// Settings given as --set options, in a settings file and by settingSet, in
// texts other than those they are written back in, are one set of settings
// and make one pass, whose settings() are what went in.
TEST(Api, SettingsReachThePassAsGiven) {
    // Keys of one section have to stay next to each other: the loop writes a section heading
    // whenever the section changes, so a scattered section would appear twice in the file.
    const std::vector<std::string> sets{
        "size.width=200", "size.height=120",       "mask.blockSize=051",  "mask.delta=-5",
        "flow.levels=2",  "flow.gaussianWindow=1", "otsu.blurSigma=1.50", "otsu.blurSize=0"};
    TempDir dir;
    std::string text;
    std::string section;
    os::Settings bySet = os::defaultSettings();
    for (const std::string& set : sets) {
        // The first dot is the one inside the key, even in otsu.blurSigma=1.50. For
        // mask.blockSize=051, dot is 4 and eq is 14, so nine characters from 5 on give blockSize,
        // and the file gets "  blockSize: 051" under "mask:".
        const size_t dot = set.find('.');
        const size_t eq = set.find('=');
        if (set.substr(0, dot) != section) {
            section = set.substr(0, dot);
            text += section + ":\n";
        }
        text += "  " + set.substr(dot + 1, eq - dot - 1) + ": " + set.substr(eq + 1) + "\n";
        os::settingSet(bySet, set.substr(0, eq), set.substr(eq + 1));
    }
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before settingsFromOptions reads it.
    std::ofstream(dir.file("settings.yml")) << text;
    const os::Settings fromOptions = os::settingsFromOptions({}, sets);
    const os::Settings fromFile = os::settingsFromOptions({dir.file("settings.yml")}, {});
    settingsExpectSame(fromFile, fromOptions);
    settingsExpectSame(bySet, fromOptions);
    // The values behind the odd spellings: 051 is the integer 51, -5 the real -5.0, 1 the boolean
    // true and 1.50 the real 1.5.
    const std::pair<const char*, os::SettingValue> typed[] = {{"mask.blockSize", 51},
                                                              {"mask.delta", -5.0},
                                                              {"flow.gaussianWindow", true},
                                                              {"otsu.blurSigma", 1.5}};
    for (const auto& [key, value] : typed) {
        EXPECT_TRUE(typedOf(fromOptions, key) == value) << key;
    }
    // The text is rewritten from the value: -5 went in, and -5.0 comes back.
    EXPECT_EQ(os::settingGet(fromOptions, "mask.delta"), "-5.0");

    os::Pass given("optflow", "otsu", fromOptions);
    os::Pass read("optflow", "otsu", fromFile);
    settingsExpectSame(given.settings(), fromOptions);
    os::Frames frames(clip());
    for (cv::Mat frame; frames.read(frame);) {
        SCOPED_TRACE("frame " + std::to_string(frames.number()));
        const os::Images a = given.process(frame);
        const os::Images b = read.process(frame);
        // The clip is 160x96, so this size can come only from the size settings having reached the
        // pass.
        EXPECT_EQ(a.raw.size(), cv::Size(200, 120));
        EXPECT_EQ(firstDifference(a.flowResult, b.flowResult), "");
        EXPECT_EQ(firstDifference(a.mask, b.mask), "");
    }
}

// A typed value put in the list by hand is checked as its text is: the same
// line from every call that takes the settings.
TEST(Api, TypedValuesAreCheckedAsTheirTexts) {
    const struct {
        const char* key;
        os::SettingValue typed;
        const char* text;
    } cases[] = {
        {"mask.blockSize", 4, "4"},           // even
        {"mask.blockSize", 51.0, "51.0"},     // a real for an integer
        {"flow.pyrScale", 1.0, "1.0"},        // an excluded end
        {"mask.delta", std::nan(""), "nan"},  // no number
        {"flow.gaussianWindow", 2, "2"},      // an integer for a boolean
        {"mog2.detectShadows", 0.0, "0.0"},   // a real for a boolean
        {"mask.size", 3, "3"},                // no such key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + std::string("=") + c.text);
        // Taken from settingSet refusing the text, so the wording is not repeated here. If nothing
        // is thrown it stays empty, and the comparisons below fail too.
        std::string expected;
        try {
            os::Settings settings = os::defaultSettings();
            os::settingSet(settings, c.key, c.text);
            ADD_FAILURE() << "settingSet took it";
        } catch (const std::invalid_argument& e) {
            expected = e.what();
        }
        os::Settings settings = os::defaultSettings();
        // For a key that exists, this entry comes after the default one and replaces it, so the
        // bad value is the one that counts. mask.size has no default entry and is refused as a
        // key.
        settings.list.push_back({c.key, "", "", "", c.typed});
        // Each call gets the same bad list. The last one sets a value that is itself valid, and
        // must still refuse because of the entry already in the list.
        const std::function<void()> calls[] = {
            [&] { os::Pass("optflow", "otsu", settings); },
            [&] { os::methodCheck("optflow", "otsu", settings); },
            [&] { os::settingsCheck(settings); },
            [&] { os::settingsText(settings); },
            [&] { os::settingSet(settings, "mask.delta", "1"); },
        };
        for (const auto& call : calls) {
            try {
                call();
                ADD_FAILURE() << "no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(e.what(), expected);
            }
        }
    }
    // A value text edited by hand, its typed value left as it was.
    os::Settings edited = os::defaultSettings();
    for (os::Setting& setting : edited.list) {
        if (setting.key == "mask.blockSize") {
            setting.value += "0";
        }
    }
    try {
        os::Pass("optflow", "otsu", edited);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        // The default is looked up rather than written out, so this expectation still holds if the
        // default changes.
        const std::string value = os::settingGet(os::defaultSettings(), "mask.blockSize");
        EXPECT_EQ(e.what(), "setting mask.blockSize: its value \"" + value +
                                "0\" is not its typed value " + value + " (settingSet sets both)");
    }
    // A key given again in a list made by hand replaces what it was given
    // before: the first entry's text is not held against the value.
    os::Settings changed = os::defaultSettings();
    os::settingSet(changed, "mask.blockSize", "15");
    os::Settings again = os::defaultSettings();
    for (const os::Setting& setting : changed.list) {
        if (setting.key == "mask.blockSize") {
            // The entry with 15 goes in front of the default one, so the default comes later and
            // wins. The pass must then report plain default settings.
            again.list.insert(again.list.begin(), setting);
        }
    }
    EXPECT_EQ(os::settingsText(os::Pass("optflow", "otsu", again).settings()),
              os::settingsText(os::defaultSettings()));
}

TEST(Api, BadFramesAndMasks) {
    os::Pass pass("framecnt");
    EXPECT_THROW(pass.process(cv::Mat()), std::invalid_argument);
    EXPECT_THROW(pass.processMask(cv::Mat()), std::invalid_argument);
    try {
        // The fourth argument asks for an image framecnt never makes; the constructor refuses it,
        // before any frame is seen.
        os::Pass("framecnt", "adaptive", os::defaultSettings(), "flowResult");
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "mask: method framecnt makes no flowResult image (only optflow does)");
    }
    EXPECT_THROW(pass.prepare(cv::Mat()), std::invalid_argument);
    // Prepared by a temporary pass that no longer exists on the next line. A second pass must
    // refuse the frame even though both were built with the same method.
    os::Prepared prepared = os::Pass("framecnt").prepare(cv::Mat::zeros(8, 8, CV_8UC3));
    EXPECT_THROW(pass.processMask(std::move(prepared)), std::invalid_argument);  // another pass's
    prepared = pass.prepare(cv::Mat::zeros(8, 8, CV_8UC3));
    pass.processMask(std::move(prepared));
    // Finishing a prepared frame uses it up. The object is left empty, and handing it in again is
    // refused rather than counted as another frame.
    EXPECT_TRUE(prepared.empty());
    EXPECT_THROW(pass.processMask(std::move(prepared)), std::invalid_argument);  // finished
    EXPECT_THROW(os::Scorer scorer(clip()), std::runtime_error);  // a video has no ground truth
    EXPECT_THROW(os::setThreads(-1), std::invalid_argument);
}

// A folder's frames read by number, on several threads at once and in any
// order, are the frames read in order; reading by number leaves read()'s place.
TEST(Api, FolderFramesByNumberAreTheFramesInOrder) {
    TempDir dir;
    const std::string folder = dir.file("video");
    ASSERT_EQ(sampleBenchmarkWrite(folder, kClipSize, 7, 2, 6), "");
    os::Frames frames(folder);
    std::vector<cv::Mat> inOrder;
    for (cv::Mat frame; frames.read(frame);) {
        // Copying a cv::Mat shares its pixels, and the next read() may fill the same buffer, so
        // the frame is cloned to keep it.
        inOrder.push_back(frame.clone());
        // frameAt(7) in the middle of the reading must match only the seventh frame. This shows
        // that the sample frames differ from it, and the next line that read()'s place has not
        // moved.
        EXPECT_EQ(firstDifference(frame, frames.frameAt(7)).empty(), inOrder.size() == 7);
        EXPECT_EQ(frames.number(), static_cast<int>(inOrder.size()));
    }
    ASSERT_EQ(inOrder.size(), 7u);
    constexpr int kReaders = 3;
    // Given its full length before the threads start: each writes to elements of its own, and
    // growing the vector meanwhile would move them.
    std::vector<cv::Mat> byNumber(inOrder.size());
    std::vector<std::thread> readers;
    for (int k = 0; k < kReaders; ++k) {
        readers.emplace_back([&, k] {
            // Counts down in steps of three: the readers take frames 7, 4, 1, then 6, 3, then 5,
            // 2. Each frame is read once, and none of the readers goes forwards.
            for (int n = 7 - k; n >= 1; n -= kReaders) {
                byNumber[static_cast<size_t>(n - 1)] = frames.frameAt(n);
            }
        });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (size_t i = 0; i < inOrder.size(); ++i) {
        EXPECT_EQ(firstDifference(inOrder[i], byNumber[i]), "") << "frame " << i + 1;
    }

    // Numbers start at 1, so 0 and 8 are the nearest ones outside a folder of seven frames.
    for (const int n : {0, 8, -1}) {
        EXPECT_THROW(frames.frameAt(n), std::out_of_range) << n;
    }
    EXPECT_THROW(os::Frames(clip()).frameAt(1), std::logic_error);
    // Overwrites frame 3 after the folder was opened and read. The error below shows that frameAt
    // goes back to the file on each call instead of returning pixels kept from before.
    std::ofstream(folder + "/input/in000003.jpg") << "not a picture";
    try {
        frames.frameAt(3);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read frame " + folder +
                                             "/input/in000003.jpg: not an image the library reads");
    }
}

// A file left to a later sync is the same file, in place at once; the sync
// names what stops it.
TEST(Api, FilesSyncedLaterAreTheSameAndTheirSyncNamesItsFailure) {
    TempDir dir;
    cv::Mat image(40, 60, CV_8UC1);
    // The upper bound is exclusive, so the pixels cover 0 to 255.
    cv::randu(image, 0, 256);
    ASSERT_EQ(os::pngWrite(dir.file("now.png"), image, true, os::FileSync::Now), "");
    ASSERT_EQ(os::pngWrite(dir.file("later.png"), image, true, os::FileSync::Later), "");
    EXPECT_EQ(os::folderSync(dir.path), "");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, hence the sort. The exact list also shows that neither write
    // leaves a temporary file behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"later.png", "now.png"}));
    const cv::Mat later = cv::imread(dir.file("later.png"), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(cv::norm(later, image, cv::NORM_INF), 0);
    // Encoded, then written, it is the same file again.
    std::vector<uchar> bytes;
    ASSERT_EQ(os::pngEncode(image, true, bytes), "");
    ASSERT_EQ(os::fileReplace(dir.file("two-steps.png"), bytes, os::FileSync::Later), "");
    EXPECT_EQ(fileText(dir.file("two-steps.png")), fileText(dir.file("later.png")));
    EXPECT_EQ(os::folderSync(dir.file("missing")), "No such file or directory");
    EXPECT_EQ(os::folderSync(dir.file("now.png")), "Not a directory");
}

// Processes that make the same folders at once, as the sweep's tasks make
// their result folders: each finds a folder, whoever made it.
TEST(Api, FoldersEnsuredAtOnceAreFoldersToEveryCaller) {
    TempDir dir;
    constexpr int kCallers = 8;
    constexpr int kRounds = 200;
    std::atomic<int> ready{0};
    std::vector<std::vector<std::string>> reasons(kCallers);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int round = 0; round < kRounds; ++round) {
                // Every caller starts a round's folder within some 40 µs of the others.
                ++ready;
                // ready grows by one per caller and round, so round 0 opens at 8 and round 1 at
                // 16. Quick callers may already have counted themselves into the next round, hence
                // "less than" and not "unequal". No caller may leave the loop early, or the others
                // would spin for ever; a failure is therefore recorded, not returned.
                while (ready < kCallers * (round + 1)) {
                }
                // Shifts who comes first from round to round: in round 0 callers 0 to 7 wait 0, 7,
                // 14, 21, 28, 35, 2 and 9 µs, and in round 1 caller 0 waits 13.
                const auto start = std::chrono::steady_clock::now() +
                                   std::chrono::microseconds((c * 7 + round * 13) % 40);
                while (std::chrono::steady_clock::now() < start) {
                }
                // All three levels are new in each round, so callers can collide on any of them.
                const std::string path = dir.file("round" + std::to_string(round) + "/a/b");
                if (std::string reason = os::folderEnsure(path); !reason.empty()) {
                    reasons[c].push_back(path + ": " + reason);
                }
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    for (int c = 0; c < kCallers; ++c) {
        EXPECT_EQ(reasons[c], std::vector<std::string>{}) << "caller " << c;
    }
}

// Frames prepared on several threads at once, while the pass finishes the
// earlier ones in order, give every image the frames give themselves.
TEST(Api, PreparedFramesGiveWhatTheFramesGive) {
    std::vector<cv::Mat> frames;
    os::Frames input(clip());
    for (cv::Mat frame; input.read(frame);) {
        frames.push_back(frame.clone());
    }
    constexpr size_t kThreads = 3;
    for (const MethodRun& run : runs()) {
        SCOPED_TRACE(label(run));
        // alone gets whole frames and is the reference. Both passes must see the same frames in
        // the same order, since a method may carry state from one to the next.
        os::Pass alone(run.method, run.submethod, settingsOf(run));
        os::Pass pass(run.method, run.submethod, settingsOf(run));
        std::vector<os::Prepared> prepared(frames.size());
        // Atomics can be neither copied nor moved, so the vector is made at its full length, each
        // flag starting as false.
        std::vector<std::atomic<bool>> ready(frames.size());
        std::vector<std::thread> threads;
        for (size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // With four frames and three threads, the first thread prepares indices 0 and 3,
                // the others 1 and 2.
                for (size_t n = t; n < frames.size(); n += kThreads) {
                    prepared[n] = pass.prepare(frames[n]);
                    // Set only after the prepared frame is stored. The finishing thread waits for
                    // this flag and then reads prepared[n] without a lock, so swapping the two
                    // lines would be a data race.
                    ready[n] = true;
                }
            });
        }
        for (size_t n = 0; n < frames.size(); ++n) {
            SCOPED_TRACE("frame " + std::to_string(n + 1));
            while (!ready[n]) {
                std::this_thread::yield();
            }
            const os::Images expected = alone.process(frames[n]);
            // The mask alone on every other frame: both finish the same pass.
            if (n % 2 == 1) {
                EXPECT_EQ(firstDifference(pass.processMask(std::move(prepared[n])), expected.mask),
                          "");
                continue;
            }
            const os::Images images = pass.process(std::move(prepared[n]));
            EXPECT_EQ(firstDifference(images.mask, expected.mask), "");
            const auto named = os::namedImages(images);
            const auto expectedNamed = os::namedImages(expected);
            for (size_t i = 0; i < named.size(); ++i) {
                EXPECT_EQ(firstDifference(named[i].second, expectedNamed[i].second), "")
                    << named[i].first;
            }
            EXPECT_EQ(std::isnan(images.thresh), std::isnan(expected.thresh));
            if (!std::isnan(expected.thresh)) {
                EXPECT_EQ(images.thresh, expected.thresh);
            }
        }
        // Only non-fatal checks stand between starting and joining the threads: an ASSERT would
        // return from the test, and destroying a joinable thread ends the whole program.
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
}

// No threads beside the caller's is one thread to the kernels, which pick
// their one-thread paths by the count.
TEST(Api, NoThreadsIsOneThread) {
    // The count is shared by the whole process, so it is put back for the tests that follow.
    const int old = cv::getNumThreads();
    os::setThreads(0);
    EXPECT_EQ(cv::getNumThreads(), 1);
    cv::setNumThreads(old);
}

// Passes that follow one another on other threads, always one running, do
// not starve setThreads: once it waits, the next ones wait for it.
TEST(Api, SetThreadsReturnsWhilePassesRun) {
    const int old = cv::getNumThreads();
    const cv::Mat frame = noiseImage(cv::Size(1280, 720), CV_8UC3, 1);
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            os::Pass pass("optflow", "otsu");
            while (!stop) {
                pass.processMask(frame);
                ++passes;
            }
        });
    }
    // Waits for three masks in all, not one from each thread; it is enough that passes are under
    // way.
    while (passes < 3) {
        std::this_thread::yield();
    }
    // launch::async makes it run at once on another thread. A deferred call would not start until
    // get(), and the timed wait below would never see it ready.
    std::future<void> resized = std::async(std::launch::async, [] { os::setThreads(2); });
    // Generous: it takes about one pass; stopping the passes lets it through either way.
    const bool returned = resized.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Must come after the timed wait: once the passes stop, setThreads gets through in any case
    // and its return proves nothing.
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Waits for the call to end and rethrows what it threw, so the count read below is the final
    // one.
    resized.get();
    EXPECT_TRUE(returned) << "setThreads waited for passes that started after it";
    // The request is capped at the machine's processors, so with a single one the count is 1.
    EXPECT_EQ(cv::getNumThreads(), std::min(2, os::cpuCount()));
    cv::setNumThreads(old);
}

// Every mask of a pass over the clip's frames, each through processMask.
std::vector<cv::Mat> masksOf(const char* method, const char* submethod) {
    // Each call has its own Pass and Frames, so calls on several threads share nothing here but
    // the path of the clip.
    os::Pass pass(method, submethod);
    os::Frames frames(clip());
    std::vector<cv::Mat> masks;
    for (cv::Mat frame; frames.read(frame);) {
        masks.push_back(pass.processMask(frame));
    }
    return masks;
}

TEST(Api, TwoPassesInTwoThreadsGiveWhatTheyGiveInTurn) {
    const std::pair<const char*, const char*> pair[] = {{"optflow", "otsu"}, {"gsoc", "adaptive"}};
    std::vector<cv::Mat> alone[2];
    // The references are made before any thread starts, one pass after the other.
    for (int i = 0; i < 2; ++i) {
        alone[i] = masksOf(pair[i].first, pair[i].second);
    }
    std::vector<cv::Mat> together[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&, i] { together[i] = masksOf(pair[i].first, pair[i].second); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(pair[i].first);
        // Fatal, because the loop below indexes both lists by the length of the first.
        ASSERT_EQ(together[i].size(), alone[i].size());
        for (size_t n = 0; n < alone[i].size(); ++n) {
            EXPECT_EQ(firstDifference(alone[i][n], together[i][n]), "") << "frame " << n + 1;
        }
    }
}

// The baselines whose workers share one generator keep their masks while
// another thread opens parallel regions all the time, some of them running
// when a pass starts its model's update and ending during it.
TEST(Api, GeneratorBaselinesKeepTheirMasksBesideOtherRegions) {
    for (const char* method : {"gsoc", "lsbp"}) {
        SCOPED_TRACE(method);
        const std::vector<cv::Mat> alone = masksOf(method, "adaptive");
        std::atomic<bool> stop{false};
        // The thread holds a reference to stop, which lives for one turn of the loop, so it has to
        // be joined before that turn ends.
        std::thread busy([&stop] {
            // Regions of about a millisecond, with gaps as long between them.
            while (!stop) {
                cv::parallel_for_(cv::Range(0, 2), [](const cv::Range&) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const std::vector<cv::Mat> beside = masksOf(method, "adaptive");
        stop = true;
        busy.join();
        ASSERT_EQ(beside.size(), alone.size());
        for (size_t n = 0; n < alone.size(); ++n) {
            EXPECT_EQ(firstDifference(alone[n], beside[n]), "") << "frame " << n + 1;
        }
    }
}

TEST(Api, APassWithoutSetUpPrintsNothingAndNeedsNoDisplay) {
    // The probe runs the methods that show windows and print lines in the tool.
    const CommandResult run = commandRun(OBJECTSPLIT_API_PROBE_BIN, {clip()});
    // api_probe returns 1 after an exception and 2 for a wrong argument count, so 0 means it went
    // through every method. It prints nothing itself on that path, so any output would come from
    // the library.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

// A moved-from object says so on every call; assigned anew, it works again.
TEST(Api, MovedFromObjectsSaySo) {
    TempDir dir;
    const std::string folder = dir.file("video");
    ASSERT_EQ(sampleBenchmarkWrite(folder, kClipSize, 3, 2, 3), "");
    os::Pass pass("framecnt");
    os::Frames frames(folder);
    os::Scorer scorer(folder);
    os::OverlayVideo overlay(dir.file("over.mkv"));
    os::Pass passMoved = std::move(pass);
    os::Frames framesMoved = std::move(frames);
    os::Scorer scorerMoved = std::move(scorer);
    os::OverlayVideo overlayMoved = std::move(overlay);
    const cv::Mat frame = cv::Mat::zeros(kClipSize, CV_8UC3);
    const cv::Mat mask = cv::Mat::zeros(kClipSize, CV_8UC1);
    cv::Mat read;
    // The arguments would be fine for a live object: frame 2 is scored, and the prepared frame
    // comes from the pass that now owns the state. That leaves the move as the reason to throw.
    const struct {
        const char* type;
        std::function<void()> call;
    } cases[] = {
        {"Pass", [&] { pass.process(frame); }},
        {"Pass", [&] { pass.processMask(frame); }},
        {"Pass", [&] { pass.prepare(frame); }},
        {"Pass", [&] { pass.processMask(passMoved.prepare(frame)); }},
        {"Pass", [&] { (void)pass.mask(); }},
        {"Pass", [&] { pass.settings(); }},
        {"Frames", [&] { frames.read(read); }},
        {"Frames", [&] { frames.frameAt(1); }},
        {"Frames", [&] { (void)frames.path(); }},
        {"Scorer", [&] { scorer.add(2, mask); }},
        {"Scorer", [&] { scorer.add(2, mask, mask); }},
        {"Scorer", [&] { scorer.truth(2); }},
        {"Scorer", [&] { scorer.score(); }},
        {"OverlayVideo", [&] { overlay.add(frame); }},
        {"OverlayVideo", [&] { overlay.finish(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& e) {
            // The text matters as much as the type, since invalid_argument and out_of_range are
            // logic_errors too and would also land here.
            EXPECT_EQ(std::string(e.what()),
                      std::string("objectsplit::") + c.type + ": used after it was moved from");
        }
    }
    // The state is moved back into the emptied objects, which must then work as before.
    pass = std::move(passMoved);
    EXPECT_EQ(pass.processMask(frame).size(), kClipSize);
    scorer = std::move(scorerMoved);
    scorer.add(2, mask);
    overlay = std::move(overlayMoved);
    overlay.add(frame);
    EXPECT_EQ(overlay.finish(), "");
    EXPECT_TRUE(std::filesystem::exists(dir.file("over.mkv")));
}

// Each frame of the folder is added once, the frames outside the scored range
// taken and ignored; any other frame number is refused, the counts unchanged.
TEST(Api, ScorerTakesEachFrameOfTheFolderOnce) {
    TempDir dir;
    const std::string folder = dir.file("video");
    ASSERT_EQ(sampleBenchmarkWrite(folder, kClipSize, 5, 2, 4), "");
    // The five entries share one buffer of 255s, which is fine as they are only read. A mask that
    // is foreground everywhere makes every background pixel a false positive.
    const std::vector<cv::Mat> masks(5, cv::Mat(kClipSize, CV_8UC1, cv::Scalar(255)));
    const os::Counts once = os::score(folder, masks).counts;
    os::Scorer scorer(folder);
    for (int n = 1; n <= 5; ++n) {
        // Frames 1 and 5 lie outside the scored range of 2 to 4: they are accepted without
        // changing the counts, which must equal those of os::score over all the masks.
        scorer.add(n, masks[0]);
    }
    ASSERT_EQ(scorer.score().counts, once);
    // Without any false positives, a frame counted twice could go unnoticed in that figure.
    ASSERT_GT(once.fp, 0u);
    const std::string range = ": not one of its frames 1 to 5";
    const struct {
        int n;
        std::string reason;
    } cases[] = {
        {0, range},
        {-1, range},
        {1 << 30, range},
        {6, range},
        {3, ": added already"},  // scored
        {5, ": added already"},  // after the scored range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        const std::string line = "frame " + std::to_string(c.n) + " of " + folder + c.reason;
        // Both forms of add, with the folder's ground truth and with one handed in, must refuse
        // with the same line.
        for (const bool ownTruth : {false, true}) {
            try {
                if (ownTruth) {
                    scorer.add(c.n, masks[0], masks[0]);
                } else {
                    scorer.add(c.n, masks[0]);
                }
                ADD_FAILURE() << "no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), line);
            }
        }
    }
    // After twelve refusals, two for each case, nothing may have been added.
    EXPECT_EQ(scorer.score().counts, once);
}

}  // namespace
