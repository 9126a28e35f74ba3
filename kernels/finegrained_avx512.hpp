#pragma once

// The per-row kernel of the fine-grained saliency map built for AVX-512 (F, BW,
// DQ and VL). Call it only when the processor reports those and AVX2, as
// cv::checkHardwareSupport does (which honours OPENCV_CPU_DISABLE).

#include "kernels/finegrained_avx2.hpp"

// As fineGrainedColumnsAvx2, sixteen columns at a time; returns xa for a range
// of fewer than sixteen.
int fineGrainedColumnsAvx512(FineGrainedRow& w, int xa, int xb, bool interior);
