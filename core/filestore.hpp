#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <objectsplit/objectsplit.hpp>

// PNG writer parameters: the interactive store's (compression level 9), and
// zlib's run-length strategy for writing every frame: on the tool's noisy
// images some 40 times faster than level 9 (a 1066 x 600 frame in 50 ms
// instead of 2.4 s), the files 2 to 15 % larger.
extern const std::vector<int> kPngStoreParams;
extern const std::vector<int> kPngFastParams;

// Encodes image as PNG and stores it at path with fileReplace; returns the
// reason of a failure, empty on success.
std::string pngStore(const std::string& path, const cv::Mat& image,
                     const std::vector<int>& params = kPngStoreParams,
                     objectsplit::FileSync sync = objectsplit::FileSync::Now);

// The programs' files are read only from regular files of a bounded size:
// never a folder, a FIFO (which would block) or a device, and a file larger
// than maxBytes is refused from its size before any byte is read. Returns the
// reason of a failure ("larger than 1 MiB", "not a regular file"), empty on
// success; text is changed only on success. fileRead bounds at kFileReadMaxBytes.
constexpr size_t kFileReadMaxBytes = 64 * 1024 * 1024;
std::string fileReadBounded(const std::string& path, std::string& text, size_t maxBytes);
// A size as the reasons above write it: "1 MiB", "4000 bytes".
std::string fileSizeText(size_t bytes);

// Empty when fileReplace may put a file at path: nothing there, or a regular
// file. Anything else is left as it is: a folder, a device, a FIFO, a socket,
// and a symbolic link (replacing a link would lose it; writing through it
// could reach a device).
std::string fileReplaceableCheck(const std::string& path);

using objectsplit::fileRead;
using objectsplit::fileReplace;
using objectsplit::folderEnsure;
