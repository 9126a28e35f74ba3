/*
 * Reads, checks, sets and prints the settings of a pass, driven by one table, kKeys, that ties
 * each key to a field and its range. A file's bytes are read, their plain scalars quoted by
 * TextPrepare, and the result parsed by the library; each node then turns into text and goes
 * through settingSet, as a --set assignment does. settingsFromOptions applies the file and then
 * the assignments to the defaults, and runs settingsCheck last, because rules between two keys
 * concern the final values. Errors are returned as text, empty on success.
 */
#include "core/settings.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/video/tracking.hpp>

#include "core/filestore.hpp"

namespace {

using Field = std::variant<int*, double*, bool*>;

// One key: where it lives and what it may hold.
struct SettingKey {
    const char* key;
    // A function instead of a pointer, because the field must be found in whichever PassSettings
    // is at hand. It takes a non-const reference, so code with const settings works on a copy.
    Field (*field)(PassSettings&);
    // The range is not used for booleans, which have their own fixed texts.
    double min;
    double max;
    // Integers: only odd values (and 0 where zeroAllowed). Reals: which ends are excluded.
    bool odd = false;
    // Lets 0 through although it is even and may lie below min, as for otsu.blurSize with its
    // range from 1 to 255.
    bool zeroAllowed = false;
    enum { kClosed, kOpen, kOpenMin, kOpenMax } ends = kClosed;
};

// Block sizes beyond this bring nothing at the working sizes, and the
// library's border copy of the image grows with their square.
constexpr double kMaxBlock = 4095;
// Frames larger than this would need gigabytes of flow buffers.
constexpr double kMaxSide = 4096;
// The baselines: frame counts (histories, stabilities) far beyond any video's
// length, squared colour distances beyond 3 x 255^2, the models' scale factors,
// and the sample counts gsoc and lsbp accept (below 1024).
constexpr double kMaxHistory = 1000000;
constexpr double kMaxDistance = 1000000;
constexpr double kMaxFactor = 1000;
constexpr double kMaxSamples = 1023;

// The order matters: settingsText starts a section whenever the part before the dot changes, so
// the keys of a section must stay together. Split up, the section would be written twice, and
// settingsFileRead refuses that. A field without an entry here is neither set, compared nor
// printed.
const SettingKey kKeys[] = {
    {"size.width", [](PassSettings& s) -> Field { return &s.size.width; }, 1, kMaxSide},
    {"size.height", [](PassSettings& s) -> Field { return &s.size.height; }, 1, kMaxSide},
    {"mask.blockSize", [](PassSettings& s) -> Field { return &s.mask.blockSize; }, 3, kMaxBlock,
     true},
    {"mask.delta", [](PassSettings& s) -> Field { return &s.mask.delta; }, -255, 255},
    {"flow.pyrScale", [](PassSettings& s) -> Field { return &s.flow.pyrScale; }, 0, 1, false, false,
     SettingKey::kOpen},
    {"flow.levels", [](PassSettings& s) -> Field { return &s.flow.levels; }, 0, 32},
    {"flow.winSize", [](PassSettings& s) -> Field { return &s.flow.winSize; }, 1, 255},
    {"flow.iterations", [](PassSettings& s) -> Field { return &s.flow.iterations; }, 1, 100},
    {"flow.polyN", [](PassSettings& s) -> Field { return &s.flow.polyN; }, 1, 32},
    {"flow.polySigma", [](PassSettings& s) -> Field { return &s.flow.polySigma; }, 0, 100},
    {"flow.gaussianWindow", [](PassSettings& s) -> Field { return &s.flow.gaussianWindow; }, 0, 1},
    {"flow.stillBelow", [](PassSettings& s) -> Field { return &s.flow.stillBelow; }, 0, 1e6},
    {"otsu.blurSize", [](PassSettings& s) -> Field { return &s.otsu.blurSize; }, 1, 255, true,
     true},
    {"otsu.blurSigma", [](PassSettings& s) -> Field { return &s.otsu.blurSigma; }, 0, 100},
    {"adaptive.blockSize", [](PassSettings& s) -> Field { return &s.adaptive.blockSize; }, 3,
     kMaxBlock, true},
    {"adaptive.delta", [](PassSettings& s) -> Field { return &s.adaptive.delta; }, -255, 255},
    {"framecnt.length", [](PassSettings& s) -> Field { return &s.framecnt.length; }, 1, 1000},
    {"mog2.history", [](PassSettings& s) -> Field { return &s.mog2.history; }, 1, kMaxHistory},
    {"mog2.varThreshold", [](PassSettings& s) -> Field { return &s.mog2.varThreshold; }, 0,
     kMaxDistance},
    {"mog2.detectShadows", [](PassSettings& s) -> Field { return &s.mog2.detectShadows; }, 0, 1},
    {"knn.history", [](PassSettings& s) -> Field { return &s.knn.history; }, 1, kMaxHistory},
    {"knn.dist2Threshold", [](PassSettings& s) -> Field { return &s.knn.dist2Threshold; }, 0,
     kMaxDistance},
    {"knn.detectShadows", [](PassSettings& s) -> Field { return &s.knn.detectShadows; }, 0, 1},
    {"mog.history", [](PassSettings& s) -> Field { return &s.mog.history; }, 1, kMaxHistory},
    {"mog.nmixtures", [](PassSettings& s) -> Field { return &s.mog.nmixtures; }, 1, 8},
    {"mog.backgroundRatio", [](PassSettings& s) -> Field { return &s.mog.backgroundRatio; }, 0, 1},
    {"mog.noiseSigma", [](PassSettings& s) -> Field { return &s.mog.noiseSigma; }, 0, 255},
    {"gmg.initializationFrames",
     [](PassSettings& s) -> Field { return &s.gmg.initializationFrames; }, 1, kMaxHistory},
    {"gmg.decisionThreshold", [](PassSettings& s) -> Field { return &s.gmg.decisionThreshold; }, 0,
     1},
    {"cnt.minPixelStability", [](PassSettings& s) -> Field { return &s.cnt.minPixelStability; }, 1,
     kMaxHistory},
    {"cnt.useHistory", [](PassSettings& s) -> Field { return &s.cnt.useHistory; }, 0, 1},
    {"cnt.maxPixelStability", [](PassSettings& s) -> Field { return &s.cnt.maxPixelStability; }, 2,
     kMaxHistory},
    {"gsoc.nSamples", [](PassSettings& s) -> Field { return &s.gsoc.nSamples; }, 2, kMaxSamples},
    {"gsoc.replaceRate", [](PassSettings& s) -> Field { return &s.gsoc.replaceRate; }, 0, 1},
    {"gsoc.propagationRate", [](PassSettings& s) -> Field { return &s.gsoc.propagationRate; }, 0,
     1},
    {"gsoc.hitsThreshold", [](PassSettings& s) -> Field { return &s.gsoc.hitsThreshold; }, 0,
     kMaxHistory},
    {"gsoc.alpha", [](PassSettings& s) -> Field { return &s.gsoc.alpha; }, 0, kMaxFactor},
    {"gsoc.beta", [](PassSettings& s) -> Field { return &s.gsoc.beta; }, 0, kMaxFactor},
    {"gsoc.blinkingSupressionDecay",
     [](PassSettings& s) -> Field { return &s.gsoc.blinkingSupressionDecay; }, 0, 1, false, false,
     SettingKey::kOpen},
    {"gsoc.blinkingSupressionMultiplier",
     [](PassSettings& s) -> Field { return &s.gsoc.blinkingSupressionMultiplier; }, 0, kMaxFactor},
    {"gsoc.noiseRemovalThresholdFacBG",
     [](PassSettings& s) -> Field { return &s.gsoc.noiseRemovalThresholdFacBG; }, 0, 0.5, false,
     false, SettingKey::kOpenMax},
    {"gsoc.noiseRemovalThresholdFacFG",
     [](PassSettings& s) -> Field { return &s.gsoc.noiseRemovalThresholdFacFG; }, 0, 0.5, false,
     false, SettingKey::kOpenMax},
    {"lsbp.nSamples", [](PassSettings& s) -> Field { return &s.lsbp.nSamples; }, 2, kMaxSamples},
    {"lsbp.LSBPRadius", [](PassSettings& s) -> Field { return &s.lsbp.LSBPRadius; }, 1, kMaxSide},
    {"lsbp.Tlower", [](PassSettings& s) -> Field { return &s.lsbp.Tlower; }, 0, kMaxFactor, false,
     false, SettingKey::kOpenMin},
    {"lsbp.Tupper", [](PassSettings& s) -> Field { return &s.lsbp.Tupper; }, 0, kMaxFactor, false,
     false, SettingKey::kOpenMin},
    {"lsbp.Tinc", [](PassSettings& s) -> Field { return &s.lsbp.Tinc; }, 0, kMaxFactor},
    {"lsbp.Tdec", [](PassSettings& s) -> Field { return &s.lsbp.Tdec; }, 0, kMaxFactor},
    {"lsbp.Rscale", [](PassSettings& s) -> Field { return &s.lsbp.Rscale; }, 0, kMaxFactor},
    {"lsbp.Rincdec", [](PassSettings& s) -> Field { return &s.lsbp.Rincdec; }, 0, 1},
    {"lsbp.noiseRemovalThresholdFacBG",
     [](PassSettings& s) -> Field { return &s.lsbp.noiseRemovalThresholdFacBG; }, 0, 0.5, false,
     false, SettingKey::kOpenMax},
    {"lsbp.noiseRemovalThresholdFacFG",
     [](PassSettings& s) -> Field { return &s.lsbp.noiseRemovalThresholdFacFG; }, 0, 0.5, false,
     false, SettingKey::kOpenMax},
    {"lsbp.LSBPthreshold", [](PassSettings& s) -> Field { return &s.lsbp.LSBPthreshold; }, 0, 32},
    {"lsbp.minCount", [](PassSettings& s) -> Field { return &s.lsbp.minCount; }, 1, kMaxSamples},
};

// Matches the full name exactly, case included. The result points into the static table and is
// nullptr for an unknown key.
const SettingKey* keyFind(const std::string& key) {
    for (const SettingKey& k : kKeys) {
        if (key == k.key) {
            return &k;
        }
    }
    return nullptr;
}

// Tries 15 digits and takes 17 only if the text does not read back as the same double: 0.1 stays
// 0.1, while 0.1 + 0.2 becomes 0.30000000000000004. The comparison of settings and their way
// through a file rely on this.
std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    if (std::strtod(text, nullptr) != value) {
        std::snprintf(text, sizeof text, "%.17g", value);
    }
    std::string out = text;
    // Written as a real, so a reader sees the type the key has.
    if (out.find_first_of(".en") == std::string::npos) {
        // A whole real such as 15 becomes 15.0. Text with a point or an exponent is left alone,
        // and the n in the search does the same for inf and nan.
        out += ".0";
    }
    return out;
}

// Puts a key's range into words for error messages and listings. The type comes from the pointer
// that field holds, so field must belong to k.
std::string allowedText(const SettingKey& k, const Field& field) {
    const auto whole = [](double v) { return std::to_string(static_cast<long long>(v)); };
    if (std::holds_alternative<bool*>(field)) {
        return "true or false (or 1 or 0)";
    }
    if (std::holds_alternative<double*>(field)) {
        const std::string min = numberText(k.min);
        const std::string max = numberText(k.max);
        switch (k.ends) {
            case SettingKey::kOpen:
                return "a number between " + min + " and " + max + ", both excluded";
            case SettingKey::kOpenMin:
                return "a number from " + min + " to " + max + ", " + min + " excluded";
            case SettingKey::kOpenMax:
                return "a number from " + min + " to " + max + ", " + max + " excluded";
            case SettingKey::kClosed:
                break;
        }
        return "a number from " + min + " to " + max;
    }
    if (k.odd) {
        // For otsu.blurSize this reads "0 or an odd whole number from 1 to 255".
        return std::string(k.zeroAllowed ? "0 or an" : "an") + " odd whole number from " +
               whole(k.min) + " to " + whole(k.max);
    }
    return "a whole number from " + whole(k.min) + " to " + whole(k.max);
}

bool wholeParse(const std::string& text, long long& value) {
    // Eighteen characters always fit a long long, so longer text is refused before the conversion.
    if (text.empty() || text.size() > 18) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    // Base 10 reads 0640 as 640, not as octal.
    value = std::strtoll(text.c_str(), &end, 10);
    // strtoll skips leading blanks by itself, so they are looked for separately; text after the
    // digits, as in "12px", shows in end.
    return errno == 0 && *end == '\0' && text.find_first_of(" \t") == std::string::npos;
}

bool realParse(const std::string& text, double& value) {
    if (text.empty() || text.find_first_of(" \t") != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // An overflow such as 1e999 comes back as infinity and is refused here together with a written
    // inf or nan.
    return *end == '\0' && std::isfinite(value);
}

// The inverse of valueApply: the text of an allowed value, applied to the same key, gives that
// value again.
std::string valueText(const Field& field) {
    if (const int* const* i = std::get_if<int*>(&field)) {
        return std::to_string(**i);
    }
    if (const double* const* d = std::get_if<double*>(&field)) {
        return numberText(**d);
    }
    return *std::get<bool*>(field) ? "true" : "false";
}

// The nearest float, widened again: 0.1 becomes about 0.100000001490116.
double asFloat(double value) {
    return static_cast<double>(static_cast<float>(value));
}

bool realOut(const SettingKey& k, double v) {
    // An excluded end is itself out of range: for 0 to 1 with kOpen, both 0 and 1 are refused,
    // with kOpenMax only 1 is.
    const bool minOut =
        k.ends == SettingKey::kOpen || k.ends == SettingKey::kOpenMin ? v <= k.min : v < k.min;
    const bool maxOut =
        k.ends == SettingKey::kOpen || k.ends == SettingKey::kOpenMax ? v >= k.max : v > k.max;
    return minOut || maxOut;
}

// The key set to text, or false when text is not a value it may hold.
bool valueApply(const SettingKey& k, const Field& field, const std::string& text) {
    // Each branch writes the field only after its text has passed, so a refused value leaves the
    // settings unchanged.
    if (bool* const* b = std::get_if<bool*>(&field)) {
        if (text == "true" || text == "1") {
            **b = true;
        } else if (text == "false" || text == "0") {
            **b = false;
        } else {
            return false;
        }
        return true;
    }
    if (int* const* i = std::get_if<int*>(&field)) {
        long long value = 0;
        if (!wholeParse(text, value)) {
            return false;
        }
        const bool zero = k.zeroAllowed && value == 0;
        // The range is tested on the long long, before the cast to int could change the value. For
        // mask.blockSize, 4 fails as even and 1 as below 3.
        if (!zero && (value < k.min || value > k.max || (k.odd && value % 2 == 0))) {
            return false;
        }
        **i = static_cast<int>(value);
        return true;
    }
    double value = 0;
    if (!realParse(text, value)) {
        return false;
    }
    // The models take their reals as float: the value must hold there too.
    if (realOut(k, value) || realOut(k, asFloat(value))) {
        // For flow.pyrScale, 0.99999999999 is below 1 as a double but rounds to 1 as a float,
        // which is an excluded end.
        return false;
    }
    *std::get<double*>(field) = value;
    return true;
}

// Written by settingsText to record a run and skipped by settingsFileRead.
const char* const kRunSection = "run";

// A scalar of a settings file as the text --set would give.
std::string nodeText(const cv::FileNode& node) {
    // Scalars quoted by TextPrepare arrive as strings with their spelling kept; the number
    // branches are for nodes the parser has typed itself.
    if (node.isInt()) {
        return std::to_string(static_cast<int>(node));
    }
    if (node.isReal()) {
        return numberText(static_cast<double>(node));
    }
    if (node.isString()) {
        return static_cast<std::string>(node);
    }
    // A key without a value gives empty text, and a list or map gives a text that no key accepts,
    // so both end as a bad setting.
    return node.isNone() ? "" : "(not a single value)";
}

// A settings file's text before the library parses it: no deeper than
// kSettingsMaxDepth, and every plain scalar quoted, so each value reaches
// settingSet as the text the user wrote ("0640", "4294967616").
class TextPrepare {
public:
    // Keeps a reference, so text must outlive the object and stay unchanged while it is scanned.
    explicit TextPrepare(const std::string& text) : in_(text) {}

    // Empty on success, else the reason.
    std::string run(std::string& out) {
        // Each lineScan either copies through the end of a line or sets error_, so the loop comes
        // to an end.
        while (pos_ < in_.size() && error_.empty()) {
            lineScan();
        }
        // out may be the very string in_ refers to, as in settingsStorageOpen, so it is written
        // only when the scan is over. After an error it holds just the part scanned so far.
        out = std::move(out_);
        return error_;
    }

private:
    const std::string& in_;
    size_t pos_ = 0;
    // What lies before pos_ in the input is already here, changed only by added quotes.
    std::string out_;
    std::string error_;
    // The columns of the open block levels, strictly increasing; their count is the block depth.
    std::vector<size_t> indents_;
    // Advanced by copy alone. plainCopy may move pos_ itself because a plain token holds no
    // newline.
    int line_ = 1;
    int flowDepth_ = 0;

    // Reading past the end gives a newline, so look-ahead needs no bounds test and a last line
    // without a newline ends like the others.
    char at(size_t i) const { return i < in_.size() ? in_[i] : '\n'; }
    bool blankAt(size_t i) const {
        return at(i) == ' ' || at(i) == '\t' || at(i) == '\r' || at(i) == '\n';
    }
    void copy(size_t end) {
        // Stops at the end of the input, so callers may pass an end beyond it, as quotedCopy does
        // for an unclosed quote.
        for (; pos_ < end && pos_ < in_.size(); ++pos_) {
            line_ += in_[pos_] == '\n';
            out_ += in_[pos_];
        }
    }
    void depthCheck(int depth) {
        // Keeps the first error, whose line number is the place where the limit was passed.
        if (depth > kSettingsMaxDepth && error_.empty()) {
            error_ = "nested deeper than " + std::to_string(kSettingsMaxDepth) + " levels (line " +
                     std::to_string(line_) + ")";
        }
    }
    void restOfLine() {
        copy(in_.find('\n', pos_) == std::string::npos ? in_.size() : in_.find('\n', pos_) + 1);
    }
    void blanksSkip(bool newlines) {
        // Newlines are skipped only inside brackets, where a collection may run over several
        // lines; elsewhere the line's end must remain visible to itemScan.
        while (pos_ < in_.size() && (at(pos_) == ' ' || at(pos_) == '\t' ||
                                     (newlines && (at(pos_) == '\n' || at(pos_) == '\r')))) {
            copy(pos_ + 1);
        }
    }
    void quotedCopy() {
        const char quote = in_[pos_];
        size_t i = pos_ + 1;
        while (i < in_.size() && in_[i] != quote) {
            // A backslash escapes the next character in double quotes only, so \" does not end the
            // text there; in single quotes a backslash is an ordinary character.
            i += quote == '"' && in_[i] == '\\' ? 2 : 1;
        }
        copy(i + 1);
    }
    // A plain scalar from pos_ to end, quoted unless it is a key or holds a quote.
    void plainCopy(size_t end) {
        // Trailing blanks stay outside the quotes, otherwise they would become part of the value.
        // They are left in the input for the caller to copy.
        size_t last = end;
        while (last > pos_ &&
               (in_[last - 1] == ' ' || in_[last - 1] == '\t' || in_[last - 1] == '\r')) {
            --last;
        }
        const std::string token = in_.substr(pos_, last - pos_);
        // A colon makes the token a key only when a blank, comma or closing bracket follows, so in
        // "length: 4" the word stays bare and only 4 is quoted.
        const bool key = at(last) == ':' && (blankAt(last + 1) || at(last + 1) == ',' ||
                                             at(last + 1) == '}' || at(last + 1) == ']');
        // A quote or backslash would change its meaning inside added double quotes, and a token
        // that starts with an anchor, alias, tag or block mark is not plain text, so these pass as
        // written.
        if (key || token.empty() || token.find_first_of("\"\\") != std::string::npos ||
            std::strchr("&*!|>", token[0]) != nullptr) {
            copy(last);
        } else {
            out_ += '"' + token + '"';
            pos_ = last;
        }
    }
    // Finds where an unquoted scalar stops, without moving pos_. "a:b" is one scalar, while "a: b"
    // ends at the colon, and # starts a comment only after a blank. Inside brackets, commas and
    // brackets end the scalar too.
    size_t plainEnd(bool flow) const {
        size_t i = pos_;
        for (; i < in_.size() && in_[i] != '\n'; ++i) {
            const char c = in_[i];
            if ((flow && std::strchr(",[]{}", c) != nullptr) ||
                (c == '#' && i > pos_ && (in_[i - 1] == ' ' || in_[i - 1] == '\t')) ||
                (c == ':' &&
                 (blankAt(i + 1) || (flow && std::strchr(",[]{}", at(i + 1)) != nullptr)))) {
                break;
            }
        }
        return i;
    }
    void flowScan() {
        const size_t start = pos_;
        // The loop runs until the brackets opened from here on are closed again, across lines if
        // need be.
        const int base = flowDepth_;
        do {
            blanksSkip(true);
            if (pos_ >= in_.size()) {
                // The text ended inside a bracket; this is no error here and is left to the
                // library's parser.
                return;
            }
            const char c = in_[pos_];
            if (c == '[' || c == '{') {
                ++flowDepth_;
                // Block levels and open brackets add up: in "size: { width: [1] }" at column 0 the
                // inner bracket is at depth 1 + 2 = 3.
                depthCheck(static_cast<int>(indents_.size()) + flowDepth_);
                copy(pos_ + 1);
            } else if (c == ']' || c == '}') {
                --flowDepth_;
                copy(pos_ + 1);
            } else if (c == ',' || c == ':') {
                copy(pos_ + 1);
            } else if (c == '#') {
                restOfLine();
            } else if (c == '"' || c == '\'') {
                quotedCopy();
            } else {
                plainCopy(plainEnd(true));
            }
        } while (flowDepth_ > base && error_.empty() && pos_ > start);
    }
    // A value, or a key and its value, from pos_ to the end of the line, at depth.
    void itemScan(int depth) {
        // Takes one value or key and, if a colon follows, goes on with what stands after it. The
        // caller has already checked depth against the limit.
        blanksSkip(false);
        const char c = at(pos_);
        if (c == '[' || c == '{') {
            flowScan();
        } else if (c == '"' || c == '\'') {
            quotedCopy();
        } else if (c != '\n' && c != '#') {
            const size_t end = plainEnd(false);
            plainCopy(end);
        }
        if (at(pos_) == ':' && blankAt(pos_ + 1)) {
            copy(pos_ + 1);
            blanksSkip(false);
            if (at(pos_) != '\n' && at(pos_) != '#') {
                depthCheck(depth + 1);  // "a: b: c" nests, and is scanned by recursion
                if (error_.empty()) {
                    // The check before the call bounds the recursion, so a line with very many
                    // colons stops at kSettingsMaxDepth instead of going one call deeper for each.
                    itemScan(depth + 1);
                }
                return;
            }
        }
        // What is left, such as a comment after the value, is copied without quotes, newline
        // included.
        restOfLine();
    }
    void lineScan() {
        size_t indent = 0;
        while (at(pos_ + indent) == ' ') {
            ++indent;
        }
        const char first = at(pos_ + indent);
        // Blank lines, comments, directives and document marks pass unchanged and do not touch
        // indents_, so a comment at column 0 does not close a section.
        if (first == '\n' || first == '#' || first == '\r' || first == '%' ||
            in_.compare(pos_, 3, "---") == 0 || in_.compare(pos_, 3, "...") == 0) {
            restOfLine();
            return;
        }
        // Closes the levels that this line has left. With columns 0 and 3 open, a line at column 0
        // drops 3, and a line at column 6 adds a third level.
        while (!indents_.empty() && indents_.back() > indent) {
            indents_.pop_back();
        }
        if (indents_.empty() || indents_.back() < indent) {
            indents_.push_back(indent);
        }
        copy(pos_ + indent);
        int dashes = 0;
        // Each dash of a line such as "- - 5" opens one more list level. The blank after it sets
        // it apart from the sign in "-5".
        while (at(pos_) == '-' && blankAt(pos_ + 1)) {
            ++dashes;
            copy(pos_ + 1);
            blanksSkip(false);
        }
        const int depth = static_cast<int>(indents_.size()) + dashes;
        depthCheck(depth);
        if (error_.empty()) {
            itemScan(depth);
        }
    }
};

// The file's bytes, read only from a regular file of at most kSettingsMaxBytes.
std::string settingsBytesRead(const std::string& path, std::string& text) {
    // Without O_NONBLOCK, opening a named pipe would wait for a writer before its type could be
    // looked at.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    struct stat info {};
    std::string reason;
    // The check uses the open descriptor, not the path, so the file examined is the one that is
    // read.
    if (fstat(fd, &info) != 0) {
        reason = std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        reason = std::strerror(EISDIR);
    } else if (!S_ISREG(info.st_mode)) {
        reason = "not a regular file";
    }
    char buffer[65536];
    while (reason.empty()) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            reason = std::strerror(errno);
        } else if (got == 0) {
            // The limit is tested on the bytes as they arrive, not on the size from fstat, so it
            // also holds for a file that grows meanwhile.
            break;
        } else if (text.size() + static_cast<size_t>(got) > kSettingsMaxBytes) {
            // The shift by 20 bits turns bytes into MiB.
            reason = "larger than " + std::to_string(kSettingsMaxBytes >> 20) + " MiB";
        } else {
            text.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return reason;
}

// The library's parse errors carry "(LINE): what" where the function name goes.
std::string parseErrorText(const cv::Exception& e, int linesAdded) {
    int line = 0;
    char what[256] = "";
    // Both the number and the text must be found, else the library's general error text is used.
    // The width of 255 leaves room for the closing zero in what.
    if (std::sscanf(e.func.c_str(), "(%d): %255[^\n]", &line, what) == 2) {
        return ": line " + std::to_string(line - linesAdded) + ": " + what;
    }
    return " (" + e.err + ")";
}

}  // namespace

// Compares the text of each key in kKeys. numberText keeps enough digits to tell any two different
// finite numbers apart, so no difference is rounded away.
bool operator==(const PassSettings& a, const PassSettings& b) {
    PassSettings left = a;
    PassSettings right = b;
    for (const SettingKey& k : kKeys) {
        if (valueText(k.field(left)) != valueText(k.field(right))) {
            return false;
        }
    }
    return true;
}

int flowFlags(const FlowSettings& flow) {
    return flow.gaussianWindow ? cv::OPTFLOW_FARNEBACK_GAUSSIAN : 0;
}

std::vector<SettingInfo> settingsDescribe(const PassSettings& settings) {
    PassSettings copy = settings;
    std::vector<SettingInfo> infos;
    for (const SettingKey& k : kKeys) {
        // The pointer leads into the local copy, which is enough, since each entry stores texts
        // and no pointer to the field.
        const Field field = k.field(copy);
        const std::string type = std::holds_alternative<int*>(field)      ? "integer"
                                 : std::holds_alternative<double*>(field) ? "real"
                                                                          : "boolean";
        infos.push_back({k.key, type, valueText(field), allowedText(k, field)});
    }
    return infos;
}

std::string settingSet(PassSettings& settings, const std::string& key, const std::string& value) {
    const SettingKey* k = keyFind(key);
    if (k == nullptr) {
        return "unknown setting " + key + "=" + value + " (--print-settings lists them all)";
    }
    const Field field = k->field(settings);
    if (!valueApply(*k, field, value)) {
        std::string error =
            "bad setting " + key + "=" + value + ": allowed is " + allowedText(*k, field);
        double real = 0;
        // The extra note is for a real that is in range as a double but not as a float; without
        // it, the message would name a range the value seems to fit. For 0.99999999999 it gives
        // 1.0.
        if (std::holds_alternative<double*>(field) && realParse(value, real) &&
            !realOut(*k, real)) {
            error += " (the models take it as a float: " + numberText(asFloat(real)) + ")";
        }
        return error;
    }
    return "";
}

// Holds the rules between two keys, which settingSet cannot judge one key at a time. It belongs
// after the last change: raising cnt.minPixelStability above the old maximum is fine if the
// maximum is raised next.
std::string settingsCheck(const PassSettings& settings) {
    if (settings.otsu.blurSize == 0 && settings.otsu.blurSigma <= 0) {
        return "bad setting otsu.blurSize=0: allowed only with otsu.blurSigma above 0, not " +
               numberText(settings.otsu.blurSigma);
    }
    // The library's own rules between two parameters of one model.
    if (settings.cnt.minPixelStability >= settings.cnt.maxPixelStability) {
        return "bad setting cnt.minPixelStability=" +
               std::to_string(settings.cnt.minPixelStability) +
               ": allowed only below cnt.maxPixelStability, " +
               std::to_string(settings.cnt.maxPixelStability);
    }
    // Compared as floats, so 2.0 and 2.00000000001 count as equal and are refused, although the
    // doubles differ.
    if (static_cast<float>(settings.lsbp.Tlower) >= static_cast<float>(settings.lsbp.Tupper)) {
        return "bad setting lsbp.Tlower=" + numberText(settings.lsbp.Tlower) +
               ": allowed only below lsbp.Tupper, " + numberText(settings.lsbp.Tupper);
    }
    return "";
}

std::string settingSectionCheck(const cv::FileNode& section) {
    if (section.isMap()) {
        return "";
    }
    const std::string name = section.name();
    const size_t dot = name.find('.');
    // A known key written in full at the top level gets a hint: "size.width: 640" is answered with
    // "size: { width: 640 }".
    if (dot != std::string::npos && keyFind(name) != nullptr) {
        const std::string value = section.isSeq() || section.isMap() ? "..." : nodeText(section);
        return name + ": a key goes in its section, as " + name.substr(0, dot) + ": { " +
               name.substr(dot + 1) + ": " + value + " }";
    }
    return name + ": not a section of keys (" + name + ": { KEY: VALUE })";
}

std::string settingNodeText(const cv::FileNode& node) {
    return nodeText(node);
}

std::string settingNodeSet(PassSettings& settings, const std::string& key,
                           const cv::FileNode& node) {
    const SettingKey* k = keyFind(key);
    // A real node is refused for an integer key even when its value is whole, such as 15.0. An
    // unknown key passes on to settingSet, which has the message for it.
    if (k != nullptr && node.isReal() && std::holds_alternative<int*>(k->field(settings))) {
        return "bad setting " + key + "=" + nodeText(node) + ": allowed is " +
               allowedText(*k, k->field(settings));
    }
    return settingSet(settings, key, nodeText(node));
}

std::string settingsStorageOpen(const std::string& path, cv::FileStorage& file) {
    const std::string prefix = "cannot read settings " + path + ": ";
    std::string text;
    if (const std::string reason = settingsBytesRead(path, text); !reason.empty()) {
        return prefix + reason;
    }
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        // This success leaves file unopened, so callers must ask isOpened before they use its
        // root.
        return "";  // an empty file sets nothing
    }
    // Must come before TextPrepare: its strchr tests would take a zero byte for a match, as strchr
    // also finds the end of the searched string.
    if (text.find('\0') != std::string::npos) {
        return prefix + "not text (a zero byte)";
    }
    if (const std::string reason = TextPrepare(text).run(text); !reason.empty()) {
        return prefix + reason;
    }
    // The library's reader wants the YAML directive that hand-written files leave out.
    int linesAdded = 0;
    // A text that starts with "---" needs only the directive, one added line; others get both
    // lines. The count goes to parseErrorText.
    if (text.compare(0, 5, "%YAML") != 0) {
        const bool document = text.compare(0, 3, "---") == 0;
        text = std::string("%YAML:1.0\n") + (document ? "" : "---\n") + text;
        linesAdded = document ? 1 : 2;
    }
    try {
        // With MEMORY the first argument is the text to parse, not a file name.
        file.open(text,
                  cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML);
    } catch (const cv::Exception& e) {
        return prefix + "not YAML the library reads" + parseErrorText(e, linesAdded);
    }
    if (!file.isOpened()) {
        return prefix + "not YAML the library reads";
    }
    const cv::FileNode root = file.root();
    // A root without content is accepted, while a list or a single value at the top is refused.
    if (!root.isNone() && !root.isMap()) {
        return prefix + "not a map of sections";
    }
    return "";
}

std::string settingsFromOptions(const std::vector<std::string>& files,
                                const std::vector<std::string>& sets, PassSettings& settings) {
    // Whatever settings held before is dropped, so the result depends on the options alone.
    settings = PassSettings{};
    if (files.size() > 1) {
        return "--settings given twice: one file, and --set for the keys to change";
    }
    if (!files.empty()) {
        if (std::string error = settingsFileRead(settings, files.front()); !error.empty()) {
            return error;
        }
    }
    // The assignments follow the file and run in order, so they override it, and of two for the
    // same key the last one wins.
    for (const std::string& assignment : sets) {
        // Splits at the first equals sign; later ones belong to the value.
        const size_t eq = assignment.find('=');
        if (eq == std::string::npos) {
            return "--set " + assignment + ": not KEY=VALUE";
        }
        if (std::string error =
                settingSet(settings, assignment.substr(0, eq), assignment.substr(eq + 1));
            !error.empty()) {
            return error;
        }
    }
    return settingsCheck(settings);
}

std::string settingsFileRead(PassSettings& settings, const std::string& path) {
    cv::FileStorage file;
    if (const std::string error = settingsStorageOpen(path, file); !error.empty()) {
        return error;
    }
    if (!file.isOpened()) {
        return "";
    }
    // Holds section names and full keys alike, so a repeated section is caught as well as a
    // repeated key within one.
    std::set<std::string> seen;
    for (const cv::FileNode& section : file.root()) {
        const std::string name = section.name();
        if (!seen.insert(name).second) {
            return path + ": section " + name + " twice";
        }
        // Tested after the duplicate check and before the section check: a second run section is
        // an error, but the contents of a single one are not looked at.
        if (name == kRunSection) {
            continue;  // what a run was, not how to run
        }
        if (const std::string error = settingSectionCheck(section); !error.empty()) {
            return path + ": " + error;
        }
        for (const cv::FileNode& item : section) {
            const std::string key = name + "." + item.name();
            if (!seen.insert(key).second) {
                return path + ": " + key + " twice";
            }
            // Keys are applied one by one, so after an error the earlier ones have already changed
            // settings.
            const std::string error = settingNodeSet(settings, key, item);
            if (!error.empty()) {
                return path + ": " + error;
            }
        }
    }
    // Only single values have been checked so far; the rules between keys are left to
    // settingsCheck.
    return "";
}

std::string settingsText(const PassSettings& settings,
                         const std::vector<std::pair<std::string, std::string>>& run) {
    std::string text = "%YAML:1.0\n---\n";
    std::string section;
    for (const SettingInfo& info : settingsDescribe(settings)) {
        const size_t dot = info.key.find('.');
        // A change of the part before the dot opens a new section: size.width with 640 gives
        // "size:" and then an indented "width: 640".
        if (info.key.substr(0, dot) != section) {
            section = info.key.substr(0, dot);
            text += section + ":\n";
        }
        text += "   " + info.key.substr(dot + 1) + ": " + info.value + "\n";
    }
    if (!run.empty()) {
        text += std::string("# How the run was made; read back, it is not applied.\n") +
                kRunSection + ":\n";
        for (const auto& [name, value] : run) {
            // Name and value are written as given, without quoting, so the caller must pass text
            // that is valid YAML in this place.
            text += "   " + name + ": " + value + "\n";
        }
    }
    return text;
}
