/*
 * Compares result masks with ground truth pixel by pixel, and turns the counts into seven figures
 * and a text table. Counts build up frame after frame in one Confusion: frameScore checks the
 * frame number and hands row pointers to rowScore, which counts in vectors and leaves the rest to
 * pixelScore. statsText writes such a sum as text and statsParse reads it back. figuresCompute
 * derives the figures from a sum, figuresMean averages them, and scoreTable lays both out. A
 * figure without a value travels as an empty optional and prints as "n/a".
 */
#include "dataset/cdnetscore.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <opencv2/core/hal/intrin.hpp>

#include "core/printable.hpp"

// The order here is the index order of Figures: figuresCompute returns its values in the same
// order, and figuresText and scoreTable pair names and values by position.
const std::array<const char*, kFigureCount>& objectsplit::figureNames() {
    static const std::array<const char*, kFigureCount> names = {
        "Recall", "Specificity", "FPR", "FNR", "PWC", "Precision", "F-measure"};
    return names;
}

namespace {

constexpr double kPercent = 100;
constexpr int kLineDecimals = 6;
constexpr int kTableDecimals = 4;
constexpr int kNameGap = 2;
constexpr int kFigureWidth = 12;

std::optional<double> ratio(double numerator, double denominator) {
    // An exact comparison is enough, as the denominators are sums of whole counts, or precision
    // plus recall with both above 0.
    if (denominator == 0) {
        return std::nullopt;
    }
    return numerator / denominator;
}

// Mean of one figure over rows; n/a when any row's figure is.
std::optional<double> figureMean(const std::vector<Figures>& rows, size_t figure) {
    if (rows.empty()) {
        return std::nullopt;
    }
    double sum = 0;
    for (const Figures& row : rows) {
        // One missing value makes the whole mean n/a: rows of 0.5 and n/a give n/a, not 0.5.
        if (!row[figure]) {
            return std::nullopt;
        }
        sum += *row[figure];
    }
    return sum / static_cast<double>(rows.size());
}

// The name of a category's mean row.
std::string meanName(const std::string& category) {
    return printableText(category) + " (mean)";
}

std::string tableRow(const std::string& name, int nameWidth, const Figures& figures) {
    std::string row = textPadded(name, nameWidth, false);
    for (const std::optional<double>& figure : figures) {
        row += textPadded(figureText(figure, kTableDecimals), kFigureWidth, true);
    }
    return row + "\n";
}

}  // namespace

// Averages each figure on its own. The mean F-measure is thus not the F-measure of the mean
// precision and recall: (P 1, R 0.5) and (P 0.5, R 1) both have 0.667, and so does their mean,
// while P = R = 0.75 would give 0.75.
Figures objectsplit::figuresMean(const std::vector<Figures>& rows) {
    Figures mean;
    for (size_t i = 0; i < kFigureCount; ++i) {
        mean[i] = figureMean(rows, i);
    }
    return mean;
}

bool objectsplit::operator==(const Counts& a, const Confusion& b) {
    return a.tp == b.tp && a.fp == b.fp && a.fn == b.fn && a.tn == b.tn &&
           a.shadowErrors == b.shadowErrors;
}

std::string temporalRoiParse(const std::string& text, TemporalRoi& temporal) {
    std::istringstream in(text);
    long long first = 0;
    long long last = 0;
    std::string rest;
    // Reading one more word catches trailing text: "1 5 x" is refused, and so is "1.5 3", where
    // the second number would have to start at ".5".
    if (!(in >> first >> last) || (in >> rest)) {
        return "not two frame numbers";
    }
    // Tested on the 64-bit values, before they are narrowed: with last within INT32_MAX and first
    // not above it, both casts below keep the value. On failure temporal stays as it was.
    if (first < 1 || last < first || last > INT32_MAX) {
        return "frames " + std::to_string(first) + " to " + std::to_string(last) +
               " are no range of frame numbers from 1";
    }
    temporal.first = static_cast<int>(first);
    temporal.last = static_cast<int>(last);
    return "";
}

bool temporalRoiContains(const TemporalRoi& temporal, int frameNumber) {
    // The default TemporalRoi, 1 to 0, holds no frame number.
    return frameNumber >= temporal.first && frameNumber <= temporal.last;
}

namespace {

// One pixel as the benchmark's comparator counts it.
inline void pixelScore(Confusion& counts, uchar truth, uchar found, uchar inside) {
    if (inside == 0) {
        return;
    }
    const bool foreground = found == kResultForeground;
    if (truth == kTruthMotion) {
        ++(foreground ? counts.tp : counts.fn);
    } else if (truth != kTruthUnknown) {
        ++(foreground ? counts.fp : counts.tn);
        // A shadow error is counted on top of the false positive, not in place of it, so
        // shadowErrors cannot exceed fp; confusionLineParse checks this.
        if (foreground && truth == kTruthShadow) {
            ++counts.shadowErrors;
        }
    }
}

// The pixels of a row, sixteen at a time: each count is a byte lane that
// gains one per pixel of its kind, added up before it can wrap.
void rowScore(Confusion& counts, const uchar* truth, const uchar* found, const uchar* inside,
              int cols) {
    // Shared by both loops: with vectors, a row of 40 pixels takes two steps of 16 and leaves the
    // last 8 to the scalar loop.
    int x = 0;
#if CV_SIMD128
    using namespace cv;
    // A lane gains at most one per vector, so 255 vectors (4080 pixels) bring it to 255 at most;
    // one more could wrap it to 0.
    constexpr int kVectorsAtMost = 255;
    const v_uint8x16 zero = v_setzero_u8();
    const v_uint8x16 foregroundLevel = v_setall_u8(kResultForeground);
    const v_uint8x16 motionLevel = v_setall_u8(kTruthMotion);
    const v_uint8x16 unknownLevel = v_setall_u8(kTruthUnknown);
    const v_uint8x16 shadowLevel = v_setall_u8(kTruthShadow);
    // Widens the bytes to 16 bits before adding: lo + hi is at most 510 in a lane, and the whole
    // sum at most 4080.
    const auto total = [](const v_uint8x16& lanes) {
        v_uint16x8 lo, hi;
        v_expand(lanes, lo, hi);
        return static_cast<uint64_t>(v_reduce_sum(lo + hi));
    };
    while (x + 16 <= cols) {
        v_uint8x16 tp = zero, fp = zero, fn = zero, tn = zero, shadow = zero;
        for (int n = 0; n < kVectorsAtMost && x + 16 <= cols; ++n, x += 16) {
            const v_uint8x16 t = v_load(truth + x);
            const v_uint8x16 in = v_load(inside + x) != zero;
            const v_uint8x16 fg = v_load(found + x) == foregroundLevel;
            // The same cases as in pixelScore, as lane masks: motion and known exclude each other,
            // and a pixel of unknown truth or outside the region is in neither, so it reaches no
            // count.
            const v_uint8x16 motion = in & (t == motionLevel);
            const v_uint8x16 known = in & ~(t == motionLevel) & ~(t == unknownLevel);
            const v_uint8x16 falsePositive = known & fg;
            // A set lane is 255, which adds one when subtracted.
            tp = v_sub_wrap(tp, motion & fg);
            // The subtraction has to wrap: 0 - 255 is 1 modulo 256, where a saturating one would
            // stay at 0.
            fn = v_sub_wrap(fn, motion & ~fg);
            fp = v_sub_wrap(fp, falsePositive);
            tn = v_sub_wrap(tn, known & ~fg);
            shadow = v_sub_wrap(shadow, falsePositive & (t == shadowLevel));
        }
        counts.tp += total(tp);
        counts.fp += total(fp);
        counts.fn += total(fn);
        counts.tn += total(tn);
        counts.shadowErrors += total(shadow);
    }
    vx_cleanup();
#endif
    // The fewer than 16 pixels left over, or the whole row when the build has no 128-bit vectors.
    // Both loops must count alike, so a change to pixelScore's cases belongs in the masks above
    // too.
    for (; x < cols; ++x) {
        pixelScore(counts, truth[x], found[x], inside[x]);
    }
}

}  // namespace

void frameScore(Confusion& counts, const TemporalRoi& temporal, int frameNumber,
                const cv::Mat& groundTruth, const cv::Mat& result, const cv::Mat& roi) {
    if (!temporalRoiContains(temporal, frameNumber)) {
        return;
    }
    // rowScore reads through raw pointers for the result's columns, so a smaller or differently
    // typed image would be read out of bounds. A mismatch throws here.
    CV_Assert(groundTruth.type() == CV_8UC1 && result.type() == CV_8UC1 && roi.type() == CV_8UC1 &&
              groundTruth.size() == result.size() && roi.size() == result.size());
    // Pointers are taken row by row, as the rows of a Mat need not lie back to back in memory.
    for (int y = 0; y < result.rows; ++y) {
        rowScore(counts, groundTruth.ptr<uchar>(y), result.ptr<uchar>(y), roi.ptr<uchar>(y),
                 result.cols);
    }
}

std::string confusionLine(const Confusion& counts) {
    std::ostringstream line;
    line << "cm: " << counts.tp << " " << counts.fp << " " << counts.fn << " " << counts.tn << " "
         << counts.shadowErrors;
    return line.str();
}

namespace {

// A count: digits alone, within 64 bits.
bool countParse(const std::string& text, uint64_t& count) {
    // The largest 64-bit count, 18446744073709551615, has 20 digits. The digit test also keeps out
    // signs and blanks, which strtoull would accept: it turns "-1" into the largest count.
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // strtoull sets errno on overflow but does not clear it on success. 99999999999999999999
    // passes the length test and is refused here.
    errno = 0;
    count = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

}  // namespace

bool confusionLineParse(const std::string& line, Confusion& counts) {
    std::istringstream in(line);
    std::string label;
    std::string words[5];
    std::string rest;
    if (!(in >> label) || label != "cm:" ||
        !(in >> words[0] >> words[1] >> words[2] >> words[3] >> words[4]) || (in >> rest)) {
        return false;
    }
    // Filled apart from counts, so that a line refused halfway leaves the caller's counts
    // unchanged.
    Confusion read;
    // In the order confusionLine writes them.
    uint64_t* const fields[] = {&read.tp, &read.fp, &read.fn, &read.tn, &read.shadowErrors};
    for (int i = 0; i < 5; ++i) {
        if (!countParse(words[i], *fields[i])) {
            return false;
        }
    }
    // The false positives count the shadow errors among them.
    if (read.shadowErrors > read.fp) {
        return false;
    }
    counts = read;
    return true;
}

// Each figure is n/a only where its own denominator is 0: recall and FNR
// without motion in the ground truth (TP + FN), specificity and FPR without
// a static pixel (FP + TN), precision without a pixel found (TP + FP), PWC
// without a pixel counted. The F-measure, 2PR / (P + R) = 2TP / (2TP + FP + FN),
// is 0 without a true positive, and n/a only when nothing was found or
// missed at all (TP + FP + FN = 0).
Figures objectsplit::figuresCompute(const Confusion& counts) {
    // For example TP 30, FP 10, FN 20, TN 40: recall 30/50 = 0.6, precision 30/40 = 0.75,
    // F-measure 0.9/1.35 = 0.667, specificity 40/50 = 0.8, PWC 100 * 30/100 = 30.
    const double tp = static_cast<double>(counts.tp);
    const double fp = static_cast<double>(counts.fp);
    const double fn = static_cast<double>(counts.fn);
    const double tn = static_cast<double>(counts.tn);
    const std::optional<double> recall = ratio(tp, tp + fn);
    const std::optional<double> precision = ratio(tp, tp + fp);
    // A true positive makes both denominators above non-zero, so the two optionals hold values
    // where they are dereferenced.
    const std::optional<double> fMeasure =
        counts.tp > 0 ? ratio(2 * *precision * *recall, *precision + *recall) : ratio(0, fp + fn);
    const std::optional<double> pwc = ratio(fn + fp, tp + fp + fn + tn);
    return {recall,
            ratio(tn, tn + fp),
            ratio(fp, fp + tn),
            ratio(fn, tp + fn),
            pwc ? std::optional<double>(kPercent * *pwc) : std::nullopt,
            precision,
            fMeasure};
}

std::string objectsplit::figureText(const std::optional<double>& figure, int decimals) {
    if (!figure) {
        return "n/a";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, *figure);
    return text;
}

std::string objectsplit::figuresText(const Figures& figures) {
    std::string text;
    for (size_t i = 0; i < kFigureCount; ++i) {
        text += std::string(figureNames()[i]) + ": " + figureText(figures[i], kLineDecimals) + "\n";
    }
    return text;
}

// The overall row is the mean of the category means, so a category weighs the same however many
// videos it has: PWC 1 and 3 in one category and 8 in another give (2 + 8) / 2 = 5, not 4.
std::string objectsplit::scoreTable(const std::vector<VideoScore>& videos) {
    std::vector<std::string> categories;
    std::vector<std::string> scoredCategories;
    std::vector<std::string> names;
    for (const VideoScore& video : videos) {
        // A linear search keeps the categories in the order of their first video.
        if (std::find(categories.begin(), categories.end(), video.category) == categories.end()) {
            categories.push_back(video.category);
        }
        // Kept apart from categories, as one whose videos have only notes gets no mean row and is
        // not counted in the overall row's name.
        if (video.counts && std::find(scoredCategories.begin(), scoredCategories.end(),
                                      video.category) == scoredCategories.end()) {
            scoredCategories.push_back(video.category);
        }
        // Parallel to videos: names[i] belongs to videos[i] below.
        names.push_back(printableText(video.category + "/" + video.video));
    }
    const std::string overall =
        "Overall (mean of " + std::to_string(scoredCategories.size()) + " categories)";
    // The widest first cell sets the column, so all names are measured before a row is written.
    int nameWidth = static_cast<int>(overall.size());
    for (const std::string& name : names) {
        nameWidth = std::max(nameWidth, static_cast<int>(name.size()));
    }
    for (const std::string& category : scoredCategories) {
        nameWidth = std::max(nameWidth, static_cast<int>(meanName(category).size()));
    }
    nameWidth += kNameGap;

    std::string table = textPadded("Video", nameWidth, false);
    for (const char* name : figureNames()) {
        table += textPadded(name, kFigureWidth, true);
    }
    table += "\n";
    std::vector<Figures> categoryMeans;
    for (const std::string& category : categories) {
        std::vector<Figures> scored;
        // Goes over all videos for each category, which groups a category's rows together even
        // when the input mixes them.
        for (size_t i = 0; i < videos.size(); ++i) {
            if (videos[i].category != category) {
                continue;
            }
            if (videos[i].counts) {
                scored.push_back(figuresCompute(*videos[i].counts));
                table += tableRow(names[i], nameWidth, scored.back());
            } else {
                table +=
                    textPadded(names[i], nameWidth, false) + printableText(videos[i].note) + "\n";
            }
        }
        if (!scored.empty()) {
            categoryMeans.push_back(figuresMean(scored));
            table += tableRow(meanName(category), nameWidth, categoryMeans.back());
        }
    }
    // Without a scored category the list is empty and every overall figure is n/a.
    return table + tableRow(overall, nameWidth, figuresMean(categoryMeans));
}

namespace {
const std::string kMaskLinePrefix = "# mask: ";
}  // namespace

std::string objectsplit::statsText(const Confusion& counts, const std::string& mask) {
    return confusionLine(counts) + "\n" + kMaskLinePrefix + mask + "\n";
}

static std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();  // a file saved with CRLF line ends
        }
        lines.push_back(line);
    }
    return lines;
}

// The first valid "cm:" line counts and later ones are passed over, while the last mask line wins;
// other lines are ignored. Without a mask line mask keeps the caller's value, so the caller clears
// it first.
bool statsParse(const std::string& text, Confusion& counts, std::string& mask) {
    bool found = false;
    for (const std::string& line : linesOf(text)) {
        if (line.compare(0, kMaskLinePrefix.size(), kMaskLinePrefix) == 0) {
            mask = line.substr(kMaskLinePrefix.size());
        } else if (!found) {
            found = confusionLineParse(line, counts);
        }
    }
    return found;
}
