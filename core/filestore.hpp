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

using objectsplit::fileRead;
using objectsplit::fileReplace;
using objectsplit::folderEnsure;
