#pragma once

#include <string>

#include <opencv2/core.hpp>

// Frame index of a deterministic scene: a textured still background with a
// few bright objects that move by a few pixels per frame.
cv::Mat sampleFrame(cv::Size size, int index);

// Writes frames 0 .. frames-1 of the scene losslessly (FFV1 in Matroska).
// Returns false when the writer cannot be opened.
bool sampleClipWrite(const std::string& path, cv::Size size, int frames, double fps = 25);
