#pragma once

// The per-row kernels of the fine-grained saliency map built for AVX-512. Call
// each only when the processor reports the features it names and AVX2, as
// cv::checkHardwareSupport does (which honours OPENCV_CPU_DISABLE).

#include "kernels/finegrained_avx2.hpp"

// As fineGrainedColumnsAvx2, sixteen columns at a time, built for F, BW, DQ
// and VL; returns xa for a range of fewer than sixteen.
int fineGrainedColumnsAvx512(FineGrainedRow& w, int xa, int xb, bool interior);

// Map levels levelMix[levelOn[on[x]] + levelOff[off[x]]] of pixels 0 .. cols - 1
// of a row, 64 at a time, the last 64 again where cols is not a multiple of 64;
// built for F, BW and VBMI. No sum exceeds maxOn and maxOff; levelOn and levelOff hold
// whole chunks of 128 entries up to those, levelMix 512 entries. Returns the
// first pixel it did not do: cols, or 0 for a row of fewer than 64.
int fineGrainedMixVbmi(const uint16_t* on, const uint16_t* off, uint8_t* map, int cols,
                       const uint8_t* levelOn, int maxOn, const uint8_t* levelOff, int maxOff,
                       const uint8_t* levelMix);
