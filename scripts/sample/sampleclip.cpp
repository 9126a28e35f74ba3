/*
 * Draws moving shapes over a fixed background and writes the frames as a video clip.
 * sampleClipWrite asks sampleFrame for each index from 0 upwards, and sampleFrame computes the
 * positions from size and index, so no frame depends on the one before it. backgroundMake is run
 * afresh for each frame and gives the same pixels each time.
 */
#include "sampleclip.hpp"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

cv::Mat backgroundMake(cv::Size size) {
    cv::Mat background(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const int g = 40 + 60 * x / std::max(1, size.width) + 40 * y / std::max(1, size.height);
            background.at<cv::Vec3b>(y, x) = cv::Vec3b(g + 20, g, g);
        }
    }
    // Seeding anew on each call repeats the noise; otherwise the background would flicker.
    cv::RNG rng(20261221);
    cv::Mat noise(size, CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 24);
    background += noise;
    return background;
}

}  // namespace

cv::Mat sampleFrame(cv::Size size, int index) {
    cv::Mat frame = backgroundMake(size);
    const double w = size.width;
    const double h = size.height;
    // Scales the disc, the box and the bar's height: at height 450 it is 45, which makes the box
    // 90 by 67.
    const int r = std::max(1, static_cast<int>(h / 10));
    const double t = index;

    // A disc sliding right along the upper third.
    const cv::Point disc(static_cast<int>(w * 0.1 + t * w / 80) % std::max(1, size.width),
                         static_cast<int>(h / 3));
    cv::circle(frame, disc, r, cv::Scalar(30, 40, 230), cv::FILLED);
    // A box drifting down and left.
    const cv::Point corner(static_cast<int>(w * 0.7 - t * w / 120),
                           static_cast<int>(h * 0.45 + t * h / 150));
    cv::rectangle(frame, cv::Rect(corner, cv::Size(2 * r, r + r / 2)), cv::Scalar(220, 200, 40),
                  cv::FILLED);
    // A still bar that never moves.
    cv::rectangle(frame,
                  cv::Rect(static_cast<int>(w * 0.05), static_cast<int>(h * 0.8),
                           std::max(1, static_cast<int>(w * 0.3)), std::max(1, r / 2)),
                  cv::Scalar(240, 240, 240), cv::FILLED);
    return frame;
}

bool sampleClipWrite(const std::string& path, cv::Size size, int frames, double fps) {
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), fps, size, true);
    if (!writer.isOpened()) {
        return false;
    }
    for (int i = 0; i < frames; ++i) {
        writer.write(sampleFrame(size, i));
    }
    // True tells that the writer opened; its destructor closes the file on return.
    return true;
}
