#include "dataset/imagefiles.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <libdeflate.h>
#include <opencv2/imgcodecs.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The library's limits on a decoded image: each side, and the pixels.
constexpr long kSideMax = 1 << 20;
constexpr long kPixelsMax = 1L << 30;
// libpng's default limit on each side; a larger image fails to read.
constexpr uint32_t kPngSideMax = 1000000;
// Deflate makes at most 258 bytes of every 2 bits: a length and a distance code.
constexpr size_t kDeflateRatioMax = 1032;

// Larger files are left to the library's reader, which reads only what it decodes.
constexpr off_t kFileBytesMax = 256 << 20;

// The whole of the regular file at path; false where it cannot be read or is
// larger than kFileBytesMax. Opened without blocking, should it have become a FIFO.
bool fileBytes(const std::string& path, std::string& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kFileBytesMax;
    if (ok) {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
            if (got <= 0) {
                ok = false;
                break;
            }
            done += static_cast<size_t>(got);
        }
    }
    close(fd);
    return ok;
}

bool sizeAllowed(long cols, long rows) {
    return cols > 0 && rows > 0 && cols <= kSideMax && rows <= kSideMax &&
           cols * rows <= kPixelsMax;
}

// --- JPEG --------------------------------------------------------------------

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf failed;
};

[[noreturn]] void jpegFail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->failed, 1);
}

// Counts warnings (a damaged stream that still decodes) without printing them.
void jpegMessage(j_common_ptr info, int level) {
    if (level < 0) {
        ++info->err->num_warnings;
    }
}

// Whether the file can hold the blocks its header names: Huffman coding spends
// a bit at least on each block's first coefficient, so a few bytes that name
// a huge image are declined before any of it is allocated. Arithmetic coding
// has no such bound and is left to the library.
bool blocksFit(const jpeg_decompress_struct& info, size_t bytes) {
    if (info.arith_code) {
        return false;
    }
    uint64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c) {
        blocks += uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
    }
    return blocks <= uint64_t{8} * bytes;
}

// Decodes into image; no C++ object with a destructor may live in this frame,
// which a failure leaves by longjmp.
bool jpegRun(jpeg_decompress_struct& info, JpegErrors& errors, const std::string& bytes,
             cv::Mat& image) {
    if (setjmp(errors.failed) != 0) {
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        return false;
    }
    if (info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr) {
        info.out_color_space = JCS_EXT_BGR;
    } else if (info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE) {
        info.out_color_space = JCS_GRAYSCALE;
    } else {
        return false;
    }
    if (!sizeAllowed(info.image_width, info.image_height) || !blocksFit(info, bytes.size())) {
        return false;
    }
    jpeg_start_decompress(&info);
    image.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width),
                 info.output_components == 3 ? CV_8UC3 : CV_8UC1);
    constexpr int kRowsAtOnce = 16;
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[kRowsAtOnce];
        const int count = static_cast<int>(
            std::min<JDIMENSION>(kRowsAtOnce, info.output_height - info.output_scanline));
        for (int i = 0; i < count; ++i) {
            rows[i] = image.ptr<uchar>(static_cast<int>(info.output_scanline) + i);
        }
        if (jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(count)) == 0) {
            return false;
        }
    }
    jpeg_finish_decompress(&info);
    return info.err->num_warnings == 0;
}

// --- PNG ---------------------------------------------------------------------

uint32_t bigEndian32(const uchar* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Row filters of PNG, one byte a pixel: row holds the filtered bytes, above
// the row decoded before (nullptr for the first).
void subUnfilter(const uchar* row, uchar* out, int cols) {
    int x = 0;
    uchar left = 0;
#if defined(__SSE2__)
    // A running sum of bytes, sixteen at a time: four shifted adds, then the
    // last byte of the block before.
    __m128i carry = _mm_setzero_si128();
    for (; x + 16 <= cols; x += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
        v = _mm_add_epi8(v, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v);
        carry = _mm_set1_epi8(static_cast<char>(out[x + 15]));
    }
    left = x > 0 ? out[x - 1] : 0;
#endif
    for (; x < cols; ++x) {
        left = static_cast<uchar>(row[x] + left);
        out[x] = left;
    }
}

bool rowUnfilter(int filter, const uchar* row, const uchar* above, uchar* out, int cols) {
    switch (filter) {
        case 0:
            std::memcpy(out, row, static_cast<size_t>(cols));
            return true;
        case 1:
            subUnfilter(row, out, cols);
            return true;
        case 2:
            for (int x = 0; x < cols; ++x) {
                out[x] = static_cast<uchar>(row[x] + (above ? above[x] : 0));
            }
            return true;
        case 3: {
            int left = 0;
            for (int x = 0; x < cols; ++x) {
                const int up = above ? above[x] : 0;
                left = static_cast<uchar>(row[x] + ((left + up) >> 1));
                out[x] = static_cast<uchar>(left);
            }
            return true;
        }
        case 4: {
            int left = 0;
            for (int x = 0; x < cols; ++x) {
                const int up = above ? above[x] : 0;
                const int corner = above && x > 0 ? above[x - 1] : 0;
                const int p = left + up - corner;
                const int pa = std::abs(p - left);
                const int pb = std::abs(p - up);
                const int pc = std::abs(p - corner);
                const int predictor = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
                left = static_cast<uchar>(row[x] + predictor);
                out[x] = static_cast<uchar>(left);
            }
            return true;
        }
        default:
            return false;
    }
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

bool jpegDecode(const std::string& bytes, cv::Mat& image) {
    if (bytes.size() < 2 || static_cast<uchar>(bytes[0]) != 0xFF ||
        static_cast<uchar>(bytes[1]) != 0xD8) {
        return false;
    }
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.emit_message = jpegMessage;
    const bool ok = jpegRun(info, errors, bytes, image);
    jpeg_destroy_decompress(&info);
    return ok;
}

bool pngGreyDecode(const std::string& bytes, cv::Mat& image) {
    static const uchar kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto* data = reinterpret_cast<const uchar*>(bytes.data());
    const size_t size = bytes.size();
    if (size < 8 || std::memcmp(data, kSignature, 8) != 0) {
        return false;
    }
    uint32_t cols = 0;
    uint32_t rows = 0;
    // The compressed image: the one IDAT chunk's bytes where there is one,
    // else all of them joined.
    const uchar* stream = nullptr;
    size_t streamSize = 0;
    std::string joined;
    int idatRuns = 0;  // runs of consecutive IDAT chunks
    bool lastWasIdat = false;
    bool ended = false;
    for (size_t at = 8; !ended;) {
        if (size - at < 12) {
            return false;
        }
        const uint32_t length = bigEndian32(data + at);
        if (length > 0x7FFFFFFFu || size - at - 12 < length) {
            return false;
        }
        const uchar* type = data + at + 4;
        const uchar* body = type + 4;
        // The library's reader refuses a chunk whose type is not four letters.
        const auto isLetter = [](uchar c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
        if (!std::all_of(type, type + 4, isLetter)) {
            return false;
        }
        const bool critical = (type[0] & 0x20) == 0;
        const auto is = [&](const char* name) { return std::memcmp(type, name, 4) == 0; };
        const bool first = at == 8;
        if (first != is("IHDR")) {
            return false;
        }
        // A transparency chunk would change what the library's reader gives;
        // about the other ancillary chunks it only warns, so they are skipped.
        if (is("tRNS")) {
            return false;
        }
        if (critical) {
            if (bigEndian32(body + length) !=
                libdeflate_crc32(0, type, static_cast<size_t>(length) + 4)) {
                return false;
            }
            if (is("IHDR")) {
                if (length != 13) {
                    return false;
                }
                cols = bigEndian32(body);
                rows = bigEndian32(body + 4);
                // 8 bits of grey; deflate; adaptive filters; not interlaced.
                if (body[8] != 8 || body[9] != 0 || body[10] != 0 || body[11] != 0 ||
                    body[12] != 0 || cols > kPngSideMax || rows > kPngSideMax ||
                    !sizeAllowed(cols, rows)) {
                    return false;
                }
            } else if (is("IDAT")) {
                if (!lastWasIdat && ++idatRuns > 1) {
                    return false;
                }
                if (stream == nullptr) {
                    stream = body;
                    streamSize = length;
                } else {
                    if (joined.empty()) {
                        joined.assign(reinterpret_cast<const char*>(stream), streamSize);
                    }
                    joined.append(reinterpret_cast<const char*>(body), length);
                    stream = reinterpret_cast<const uchar*>(joined.data());
                    streamSize = joined.size();
                }
            } else if (is("IEND")) {
                if (length != 0) {
                    return false;
                }
                ended = true;
            } else {
                return false;  // a palette in a grey image, or a chunk no reader knows
            }
        }
        lastWasIdat = is("IDAT");
        at += 12 + static_cast<size_t>(length);
    }
    if (idatRuns != 1) {
        return false;
    }
    const size_t stride = static_cast<size_t>(cols) + 1;
    const size_t rawSize = stride * rows;
    if (rawSize / kDeflateRatioMax > streamSize) {
        return false;  // more than the stream can inflate to: never allocated
    }
    std::unique_ptr<uchar[]> raw(new uchar[rawSize]);
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(
        libdeflate_alloc_decompressor());
    if (!inflater) {
        return false;
    }
    size_t used = 0;
    size_t made = 0;
    if (libdeflate_zlib_decompress_ex(inflater.get(), stream, streamSize, raw.get(), rawSize, &used,
                                      &made) != LIBDEFLATE_SUCCESS ||
        used != streamSize || made != rawSize) {
        return false;
    }
    image.create(static_cast<int>(rows), static_cast<int>(cols), CV_8UC1);
    for (int y = 0; y < static_cast<int>(rows); ++y) {
        const uchar* row = raw.get() + stride * static_cast<size_t>(y);
        if (!rowUnfilter(row[0], row + 1, y > 0 ? image.ptr<uchar>(y - 1) : nullptr,
                         image.ptr<uchar>(y), static_cast<int>(cols))) {
            return false;
        }
    }
    return true;
}

namespace {

// The file at path by decode, else by the library's reader with flags; empty
// for a path that is no regular file, a FIFO or device that would block the
// library's reader or never end.
cv::Mat fileDecode(const std::string& path, bool (*decode)(const std::string&, cv::Mat&),
                   int flags) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return cv::Mat();
    }
    std::string bytes;
    cv::Mat image;
    if (fileBytes(path, bytes) && decode(bytes, image)) {
        return image;
    }
    return cv::imread(path, flags);
}

}  // namespace

cv::Mat frameFileRead(const std::string& path) {
    return fileDecode(path, jpegDecode, cv::IMREAD_UNCHANGED);
}

cv::Mat truthFileRead(const std::string& path) {
    return fileDecode(path, pngGreyDecode, cv::IMREAD_GRAYSCALE);
}
