/*
 * Draws a small synthetic scene and writes it either as a video clip or as a benchmark folder with
 * ground truth. sampleObjects places the objects from the frame size and index alone, and both
 * sampleFrame and groundTruthDraw take their positions from it, so images and labels line up. No
 * state passes from one frame to the next. Both writers make the folders they need before they
 * write into them.
 */
#include "sampleclip.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "dataset/cdnetscore.hpp"

namespace {

// Gives the same pixels on each call for a given size, so between frames only the drawn objects
// change.
cv::Mat backgroundMake(cv::Size size) {
    cv::Mat background(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            // Multiplying before the integer division keeps the ramp: x = 400 of 800 and y = 225
            // of 450 give 40 + 30 + 20 = 90. g stays below 140, so g + 20 plus noise of at most 23
            // fits a byte.
            const int g = 40 + 60 * x / std::max(1, size.width) + 40 * y / std::max(1, size.height);
            background.at<cv::Vec3b>(y, x) = cv::Vec3b(g + 20, g, g);
        }
    }
    // The fixed seed repeats the noise; a varying one would make the still background flicker.
    cv::RNG rng(20261221);
    cv::Mat noise(size, CV_8UC3);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 24);
    background += noise;
    return background;
}

// The left strip outside the region of interest, as a share of the width.
constexpr double kOutsideShare = 0.08;
constexpr int kOutlineThickness = 1;

// At least one column wide; at width 800 it covers x = 0 to 63. ROI.bmp and the ground truth both
// use it, so they agree.
cv::Rect outsideStrip(cv::Size size) {
    return cv::Rect(0, 0, std::max(1, static_cast<int>(size.width * kOutsideShare)), size.height);
}

// The bar is left out: it never moves, so it keeps the zero of the static background.
cv::Mat groundTruthDraw(cv::Size size, int index) {
    const SampleObjects objects = sampleObjects(size, index);
    cv::Mat truth = cv::Mat::zeros(size, CV_8UC1);
    // The box casts a shadow as tall as half its height right below it.
    const cv::Rect shadow(objects.box.x, objects.box.y + objects.box.height, objects.box.width,
                          std::max(1, objects.box.height / 2));
    // Later shapes overwrite earlier ones: motion covers shadow, the outlines cover motion, and
    // the outside strip comes last to win over them all.
    cv::rectangle(truth, shadow, kTruthShadow, cv::FILLED);
    cv::circle(truth, objects.discCentre, objects.discRadius, kTruthMotion, cv::FILLED);
    cv::rectangle(truth, objects.box, kTruthMotion, cv::FILLED);
    cv::circle(truth, objects.discCentre, objects.discRadius, kTruthUnknown, kOutlineThickness);
    cv::rectangle(truth, objects.box, kTruthUnknown, kOutlineThickness);
    truth(outsideStrip(size)).setTo(kTruthOutside);
    return truth;
}

// Makes path and every missing folder above it.
std::string folderMake(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // A folder that already exists sets no error, though create_directories returns false for it,
    // so ec is what counts.
    if (ec) {
        return path + ": " + ec.message();
    }
    return "";
}

std::string imageWrite(const std::string& path, const cv::Mat& image) {
    return cv::imwrite(path, image) ? "" : path + ": cannot write";
}

}  // namespace

SampleObjects sampleObjects(cv::Size size, int index) {
    const double w = size.width;
    const double h = size.height;
    const int r = std::max(1, static_cast<int>(h / 10));
    const double t = index;
    SampleObjects objects;
    // The remainder brings the disc back in at the left: at width 800, index 72 gives 80 + 720 =
    // 800, which becomes 0.
    objects.discCentre = cv::Point(static_cast<int>(w * 0.1 + t * w / 80) % std::max(1, size.width),
                                   static_cast<int>(h / 3));
    objects.discRadius = r;
    const cv::Point corner(static_cast<int>(w * 0.7 - t * w / 120),
                           static_cast<int>(h * 0.45 + t * h / 150));
    objects.box = cv::Rect(corner, cv::Size(2 * r, r + r / 2));
    objects.bar = cv::Rect(static_cast<int>(w * 0.05), static_cast<int>(h * 0.8),
                           std::max(1, static_cast<int>(w * 0.3)), std::max(1, r / 2));
    return objects;
}

cv::Mat sampleFrame(cv::Size size, int index) {
    cv::Mat frame = backgroundMake(size);
    const SampleObjects objects = sampleObjects(size, index);
    cv::circle(frame, objects.discCentre, objects.discRadius, cv::Scalar(30, 40, 230), cv::FILLED);
    cv::rectangle(frame, objects.box, cv::Scalar(220, 200, 40), cv::FILLED);
    cv::rectangle(frame, objects.bar, cv::Scalar(240, 240, 240), cv::FILLED);
    return frame;
}

bool sampleClipWrite(const std::string& path, cv::Size size, int frames, double fps) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has no parent, and then there is no folder to make.
    if (!parent.empty() && !folderMake(parent.string()).empty()) {
        return false;
    }
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('F', 'F', 'V', '1'), fps, size, true);
    if (!writer.isOpened()) {
        return false;
    }
    for (int i = 0; i < frames; ++i) {
        writer.write(sampleFrame(size, i));
    }
    // Closes the file, so that it is complete before it is opened for reading.
    writer.release();
    // The writer reports no failed write: the clip must read back frame for frame.
    cv::VideoCapture check(path);
    int read = 0;
    for (cv::Mat frame; check.read(frame);) {
        ++read;
    }
    if (read != frames) {
        std::error_code ignored;
        // The result is already a failure, so an error in removing the clip changes nothing.
        std::filesystem::remove(path, ignored);
        return false;
    }
    return true;
}

std::string sampleBenchmarkWrite(const std::string& dir, cv::Size size, int frames, int first,
                                 int last) {
    for (const std::string& folder : {dir, dir + "/input", dir + "/groundtruth"}) {
        const std::string error = folderMake(folder);
        if (!error.empty()) {
            return error;
        }
    }
    cv::Mat roi(size, CV_8UC1, cv::Scalar(255));
    roi(outsideStrip(size)).setTo(0);
    std::string error = imageWrite(dir + "/ROI.bmp", roi);
    if (!error.empty()) {
        return error;
    }
    std::ofstream temporal(dir + "/temporalROI.txt");
    temporal << first << " " << last << "\n";
    // The flush pushes the buffered text out, so a failed open or write shows here.
    if (!temporal.flush()) {
        return dir + "/temporalROI.txt: cannot write";
    }
    // File numbers start at 1 and frame indices at 0, so in000001.jpg shows frame 0. The first
    // failure ends the loop, and files already written stay.
    for (int n = 1; n <= frames && error.empty(); ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "%06d", n);
        error = imageWrite(dir + "/input/in" + number + ".jpg", sampleFrame(size, n - 1));
        if (error.empty()) {
            // PNG is lossless, so the label values are kept exactly.
            error =
                imageWrite(dir + "/groundtruth/gt" + number + ".png", groundTruthDraw(size, n - 1));
        }
    }
    return error;
}
