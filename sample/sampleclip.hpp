#pragma once

#include <string>

#include <opencv2/core.hpp>

// Where the objects of frame index of the scene lie.
struct SampleObjects {
    cv::Point discCentre;  // a disc sliding right along the upper third
    int discRadius;
    cv::Rect box;  // a box drifting down and left
    cv::Rect bar;  // a bar that never moves
};

SampleObjects sampleObjects(cv::Size size, int index);

// Frame index of a deterministic scene: a textured still background with a
// few bright objects that move by a few pixels per frame.
cv::Mat sampleFrame(cv::Size size, int index);

// Writes frames 0 .. frames-1 of the scene losslessly (FFV1 in Matroska).
// Returns false, and leaves no file, when the writer cannot be opened or the
// clip does not read back whole (a full disk, say).
bool sampleClipWrite(const std::string& path, cv::Size size, int frames, double fps = 25);

// Writes frames 0 .. frames-1 of the scene as a video folder of the
// change-detection benchmark: input/in000001.jpg ..., groundtruth/gt000001.png
// ... (motion 255 on the disc and the box, unknown 170 on their outlines,
// shadow 50 in a band below the box, static 0, outside the region 85),
// ROI.bmp (a strip along the left edge outside) and temporalROI.txt with
// first and last. Returns the reason of a failure, empty on success.
std::string sampleBenchmarkWrite(const std::string& dir, cv::Size size, int frames, int first,
                                 int last);
