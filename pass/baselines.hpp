#pragma once

#include <string>

#include <opencv2/video/background_segm.hpp>

#include "core/loopstate.hpp"

// The field's background subtractors as methods of the pass: each feeds the
// working-size colour frame to one model per run and takes its foreground
// mask, shadows as not motion, as the pass's mask. No saliency map is
// computed for them.

struct BaselineModel {
    cv::Ptr<cv::BackgroundSubtractor> (*create)(const PassSettings& settings);
    // The model's workers draw from one generator it holds: the result
    // depends on their order unless it is updated on one thread.
    bool serial;
    // Its getBackgroundImage gives an image (mog's throws).
    bool background;
    // The smallest working width and height it reads within bounds.
    int minSide;
    // Its memory per pixel of the working size: fixed bytes, and bytes per
    // sample times the samples the settings ask for (samplesKey; none: 0).
    size_t pixelBytes = 0;
    size_t sampleBytes = 0;
    const char* samplesKey = nullptr;
    int (*samples)(const PassSettings& settings) = nullptr;
};

// The most memory a baseline's model may take; settings that need more are
// refused before the first frame.
constexpr size_t kModelBudgetMiB = 4096;

extern const BaselineModel kMog2Model;
extern const BaselineModel kKnnModel;
extern const BaselineModel kMogModel;
extern const BaselineModel kGmgModel;
extern const BaselineModel kCntModel;
extern const BaselineModel kGsocModel;
extern const BaselineModel kLsbpModel;

// Empty when the settings suit the model of keyword, else the one line that says why not.
std::string baselineSettingsCheck(const std::string& keyword, const BaselineModel& model,
                                  const PassSettings& settings);

// One pass of model on state.frame (at the working size): the mask (0 or
// 255) in state.saliencyBinary and, where state.backgroundWanted, the model's
// background image in state.baselineBackground. The same frames give the same
// masks at any size of the library's pool and whatever ran before in the
// process or runs beside it: what the library's model gives alone, in a fresh
// process, on one thread. Changes nothing process-wide.
void baselineCompute(LoopState& state, const BaselineModel& model);
