/*
 * Checks the storing of a loop state's images as PNG files and the file helpers that replace and
 * read files. The image tests build a state with storedState, point OBJECTSPLIT_IMAGES_DIR at a
 * directory, call imagesStore and compare both its printed lines and the files. An index ties each
 * name in kFiles to the matrix imageOf returns for it. The file helper tests run tables of paths,
 * where an empty reason means success and any other is the exact message expected.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <opencv2/imgcodecs.hpp>

#include "command.hpp"
#include "core/filestore.hpp"
#include "saliency/runcontrol.hpp"
#include "testsupport.hpp"

namespace {

// The order is shared with imageOf, and the two flow images must stay last: tests take indexes
// below 3 as the files stored without flow.
const char* const kFiles[] = {"raw.png", "map.png", "binary.png", "flowMagnitude.png",
                              "flowResult.png"};

// The generator's seed is fixed, so each call yields the same pixels and a failure can be
// repeated. Sizes are 17 wide by 9 high, given as width, height to cv::Size but as rows, columns
// to create.
LoopState storedState(bool withFlow) {
    LoopState state;
    loopStateSized(state, cv::Size(17, 9), 1);
    cv::RNG rng(7);
    state.frame.create(9, 17, CV_8UC3);
    // The upper bound is exclusive, so bytes range over 0 to 255.
    rng.fill(state.frame, cv::RNG::UNIFORM, 0, 256);
    state.saliencyMap.create(9, 17, CV_8UC1);
    rng.fill(state.saliencyMap, cv::RNG::UNIFORM, 0, 256);
    // The threshold is strict: a map value of 128 becomes 0 and 129 becomes 255.
    cv::threshold(state.saliencyMap, state.saliencyBinary, 128, 255, cv::THRESH_BINARY);
    if (withFlow) {
        // Inverting keeps the flow images distinct from their sources, so a mix-up of files shows:
        // a map value of 200 gives 55 here.
        state.flowMagnitude = 255 - state.saliencyMap;
        state.flowProcessResult = 255 - state.saliencyBinary;
    }
    return state;
}

// The pointer refers into state, which must outlive it. The index is not checked and must be 0 to
// 4.
const cv::Mat* imageOf(const LoopState& state, int index) {
    const cv::Mat* images[] = {&state.frame, &state.saliencyMap, &state.saliencyBinary,
                               &state.flowMagnitude, &state.flowProcessResult};
    return images[index];
}

// Reads through stream buffer iterators, which skip no whitespace bytes. A file that cannot be
// opened gives an empty vector rather than an error.
std::vector<uchar> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uchar>(std::istreambuf_iterator<char>(in), {});
}

TEST(ImagesStore, WritesFiveExactPngsAtLevelNine) {
    TempDir dir;
    EnvSet imagesDir("OBJECTSPLIT_IMAGES_DIR", dir.path);
    const LoopState state = storedState(true);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(imagesStore(state));
    EXPECT_EQ(linesSplit(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{"Storing images", "Images stored"}));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(kFiles[i]);
        const cv::Mat& image = *imageOf(state, i);
        // Without IMREAD_UNCHANGED the single-channel images would come back with three channels
        // and not match.
        const cv::Mat back = cv::imread(dir.file(kFiles[i]), cv::IMREAD_UNCHANGED);
        EXPECT_TRUE(imagesEqual(back, image));
        std::vector<uchar> expected;
        // PNG is lossless, so equal pixels say nothing about the compression level; comparing the
        // bytes with an encoding at level 9 does.
        cv::imencode(".png", image, expected, {cv::IMWRITE_PNG_COMPRESSION, 9});
        EXPECT_EQ(fileBytes(dir.file(kFiles[i])), expected);
    }
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 5u) << "no temporary file may be left behind";
}

TEST(ImagesStore, OverwritesEarlierFiles) {
    TempDir dir;
    // The trailing slash is deliberate: the directory is accepted with it here and without it in
    // the other tests.
    EnvSet imagesDir("OBJECTSPLIT_IMAGES_DIR", dir.path + "/");
    LoopState state = storedState(false);
    testing::internal::CaptureStdout();
    imagesStore(state);
    // Changes the map between the two stores, so a file left over from the first one would fail
    // the comparison.
    state.saliencyMap.setTo(9);
    imagesStore(state);
    // Ends the capture and drops the text; googletest allows only one stdout capture at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(
        imagesEqual(cv::imread(dir.file("map.png"), cv::IMREAD_UNCHANGED), state.saliencyMap));
}

TEST(ImagesStore, SkipsFlowImagesThatDoNotExistYet) {
    TempDir dir;
    EnvSet imagesDir("OBJECTSPLIT_IMAGES_DIR", dir.path);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(imagesStore(storedState(false)));
    EXPECT_EQ(linesSplit(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{"Storing images", "Images stored"}));
    for (int i = 0; i < 5; ++i) {
        // Checks both directions: indexes 0 to 2 must exist, 3 and 4 must not.
        EXPECT_EQ(std::filesystem::exists(dir.file(kFiles[i])), i < 3) << kFiles[i];
    }
}

TEST(ImagesStore, MissingDirectoryReportsEveryImage) {
    TempDir dir;
    const std::string missing = dir.path + "/not-there";
    EnvSet imagesDir("OBJECTSPLIT_IMAGES_DIR", missing);
    for (bool withFlow : {false, true}) {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(imagesStore(storedState(withFlow)));
        std::vector<std::string> expected{"Storing images"};
        // One failed image does not stop the others: three failure lines are expected without flow
        // and five with it, and no closing "Images stored" line.
        for (int i = 0; i < (withFlow ? 5 : 3); ++i) {
            expected.push_back("Failed to store image: " + missing + "/" + kFiles[i] +
                               " (No such file or directory)");
        }
        EXPECT_EQ(linesSplit(testing::internal::GetCapturedStdout()), expected);
    }
    EXPECT_FALSE(std::filesystem::exists(missing)) << "the directory is not created";
}

TEST(ImagesStore, DirectoryDefaultsAndVariable) {
    {
        EnvSet unset("OBJECTSPLIT_IMAGES_DIR", "");
        EXPECT_EQ(imagesDirectory(), "/home/tavrel/.korvid/scripts/images/");
    }
    // A slash is appended to a value that lacks one, and the space in the path is kept.
    EnvSet set("OBJECTSPLIT_IMAGES_DIR", "/tmp/some dir");
    EXPECT_EQ(imagesDirectory(), "/tmp/some dir/");
}

// Names in dir, each a folder entry of any kind.
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so names are sorted to let two listings be
    // compared.
    std::sort(names.begin(), names.end());
    return names;
}

// Both writers put a regular file in place of nothing or of a regular file,
// and leave anything else as it was, a temporary file included.
TEST(FileStore, ReplacesOnlyRegularFiles) {
    namespace fs = std::filesystem;
    TempDir dir;
    std::ofstream(dir.file("target")) << "kept";
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir.file("socket");
    // strcpy below checks no length. The strict comparison leaves room in sun_path for the
    // terminating null.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_directory(dir.file("folder"));
    // The link leads to a regular file, so a writer that followed it would overwrite "kept", which
    // the end of the test checks.
    fs::create_symlink(dir.file("target"), dir.file("link"));
    fs::create_symlink("/dev/null", dir.file("null-link"));
    // A device of its own, where the test may make one (as root): /dev/null's numbers.
    const bool device = mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const struct {
        const char* name;
        const char* reason;  // empty: written
    } cases[] = {
        {"new", ""},
        {"plain", ""},
        {"fifo", "not a regular file, which is not replaced"},
        {"socket", "not a regular file, which is not replaced"},
        {"null", "not a regular file, which is not replaced"},
        {"folder", "Is a directory"},
        {"link", "a symbolic link, which is not replaced"},
        {"null-link", "a symbolic link, which is not replaced"},
    };
    std::ofstream(dir.file("plain")) << "old";
    const cv::Mat image(3, 5, CV_8UC1, cv::Scalar(255));
    for (const auto& c : cases) {
        // Without the right to make a device node the file does not exist, and the writers would
        // simply create it.
        if (std::string(c.name) == "null" && !device) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        // Taken anew for each case, since the "new" case adds an entry to the folder.
        const std::vector<std::string> before = entriesOf(dir.path);
        EXPECT_EQ(objectsplit::fileReplace(path, std::string("bytes")), c.reason);
        // Runs on what fileReplace left, so in the "new" case this call already replaces a regular
        // file; the image read back shows that "bytes" is gone.
        EXPECT_EQ(objectsplit::pngWrite(path, image), c.reason);
        if (c.reason[0] == '\0') {
            EXPECT_TRUE(imagesEqual(cv::imread(path, cv::IMREAD_UNCHANGED), image));
            continue;
        }
        EXPECT_EQ(entriesOf(dir.path), before) << "nothing made, nothing removed";
        // symlink_status looks at the link itself; following it would report the regular target
        // for "link".
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path)));
    }
    EXPECT_EQ(fileText(dir.file("target")), "kept");
    close(sock);
}

// Only regular files are read, and none larger than the bound, judged from
// its size before a byte is read: a FIFO without a writer returns at once.
TEST(FileStore, ReadsOnlyRegularFilesWithinTheBound) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder"));
    std::ofstream(dir.file("ten")) << "0123456789";
    // A sparse file of 5 GB: refused at once, from its size.
    std::ofstream(dir.file("huge")).close();
    // Extends the empty file to 5 * 2^30 = 5368709120 bytes without writing data. The LL suffix
    // matters, as the shift would overflow a 32-bit int.
    ASSERT_EQ(truncate(dir.file("huge").c_str(), 5LL << 30), 0);
    // The ten-byte file fits a bound of 10 but not 9, so the bound is inclusive.
    const struct {
        std::string path;
        size_t bound;  // 0: fileRead's own
        const char* reason;
    } cases[] = {
        {dir.file("ten"), 0, ""},
        {dir.file("ten"), 10, ""},
        {dir.file("ten"), 9, "larger than 9 bytes"},
        {dir.file("huge"), 0, "larger than 64 MiB"},
        {dir.file("fifo"), 0, "not a regular file"},
        {"/dev/zero", 0, "not a regular file"},
        {dir.file("folder"), 0, "Is a directory"},
        {dir.file("missing"), 0, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.bound));
        // A marker value, to show that a refused read leaves the caller's text untouched.
        std::string text = "unchanged";
        const std::string reason = c.bound == 0 ? objectsplit::fileRead(c.path, text)
                                                : fileReadBounded(c.path, text, c.bound);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(text, c.reason[0] == '\0' ? "0123456789" : "unchanged");
    }
}

}  // namespace
