/*
 * Writes files so that a path holds either its old content or the complete new one, and reads
 * files up to a size limit. Images are encoded to PNG in memory first and then take the same route
 * as text: a temporary file beside the target is filled, synced if asked, and renamed over it.
 * Operations that can fail return the reason as text, empty on success.
 */
#include "core/filestore.hpp"

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <opencv2/imgcodecs.hpp>

// Level 9 trades encoding time for the smallest output; the run-length strategy below does the
// reverse.
const std::vector<int> kPngStoreParams = {cv::IMWRITE_PNG_COMPRESSION, 9};
const std::vector<int> kPngFastParams = {cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_RLE};

std::string fileReplaceableCheck(const std::string& path) {
    struct stat info {};
    // lstat looks at a link itself, where stat would follow it and report its target. A path that
    // does not exist yet is fine.
    if (lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? "" : std::strerror(errno);
    }
    if (S_ISLNK(info.st_mode)) {
        return "a symbolic link, which is not replaced";
    }
    if (S_ISDIR(info.st_mode)) {
        return std::strerror(EISDIR);
    }
    return S_ISREG(info.st_mode) ? "" : "not a regular file, which is not replaced";
}

std::string objectsplit::fileReplace(const std::string& path, const std::vector<uchar>& bytes,
                                     FileSync sync) {
    if (const std::string reason = fileReplaceableCheck(path); !reason.empty()) {
        return reason;
    }
    const size_t slash = path.rfind('/');
    // The folder keeps its slash, so "out/a.png" gives "out/.a.png.XXXXXX". In the same folder,
    // the rename below stays within one file system, which it needs to replace the file in one
    // step.
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = path.substr(dir.size());
    std::string tmp = dir + "." + name + ".XXXXXX";
    const int fd = mkstemp(&tmp[0]);
    if (fd < 0) {
        return std::strerror(errno);
    }
    // The mask can only be read by setting it, hence the second call. mkstemp creates the file for
    // its owner alone; a mask of 022 turns that into the usual 0644.
    const mode_t mask = umask(0);
    umask(mask);
    int err = fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    size_t done = 0;
    // write may take only part of the bytes, so the loop goes on from done; an interrupted call is
    // repeated.
    while (err == 0 && done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno != EINTR) {
                err = errno;
            }
        } else {
            done += static_cast<size_t>(n);
        }
    }
    // Synced before the rename, so that after a crash the name does not lead to content that never
    // reached the disk.
    if (err == 0 && sync == objectsplit::FileSync::Now && fsync(fd) != 0) {
        err = errno;
    }
    // The descriptor is closed on every path, but an earlier error is kept as the one reported.
    if (close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
    }
    // The target still has its old content here; only the temporary file has to go.
    if (err != 0) {
        unlink(tmp.c_str());
        return std::strerror(err);
    }
    return "";
}

namespace {

std::string pngBytes(const cv::Mat& image, const std::vector<int>& params,
                     std::vector<uchar>& bytes) {
    // OpenCV reports some failures by exception and others by returning false; both become a
    // reason.
    try {
        if (!cv::imencode(".png", image, bytes, params)) {
            return "PNG encoding failed";
        }
    } catch (const cv::Exception& e) {
        return "PNG encoding failed: " + e.msg;
    }
    return "";
}

}  // namespace

std::string pngStore(const std::string& path, const cv::Mat& image, const std::vector<int>& params,
                     objectsplit::FileSync sync) {
    std::vector<uchar> bytes;
    if (const std::string reason = pngBytes(image, params, bytes); !reason.empty()) {
        return reason;
    }
    return objectsplit::fileReplace(path, bytes, sync);
}

// Whole mebibytes are shortened: 2097152 gives "2 MiB", 1500000 stays "1500000 bytes".
std::string fileSizeText(size_t bytes) {
    constexpr size_t kMiB = 1024 * 1024;
    return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB"
                             : std::to_string(bytes) + " bytes";
}

namespace {

// Why the open file cannot be read as a file of at most maxBytes, or empty.
std::string readableCheck(int fd, size_t maxBytes) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return std::strerror(EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        return "not a regular file";
    }
    if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
        return "larger than " + fileSizeText(maxBytes);
    }
    return "";
}

}  // namespace

std::string fileReadBounded(const std::string& path, std::string& text, size_t maxBytes) {
    // Non-blocking, so that opening a FIFO returns at once; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    // Checked on the open descriptor, not the path, so the file examined is the one read even if
    // the name is replaced meanwhile.
    std::string reason = readableCheck(fd, maxBytes);
    std::string content;
    char buffer[65536];
    while (reason.empty()) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            reason = std::strerror(errno);
        } else if (got == 0) {
            break;
        } else if (content.size() + static_cast<size_t>(got) > maxBytes) {
            reason = "larger than " + fileSizeText(maxBytes);  // it grew since fstat
        } else {
            content.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    // text is assigned only after a complete read; on failure the caller's string is unchanged.
    if (reason.empty()) {
        text = std::move(content);
    }
    return reason;
}

std::string objectsplit::fileRead(const std::string& path, std::string& text) {
    return fileReadBounded(path, text, kFileReadMaxBytes);
}

std::string objectsplit::folderEnsure(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        return "";
    }
    std::filesystem::create_directories(path, ec);
    // Judged after the attempt: another process may have made the folder meanwhile.
    std::error_code now;
    if (std::filesystem::is_directory(path, now)) {
        return "";
    }
    // Something other than a folder holds the name, which says more than the error of the creation
    // attempt.
    if (std::filesystem::exists(path, now)) {
        return std::strerror(ENOTDIR);
    }
    return ec ? ec.message() : std::strerror(ENOTDIR);
}

std::string objectsplit::fileReplace(const std::string& path, const std::string& bytes) {
    return fileReplace(path, std::vector<uchar>(bytes.begin(), bytes.end()), FileSync::Now);
}

std::string objectsplit::pngWrite(const std::string& path, const cv::Mat& image, bool fast) {
    return pngWrite(path, image, fast, FileSync::Now);
}

std::string objectsplit::pngWrite(const std::string& path, const cv::Mat& image, bool fast,
                                  FileSync sync) {
    return pngStore(path, image, fast ? kPngFastParams : kPngStoreParams, sync);
}

std::string objectsplit::pngEncode(const cv::Mat& image, bool fast, std::vector<uchar>& bytes) {
    return pngBytes(image, fast ? kPngFastParams : kPngStoreParams, bytes);
}

// syncfs flushes the whole file system holding the folder, so one call after many files written
// without FileSync::Now covers them all, renames included.
std::string objectsplit::folderSync(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    // errno is saved before close, which may overwrite it.
    const int err = syncfs(fd) == 0 ? 0 : errno;
    close(fd);
    return err == 0 ? "" : std::strerror(err);
}
