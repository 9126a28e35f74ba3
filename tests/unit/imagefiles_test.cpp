/*
 * Checks that the direct JPEG and grey PNG decoders give the pixels OpenCV gives, and that they
 * decline what they do not handle. The input is built in memory: JPEGs through libjpeg, PNGs from
 * raw rows that are compressed, cut into chunks and framed, so one field or checksum can be wrong
 * while the rest still fits. Accepted images are decoded from memory first and then read back from
 * a temporary file through the file reader. For declined ones the decoder must return false while
 * the file reader still matches cv::imread. Pipes and folders must give an empty image.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <jpeglib.h>
#include <libdeflate.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "dataset/imagefiles.hpp"
#include "testsupport.hpp"

namespace {

std::string bytesOf(const std::vector<uchar>& v) {
    return std::string(v.begin(), v.end());
}

// The stream is a temporary, so the file is flushed and closed at the end of the statement and a
// reader can open it right after the call.
void fileWrite(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Noise with a flat left half, so that coefficients of every size occur.
cv::Mat noise(int rows, int cols, int type, uint64_t seed) {
    cv::Mat image = noiseImage(cv::Size(cols, rows), type, seed);
    // An image one column wide has an empty left half (1 / 2 is 0), and setTo then changes
    // nothing.
    image(cv::Rect(0, 0, cols / 2, rows)).setTo(cv::Scalar::all(static_cast<double>(seed % 256)));
    return image;
}

// A JPEG by libjpeg with the given sampling of the first component (1 x 1 for
// all three is 4:4:4), progressive or not, with restart markers or not.
std::string jpegWrite(const cv::Mat& image, int hSample, int vSample, bool progressive,
                      int restartRows) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The standard error manager ends the process on a fatal error, so no call below needs its
    // result checked.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // With a null buffer and size 0, jpeg_mem_dest allocates the output itself and enlarges it as
    // needed; the caller has to free it.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(image.cols);
    info.image_height = static_cast<JDIMENSION>(image.rows);
    info.input_components = image.channels();
    // OpenCV stores colour as BGR, and this libjpeg-turbo colour space takes such rows as they
    // are. It has to be set before jpeg_set_defaults, which derives the file's colour space from
    // it.
    info.in_color_space = image.channels() == 3 ? JCS_EXT_BGR : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 92, TRUE);
    // Set after the defaults, which would overwrite it. The two chroma components keep 1 x 1, so 2
    // x 2 here gives 4:2:0 and 2 x 1 gives 4:2:2. Grey images ignore both arguments.
    if (image.channels() == 3) {
        info.comp_info[0].h_samp_factor = hSample;
        info.comp_info[0].v_samp_factor = vSample;
    }
    if (progressive) {
        jpeg_simple_progression(&info);
    }
    // Counted in rows of MCUs, not pixels; 0 writes no markers. With 2 x 2 sampling an MCU is 16
    // pixels high, so a 64-row image with the value 1 has four such rows and a marker between each
    // two.
    info.restart_in_rows = restartRows;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // JSAMPROW is not const, though the compressor only reads the row, hence the cast.
        JSAMPROW row = const_cast<uchar*>(image.ptr<uchar>(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The pointer and size are final only after jpeg_finish_compress. Destroying the compressor
    // leaves the buffer alone, so it is copied and then released with free, matching libjpeg's
    // malloc.
    std::string bytes(reinterpret_cast<char*>(out), size);
    std::free(out);
    return bytes;
}

// --- PNG files built chunk by chunk ------------------------------------------

void be32Append(std::string& s, uint32_t v) {
    // Most significant byte first, as PNG stores its integers: 300 becomes 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) {
        s.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

// The length counts the body alone, while the CRC covers type and body. An empty body therefore
// still gives 12 bytes: length, type and CRC, four each.
std::string chunk(const std::string& type, const std::string& body) {
    std::string c;
    be32Append(c, static_cast<uint32_t>(body.size()));
    const std::string typed = type + body;
    c += typed;
    be32Append(c, libdeflate_crc32(0, typed.data(), typed.size()));
    return c;
}

// The body is 13 bytes: two sizes of four bytes and five single ones. The two fixed zeros are the
// compression and filter methods, the only values PNG defines.
std::string ihdr(uint32_t cols, uint32_t rows, int depth = 8, int colour = 0, int interlace = 0) {
    std::string body;
    be32Append(body, cols);
    be32Append(body, rows);
    body +=
        {static_cast<char>(depth), static_cast<char>(colour), 0, 0, static_cast<char>(interlace)};
    return chunk("IHDR", body);
}

std::string zlibOf(const std::string& raw) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    // Allocated at the worst-case size for this input, then cut to the number of bytes the
    // compressor reports.
    std::string out(libdeflate_zlib_compress_bound(c, raw.size()), '\0');
    out.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// Rows of random bytes, each row's filter type cycling through 0..4.
std::string filteredRows(int cols, int rows, uint64_t seed) {
    // Each row takes cols + 1 bytes, the filter type first. PNG filters work modulo 256, so random
    // bytes after any of the five types decode to some image, and no real filtering is needed
    // here. Five rows are enough to meet every type.
    cv::RNG rng(seed);
    std::string raw;
    for (int y = 0; y < rows; ++y) {
        raw.push_back(static_cast<char>(y % 5));
        for (int x = 0; x < cols; ++x) {
            raw.push_back(static_cast<char>(rng.uniform(0, 256)));
        }
    }
    return raw;
}

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// A grey PNG of the stream split into IDAT chunks of at most piece bytes.
std::string pngOf(const std::string& head, const std::string& stream, size_t piece,
                  const std::string& tail = chunk("IEND", "")) {
    // The last piece may be shorter, since substr stops at the end. A piece larger than the stream
    // gives a single IDAT chunk; a piece of 0 would never advance. Each chunk gets its own correct
    // CRC, so damage done to the stream beforehand is not caught at chunk level. An empty tail
    // leaves out IEND.
    std::string file = kSignature + head;
    for (size_t at = 0; at < stream.size(); at += piece) {
        file += chunk("IDAT", stream.substr(at, piece));
    }
    return file + tail;
}

using Cases = std::vector<std::pair<const char*, std::string>>;

// Every case is declined by decode, and read gives of its file what the
// library's reader gives with flags.
void libraryReadsExpect(const Cases& cases, bool (*decode)(const std::string&, cv::Mat&),
                        cv::Mat (*read)(const std::string&), int flags) {
    // One file name without an extension serves for all cases, each overwriting the one before;
    // imread recognises the format by its content.
    const TempDir dir;
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        cv::Mat direct;
        EXPECT_FALSE(decode(bytes, direct));
        fileWrite(dir.file("file"), bytes);
        EXPECT_EQ(firstDifference(cv::imread(dir.file("file"), flags), read(dir.file("file"))), "");
    }
    EXPECT_TRUE(read(dir.file("missing")).empty());
}

// The sizes include ones that do not fill whole MCUs, down to a single pixel, where the decoder
// must crop and upsample chroma at the edges just as the library does.
TEST(ImageFiles, JpegFramesDecodeToTheLibrarysPixels) {
    struct Case {
        const char* name;
        int rows, cols, type, h, v;
        bool progressive;
        int restartRows;
    };
    const Case cases[] = {
        {"4:2:0", 48, 64, CV_8UC3, 2, 2, false, 0},
        {"4:2:0, odd size", 37, 53, CV_8UC3, 2, 2, false, 0},
        {"4:2:2", 31, 45, CV_8UC3, 2, 1, false, 0},
        {"4:4:4", 17, 33, CV_8UC3, 1, 1, false, 0},
        {"progressive", 40, 70, CV_8UC3, 2, 2, true, 0},
        {"restart markers", 64, 48, CV_8UC3, 2, 2, false, 1},
        {"one pixel", 1, 1, CV_8UC3, 2, 2, false, 0},
        {"grey", 29, 41, CV_8UC1, 1, 1, false, 0},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes =
            jpegWrite(noise(c.rows, c.cols, c.type, 7), c.h, c.v, c.progressive, c.restartRows);
        const std::vector<uchar> data(bytes.begin(), bytes.end());
        const cv::Mat library = cv::imdecode(data, cv::IMREAD_UNCHANGED);
        cv::Mat direct;
        // Asserted separately because frameFileRead also returns the library's pixels for data
        // that jpegDecode declines; the comparison of the file alone would not show that the
        // direct path was skipped.
        ASSERT_TRUE(jpegDecode(bytes, direct));
        EXPECT_EQ(firstDifference(library, direct), "");
        fileWrite(dir.file("f.jpg"), bytes);
        EXPECT_EQ(firstDifference(library, frameFileRead(dir.file("f.jpg"))), "");
    }
    // The library's own encoding of a frame, as the benchmark's files are.
    std::vector<uchar> encoded;
    cv::imencode(".jpg", noise(72, 128, CV_8UC3, 3), encoded);
    cv::Mat direct;
    ASSERT_TRUE(jpegDecode(bytesOf(encoded), direct));
    EXPECT_EQ(firstDifference(cv::imdecode(encoded, cv::IMREAD_UNCHANGED), direct), "");
}

TEST(ImageFiles, FaultyOrOtherFramesAreTheLibrarysToRead) {
    // Cutting to 2 bytes leaves only the start-of-image marker.
    const std::string jpeg = jpegWrite(noise(64, 64, CV_8UC3, 5), 2, 2, false, 0);
    std::vector<uchar> png;
    cv::imencode(".png", noise(16, 16, CV_8UC3, 5), png);
    const Cases cases = {
        {"cut short: the library decodes what there is, with a warning", jpeg.substr(0, 600)},
        {"no image data", jpeg.substr(0, 2)},
        {"a PNG", bytesOf(png)},
        {"empty", ""},
    };
    libraryReadsExpect(cases, jpegDecode, frameFileRead, cv::IMREAD_UNCHANGED);
}

// The widths lie on both sides of 16 bytes because row filters look at the pixel to the left and
// the row above. In the case with pieces of 37 bytes, 20 rows of 301 random bytes hardly compress,
// so the stream spans well over a hundred IDAT chunks.
TEST(ImageFiles, GreyPngsDecodeToTheLibrarysPixels) {
    struct Case {
        const char* name;
        int cols, rows;
        size_t piece;       // bytes of an IDAT chunk
        std::string extra;  // ancillary chunks before the image data
    };
    const Case cases[] = {
        {"every filter, one chunk", 33, 10, 1 << 20, ""},
        {"narrower than a vector", 7, 6, 1 << 20, ""},
        {"one column", 1, 5, 1 << 20, ""},
        {"vector widths", 16, 5, 1 << 20, ""},
        {"many chunks", 300, 20, 37, ""},
        {"ancillary chunks", 40, 5, 1 << 20,
         chunk("gAMA", std::string("\0\0\xB1\x8F", 4)) + chunk("tEXt", "k\0v")},
    };
    const TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = pngOf(ihdr(c.cols, c.rows) + c.extra,
                                        zlibOf(filteredRows(c.cols, c.rows, 11)), c.piece);
        const std::vector<uchar> data(bytes.begin(), bytes.end());
        const cv::Mat library = cv::imdecode(data, cv::IMREAD_GRAYSCALE);
        // Makes sure the library accepts the hand-built file, so that the comparison is with real
        // pixels.
        ASSERT_FALSE(library.empty());
        cv::Mat direct;
        ASSERT_TRUE(pngGreyDecode(bytes, direct));
        EXPECT_EQ(firstDifference(library, direct), "");
        fileWrite(dir.file("t.png"), bytes);
        EXPECT_EQ(firstDifference(library, truthFileRead(dir.file("t.png"))), "");
    }
    // The library's own encodings of a ground truth.
    cv::Mat truth(45, 61, CV_8UC1, cv::Scalar(0));
    cv::circle(truth, {30, 20}, 12, cv::Scalar(255), -1);
    cv::circle(truth, {30, 20}, 15, cv::Scalar(170), 2);
    for (const std::vector<int>& params :
         {std::vector<int>{},
          {cv::IMWRITE_PNG_COMPRESSION, 9},
          {cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_RLE}}) {
        std::vector<uchar> encoded;
        cv::imencode(".png", truth, encoded, params);
        cv::Mat direct;
        // PNG is lossless, so the result is compared with the drawn image itself. The settings
        // change only how the encoder compresses it.
        ASSERT_TRUE(pngGreyDecode(bytesOf(encoded), direct));
        EXPECT_EQ(firstDifference(truth, direct), "");
    }
}

TEST(ImageFiles, FaultyOrOtherPngsAreTheLibrarysToRead) {
    const int cols = 20;
    const int rows = 6;
    const std::string raw = filteredRows(cols, rows, 13);
    const std::string stream = zlibOf(raw);
    const std::string head = ihdr(cols, rows);
    const std::string good = pngOf(head, stream, 1 << 20);
    std::string badCrc = good;
    // The file ends with the 12 bytes of an empty IEND chunk, so index size - 13 is the byte just
    // before it.
    badCrc[good.size() - 13] ^= 1;  // the last CRC byte of the IDAT chunk
    // The Adler-32 is the last four bytes of a zlib stream. pngOf computes the chunk CRC over the
    // altered bytes, so only the Adler-32 is wrong.
    std::string badAdler = stream;
    badAdler.back() ^= 1;
    // Byte 0 is the first row's filter type, and 5 is one past the last defined type.
    std::string badFilter = raw;
    badFilter[0] = 5;
    std::vector<uchar> rgb;
    cv::imencode(".png", noise(rows, cols, CV_8UC3, 1), rgb);
    std::vector<uchar> deep;
    cv::imencode(".png", cv::Mat(rows, cols, CV_16UC1, cv::Scalar(40000)), deep);
    // The raw data must be exactly 6 * (20 + 1) = 126 bytes. One byte less or more is compressed
    // afresh, so its checksums match and only the length is off. Cutting 20 bytes removes IEND,
    // the IDAT chunk's CRC and the stream's Adler-32. In ABCD the capital first letter marks the
    // chunk as critical.
    const Cases cases = {
        {"a wrong CRC", badCrc},
        {"a wrong Adler-32", pngOf(head, badAdler, 1 << 20)},
        {"an unknown filter", pngOf(head, zlibOf(badFilter), 1 << 20)},
        {"too little image data", pngOf(head, zlibOf(raw.substr(0, raw.size() - 1)), 1 << 20)},
        {"too much image data", pngOf(head, zlibOf(raw + "x"), 1 << 20)},
        {"bytes after the stream", pngOf(head, stream + "zz", 1 << 20)},
        {"image data in two runs", kSignature + head + chunk("IDAT", stream.substr(0, 5)) +
                                       chunk("tEXt", "a\0b") + chunk("IDAT", stream.substr(5)) +
                                       chunk("IEND", "")},
        {"no IEND", pngOf(head, stream, 1 << 20, "")},
        {"cut short", good.substr(0, good.size() - 20)},
        {"transparency", pngOf(head + chunk("tRNS", std::string("\0\0", 2)), stream, 1 << 20)},
        {"an unknown critical chunk", pngOf(head + chunk("ABCD", ""), stream, 1 << 20)},
        {"a chunk type that is not four letters",
         pngOf(head + chunk(std::string("tEX\x8c", 4), "k"), stream, 1 << 20)},
        {"interlaced", pngOf(ihdr(cols, rows, 8, 0, 1), stream, 1 << 20)},
        {"colour", bytesOf(rgb)},
        {"16 bits", bytesOf(deep)},
        {"a JPEG", jpegWrite(noise(8, 8, CV_8UC1, 2), 1, 1, false, 0)},
    };
    libraryReadsExpect(cases, pngGreyDecode, truthFileRead, cv::IMREAD_GRAYSCALE);
}

// A FIFO would block both readers (and the library's) for ever.
TEST(ImageFiles, OnlyRegularFilesAreRead) {
    const TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    // The answer is the same empty image as for a missing file.
    for (const char* name : {"fifo", "folder"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(frameFileRead(dir.file(name)).empty());
        EXPECT_TRUE(truthFileRead(dir.file(name)).empty());
    }
}

}  // namespace
