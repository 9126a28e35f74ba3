// The sweep's summary: each row's category means and the mean of them, the
// table with the best of each column and the best row marked, and
// summary.csv.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <objectsplit/objectsplit.hpp>

#include "fixtures.hpp"
#include "sweep/sweeptable.hpp"

using objectsplit::Counts;
using objectsplit::VideoScore;

namespace {

constexpr size_t kFMeasure = objectsplit::kFigureCount - 1;

// A video whose precision and recall are both tenths / 10, and so its F-measure.
VideoScore scored(const std::string& category, const std::string& video, int tenths) {
    const uint64_t tp = static_cast<uint64_t>(tenths);
    const uint64_t wrong = 10 - tp;
    return {category, video, Counts{tp, wrong, wrong, 100, 0}, ""};
}

VideoScore noResult(const std::string& category, const std::string& video) {
    return {category, video, std::nullopt, "no result: its stats.txt is missing"};
}

VideoScore notScored(const std::string& category, const std::string& video) {
    return {category, video, std::nullopt, "not scored: no ground truth"};
}

// Three rows. The first's overall is the mean of its category means (0.7
// and 0.9 make 0.8; the mean of its videos would be 0.767); the second lacks
// a result in one category, so that category and its overall are n/a; the
// third has a video without ground truth, which no mean counts.
std::vector<SweepRow> rows() {
    return {
        {"pointA",
         "framecnt",
         {scored("cars", "v1", 8), scored("cars", "v2", 6), scored("snow", "v3", 9)}},
        {"pointB",
         "framecnt",
         {scored("cars", "v1", 5), noResult("cars", "v2"), scored("snow", "v3", 10)}},
        {"pointA",
         "optflow-otsu",
         {scored("cars", "v1", 6), notScored("cars", "v2"), scored("snow", "v3", 7)}},
    };
}

// The fields of a CSV line without quotes.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields(1);
    for (const char c : line) {
        if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string fText(const std::optional<double>& figure) {
    return objectsplit::figureText(figure, 4);
}

TEST(SweepTable, RowMeansAreTheMeansOfTheCategoryMeans) {
    const struct {
        std::vector<std::string> categories;
        std::vector<std::string> means;
        std::string overall;
    } expected[] = {
        {{"cars", "snow"}, {"0.7000", "0.9000"}, "0.8000"},
        {{"cars", "snow"}, {"n/a", "1.0000"}, "n/a"},
        {{"cars", "snow"}, {"0.6000", "0.7000"}, "0.6500"},
    };
    const std::vector<SweepRow> all = rows();
    for (size_t r = 0; r < all.size(); ++r) {
        const RowMeans means = rowMeans(all[r]);
        EXPECT_EQ(means.categories, expected[r].categories) << r;
        std::vector<std::string> texts;
        for (const objectsplit::Figures& figures : means.categoryMeans) {
            texts.push_back(fText(figures[kFMeasure]));
        }
        EXPECT_EQ(texts, expected[r].means) << r;
        EXPECT_EQ(fText(means.overall[kFMeasure]), expected[r].overall) << r;
    }
    // A category whose only video has no ground truth is no column.
    const RowMeans unscoredOnly =
        rowMeans({"p", "m", {notScored("dark", "v"), scored("snow", "v", 5)}});
    EXPECT_EQ(unscoredOnly.categories, std::vector<std::string>{"snow"});
}

// The rows' lines: each column's best marked with *, the row of the highest
// overall F-measure with "<- best", and a table per row after them.
TEST(SweepTable, TheTableMarksTheBestOfEachColumnAndTheBestRow) {
    const std::vector<std::string> lines = linesSplit(sweepTable(rows()));
    ASSERT_GE(lines.size(), 5u);
    const std::vector<std::string> head(lines.begin(), lines.begin() + 5);
    EXPECT_EQ(head, (std::vector<std::string>{
                        "Mean F-measure (*: best of its column)",
                        "Point   Method              cars       snow    Overall",
                        "pointA  framecnt          0.7000*    0.9000     0.8000*  <- best",
                        "pointB  framecnt             n/a     1.0000*       n/a",
                        "pointA  optflow-otsu      0.6000     0.7000     0.6500",
                    }));
    const std::string table = sweepTable(rows());
    EXPECT_NE(table.find("\npointB  framecnt\n"), std::string::npos) << table;
    EXPECT_NE(table.find("\npointA  optflow-otsu\n"), std::string::npos) << table;
}

// No row with an overall figure: none is the best.
TEST(SweepTable, NoBestRowWithoutAnOverallFigure) {
    const std::vector<SweepRow> none = {{"p", "m", {noResult("cars", "v")}}};
    EXPECT_EQ(sweepTable(none).find("<- best"), std::string::npos);
    EXPECT_EQ(sweepCsv(none).find(",1\n"), std::string::npos);
}

// A line per video (none for one without ground truth), per category mean and
// per row mean, with all seven figures; "best" is 1 on the best row's mean alone.
TEST(SweepTable, TheCsvHasEveryVideoEveryMeanAndTheBestRow) {
    const std::vector<std::string> lines = linesSplit(sweepCsv(rows()));
    ASSERT_FALSE(lines.empty());
    std::string header = "point,method,category,video";
    for (const char* name : objectsplit::figureNames()) {
        header += std::string(",") + name;
    }
    EXPECT_EQ(lines[0], header + ",best");
    std::vector<std::string> shown;  // the names, the F-measure and best of each line
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = fieldsOf(lines[i]);
        ASSERT_EQ(fields.size(), 12u) << lines[i];
        shown.push_back(fields[0] + "," + fields[1] + "," + fields[2] + "," + fields[3] + "," +
                        fields[4 + kFMeasure] + "," + fields[11]);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "pointA,framecnt,cars,v1,0.800000,0",
                         "pointA,framecnt,cars,v2,0.600000,0",
                         "pointA,framecnt,snow,v3,0.900000,0",
                         "pointA,framecnt,cars,,0.700000,0",
                         "pointA,framecnt,snow,,0.900000,0",
                         "pointA,framecnt,,,0.800000,1",
                         "pointB,framecnt,cars,v1,0.500000,0",
                         "pointB,framecnt,cars,v2,n/a,0",
                         "pointB,framecnt,snow,v3,1.000000,0",
                         "pointB,framecnt,cars,,n/a,0",
                         "pointB,framecnt,snow,,1.000000,0",
                         "pointB,framecnt,,,n/a,0",
                         "pointA,optflow-otsu,cars,v1,0.600000,0",
                         "pointA,optflow-otsu,snow,v3,0.700000,0",
                         "pointA,optflow-otsu,cars,,0.600000,0",
                         "pointA,optflow-otsu,snow,,0.700000,0",
                         "pointA,optflow-otsu,,,0.650000,0",
                     }));
}

// A name that a spreadsheet would run as a formula is marked as text, and
// one holding a comma, quote or line break is quoted.
TEST(SweepTable, CsvNamesAreTextAndQuotedWhereNeeded) {
    const struct {
        std::string name;
        std::string field;
    } cases[] = {
        {"plain", "plain"},
        {"=SUM(A1)", "'=SUM(A1)"},
        {"+1", "'+1"},
        {"-x", "'-x"},
        {"@x", "'@x"},
        {"\tx", "'\tx"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=a,b", "\"'=a,b\""},
    };
    for (const auto& c : cases) {
        const std::string csv = sweepCsv({{c.name, "m", {scored("c", "v", 5)}}});
        const std::string first = csv.substr(csv.find('\n') + 1);
        EXPECT_EQ(first.rfind(c.field + ",m,c,v,", 0), 0u) << c.name << "\n" << first;
    }
}

// Names with control characters stay on their line of the table.
TEST(SweepTable, NamesStayOnTheirLine) {
    const std::string table = sweepTable({{"a\nb", "m\x1b[2J", {scored("c\rd", "v", 5)}}});
    EXPECT_NE(table.find("a\\nb   m\\x1b[2J"), std::string::npos) << table;
    EXPECT_NE(table.find("c\\rd"), std::string::npos) << table;
    EXPECT_EQ(table.find('\r'), std::string::npos);
    EXPECT_EQ(table.find('\x1b'), std::string::npos);
}

}  // namespace
