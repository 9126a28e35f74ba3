#pragma once

#include <string>
#include <vector>

#include <objectsplit/objectsplit.hpp>

// The table of a sweep: a row per grid point x method setting with each
// category's mean F-measure and the mean of the category means (the
// benchmark's aggregation), the best value of each column and the best row
// marked, then each row's per-video table; the same figures as CSV.

// One row: every video of the tree, with its result or the note why it has none.
struct SweepRow {
    std::string point;
    std::string method;
    std::vector<objectsplit::VideoScore> videos;
};

// The means of a row: each category's figures (n/a for a category with a
// video without a result) and the mean of them.
struct RowMeans {
    std::vector<std::string> categories;
    std::vector<objectsplit::Figures> categoryMeans;
    objectsplit::Figures overall;
};
RowMeans rowMeans(const SweepRow& row);

// The table as printed; the best row is the one with the highest overall F-measure.
std::string sweepTable(const std::vector<SweepRow>& rows);

// summary.csv: a line per video, category mean (video empty) and row mean
// (category and video empty) of every row, with all seven figures; "best"
// is 1 on the mean line of the best row.
std::string sweepCsv(const std::vector<SweepRow>& rows);
