#pragma once

// Row kernels of the dense flow built for AVX2, without fused multiply-add.
// Call them only when cv::checkHardwareSupport(CV_CPU_AVX2) holds.

#include <cstddef>

#include "kernels/farneback.hpp"

// Vertical half of the expansion for row y of a CV_32FC1 image (rows of step
// floats): the three sums of columns 0 .. into c0, c1, c2, eight at a time;
// returns how many columns it did, a multiple of eight.
int expansionColumnsAvx2(const float* src, size_t step, int rows, int y, int width,
                         const PolyKernel& pk, float* c0, float* c1, float* c2);

// Horizontal half of the expansion for pixels 0 .. width - 1 of a row, eight at
// a time, from the vertical sums c0, c1, c2 (with kFlowPolyN columns of room on
// both sides); returns how many pixels it did, a multiple of eight.
int expansionRowAvx2(const float* c0, const float* c1, const float* c2, int width,
                     const PolyKernel& pk, float* out);

// Equations of the pixels xFrom .. of row y, eight at a time, for pixels at
// least five pixels away from every edge (no edge weights); returns the first
// pixel it did not do.
int matricesRowAvx2(const float* R0, const float* R1, size_t step1, int width, int height, int y,
                    int xFrom, int xTo, const float* flow, float* M);

// vsum[x] += below[x] - above[x] for x = from .., four at a time; returns the
// first x it did not do.
int vsumStepAvx2(const float* below, const float* above, int from, int to, double* vsum);

// The flow of pixels 0 .. of a row from the five running window sums of every
// pixel (planar, width apart), four at a time; returns the first pixel it did not do.
int flowSolveAvx2(const double* sums, int width, double scale, float* flow);
