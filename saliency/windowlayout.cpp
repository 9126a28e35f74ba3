#include "saliency/windowlayout.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <iterator>

#include "pass/methodtable.hpp"

namespace {

// How the window library frames an image: a tool bar of labelled buttons
// above it, at least this wide, and a status bar below it.
constexpr int kToolbarWidth = 1501;
constexpr int kToolbarHeight = 28;
constexpr int kStatusBarHeight = 20;
// Rows of a resizable window the two bars take from its image.
constexpr int kBarsHeight = kToolbarHeight + kStatusBarHeight;
// What a window manager commonly adds around a window.
constexpr int kFrameTitleHeight = 30;
constexpr int kFrameBorder = 1;
// Image rows a stepped-down window keeps in view below its tool bar.
constexpr int kImageRowsInView = 6;

// A window the tool opens: the method table's, or one of the common three.
struct WindowKind {
    const char* title;
    cv::Size image;
    const char* method;     // nullptr: opened by every run
    const char* submethod;  // nullptr: by every submethod of its method
    int cascadeSlot;        // row of the one-column cascade; the methods share their rows
};

const char* const kCommonWindows[] = {"Original", "saliencyMap", "saliencyBinary"};

// Every window, in the order a run creates them: the methods' first windows
// come before the common ones in the first pass, the flow windows from the
// second pass on.
std::vector<WindowKind> windowKindsMake(cv::Size working) {
    std::vector<WindowKind> before;
    std::vector<WindowKind> after;
    int beforeRows = 0;
    for (const MethodEntry& entry : methodTable()) {
        int beforeSlot = 0;
        int afterSlot = 0;
        for (const MethodWindow& window : entry.windows) {
            const cv::Size image = window.image.empty() ? working : window.image;
            WindowKind kind{window.title, image, entry.keyword, window.submethod, 0};
            if (window.afterCommon) {
                kind.cascadeSlot = afterSlot++;
                after.push_back(kind);
            } else {
                kind.cascadeSlot = beforeSlot++;
                before.push_back(kind);
            }
        }
        beforeRows = std::max(beforeRows, beforeSlot);
    }
    std::vector<WindowKind> kinds = before;
    const int commonRows = static_cast<int>(std::size(kCommonWindows));
    for (int i = 0; i < commonRows; ++i) {
        kinds.push_back({kCommonWindows[i], working, nullptr, nullptr, beforeRows + i});
    }
    for (WindowKind kind : after) {
        kind.cascadeSlot += beforeRows + commonRows;
        kinds.push_back(kind);
    }
    return kinds;
}

int cascadeSlots(const std::vector<WindowKind>& kinds) {
    int slots = 0;
    for (const WindowKind& kind : kinds) {
        slots = std::max(slots, kind.cascadeSlot + 1);
    }
    return slots;
}

bool opens(const WindowKind& kind, const std::string& method, const std::string& submethod) {
    return kind.method == nullptr ||
           (interactiveMethodFind(method) != nullptr && method == kind.method &&
            (kind.submethod == nullptr || submethod == kind.submethod));
}

std::vector<const WindowKind*> windowsOpened(const std::vector<WindowKind>& kinds,
                                             const std::string& method,
                                             const std::string& submethod) {
    std::vector<const WindowKind*> shown;
    for (const WindowKind& kind : kinds) {
        if (opens(kind, method, submethod)) {
            shown.push_back(&kind);
        }
    }
    return shown;
}

// Rows of frame above the tool bar, columns of frame at each side.
int frameTop(bool framed) {
    return framed ? kFrameTitleHeight + kFrameBorder : 0;
}
int frameSide(bool framed) {
    return framed ? kFrameBorder : 0;
}

cv::Size windowSize(cv::Size image, bool framed) {
    return {
        std::max(image.width, kToolbarWidth) + 2 * frameSide(framed),
        frameTop(framed) + kToolbarHeight + image.height + kStatusBarHeight + frameSide(framed)};
}

// Closest two stacked windows may come: title bar, tool bar and a few image rows.
int stepMin(bool framed) {
    return frameTop(framed) + kToolbarHeight + kImageRowsInView;
}

WindowPlace placeAt(const WindowKind& kind, cv::Point origin, bool framed) {
    const cv::Size size = windowSize(kind.image, framed);
    const int inner = size.width - 2 * frameSide(framed);
    WindowPlace place;
    place.title = kind.title;
    place.window = cv::Rect(origin, size);
    place.titleBar =
        cv::Rect(origin.x, origin.y, size.width, framed ? frameTop(framed) : kToolbarHeight);
    place.image =
        cv::Rect(origin.x + frameSide(framed) + (inner - kind.image.width) / 2,
                 origin.y + frameTop(framed) + kToolbarHeight, kind.image.width, kind.image.height);
    return place;
}

// Offsets of windows of these heights stacked in a column of the given
// height: touching where they all fit, else stepped evenly so that none ends
// below the column, but never closer than the least step.
std::vector<int> columnOffsets(const std::vector<int>& heights, int height, int least) {
    std::vector<int> offsets(heights.size(), 0);
    int total = 0;
    for (int h : heights) {
        total += h;
    }
    if (total <= height) {
        for (size_t i = 1; i < heights.size(); ++i) {
            offsets[i] = offsets[i - 1] + heights[i - 1];
        }
        return offsets;
    }
    int step = INT_MAX;
    for (size_t i = 1; i < heights.size(); ++i) {
        step = std::min(step, (height - heights[i]) / static_cast<int>(i));
    }
    step = std::max(step, least);
    for (size_t i = 1; i < heights.size(); ++i) {
        offsets[i] = static_cast<int>(i) * step;
    }
    return offsets;
}

}  // namespace

std::vector<WindowPlace> windowLayout(const std::optional<ScreenArea>& screen,
                                      const std::string& method,
                                      const std::string& optflow_submethod, cv::Size working) {
    const std::vector<WindowKind> kinds = windowKindsMake(working);
    // Size unknown: the cascade on an empty area at the origin, framed to be safe.
    const ScreenArea s = screen.value_or(ScreenArea{cv::Rect(), true});
    const std::vector<const WindowKind*> shown = windowsOpened(kinds, method, optflow_submethod);
    int width = 0;
    for (const WindowKind& kind : kinds) {
        width = std::max(width, windowSize(kind.image, s.framed).width);
    }
    std::vector<cv::Point> origins(shown.size());
    const int columns = std::max(1, s.area.width / width);

    if (columns == 1) {
        // One cascade with a row for every window any run opens, so the
        // common windows keep their rows whatever the method.
        std::vector<int> heights(cascadeSlots(kinds), 0);
        for (const WindowKind& kind : kinds) {
            int& h = heights[kind.cascadeSlot];
            h = std::max(h, windowSize(kind.image, s.framed).height);
        }
        const std::vector<int> offsets = columnOffsets(heights, s.area.height, stepMin(s.framed));
        for (size_t i = 0; i < shown.size(); ++i) {
            origins[i] = {s.area.x, s.area.y + offsets[shown[i]->cascadeSlot]};
        }
    } else {
        // The common windows in the left column, the method's filling the
        // columns beside it in turn; the last one takes what is left.
        std::vector<std::vector<size_t>> stacks(columns);
        int column = 1;
        int used = 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            if (shown[i]->method == nullptr) {
                stacks[0].push_back(i);
                continue;
            }
            const int h = windowSize(shown[i]->image, s.framed).height;
            if (!stacks[column].empty() && used + h > s.area.height && column + 1 < columns) {
                ++column;
                used = 0;
            }
            stacks[column].push_back(i);
            used += h;
        }
        for (int c = 0; c < columns; ++c) {
            std::vector<int> heights;
            for (size_t i : stacks[c]) {
                heights.push_back(windowSize(shown[i]->image, s.framed).height);
            }
            const std::vector<int> offsets =
                columnOffsets(heights, s.area.height, stepMin(s.framed));
            for (size_t k = 0; k < stacks[c].size(); ++k) {
                origins[stacks[c][k]] = {s.area.x + c * width, s.area.y + offsets[k]};
            }
        }
    }

    std::vector<WindowPlace> places;
    for (size_t i = 0; i < shown.size(); ++i) {
        places.push_back(placeAt(*shown[i], origins[i], s.framed));
    }
    return places;
}

namespace {

// The image scaled into bounds as the library scales a kept-ratio image: as
// large as fits, the other side rounded down; empty when nothing fits.
cv::Size aspectFit(cv::Size image, cv::Size bounds) {
    if (bounds.width <= 0 || bounds.height <= 0) {
        return {};
    }
    const int64_t width = int64_t{bounds.height} * image.width / image.height;
    if (width <= bounds.width) {
        return {static_cast<int>(width), bounds.height};
    }
    return {bounds.width, static_cast<int>(int64_t{bounds.width} * image.height / image.width)};
}

// The shown image of a resizable window that fits a tile, frame included.
cv::Size tileImage(cv::Size image, cv::Size tile, bool framed) {
    return aspectFit(image, {tile.width - 2 * frameSide(framed),
                             tile.height - frameTop(framed) - kBarsHeight - frameSide(framed)});
}

cv::Size fittedWindowSize(cv::Size shown, bool framed) {
    return {shown.width + 2 * frameSide(framed),
            frameTop(framed) + kBarsHeight + shown.height + frameSide(framed)};
}

WindowPlace fittedPlaceAt(const WindowKind& kind, cv::Point origin, cv::Size tile, bool framed) {
    const cv::Size shown = tileImage(kind.image, tile, framed);
    WindowPlace place;
    place.title = kind.title;
    place.window = cv::Rect(origin, fittedWindowSize(shown, framed));
    place.titleBar = cv::Rect(origin.x, origin.y, place.window.width,
                              framed ? frameTop(framed) : kToolbarHeight);
    place.image = cv::Rect(
        cv::Point(origin.x + frameSide(framed), origin.y + frameTop(framed) + kToolbarHeight),
        shown);
    place.resizeTo = {shown.width, shown.height + kBarsHeight};
    return place;
}

struct Grid {
    int columns = 0;  // 0: no grid shows every image
    cv::Size tile;
};

// The grid of equal tiles over the area whose images together show the most
// pixels; a grid leaving any image empty does not count.
Grid gridChoose(const std::vector<const WindowKind*>& shown, const ScreenArea& screen) {
    const int count = static_cast<int>(shown.size());
    Grid best;
    int64_t bestPixels = 0;
    for (int columns = 1; columns <= count; ++columns) {
        const int rows = (count + columns - 1) / columns;
        const cv::Size tile(screen.area.width / columns, screen.area.height / rows);
        int64_t pixels = 0;
        bool allShown = true;
        for (const WindowKind* kind : shown) {
            const cv::Size image = tileImage(kind->image, tile, screen.framed);
            allShown = allShown && !image.empty();
            pixels += image.area();
        }
        if (allShown && pixels > bestPixels) {
            bestPixels = pixels;
            best = Grid{columns, tile};
        }
    }
    return best;
}

}  // namespace

std::vector<WindowPlace> windowLayoutFitted(const ScreenArea& screen, const std::string& method,
                                            const std::string& optflow_submethod,
                                            cv::Size working) {
    const std::vector<WindowKind> kinds = windowKindsMake(working);
    const std::vector<const WindowKind*> shown = windowsOpened(kinds, method, optflow_submethod);
    const Grid grid = gridChoose(shown, screen);
    if (grid.columns == 0) {
        return windowLayout(screen, method, optflow_submethod, working);
    }
    // The windows stand as close as the largest of them allows, from the
    // area's top-left corner.
    cv::Size pitch;
    for (const WindowKind* kind : shown) {
        const cv::Size size =
            fittedWindowSize(tileImage(kind->image, grid.tile, screen.framed), screen.framed);
        pitch.width = std::max(pitch.width, size.width);
        pitch.height = std::max(pitch.height, size.height);
    }
    std::vector<WindowPlace> places;
    for (size_t i = 0; i < shown.size(); ++i) {
        const int column = static_cast<int>(i) % grid.columns;
        const int row = static_cast<int>(i) / grid.columns;
        const cv::Point origin(screen.area.x + column * pitch.width,
                               screen.area.y + row * pitch.height);
        places.push_back(fittedPlaceAt(*shown[i], origin, grid.tile, screen.framed));
    }
    return places;
}
