#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "dataset/cdnetscore.hpp"

// The seconds a live source may take to open or to give its next frame, unless told.
constexpr double kSourceTimeoutDefault = 10;

// A capture that its reader and, for a live source, a call left to stall both hold.
using Capture = std::shared_ptr<cv::VideoCapture>;

// Seconds as a message gives them: 10, 0.5.
std::string secondsText(double seconds);

// What a run reads and how it is scored: a video file, an image-sequence
// pattern, a video folder of the change-detection benchmark, or a live source
// (a URL, a GStreamer pipeline, a video device or a camera by index).
struct VideoInput {
    std::string source;     // what the capture opens; a folder's frames as a pattern, for messages
    std::string folder;     // the benchmark video folder; empty for a video or pattern
    std::string extension;  // of its frame files
    int frames = 0;         // frames known to come; 0 when unknown
    bool live = false;      // frames as they come: no count, no seeking
    double timeout = kSourceTimeoutDefault;  // seconds a live source may stall
    bool scored = false;                     // the folder has ground truth
    TemporalRoi temporal;
    cv::Mat roi;  // CV_8UC1, 255 inside
};

using objectsplit::datasetVideos;
using objectsplit::frameNumber;
using objectsplit::videoScoreRead;

// A file name of a benchmark folder's input/ as a frame's: number and extension;
// false for any other name.
bool inputNameParse(const std::string& name, int& number, std::string& extension);

// The frame file n of a benchmark folder, and its ground truth.
std::string inputFrameName(const VideoInput& input, int n);
std::string truthName(const VideoInput& input, int n);

// Opens name into cap: a benchmark folder with its frames (checked for gaps)
// and, where it has ground truth, its temporal range, region and every ground
// truth file of the range; standard input ("-"), a URL (SCHEME://...), a
// GStreamer pipeline (a name holding " ! ") or a video device (/dev/video*)
// as a live source; else a video file or a pattern. A live source has input.timeout seconds to open.
// Empty on success, else the one line that says what cannot be opened and why.
std::string inputOpen(const std::string& name, VideoInput& input, Capture& cap);
// Opens the camera of that index as a live source, named "camera N".
std::string cameraOpen(int index, VideoInput& input, Capture& cap);

// Reads frame n (numbered from 1, read in order) into frame: a benchmark
// folder's file by name, decoded as the library's image reader decodes it;
// else the capture's next frame. False when there is none. A live source
// whose frame does not come within input.timeout seconds sets stalled (else
// it is left false) and is not read again.
bool inputFrameRead(const VideoInput& input, Capture& cap, int n, cv::Mat& frame, bool& stalled);
// Frame n of a benchmark folder alone, by its file; any thread may read any
// frame. False past the last frame or for a file the reader cannot decode.
bool folderFrameRead(const VideoInput& input, int n, cv::Mat& frame);

// Reads the ground truth of frame n into truth (CV_8UC1); empty on success,
// else why it cannot be read.
std::string truthRead(const VideoInput& input, int n, cv::Mat& truth);

// Adds frame n's mask (CV_8UC1 at the input size) to counts against its
// ground truth as truthRead gives it; empty on success, else why the frame
// cannot be scored.
std::string inputFrameScore(const VideoInput& input, int n, const cv::Mat& mask,
                            const cv::Mat& truth, Confusion& counts);
