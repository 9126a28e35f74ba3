#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/saliency.hpp>
#include <opencv2/video/background_segm.hpp>

#include "core/settings.hpp"
#include "kernels/adaptivethreshold.hpp"
#include "kernels/farneback.hpp"
#include "kernels/finegrained.hpp"

struct MethodEntry;
struct BaselineModel;

// Where a pass's windows and status lines go; an empty sink drops them.
struct PassSinks {
    std::function<void(const std::string& title, const cv::Mat& image)> show;
    std::function<void(const std::string& line)> status;
};

// The library's own calls in place of the tool's kernels: the reference that
// tests and benchmarks hold the tool's images to (both give the same images).
struct LibraryReference {
    cv::Ptr<cv::saliency::Saliency> detector;  // the map's; empty: the tool's own map
    cv::Mat saliencyFloat;                     // CV_32F in [0, 1], the detector's map
    cv::UMat flow;                             // CV_32FC2, the library's flow
};

// Everything that outlives one pass of the frame loop.
struct LoopState {
    PassSettings settings;                // every number of the pass; set before loopStateInit
    const MethodEntry* method = nullptr;  // what each pass runs after the mask; nullptr: none
    std::string optflow_submethod;
    PassSinks sinks;
    cv::Size displaySize{kDisplayWidth, kDisplayHeight};
    // Empty in every program, which computes the map, the flow and the
    // adaptive thresholds itself; set, the library's calls compute them.
    std::unique_ptr<LibraryReference> reference;
    FineGrainedBuffers saliencyBuffers;  // the tool's fine-grained map

    cv::Mat frameDecoded;    // the frame as read, before the resize
    cv::Mat frame;           // CV_8UC3, resized to displaySize each pass
    cv::Mat saliencyMap;     // CV_8UC1
    cv::Mat saliencyBinary;  // CV_8UC1, 0 or 255

    std::deque<cv::Mat> frame_log;  // settings.framecnt.length inverted masks, oldest first
    cv::Mat framecntResult;         // CV_8UC1, what "framecnt" showed in its latest pass

    FarnebackBuffers flowBuffers;  // the tool's flow: working images and kept expansions
    // The tool's adaptive thresholds, one set per block size: the mask's and the flow's.
    AdaptiveThresholdBuffers maskThresholdBuffers;
    AdaptiveThresholdBuffers flowThresholdBuffers;

    cv::Mat flow;               // CV_32FC2, the flow of the latest optflow pass
    cv::UMat prevgray;          // CV_8UC1, saliency map of the previous optflow pass
    cv::Mat flowTemp;           // CV_64FC1 magnitudes of one pass; kept only to reuse its buffer
    cv::Mat flowMagnitude;      // CV_8UC1
    cv::Mat flowProcessResult;  // CV_8UC1
    double otsuThresh = 0;      // the "Thresh: " of the latest otsu pass

    // A baseline's model, made at the run's first pass: it takes the frame
    // and leaves its foreground mask in saliencyBinary.
    cv::Ptr<cv::BackgroundSubtractor> baseline;
    const BaselineModel* baselineModel = nullptr;  // what the model was made from
    uint64_t baselineRngState = 0;                 // the thread's generator as the model left it
    bool backgroundWanted = false;  // set to have baselineBackground filled each pass
    cv::Mat baselineBackground;     // the model's background image; empty where it has none

    uint32_t frame_num = 0;
};

// The Gaussian adaptive threshold of src into dst (255 above the weighted mean
// of the block x block neighbourhood minus delta, else 0), through the
// library's call when state.reference is set.
void adaptiveThresholdApply(const LoopState& state, const cv::Mat& src, cv::Mat& dst, int blockSize,
                            double delta, AdaptiveThresholdBuffers& buffers);

// Shows image under title, or prints line, through the state's sinks.
void stateShow(const LoopState& state, const std::string& title, const cv::Mat& image);
void stateStatus(const LoopState& state, const std::string& line);

// Sets displaySize from the settings, fills frame_log with all-zero images of
// that size, drops a baseline's model and starts the frame counter. Leaves the
// reference alone.
void loopStateInit(LoopState& state, uint32_t frame_num);

// An image of the pass the state keeps, by the name it is stored and handed out under.
struct StateImage {
    const char* name;  // the file stem: "raw", "map", "binary", ...
    cv::Mat LoopState::*member;
    cv::Mat objectsplit::Images::*field;  // where the library's pass hands it out
    bool toolStores;                      // written by the interactive tool's store key
    bool scored;                          // one a mask can be made of
};

// Every image of the state in the order the programs store and return them.
const std::vector<StateImage>& stateImages();
