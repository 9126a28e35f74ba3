/*
 * Checks the scoring of masks against ground truth, from single pixels up to the printed table.
 * frameScore adds a frame's pixels to a Confusion, figuresCompute turns the counts into seven
 * ratios, and scoreTable averages these over videos and then over categories. Between those steps
 * the counts travel as text, so the line and file parsers are tested against what the writers
 * produce and against malformed input. A ratio without a denominator is an empty optional, shown
 * as n/a, and the tests keep it apart from a ratio of 0.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dataset/cdnetscore.hpp"
#include "testsupport.hpp"

namespace {

// A Mat built from a vector is a single column, so reshape turns it into one row. The copy flag
// matters: without it the result would point into the vector's memory, which may be a temporary's.
cv::Mat row(const std::vector<uchar>& levels) {
    return cv::Mat(levels, true).reshape(1, 1);
}

// Compares field by field without stopping, so one failure shows all the counts that are off; the
// caller's trace names the case.
void confusionExpect(const Confusion& got, const Confusion& want) {
    EXPECT_EQ(got.tp, want.tp);
    EXPECT_EQ(got.fp, want.fp);
    EXPECT_EQ(got.fn, want.fn);
    EXPECT_EQ(got.tn, want.tn);
    EXPECT_EQ(got.shadowErrors, want.shadowErrors);
}

// One row of pixels given as three parallel lists, which must have equal lengths: index i is the
// same pixel in truth, result and roi.
struct FrameCase {
    const char* name;
    int frame;
    std::vector<uchar> truth;
    std::vector<uchar> result;
    std::vector<uchar> roi;
    Confusion expected;  // tp, fp, fn, tn, shadow errors
};

// Ground truth: 255 motion, 0 static, 50 shadow, 170 unknown, 85 outside the region.
const std::vector<uchar> kEveryClass = {255, 255, 0, 0, 50, 50, 170, 170, 85, 85};
// Alternates found and not found, so each pair of equal levels in kEveryClass meets both answers.
// Motion gives one tp and one fn, static one fp and one tn, shadow one fp that is also a shadow
// error and one tn, unknown nothing, and 85 one fp and one tn: 1, 3, 1, 3, 1 in all.
const std::vector<uchar> kBothResults = {255, 0, 255, 0, 255, 0, 255, 0, 255, 0};
// The parentheses are needed: ten elements of 255, where braces would make a list of the two
// values 10 and 255.
const std::vector<uchar> kAllInside(10, 255);

TEST(CdnetScore, FramePixelsByClassRegionAndTemporalRange) {
    // Both ends belong to the range: frames 3 and 7 count, 2 and 8 do not.
    const TemporalRoi temporal{3, 7};
    // In the second case the region drops pixels 0, 2 and 5, which are the tp, the static fp and
    // the shadow tn. What remains is fp 2, fn 1, tn 2 and the one shadow error, since that pixel
    // lies inside.
    const FrameCase cases[] = {
        {"every class against 0 and 255",
         5,
         kEveryClass,
         kBothResults,
         kAllInside,
         {1, 3, 1, 3, 1}},
        {"outside the region counts nothing",
         5,
         kEveryClass,
         kBothResults,
         {0, 255, 0, 255, 255, 0, 255, 255, 255, 255},
         {0, 2, 1, 2, 1}},
        {"any non-zero region level is inside",
         5,
         kEveryClass,
         kBothResults,
         std::vector<uchar>(10, 1),
         {1, 3, 1, 3, 1}},
        {"only 255 is foreground",
         5,
         {255, 255, 0, 50},
         {254, 1, 128, 200},
         {255, 255, 255, 255},
         {0, 0, 2, 2, 0}},
        // As the benchmark's comparator counts: only unknown is left out.
        {"every level but motion and unknown is not motion, found",
         5,
         {170, 85, 100, 1, 49, 51, 254},
         std::vector<uchar>(7, 255),
         std::vector<uchar>(7, 255),
         {0, 6, 0, 0, 0}},
        {"every level but motion and unknown is not motion, not found",
         5,
         {170, 85, 100, 1, 49, 51, 254},
         std::vector<uchar>(7, 0),
         std::vector<uchar>(7, 255),
         {0, 0, 0, 6, 0}},
        {"first frame of the range", 3, kEveryClass, kBothResults, kAllInside, {1, 3, 1, 3, 1}},
        {"last frame of the range", 7, kEveryClass, kBothResults, kAllInside, {1, 3, 1, 3, 1}},
        {"frame before the range", 2, kEveryClass, kBothResults, kAllInside, {0, 0, 0, 0, 0}},
        {"frame after the range", 8, kEveryClass, kBothResults, kAllInside, {0, 0, 0, 0, 0}},
    };
    for (const FrameCase& c : cases) {
        // Each case tiled: across whole vectors of the row and their rest, and
        // past the pixels a count lane can hold before it is added up.
        for (const auto& size : {std::pair{1, 1}, {3, 37}, {2, 411}}) {
            const int rows = size.first;  // a lambda below reads them: no structured binding
            const int tiles = size.second;
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(rows) + " x " +
                         std::to_string(tiles) + " tiles");
            // Repeats the case's row across and down, so a ten-pixel case at 3 x 37 becomes three
            // rows of 370 pixels, with the proportions of the classes unchanged.
            const auto tiled = [&](const std::vector<uchar>& levels) {
                cv::Mat image;
                cv::repeat(row(levels), rows, tiles, image);
                return image;
            };
            // A new Confusion for each size, because frameScore adds to what it is given.
            Confusion counts;
            frameScore(counts, temporal, c.frame, tiled(c.truth), tiled(c.result), tiled(c.roi));
            // The expected counts grow with the number of tiles: at 2 x 411 there are 822, so an
            // fp of 3 becomes 2466.
            const uint64_t n = static_cast<uint64_t>(rows) * tiles;
            confusionExpect(counts, {c.expected.tp * n, c.expected.fp * n, c.expected.fn * n,
                                     c.expected.tn * n, c.expected.shadowErrors * n});
        }
    }

    // Rows of motion found everywhere, longer than a count lane can hold alone.
    const cv::Mat everywhere(2, 5000, CV_8UC1, cv::Scalar(255));
    Confusion wide;
    // Two rows of 5000 pixels, all motion and all found, must give exactly 10000 true positives; a
    // lane that overflowed would fall short.
    frameScore(wide, temporal, 3, everywhere, everywhere, everywhere);
    confusionExpect(wide, {10000, 0, 0, 0, 0});

    // Frames add up; a frame outside the range needs no ground truth.
    Confusion counts;
    frameScore(counts, temporal, 3, row(kEveryClass), row(kBothResults), row(kAllInside));
    // Frame 9 lies past the range, so it has to be turned away before the empty ground truth is
    // looked at. The total is therefore twice the counts of one frame.
    frameScore(counts, temporal, 9, cv::Mat(), row(kBothResults), row(kAllInside));
    frameScore(counts, temporal, 7, row(kEveryClass), row(kBothResults), row(kAllInside));
    confusionExpect(counts, {2, 6, 2, 6, 2});
}

// An empty optional in expected means the figure has no denominator, which is a different result
// from 0.0.
struct FiguresCase {
    const char* name;
    Confusion counts;
    Figures expected;  // Recall, Specificity, FPR, FNR, PWC, Precision, F-measure
};

TEST(CdnetScore, FiguresAndZeroDenominators) {
    constexpr std::nullopt_t na = std::nullopt;
    // Precision is tp / (tp + fp) and recall tp / (tp + fn), here for the first case with 6 tp, 2
    // fp and 3 fn. Its PWC is the share of wrong pixels in percent, 100 * (2 + 3) / 20 = 25.
    const double p = 6.0 / 8;
    const double r = 6.0 / 9;
    // The F-measure is empty only where tp, fp and fn are all 0, as with ten true negatives alone.
    // With two false positives added, precision is defined as 0 and the F-measure becomes 0 too.
    // The shadow errors enter none of the figures, being part of fp already.
    const FiguresCase cases[] = {
        {"all defined",
         {6, 2, 3, 9, 1},
         {r, 9.0 / 11, 2.0 / 11, 3.0 / 9, 25.0, p, 2 * p * r / (p + r)}},
        {"nothing counted", {0, 0, 0, 0, 0}, {na, na, na, na, na, na, na}},
        // Without a true positive the F-measure is 0, whichever of P and R is defined.
        {"no motion in the ground truth", {0, 2, 0, 8, 0}, {na, 0.8, 0.2, na, 20.0, 0.0, 0.0}},
        {"no foreground in the result", {0, 0, 4, 6, 0}, {0.0, 1.0, 0.0, 1.0, 40.0, na, 0.0}},
        {"precision and recall both 0", {0, 3, 2, 5, 3}, {0.0, 0.625, 0.375, 1.0, 50.0, 0.0, 0.0}},
        {"no true positive in a whole video",
         {0, 4766, 16280, 382306, 443},
         {0.0, 382306.0 / 387072, 4766.0 / 387072, 1.0, 100 * 21046.0 / 403352, 0.0, 0.0}},
        {"nothing to find and nothing found", {0, 0, 0, 10, 0}, {na, 1.0, 0.0, na, 0.0, na, na}},
        {"nothing static", {3, 0, 1, 0, 0}, {0.75, na, na, 0.25, 25.0, 1.0, 2 * 0.75 / 1.75}},
        {"one pixel of each", {1, 1, 1, 1, 1}, {0.5, 0.5, 0.5, 0.5, 50.0, 0.5, 0.5}},
    };
    for (const FiguresCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Figures got = figuresCompute(c.counts);
        for (size_t i = 0; i < kFigureCount; ++i) {
            SCOPED_TRACE(figureNames()[i]);
            // Fatal on purpose: once both sides agree on having a value, a set got[i] guarantees
            // that the expected one can be dereferenced below.
            ASSERT_EQ(got[i].has_value(), c.expected[i].has_value());
            if (got[i]) {
                EXPECT_NEAR(*got[i], *c.expected[i], 1e-12);
            }
        }
    }
    // The text form has six decimals and writes n/a for an empty figure, while a precision of 0 is
    // still printed as a number.
    EXPECT_EQ(figuresText(figuresCompute({0, 2, 0, 8, 0})),
              "Recall: n/a\nSpecificity: 0.800000\nFPR: 0.200000\nFNR: n/a\nPWC: 20.000000\n"
              "Precision: 0.000000\nF-measure: 0.000000\n");
}

TEST(CdnetScore, StatsLineAndTemporalRegionText) {
    // Five different numbers, so that swapped fields would show. The tn needs more than 32 bits,
    // and the 89 shadow errors stay within the 3456 false positives, as the parser demands.
    const Confusion counts{12, 3456, 7, 8901234567ull, 89};
    EXPECT_EQ(confusionLine(counts), "cm: 12 3456 7 8901234567 89");
    Confusion back;
    ASSERT_TRUE(confusionLineParse(confusionLine(counts), back));
    confusionExpect(back, counts);
    // Covers too few and too many fields, a missing colon, a letter, signs, a count of 2 to the
    // power 64, and lastly 3 shadow errors against just 2 false positives.
    for (const char* bad :
         {"", "cm:", "cm: 1 2 3 4", "cm: 1 2 3 4 5 6", "cm 1 2 3 4 5", "cm: 1 2 x 4 5",
          // Counts are digits within 64 bits; the shadow errors are false positives.
          "cm: -1 2 3 4 5", "cm: +1 2 3 4 0", "cm: 18446744073709551616 0 0 0 0",
          "cm: 1 2 3 4 3"}) {
        EXPECT_FALSE(confusionLineParse(bad, back)) << bad;
    }

    // Blanks, tabs and line ends around the numbers are accepted, and a range of a single frame is
    // valid.
    const std::pair<const char*, TemporalRoi> good[] = {
        {"470 1700", {470, 1700}}, {"470 1700\n", {470, 1700}}, {" 1\t1 \r\n", {1, 1}}};
    for (const auto& [text, expected] : good) {
        TemporalRoi temporal;
        EXPECT_EQ(temporalRoiParse(text, temporal), "") << text;
        EXPECT_EQ(temporal.first, expected.first) << text;
        EXPECT_EQ(temporal.last, expected.last) << text;
    }
    // The parser answers with an error text. Refused are a wrong number of fields, words, a first
    // frame below 1, a last frame before the first, and a number too big for 32 bits.
    for (const char* bad : {"", "5", "1 2 3", "a b", "0 5", "5 4", "-3 4", "1 99999999999"}) {
        TemporalRoi temporal;
        EXPECT_NE(temporalRoiParse(bad, temporal), "") << bad;
    }
}

// stats.txt as the batch writes it, as older versions wrote it, and as a
// hostile or damaged file holds it: only whole ASCII counts within 64 bits.
TEST(CdnetScore, StatsFileReadsItsOwnLinesAndNothingElse) {
    const Confusion counts{5, 7, 3, 100, 2};
    const Confusion largest{UINT64_MAX, 7, 3, 100, 2};
    // Holds a zero byte after the third count. A reader that stopped there would see a shortened
    // line, and one that skipped it might accept the counts.
    const char nulInside[] = "cm: 5 7 3\0 100 2\n";
    // The literal is split because an escape takes in the digits that follow it: \xfe before c
    // would read as one longer hex number, and \0 before 5 as an octal one.
    const char utf16[] =
        "\xff\xfe"
        "c\0m\0:\0 \0"
        "5\0\n";
    // Built with an explicit length, since the constructor from a plain pointer would end at the
    // first zero byte; the - 1 leaves out the literal's own terminator.
    const std::string nulText(nulInside, sizeof nulInside - 1);
    const std::string utf16Text(utf16, sizeof utf16 - 1);
    // The counts and the mask name are expected separately: a file with a mask line and no counts
    // fails to parse but still yields the name. Where two count lines follow each other, the first
    // one holds.
    const struct {
        std::string text;
        std::optional<Confusion> read;
        std::string mask;  // as read, where the file names one
    } cases[] = {
        {statsText(counts, "binary"), counts, "binary"},
        {"cm: 5 7 3 100 2\n", counts, ""},
        {"cm: 5 7 3 100 2\r\n# mask: final\r\n", counts, "final"},
        {"# a note\ncm: 5 7 3 100 2\ncm: 1 1 1 1 1\n", counts, ""},
        {"cm: 18446744073709551615 7 3 100 2", largest, ""},
        {"", std::nullopt, ""},
        {"# mask: binary\n", std::nullopt, "binary"},
        {"cm: -5 -7 3 -100 0\n", std::nullopt, ""},
        {"cm: 5 7 3 1_000 2\n", std::nullopt, ""},
        {"cm: 5 7 3 1,000 2\n", std::nullopt, ""},
        {"cm: 5 7 3 1e3 2\n", std::nullopt, ""},
        {"cm: 5 7 3 0x64 2\n", std::nullopt, ""},
        {"cm: \xd9\xa5 7 3 100 2\n", std::nullopt, ""},      // Arabic-Indic five
        {"cm: \xef\xbc\x95 7 3 100 2\n", std::nullopt, ""},  // fullwidth five
        {"cm: " + std::string(400, '9') + " 7 3 100 2\n", std::nullopt, ""},
        {"cm: 18446744073709551616 7 3 100 2\n", std::nullopt, ""},
        {"cm: 5 7 3 100 2 junk\n", std::nullopt, ""},
        {nulText, std::nullopt, ""},
        {utf16Text, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // Printed with escapes and cut to 60 characters, so that raw bytes and the count of 400
        // digits stay readable in a failure message.
        SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 60)));
        Confusion read;
        std::string mask;
        ASSERT_EQ(statsParse(c.text, read, mask), c.read.has_value());
        if (c.read) {
            confusionExpect(read, *c.read);
        }
        // Checked for refused files as well, where mask must be empty unless the text names one.
        EXPECT_EQ(mask, c.mask);
    }
}

// The row of name in table: its seven figures, "n/a" as none.
Figures tableFigures(const std::string& table, const std::string& name) {
    for (const std::string& line : linesSplit(table)) {
        // The added blank makes the whole name match, not just the start of a longer one, and
        // rfind with position 0 looks at the start of the line alone.
        if (line.rfind(name + " ", 0) != 0) {
            continue;
        }
        // The name is cut off before splitting at blanks, because names such as "baseline (mean)"
        // contain one themselves.
        std::istringstream cells(line.substr(name.size()));
        Figures figures;
        for (std::optional<double>& figure : figures) {
            std::string cell;
            cells >> cell;
            // An n/a cell leaves its optional empty. The row must hold figures: for an unscored
            // video the first cell would be the word "not", and std::stod throws on that.
            if (cell != "n/a") {
                figure = std::stod(cell);
            }
        }
        return figures;
    }
    // Reports the failure together with the table and returns seven empty figures, so the caller
    // can go on.
    ADD_FAILURE() << "no row " << name << " in\n" << table;
    return {};
}

TEST(CdnetScore, TableMeansVideosPerCategoryThenCategories) {
    // Recall and precision chosen per video; the other figures follow the same rule.
    const std::vector<VideoScore> videos = {
        {"baseline", "a", Confusion{1, 1, 1, 7, 0}, ""},  // recall 0.5, precision 0.5
        {"baseline", "b", Confusion{3, 0, 1, 6, 0}, ""},  // recall 0.75, precision 1
        {"shadow", "c", Confusion{2, 2, 0, 6, 1}, ""},    // recall 1, precision 0.5
        {"shadow", "d", std::nullopt, "not scored: no groundtruth/"},
        {"night", "e", Confusion{0, 0, 2, 8, 0}, ""},  // recall 0, precision n/a
    };
    const std::string table = scoreTable(videos);
    const std::vector<std::string> lines = linesSplit(table);
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        // A name ends at the first double blank; a single one may be part of it, as in "night
        // (mean)".
        names.push_back(line.substr(0, line.find("  ")));
    }
    // Categories keep the order in which they first appear, so night comes after shadow, and each
    // mean follows the videos it covers.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Video", "baseline/a", "baseline/b", "baseline (mean)",
                                        "shadow/c", "shadow/d", "shadow (mean)", "night/e",
                                        "night (mean)", "Overall (mean of 3 categories)"}))
        << table;
    EXPECT_NE(lines[5].find("not scored: no groundtruth/"), std::string::npos) << lines[5];

    const size_t recall = 0;
    const size_t precision = 5;
    // The overall recall is the mean of the category means, (0.625 + 1 + 0) / 3, about 0.542;
    // averaging the four scored videos directly would give 0.5625. Night has no precision, and
    // that leaves the overall precision empty instead of being skipped, unlike the unscored video
    // within shadow.
    const struct {
        const char* row;
        std::optional<double> recall, precision;
    } expected[] = {
        {"baseline/a", 0.5, 0.5},
        {"baseline (mean)", 0.625, 0.75},
        {"shadow (mean)", 1.0, 0.5},  // the unscored video is left out
        {"night (mean)", 0.0, std::nullopt},
        {"Overall (mean of 3 categories)", (0.625 + 1.0 + 0.0) / 3, std::nullopt},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.row);
        const Figures figures = tableFigures(table, e.row);
        ASSERT_EQ(figures[recall].has_value(), e.recall.has_value());
        ASSERT_EQ(figures[precision].has_value(), e.precision.has_value());
        if (e.recall) {
            // The figures were read back from rounded text, so the tolerance is half a unit of the
            // fourth decimal.
            EXPECT_NEAR(*figures[recall], *e.recall, 5e-5);
        }
        if (e.precision) {
            EXPECT_NEAR(*figures[precision], *e.precision, 5e-5);
        }
    }
    // PWC per video: 20, 10, 20; baseline 15, shadow 20, night 20; overall 55 / 3.
    EXPECT_NEAR(*tableFigures(table, "Overall (mean of 3 categories)")[4], 55.0 / 3, 5e-5);
}

}  // namespace

namespace {

// Names as a tree may hold them: each row stays one line, its figures in the
// columns of the header, the name's control characters written out.
TEST(CdnetScore, TableRowsAreOneLineEachInTheHeadersColumns) {
    const Confusion counts{1, 1, 1, 1, 0};
    // The cases are a name wider than the usual columns, an escape sequence, line and tab
    // characters, and a control character of two UTF-8 bytes, which must come out as two written
    // escapes.
    const struct {
        std::string category;
        std::string video;
        std::string shown;  // the video's row name
    } cases[] = {
        {std::string(40, 'c'), "v", std::string(40, 'c') + "/v"},
        {"a\x1b[2Jb", "\n", "a\\x1b[2Jb/\\n"},
        {"tab\there", "cr\r", "tab\\there/cr\\r"},
        {"c1",
         "\xc2\x9b"
         "0m",
         "c1/\\xc2\\x9b0m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string table = scoreTable({{c.category, c.video, counts, ""}});
        const std::vector<std::string> lines = linesSplit(table);
        // Header, video, category mean and overall mean. A line feed left raw in a name would add
        // a fifth line.
        ASSERT_EQ(lines.size(), 4u) << table;
        for (const std::string& line : lines) {
            // Equal lengths in bytes mean that the padding follows the longest name, even the
            // 40-letter category.
            EXPECT_EQ(line.size(), lines[0].size()) << table;
        }
        EXPECT_EQ(lines[1].rfind(c.shown + "  ", 0), 0u) << table;
        // The line feed is missing from this search because the table uses it itself; the line
        // count above covers that one.
        EXPECT_EQ(table.find_first_of("\r\t\x1b"), std::string::npos) << table;
    }
}

}  // namespace
