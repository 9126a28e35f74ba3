/*
 * Turns the scores of a sweep's videos into two texts, an aligned table to read and a CSV. Both
 * start from rowMeans, which reduces each row to category means and an overall mean, and both take
 * the best row from bestRow, so they agree on it. A missing figure travels as an empty optional
 * until figureText prints it. Names are made fit for their output only as they are written, by
 * printableText for the table and by csvField for the CSV.
 */
#include "sweep/sweeptable.hpp"

#include <algorithm>
#include <optional>

#include "core/printable.hpp"

using objectsplit::Figures;
using objectsplit::figuresCompute;
using objectsplit::figuresMean;
using objectsplit::figureText;
using objectsplit::kFigureCount;
using objectsplit::VideoScore;

namespace {

// Rests on the F-measure being the last of the figures: the best row and the cells of the means
// table are read at this index.
constexpr size_t kFMeasure = kFigureCount - 1;
constexpr int kDecimals = 4;
constexpr int kCsvDecimals = 6;
constexpr int kGap = 2;
constexpr int kFigureWidth = 10;
const char* const kBestMark = "*";
const char* const kBestRow = "  <- best";

// Tells a video left out of the scoring from one whose result is missing: the first is skipped in
// the means and the CSV, the second makes its category n/a. Only the start of the note separates
// them, so that wording must stay as it is where notes are written.
bool unscored(const VideoScore& video) {
    return !video.counts && video.note.rfind("not scored", 0) == 0;
}

// A name as a field of summary.csv. One that starts as a spreadsheet's
// formula does (=, @, +, -, a tab or a carriage return) gets a ' before it,
// which the spreadsheet shows as text; then it is quoted as RFC 4180 has
// it, where a comma, quote or line break is inside. The figures are numbers
// or n/a and go as they are.
std::string csvField(const std::string& name) {
    const bool formula =
        !name.empty() && std::string("=@+-\t\r").find(name[0]) != std::string::npos;
    // The ' goes in before the test for quoting, so a name that needs both gets both: =a,b becomes
    // "'=a,b".
    const std::string text = formula ? "'" + name : name;
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (const char c : text) {
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return out + "\"";
}

// An empty category or video is what marks a line as a mean, so callers pass "" for the fields
// that do not apply.
std::string csvLine(const SweepRow& row, const std::string& category, const std::string& video,
                    const Figures& figures, bool best) {
    std::string line = csvField(row.point) + "," + csvField(row.method) + "," + csvField(category) +
                       "," + csvField(video);
    for (const std::optional<double>& figure : figures) {
        line += "," + figureText(figure, kCsvDecimals);
    }
    return line + "," + (best ? "1" : "0") + "\n";
}

// The index of the row with the highest overall F-measure, or none.
std::optional<size_t> bestRow(const std::vector<RowMeans>& means) {
    std::optional<size_t> best;
    for (size_t i = 0; i < means.size(); ++i) {
        const std::optional<double>& f = means[i].overall[kFMeasure];
        // Strictly greater, so of rows with equal values the earliest stays best; rows without an
        // overall F-measure are passed over, and if no row has one the result is empty.
        if (f && (!best || *f > *means[*best].overall[kFMeasure])) {
            best = i;
        }
    }
    return best;
}

}  // namespace

// Categories keep the order in which the videos first name them, and categoryMeans runs parallel
// to categories, which sweepTable and sweepCsv rely on when they index one by the other.
RowMeans rowMeans(const SweepRow& row) {
    RowMeans means;
    for (const VideoScore& video : row.videos) {
        if (!unscored(video) && std::find(means.categories.begin(), means.categories.end(),
                                          video.category) == means.categories.end()) {
            means.categories.push_back(video.category);
        }
    }
    for (const std::string& category : means.categories) {
        std::vector<Figures> figures;
        bool complete = true;
        for (const VideoScore& video : row.videos) {
            if (video.category != category || unscored(video)) {
                continue;
            }
            // One video without counts spoils the whole category: with results for two videos out
            // of three, the mean would cover fewer videos than another row's and could not be
            // compared with it.
            complete &= video.counts.has_value();
            if (video.counts) {
                figures.push_back(figuresCompute(*video.counts));
            }
        }
        means.categoryMeans.push_back(complete ? figuresMean(figures) : Figures{});
    }
    // Each category enters as one entry, however many videos it has, so a category of two videos
    // weighs as much as one of ten.
    means.overall = figuresMean(means.categoryMeans);
    return means;
}

// Works in passes, since a column's width and best value must be known before the first line is
// written. rows, means and cells share the row index; columns, best and widths share the column
// index.
std::string sweepTable(const std::vector<SweepRow>& rows) {
    std::vector<RowMeans> means;
    for (const SweepRow& row : rows) {
        means.push_back(rowMeans(row));
    }
    std::vector<std::string> columns;  // the categories of every row, in order
    for (const RowMeans& m : means) {
        for (const std::string& category : m.categories) {
            if (std::find(columns.begin(), columns.end(), category) == columns.end()) {
                columns.push_back(category);
            }
        }
    }
    // A row's F-measure per column, the overall last.
    std::vector<std::vector<std::optional<double>>> cells;
    for (const RowMeans& m : means) {
        std::vector<std::optional<double>> row;
        for (const std::string& column : columns) {
            const auto at = std::find(m.categories.begin(), m.categories.end(), column);
            // A category this row does not have becomes an empty cell, so that each row has a cell
            // for every column.
            row.push_back(at == m.categories.end()
                              ? std::nullopt
                              : m.categoryMeans[at - m.categories.begin()][kFMeasure]);
        }
        row.push_back(m.overall[kFMeasure]);
        cells.push_back(row);
    }
    // Added only after the cells are filled, because the loop above looks up each column as a
    // category; it names the cell pushed last in each row.
    columns.push_back("Overall");
    std::vector<std::optional<double>> best(columns.size());
    for (const auto& row : cells) {
        for (size_t c = 0; c < row.size(); ++c) {
            if (row[c] && (!best[c] || *row[c] > *best[c])) {
                best[c] = row[c];
            }
        }
    }
    // Widths are measured on the printable form, the same text that is padded below, or the
    // columns would not line up.
    size_t pointWidth = std::string("Point").size();
    size_t methodWidth = std::string("Method").size();
    for (const SweepRow& row : rows) {
        pointWidth = std::max(pointWidth, printableText(row.point).size());
        methodWidth = std::max(methodWidth, printableText(row.method).size());
    }
    std::string table = "Mean F-measure (" + std::string(kBestMark) + ": best of its column)\n" +
                        textPadded("Point", pointWidth + kGap, false) +
                        textPadded("Method", methodWidth + kGap, false);
    std::vector<size_t> widths;
    for (const std::string& column : columns) {
        const std::string shown = printableText(column);  // one line, whatever the name
        // At least 10 wide, more for a long name: one of 15 characters gets 17.
        widths.push_back(std::max<size_t>(kFigureWidth, shown.size() + kGap));
        table += textPadded(shown, widths.back(), true) + " ";
    }
    table.erase(table.find_last_not_of(' ') + 1);
    table += "\n";
    const std::optional<size_t> bestIndex = bestRow(means);
    for (size_t r = 0; r < rows.size(); ++r) {
        table += textPadded(printableText(rows[r].point), pointWidth + kGap, false) +
                 textPadded(printableText(rows[r].method), methodWidth + kGap, false);
        for (size_t c = 0; c < cells[r].size(); ++c) {
            // Exact comparison works because best holds a copy of one of these cells. Equal cells
            // are all marked, though only one row gets the best-row note; cells that differ only
            // beyond the printed decimals look alike with just one marked.
            const bool isBest = cells[r][c] && *cells[r][c] == *best[c];
            table += textPadded(figureText(cells[r][c], kDecimals), widths[c], true) +
                     (isBest ? kBestMark : " ");
        }
        if (bestIndex && *bestIndex == r) {
            table += kBestRow;
        }
        // No trailing blanks.
        table.erase(table.find_last_not_of(' ') + 1);
        table += "\n";
    }
    for (const SweepRow& row : rows) {
        table += "\n" + printableText(row.point + "  " + row.method) + "\n" +
                 objectsplit::scoreTable(row.videos);
    }
    return table;
}

// For each row the video lines come first, then the category means, then the overall mean.
std::string sweepCsv(const std::vector<SweepRow>& rows) {
    std::string csv = "point,method,category,video";
    for (const char* name : objectsplit::figureNames()) {
        csv += std::string(",") + name;
    }
    csv += ",best\n";
    std::vector<RowMeans> means;
    for (const SweepRow& row : rows) {
        means.push_back(rowMeans(row));
    }
    const std::optional<size_t> best = bestRow(means);
    for (size_t r = 0; r < rows.size(); ++r) {
        for (const VideoScore& video : rows[r].videos) {
            if (!unscored(video)) {
                // A video whose result is missing still gets its line, with empty figures, so the
                // file shows why its category has no mean.
                csv += csvLine(rows[r], video.category, video.video,
                               video.counts ? figuresCompute(*video.counts) : Figures{}, false);
            }
        }
        for (size_t c = 0; c < means[r].categories.size(); ++c) {
            csv += csvLine(rows[r], means[r].categories[c], "", means[r].categoryMeans[c], false);
        }
        csv += csvLine(rows[r], "", "", means[r].overall, best && *best == r);
    }
    return csv;
}
