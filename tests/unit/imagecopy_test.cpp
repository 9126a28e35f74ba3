#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "fixtures.hpp"
#include "kernels/imagecopy.hpp"

namespace {

cv::Mat noise(int rows, int cols, int type, uint64_t seed) {
    return noiseImage(cv::Size(cols, rows), type, seed, 0, 255);
}

}  // namespace

// Every image as copyTo leaves it, on one thread and in the pool: sources of
// other sizes and types than their destinations, a source that is part of a
// larger image, an empty one, and one copied onto itself.
TEST(ImagesCopy, EachDestinationAsCopyToLeavesIt) {
    for (const int rows : {3, 600}) {  // below and above the size worth the pool
        SCOPED_TRACE(std::to_string(rows) + " rows");
        const cv::Mat frame = noise(rows, 1066, CV_8UC3, 1);
        const cv::Mat wide = noise(rows + 5, 1100, CV_32FC1, 2);
        const cv::Mat part = wide(cv::Rect(7, 3, 1066, rows));
        const cv::Mat empty;
        cv::Mat self = noise(rows, 40, CV_16UC1, 3);
        const cv::Mat selfBefore = self.clone();

        cv::Mat toFrame(5, 5, CV_8UC1, cv::Scalar(9));  // other size and type
        cv::Mat toPart;
        cv::Mat toEmpty = noise(4, 4, CV_8UC1, 4);
        imagesCopy({{&frame, &toFrame}, {&part, &toPart}, {&empty, &toEmpty}, {&self, &self}});

        EXPECT_TRUE(imagesEqual(toFrame, frame));
        EXPECT_TRUE(imagesEqual(toPart, part));
        EXPECT_TRUE(toPart.isContinuous());
        EXPECT_TRUE(toEmpty.empty());
        EXPECT_TRUE(imagesEqual(self, selfBefore));
    }
}

// A destination of the right size and type keeps its buffer, which others
// may share, as copyTo keeps it.
TEST(ImagesCopy, DestinationOfTheSameSizeKeepsItsBuffer) {
    const cv::Mat from = noise(600, 1066, CV_8UC3, 5);
    cv::Mat to(600, 1066, CV_8UC3, cv::Scalar::all(0));
    const cv::Mat sharer = to;
    imagesCopy({{&from, &to}});
    EXPECT_EQ(to.data, sharer.data);
    EXPECT_TRUE(imagesEqual(sharer, from));
}
