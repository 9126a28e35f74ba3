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

// Ground-truth levels, counted as the benchmark's comparator counts them: motion
// is motion, unknown is not scored, and every other level (static, shadow, 85
// outside the region, any grey) is not motion.
constexpr uchar kTruthStatic = 0;
constexpr uchar kTruthShadow = 50;
constexpr uchar kTruthUnknown = 170;
constexpr uchar kTruthMotion = 255;
// A result pixel is foreground at this level only.
constexpr uchar kResultForeground = 255;

struct Confusion {
    uint64_t tp = 0;
    uint64_t fp = 0;  // shadow errors included
    uint64_t fn = 0;
    uint64_t tn = 0;
    uint64_t shadowErrors = 0;  // shadow taken for foreground
};

bool operator==(const Confusion& a, const Confusion& b);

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

// The content of stats.txt: the confusion line, then a comment line naming
// the image scored (the benchmark's tools read only the first).
std::string statsText(const Confusion& counts, const std::string& mask);
// Reads stats.txt: the confusion matrix and the image scored (empty when the
// file does not say: results of versions before 0.2.0 scored "binary").
bool statsParse(const std::string& text, Confusion& counts, std::string& mask);

// Recall, Specificity, FPR, FNR, PWC (percent), Precision, F-measure; none
// where a denominator is 0.
constexpr size_t kFigureCount = 7;
using Figures = std::array<std::optional<double>, kFigureCount>;
extern const std::array<const char*, kFigureCount> kFigureNames;

Figures figuresCompute(const Confusion& counts);

// Mean of each figure over rows; n/a where any row's figure is, or there is no row.
Figures figuresMean(const std::vector<Figures>& rows);

// The figure with decimals places, or "n/a".
std::string figureText(const std::optional<double>& figure, int decimals);

// One "Name: value" line per figure.
std::string figuresText(const Figures& figures);

// One video of a benchmark tree; counts is empty when it has no score, note says why.
struct VideoScore {
    std::string category;
    std::string video;
    std::optional<Confusion> counts;
    std::string note;
};

// The table of a benchmark tree: every video's figures in the order given
// (grouped by category), each category's mean of its scored videos' figures
// and the mean of the category means, as the benchmark aggregates them. A
// mean over a figure that is n/a for any of its videos is n/a.
std::string scoreTable(const std::vector<VideoScore>& videos);
