#pragma once

// Scoring of masks against ground truth the way the change-detection benchmark
// (changedetection.net) scores them: a confusion matrix over the region of
// interest of the frames of the temporal region, and seven figures from it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <objectsplit/objectsplit.hpp>

// Ground-truth levels, counted as the benchmark's comparator counts them: motion
// is motion, unknown is not scored, and every other level (static, shadow, 85
// outside the region, any grey) is not motion.
constexpr uchar kTruthStatic = 0;
constexpr uchar kTruthShadow = 50;
constexpr uchar kTruthOutside = 85;
constexpr uchar kTruthUnknown = 170;
constexpr uchar kTruthMotion = 255;
// A result pixel is foreground at this level only.
constexpr uchar kResultForeground = 255;

using Confusion = objectsplit::Counts;

// The scored frames, first and last frame number inclusive.
struct TemporalRoi {
    int first = 1;
    int last = 0;
};

// Reads the two frame numbers of temporalROI.txt; the reason when the text is
// not two whole numbers 1 <= first <= last, empty on success.
std::string temporalRoiParse(const std::string& text, TemporalRoi& temporal);

bool temporalRoiContains(const TemporalRoi& temporal, int frameNumber);

// Adds the pixels inside roi (non-zero) of frame frameNumber to counts, when
// the frame lies in temporal; groundTruth, result and roi are CV_8UC1 of one
// size (groundTruth is not read outside temporal).
void frameScore(Confusion& counts, const TemporalRoi& temporal, int frameNumber,
                const cv::Mat& groundTruth, const cv::Mat& result, const cv::Mat& roi);

// "cm: TP FP FN TN SHADOWERRORS", the line of stats.txt.
std::string confusionLine(const Confusion& counts);
// Reads a line of confusionLine; false when it is not one.
bool confusionLineParse(const std::string& line, Confusion& counts);

using objectsplit::statsText;
// stats.txt is two short lines: a larger file is no score, and is not read.
constexpr size_t kStatsMaxBytes = 1024 * 1024;
// Reads stats.txt: the confusion matrix and the image scored (empty when the
// file does not say: results of versions before 0.2.0 scored "binary").
bool statsParse(const std::string& text, Confusion& counts, std::string& mask);

using objectsplit::figureNames;
using objectsplit::Figures;
using objectsplit::figuresCompute;
using objectsplit::figuresMean;
using objectsplit::figuresText;
using objectsplit::figureText;
using objectsplit::kFigureCount;
using objectsplit::scoreTable;
using objectsplit::VideoScore;
