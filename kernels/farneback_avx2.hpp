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
// The same sixteen columns at a time with AVX-512 (only with AVX-512F and AVX2).
int expansionColumnsAvx512(const float* src, size_t step, int rows, int y, int width,
                           const PolyKernel& pk, float* c0, float* c1, float* c2);

// Horizontal half of the expansion for pixels 0 .. width - 1 of a row, eight at
// a time, from the vertical sums c0, c1, c2 (with kFlowPolyN columns of room on
// both sides); returns how many pixels it did, a multiple of eight.
int expansionRowAvx2(const float* c0, const float* c1, const float* c2, int width,
                     const PolyKernel& pk, float* out);

// The same sixteen pixels at a time with AVX-512, leaving at least the last
// eight pixels to expansionRowAvx2; call it only when
// cv::checkHardwareSupport reports both AVX-512F and AVX2.
int expansionRowAvx512(const float* c0, const float* c1, const float* c2, int width,
                       const PolyKernel& pk, float* out);

// Equations of the pixels xFrom .. of row y, eight at a time, for pixels at
// least five pixels away from the left and right edges; rowScale is the edge
// weight of a row by the top or bottom edge (null for the other rows). Returns
// the first pixel it did not do.
int matricesRowAvx2(const float* R0, const float* R1, size_t step1, int width, int height, int y,
                    int xFrom, int xTo, const float* flow, const float* rowScale, float* M);

// The same sixteen pixels at a time with AVX-512, leaving the rest to
// matricesRowAvx2; call it only when cv::checkHardwareSupport reports both
// AVX-512F and AVX2.
int matricesRowAvx512(const float* R0, const float* R1, size_t step1, int width, int height, int y,
                      int xFrom, int xTo, const float* flow, const float* rowScale, float* M);

// vsum[x] += below[x] - above[x] for x = from .., four at a time; returns the
// first x it did not do.
int vsumStepAvx2(const float* below, const float* above, int from, int to, double* vsum);
// The same sixteen at a time with AVX-512 (only with AVX-512F and AVX2).
int vsumStepAvx512(const float* below, const float* above, int from, int to, double* vsum);

// The horizontal window sums of one row from its vertical sums vsum (five per
// pixel, with m + 1 pixels of edge copies on both sides) and the flow of every
// pixel, as the scalar running sums and the solve compute them.
void flowRowSolveAvx2(const double* vsum, int width, int m, double scale, float* flow);
