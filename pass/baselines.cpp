#include "pass/baselines.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <thread>

#include <opencv2/bgsegm.hpp>
#include <opencv2/core.hpp>
#include <opencv2/video/background_segm.hpp>

namespace {

using Model = cv::Ptr<cv::BackgroundSubtractor>;

// lsbp's descriptor reads the second row and column of the frame.
constexpr int kLsbpMinSide = 2;

// The mask value of motion; shadows and background are anything else.
constexpr double kForeground = 255;

// How long a serial model's update waits for a parallel region of its own.
constexpr std::chrono::milliseconds kRegionWait(50);

// While it lives, the calling thread's generator holds the model's state; it
// is put back after. The generator is the thread's own, so nothing is shared.
struct RngScope {
    LoopState& state;
    cv::RNG& rng = cv::theRNG();
    const uint64_t callerRngState = rng.state;

    explicit RngScope(LoopState& loopState) : state(loopState) {
        rng.state = state.baselineRngState;
    }
    ~RngScope() {
        state.baselineRngState = rng.state;
        rng.state = callerRngState;
    }
    RngScope(const RngScope&) = delete;
    RngScope& operator=(const RngScope&) = delete;
};

// The model of the run, made at its first pass; the generator starts where a
// fresh thread's does.
void modelEnsure(LoopState& state, const BaselineModel& model) {
    if (!state.baseline.empty() && state.baselineModel == &model) {
        return;
    }
    state.baseline = model.create(state.settings);
    state.baselineModel = &model;
    state.baselineRngState = cv::RNG().state;
}

// The model's update inside a parallel region that this call holds: the
// library then runs every region the model opens on the region's thread
// alone, as a pool of one thread would, without resizing the process's pool.
// A region that starts while another thread's runs is not held: the library
// runs it at once on the calling thread, handing it the caller's own range,
// and the model's regions could then run on the pool once that other region
// ends. So the update waits for a region of its own, one that the library
// cuts into stripes. A region held for longer than kRegionWait (one that
// encloses this call, say) is taken to hold the library for the whole update.
void serialUpdate(LoopState& state, cv::Mat& foreground) {
    const cv::Range whole(0, 2);
    bool updated = false;
    std::exception_ptr failure;
    const auto giveUp = std::chrono::steady_clock::now() + kRegionWait;
    while (!updated && !failure) {
        const bool last = std::chrono::steady_clock::now() >= giveUp;
        cv::parallel_for_(
            whole,
            [&](const cv::Range& part) {
                if ((&part == &whole && !last) || part.start != 0) {
                    return;
                }
                try {
                    RngScope scope(state);  // the generator of the thread that runs it
                    state.baseline->apply(state.frame, foreground);
                    updated = true;
                } catch (...) {
                    failure = std::current_exception();
                }
            },
            2);
        if (!updated && !failure) {
            std::this_thread::yield();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// The model fed the working-size frame; its foreground mask with shadows as not motion.
void modelApply(LoopState& state, const BaselineModel& model) {
    cv::Mat foreground;
    if (model.serial && cv::getNumThreads() > 1) {
        serialUpdate(state, foreground);
    } else {
        // On a pool of one thread every region runs on its caller.
        RngScope scope(state);
        state.baseline->apply(state.frame, foreground);
    }
    cv::compare(foreground, kForeground, state.saliencyBinary, cv::CMP_EQ);
}

void backgroundTake(LoopState& state, const BaselineModel& model) {
    if (state.backgroundWanted && model.background) {
        state.baseline->getBackgroundImage(state.baselineBackground);
    } else {
        state.baselineBackground.release();
    }
}

}  // namespace

const BaselineModel kMog2Model = {[](const PassSettings& s) -> Model {
                                      return cv::createBackgroundSubtractorMOG2(
                                          s.mog2.history, s.mog2.varThreshold,
                                          s.mog2.detectShadows);
                                  },
                                  false, true, 1};

const BaselineModel kKnnModel = {[](const PassSettings& s) -> Model {
                                     return cv::createBackgroundSubtractorKNN(
                                         s.knn.history, s.knn.dist2Threshold, s.knn.detectShadows);
                                 },
                                 false, true, 1};

const BaselineModel kMogModel = {[](const PassSettings& s) -> Model {
                                     return cv::bgsegm::createBackgroundSubtractorMOG(
                                         s.mog.history, s.mog.nmixtures, s.mog.backgroundRatio,
                                         s.mog.noiseSigma);
                                 },
                                 false, false, 1};

// Measured: gmg's histograms take some 500 bytes a pixel.
const BaselineModel kGmgModel = {[](const PassSettings& s) -> Model {
                                     return cv::bgsegm::createBackgroundSubtractorGMG(
                                         s.gmg.initializationFrames, s.gmg.decisionThreshold);
                                 },
                                 false, true, 1, 512};

const BaselineModel kCntModel = {[](const PassSettings& s) -> Model {
                                     return cv::bgsegm::createBackgroundSubtractorCNT(
                                         s.cnt.minPixelStability, s.cnt.useHistory,
                                         s.cnt.maxPixelStability);
                                 },
                                 false, true, 1};

const BaselineModel kGsocModel = {[](const PassSettings& s) -> Model {
                                      const GsocSettings& g = s.gsoc;
                                      return cv::bgsegm::createBackgroundSubtractorGSOC(
                                          cv::bgsegm::LSBP_CAMERA_MOTION_COMPENSATION_NONE,
                                          g.nSamples, static_cast<float>(g.replaceRate),
                                          static_cast<float>(g.propagationRate), g.hitsThreshold,
                                          static_cast<float>(g.alpha), static_cast<float>(g.beta),
                                          static_cast<float>(g.blinkingSupressionDecay),
                                          static_cast<float>(g.blinkingSupressionMultiplier),
                                          static_cast<float>(g.noiseRemovalThresholdFacBG),
                                          static_cast<float>(g.noiseRemovalThresholdFacFG));
                                  },
                                  true,
                                  true,
                                  1,
                                  0,
                                  64,  // measured: 64 bytes a sample and pixel
                                  "gsoc.nSamples",
                                  [](const PassSettings& s) { return s.gsoc.nSamples; }};

const BaselineModel kLsbpModel = {
    [](const PassSettings& s) -> Model {
        const LsbpSettings& l = s.lsbp;
        return cv::bgsegm::createBackgroundSubtractorLSBP(
            cv::bgsegm::LSBP_CAMERA_MOTION_COMPENSATION_NONE, l.nSamples, l.LSBPRadius,
            static_cast<float>(l.Tlower), static_cast<float>(l.Tupper), static_cast<float>(l.Tinc),
            static_cast<float>(l.Tdec), static_cast<float>(l.Rscale), static_cast<float>(l.Rincdec),
            static_cast<float>(l.noiseRemovalThresholdFacBG),
            static_cast<float>(l.noiseRemovalThresholdFacFG), l.LSBPthreshold, l.minCount);
    },
    true,
    true,
    kLsbpMinSide,
    0,
    40,  // measured: 40 bytes a sample and pixel
    "lsbp.nSamples",
    [](const PassSettings& s) { return s.lsbp.nSamples; }};

std::string baselineSettingsCheck(const std::string& keyword, const BaselineModel& model,
                                  const PassSettings& settings) {
    const double pixels = static_cast<double>(settings.size.width) * settings.size.height;
    const int samples = model.samples != nullptr ? model.samples(settings) : 0;
    const double mib =
        pixels *
        (static_cast<double>(model.pixelBytes) + static_cast<double>(model.sampleBytes) * samples) /
        (1 << 20);
    if (mib > static_cast<double>(kModelBudgetMiB)) {
        const std::string size = "size.width=" + std::to_string(settings.size.width) +
                                 " and size.height=" + std::to_string(settings.size.height);
        const std::string keys =
            model.samplesKey != nullptr
                ? std::string(model.samplesKey) + "=" + std::to_string(samples) + " with " + size
                : size;
        return "bad setting " + keys + ": the " + keyword + " model needs " +
               std::to_string(static_cast<long long>(std::ceil(mib))) +
               " MiB, above the budget of " + std::to_string(kModelBudgetMiB) + " MiB";
    }
    if (std::min(settings.size.width, settings.size.height) >= model.minSide) {
        return "";
    }
    const std::string side = std::to_string(model.minSide);
    return "method " + keyword + " needs a working size of at least " + side + " x " + side +
           ", not " + std::to_string(settings.size.width) + " x " +
           std::to_string(settings.size.height);
}

void baselineCompute(LoopState& state, const BaselineModel& model) {
    CV_Assert(std::min(state.frame.cols, state.frame.rows) >= model.minSide);
    modelEnsure(state, model);
    modelApply(state, model);
    backgroundTake(state, model);
}
