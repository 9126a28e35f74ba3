#pragma once

// The per-row kernel of the fine-grained saliency map built for AVX2, without
// fused multiply-add. Call it only when cv::checkHardwareSupport(CV_CPU_AVX2)
// holds.

#include <cstdint>

// Centre-surround scales of the map.
constexpr int kFineGrainedScaleCount = 6;

// One row of the image at one scale.
struct FineGrainedScaleRow {
    const float* top;      // box-sum table row y1, indexed by column (padded both sides)
    const float* bottom;   // row y2 likewise
    const int32_t* width;  // x2 - x1 of every column, the corners clamped
    int n;                 // neighbourhood
    int height;            // y2 - y1
};

// One row of the image at every scale, and where its sums go.
struct FineGrainedRow {
    FineGrainedScaleRow scales[kFineGrainedScaleCount];
    const float* gray;  // the image row as float
    uint16_t* on;
    uint16_t* off;
    int maxOn;
    int maxOff;
};

// Sums of the on and off levels of columns [xa, xb) of a row, eight at a time,
// the last eight again where the range is not a multiple of eight, with the
// same rounded steps as the scalar sum; merges their maxima into the row's.
// Interior: no scale clamps a corner column in the range. Returns the first
// column it did not do: xb, or xa for a range of fewer than eight.
int fineGrainedColumnsAvx2(FineGrainedRow& w, int xa, int xb, bool interior);
