#pragma once

// The box-sum table's whole-number entries built for AVX2. Call it only when
// cv::checkHardwareSupport(CV_CPU_AVX2) holds.

#include <cstdint>

// Entries of columns [from, to) of one row of the table, sixteen at a time:
// row[x + 1] = (sum + image[from] + ... + image[x]) + above[x + 1], the sum
// exact. Returns the first column it did not do, and sum as it is before it.
int integralEntriesAvx2(const uint8_t* image, const float* above, float* row, int from, int to,
                        int32_t& sum);
