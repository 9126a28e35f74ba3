#include "pass/pass.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <objectsplit/objectsplit.hpp>

#include "pass/baselines.hpp"

void frameColourEnsure(cv::Mat& frame) {
    if (frame.depth() != CV_8U) {
        const double scale = frame.depth() == CV_16U   ? 1.0 / 257
                             : frame.depth() >= CV_32F ? 255.0
                                                       : 1.0;
        frame.convertTo(frame, CV_8U, scale);
    }
    if (frame.channels() == 4) {
        cv::cvtColor(frame, frame, cv::COLOR_BGRA2BGR);
    } else if (frame.channels() != 3) {
        cv::Mat grey;
        cv::extractChannel(frame, grey, 0);
        cv::cvtColor(grey, frame, cv::COLOR_GRAY2BGR);
    }
}

std::string passMethodCheck(const std::string& method, const std::string& submethod) {
    if (method != kNoMethod && methodFind(method) == nullptr) {
        std::string names;
        for (const MethodEntry& entry : methodTable()) {
            names += std::string(entry.keyword) + ", ";
        }
        return "unknown method " + method + " (" + names + kNoMethod + ")";
    }
    const std::string submethods = submethodNames();
    bool known = false;
    for (const MethodEntry& entry : methodTable()) {
        known = known || std::find(entry.submethods.begin(), entry.submethods.end(), submethod) !=
                             entry.submethods.end();
    }
    if (!known) {
        return "unknown submethod " + submethod + " (" + submethods + ")";
    }
    return "";
}

std::string passSettingsCheck(const std::string& method, const PassSettings& settings) {
    const MethodEntry* entry = methodFind(method);
    if (entry == nullptr || entry->baseline == nullptr) {
        return "";
    }
    return baselineSettingsCheck(method, *entry->baseline, settings);
}

namespace {

// Starts the threads of the library's pool. The pool starts them as its
// regions first want them, some from a worker of its own; where a process
// under a cap of its address space has no room left for a stack by then (its
// frames and models took it), the process ends. Started here, before any
// model or buffer, they need no room later. Each call of the region's body
// holds its thread until there is one on every thread, or the pool turns out
// smaller; the stripes outnumber the threads, as the pool may hand a thread
// several at once.
void poolStart() {
    static std::mutex mutex;
    static int started = 1;
    const std::lock_guard<std::mutex> lock(mutex);
    const int threads = std::min(cv::getNumThreads(), objectsplit::cpuCount());
    if (threads <= started) {
        return;
    }
    started = threads;
    std::atomic<int> arrived{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    const int stripes = 4 * threads;
    cv::parallel_for_(
        cv::Range(0, stripes),
        [&](const cv::Range&) {
            ++arrived;
            while (arrived < threads && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
        },
        stripes);
}

}  // namespace

void passStart(LoopState& state, const MethodEntry* method, const std::string& submethod,
               uint32_t frame_num) {
    poolStart();
    state.method = method;
    state.optflow_submethod = submethod;
    loopStateInit(state, frame_num);
}

void frameWorkingMake(LoopState& state) {
    frameColourEnsure(state.frameDecoded);
    cv::resize(state.frameDecoded, state.frame, state.displaySize, 0, 0, cv::INTER_LINEAR);
}

bool saliencyCompute(LoopState& state) {
    LibraryReference* reference = state.reference.get();
    if (reference == nullptr || reference->detector.empty()) {
        // The library detector's map scaled to 8 bits, computed without it.
        saliencyFineGrainedCompute(state.frame, state.saliencyMap, state.saliencyBuffers);
        return true;
    }
    if (!reference->detector->computeSaliency(state.frame, reference->saliencyFloat)) {
        return false;
    }
    // The detector gives k / 255; scaling back gives the 8-bit level k exactly.
    reference->saliencyFloat.convertTo(state.saliencyMap, CV_8U, 255);
    return true;
}

bool frameStepAhead(LoopState& state) {
    frameWorkingMake(state);
    const MethodEntry* method = state.method;
    if (method != nullptr && method->baseline != nullptr) {
        return false;
    }
    if (!saliencyCompute(state)) {
        return false;
    }
    adaptiveThresholdApply(state, state.saliencyMap, state.saliencyBinary,
                           state.settings.mask.blockSize, state.settings.mask.delta,
                           state.maskThresholdBuffers);
    return true;
}

void frameStepRest(LoopState& state, bool masked) {
    const MethodEntry* method = state.method;
    if (method == nullptr) {
        return;
    }
    if (method->baseline != nullptr) {
        baselineCompute(state, *method->baseline);
    } else if (masked) {
        method->process(state, state.optflow_submethod);
    }
}

void aheadStart(LoopState& ahead, const LoopState& state) {
    ahead.settings = state.settings;
    ahead.method = state.method;
    ahead.optflow_submethod = state.optflow_submethod;
    ahead.displaySize = state.displaySize;
}

void frameStep(LoopState& state) {
    frameStepRest(state, frameStepAhead(state));
}
