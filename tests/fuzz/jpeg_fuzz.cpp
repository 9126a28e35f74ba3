// A benchmark frame's JPEG bytes: what jpegDecode decodes, the library's
// reader decodes to the same pixels.
#include <opencv2/imgcodecs.hpp>

#include "dataset/imagefiles.hpp"
#include "tests/fuzz/fuzzcheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    cv::Mat image;
    if (jpegDecode(fuzzText(data, size), image)) {
        const cv::Mat bytes(1, static_cast<int>(size), CV_8UC1, const_cast<unsigned char*>(data));
        const cv::Mat library = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        fuzzCheck(library.size() == image.size() && library.type() == image.type() &&
                      cv::norm(library, image, cv::NORM_INF) == 0,
                  "the library's reader decodes the same pixels");
    }
    return 0;
}
