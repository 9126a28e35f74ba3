#include "pass/baselines.hpp"

#include <algorithm>
#include <cstdint>

#include <opencv2/bgsegm.hpp>
#include <opencv2/core.hpp>
#include <opencv2/video/background_segm.hpp>

#include "saliency/objectsplit.hpp"

namespace {

using Model = cv::Ptr<cv::BackgroundSubtractor>;

// lsbp's descriptor reads the second row and column of the frame.
constexpr int kLsbpMinSide = 2;

struct Baseline {
    const char* keyword;
    Model (*create)(const PassSettings& settings);
    // The model's workers draw from one generator it holds: the result
    // depends on their order unless it is updated on one thread.
    bool serial;
    // Its getBackgroundImage gives an image (mog's throws).
    bool background;
    // The smallest working width and height it reads within bounds.
    int minSide = 1;
};

const Baseline kBaselines[] = {
    {"mog2",
     [](const PassSettings& s) -> Model {
         return cv::createBackgroundSubtractorMOG2(s.mog2.history, s.mog2.varThreshold,
                                                   s.mog2.detectShadows);
     },
     false, true},
    {"knn",
     [](const PassSettings& s) -> Model {
         return cv::createBackgroundSubtractorKNN(s.knn.history, s.knn.dist2Threshold,
                                                  s.knn.detectShadows);
     },
     false, true},
    {"mog",
     [](const PassSettings& s) -> Model {
         return cv::bgsegm::createBackgroundSubtractorMOG(s.mog.history, s.mog.nmixtures,
                                                          s.mog.backgroundRatio, s.mog.noiseSigma);
     },
     false, false},
    {"gmg",
     [](const PassSettings& s) -> Model {
         return cv::bgsegm::createBackgroundSubtractorGMG(s.gmg.initializationFrames,
                                                          s.gmg.decisionThreshold);
     },
     false, true},
    {"cnt",
     [](const PassSettings& s) -> Model {
         return cv::bgsegm::createBackgroundSubtractorCNT(s.cnt.minPixelStability, s.cnt.useHistory,
                                                          s.cnt.maxPixelStability);
     },
     false, true},
    {"gsoc",
     [](const PassSettings& s) -> Model {
         const GsocSettings& g = s.gsoc;
         return cv::bgsegm::createBackgroundSubtractorGSOC(
             cv::bgsegm::LSBP_CAMERA_MOTION_COMPENSATION_NONE, g.nSamples,
             static_cast<float>(g.replaceRate), static_cast<float>(g.propagationRate),
             g.hitsThreshold, static_cast<float>(g.alpha), static_cast<float>(g.beta),
             static_cast<float>(g.blinkingSupressionDecay),
             static_cast<float>(g.blinkingSupressionMultiplier),
             static_cast<float>(g.noiseRemovalThresholdFacBG),
             static_cast<float>(g.noiseRemovalThresholdFacFG));
     },
     true, true},
    {"lsbp",
     [](const PassSettings& s) -> Model {
         const LsbpSettings& l = s.lsbp;
         return cv::bgsegm::createBackgroundSubtractorLSBP(
             cv::bgsegm::LSBP_CAMERA_MOTION_COMPENSATION_NONE, l.nSamples, l.LSBPRadius,
             static_cast<float>(l.Tlower), static_cast<float>(l.Tupper), static_cast<float>(l.Tinc),
             static_cast<float>(l.Tdec), static_cast<float>(l.Rscale),
             static_cast<float>(l.Rincdec), static_cast<float>(l.noiseRemovalThresholdFacBG),
             static_cast<float>(l.noiseRemovalThresholdFacFG), l.LSBPthreshold, l.minCount);
     },
     true, true, kLsbpMinSide},
};

// The mask value of motion; shadows and background are anything else.
constexpr double kForeground = 255;

const Baseline* baselineFind(const std::string& method) {
    for (const Baseline& baseline : kBaselines) {
        if (method == baseline.keyword) {
            return &baseline;
        }
    }
    return nullptr;
}

// While it lives, the calling thread's generator holds the model's state and,
// for a serial model, the library's pool one thread; both are put back after.
struct ModelScope {
    LoopState& state;
    cv::RNG& rng = cv::theRNG();
    const uint64_t callerRngState = rng.state;
    const int threads = cv::getNumThreads();
    const bool poolChanged;

    ModelScope(LoopState& loopState, bool serial)
        : state(loopState), poolChanged(serial && threads != 1) {
        rng.state = state.baselineRngState;
        if (poolChanged) {
            cv::setNumThreads(1);
        }
    }
    ~ModelScope() {
        if (poolChanged) {
            cv::setNumThreads(threads);
        }
        state.baselineRngState = rng.state;
        rng.state = callerRngState;
    }
    ModelScope(const ModelScope&) = delete;
    ModelScope& operator=(const ModelScope&) = delete;
};

// The model of the run, made at its first pass; the generator starts where a
// fresh thread's does.
void modelEnsure(LoopState& state, const Baseline& baseline) {
    if (!state.baseline.empty() && state.baselineMethod == baseline.keyword) {
        return;
    }
    state.baseline = baseline.create(state.settings);
    state.baselineMethod = baseline.keyword;
    state.baselineRngState = cv::RNG().state;
}

// The model fed the working-size frame; its foreground mask with shadows as not motion.
void modelApply(LoopState& state, const Baseline& baseline) {
    cv::Mat foreground;
    {
        ModelScope scope(state, baseline.serial);
        state.baseline->apply(state.frame, foreground);
    }
    cv::compare(foreground, kForeground, state.saliencyBinary, cv::CMP_EQ);
}

void backgroundTake(LoopState& state, const Baseline& baseline) {
    if (state.backgroundWanted && baseline.background) {
        state.baseline->getBackgroundImage(state.baselineBackground);
    } else {
        state.baselineBackground.release();
    }
}

}  // namespace

bool baselineIs(const std::string& method) {
    return baselineFind(method) != nullptr;
}

std::string baselineNames() {
    std::string names;
    for (const Baseline& baseline : kBaselines) {
        names += (names.empty() ? "" : ", ") + std::string(baseline.keyword);
    }
    return names;
}

std::string baselineSettingsCheck(const std::string& method, const PassSettings& settings) {
    const Baseline* baseline = baselineFind(method);
    if (baseline == nullptr ||
        std::min(settings.size.width, settings.size.height) >= baseline->minSide) {
        return "";
    }
    const std::string side = std::to_string(baseline->minSide);
    return "method " + method + " needs a working size of at least " + side + " x " + side +
           ", not " + std::to_string(settings.size.width) + " x " +
           std::to_string(settings.size.height);
}

void baselineCompute(LoopState& state, const std::string& method) {
    const Baseline* baseline = baselineFind(method);
    CV_Assert(baseline != nullptr);
    frameWorkingMake(state);
    CV_Assert(std::min(state.frame.cols, state.frame.rows) >= baseline->minSide);
    modelEnsure(state, *baseline);
    modelApply(state, *baseline);
    backgroundTake(state, *baseline);
}
