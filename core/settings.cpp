#include "core/settings.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <variant>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
// The frames an event's hysteresis and a clip's start hold in memory, each
// at the input's size while clips are written.
constexpr double kMaxHeldFrames = 1000;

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
    {"motion.regionMinArea", [](PassSettings& s) -> Field { return &s.motion.regionMinArea; }, 1,
     kMaxSide* kMaxSide},
    {"motion.startLevel", [](PassSettings& s) -> Field { return &s.motion.startLevel; }, 0, 1,
     false, false, SettingKey::kOpenMin},
    {"motion.startFrames", [](PassSettings& s) -> Field { return &s.motion.startFrames; }, 1,
     kMaxHeldFrames},
    {"motion.stopLevel", [](PassSettings& s) -> Field { return &s.motion.stopLevel; }, 0, 1, false,
     false, SettingKey::kOpenMin},
    {"motion.stopFrames", [](PassSettings& s) -> Field { return &s.motion.stopFrames; }, 1,
     kMaxHeldFrames},
    {"motion.clipBefore", [](PassSettings& s) -> Field { return &s.motion.clipBefore; }, 0,
     kMaxHeldFrames},
    {"motion.clipAfter", [](PassSettings& s) -> Field { return &s.motion.clipAfter; }, 0,
     kMaxHistory},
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

std::string numberText(double value) {
    // The shortest of 15 or 17 digits that reads back, in any locale.
    char text[32];
    char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15).ptr;
    double back = 0;
    std::from_chars(text, end, back);
    if (back != value) {
        end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17).ptr;
    }
    std::string out(text, end);
    // Written as a real, so a reader sees the type the key has.
    if (out.find_first_of(".en") == std::string::npos) {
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

// The length of the decimal digits at text[from].
size_t digitsAt(const std::string& text, size_t from) {
    size_t end = from;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    return end - from;
}

// A decimal number and nothing else: a sign, digits with a point, an
// exponent. No blanks, no hex ("0x10", "0x1p-2"), no "inf" or "nan".
bool decimalIs(const std::string& text, bool whole) {
    size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    const size_t integer = digitsAt(text, i);
    i += integer;
    if (whole) {
        return integer > 0 && i == text.size();
    }
    size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        fraction = digitsAt(text, i + 1);
        i += 1 + fraction;
    }
    if (integer + fraction == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        i += i < text.size() && (text[i] == '+' || text[i] == '-') ? 1 : 0;
        const size_t exponent = digitsAt(text, i);
        if (exponent == 0) {
            return false;
        }
        i += exponent;
    }
    return i == text.size();
}

bool wholeParse(const std::string& text, long long& value) {
    if (text.size() > 18 || !decimalIs(text, true)) {
        return false;
    }
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Read as in any locale (strtod would take "0,5" and refuse "0.5" in some).
bool realParse(const std::string& text, double& value) {
    if (!decimalIs(text, false)) {
        return false;
    }
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// The value a field holds.
SettingValue fieldValue(const Field& field) {
    if (const int* const* i = std::get_if<int*>(&field)) {
        return **i;
    }
    if (const double* const* d = std::get_if<double*>(&field)) {
        return **d;
    }
    return *std::get<bool*>(field);
}

std::string valueText(const SettingValue& value) {
    if (const int* i = std::get_if<int>(&value)) {
        return std::to_string(*i);
    }
    if (const double* d = std::get_if<double>(&value)) {
        return numberText(*d);
    }
    return std::get<bool>(value) ? "true" : "false";
}

// Two values as their texts compare: a real's sign counts at zero too.
bool valueSame(const SettingValue& a, const SettingValue& b) {
    const double* x = std::get_if<double>(&a);
    const double* y = std::get_if<double>(&b);
    if (x != nullptr && y != nullptr) {
        return *x == *y && std::signbit(*x) == std::signbit(*y);
    }
    return a == b;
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

// Text as a value of the field's type, or false when it reads as none. An
// integer beyond an int is beyond every key's range too.
bool valueRead(const Field& field, const std::string& text, SettingValue& value) {
    if (std::holds_alternative<bool*>(field)) {
        if (text == "true" || text == "1" || text == "false" || text == "0") {
            value = text == "true" || text == "1";
            return true;
        }
        return false;
    }
    if (std::holds_alternative<int*>(field)) {
        long long whole = 0;
        if (!wholeParse(text, whole) || whole < std::numeric_limits<int>::min() ||
            whole > std::numeric_limits<int>::max()) {
            return false;
        }
        value = static_cast<int>(whole);
        return true;
    }
    double real = 0;
    if (!realParse(text, real)) {
        return false;
    }
    value = real;
    return true;
}

// The field set to value, or false when the key may not hold it (another
// type, not a finite number, or out of its range).
bool valueStore(const SettingKey& k, const Field& field, const SettingValue& value) {
    if (field.index() != value.index()) {
        return false;
    }
    if (bool* const* b = std::get_if<bool*>(&field)) {
        **b = std::get<bool>(value);
        return true;
    }
    if (int* const* i = std::get_if<int*>(&field)) {
        const int whole = std::get<int>(value);
        const bool zero = k.zeroAllowed && whole == 0;
        if (!zero && (whole < k.min || whole > k.max || (k.odd && whole % 2 == 0))) {
            return false;
        }
        **i = whole;
        return true;
    }
    const double real = std::get<double>(value);
    // The models take their reals as float: the value must hold there too.
    if (!std::isfinite(real) || realOut(k, real) || realOut(k, asFloat(real))) {
        return false;
    }
    *std::get<double*>(field) = real;
    return true;
}

std::string unknownKeyText(const std::string& key, const std::string& value) {
    return unknownSettingText(key + "=" + value);
}

std::string badValueText(const SettingKey& k, const Field& field, const std::string& value) {
    return "bad setting " + std::string(k.key) + "=" + value + ": allowed is " +
           allowedText(k, field);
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

// The longest string the library's reader takes.
constexpr size_t kValueMaxBytes = 4095;

// Empty when text may go to the library as a key as it is, else the reason.
std::string keyReason(const std::string& text) {
    if (text.empty()) {
        return "a key without a name";
    }
    if (!std::isalnum(static_cast<unsigned char>(text[0])) && text[0] != '_') {
        return std::string("a key that starts with ") + text[0];
    }
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return "a key with a control character in it";
        }
        if (std::strchr(":{}[],&*!|>'\"%@`#\\", c) != nullptr) {
            return std::string("a key with ") + c + " in it";
        }
    }
    return "";
}

// A value in double quotes, which the library reads back as the same string
// whatever it holds but other control characters than tab, newline and return.
std::string quotedValue(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const char* const escape = c == '"'    ? "\\\""
                                   : c == '\\' ? "\\\\"
                                   : c == '\n' ? "\\n"
                                   : c == '\t' ? "\\t"
                                   : c == '\r' ? "\\r"
                                               : nullptr;
        out += escape != nullptr ? std::string(escape) : std::string(1, c);
    }
    return out + '"';
}

// A settings file's text before the library parses it: no deeper than
// kSettingsMaxDepth, every plain scalar quoted, so each value reaches
// settingTextSet as the text the user wrote ("0640", "4294967616"), and none of
// the YAML a settings file does not need, on which the library's reader
// crashes or never returns: anchors, aliases, tags, block scalars, merge and
// empty keys, directives but the first line's %YAML, document markers but one
// leading ---.
class TextPrepare {
public:
    // Keeps a reference, so text must outlive the object and stay unchanged while it is scanned.
    explicit TextPrepare(const std::string& text) : in_(text) {}

    // Empty on success, else the reason.
    std::string run(std::string& out) {
        for (size_t cr = in_.find('\r'); cr != std::string::npos; cr = in_.find('\r', cr + 1)) {
            if (at(cr + 1) != '\n') {
                const auto line = 1 + std::count(in_.begin(), in_.begin() + cr, '\n');
                fail("a carriage return without a newline after it", static_cast<int>(line));
                break;
            }
        }
        while (pos_ < in_.size() && error_.empty()) {
            lineScan();
        }
        out = std::move(out_);
        return error_;
    }
    bool directive() const { return directive_; }
    bool documentStart() const { return documentStart_; }

private:
    const std::string& in_;
    size_t pos_ = 0;
    std::string out_;
    std::string error_;
    struct Block {
        size_t indent;
        bool seq;  // a list's items, else a map's keys
    };
    std::vector<Block> blocks_;  // the blocks the current line is in
    bool rootSeen_ = false;
    bool flowRoot_ = false;
    bool open_ = false;     // the line above ends in a key or an item without a value
    bool lineKey_ = false;  // the current line's item is a key
    int line_ = 1;
    bool directive_ = false;
    bool documentStart_ = false;
    bool content_ = false;  // a line of keys or values seen

    void fail(const std::string& reason, int line = 0) {
        if (error_.empty()) {
            error_ = "line " + std::to_string(line > 0 ? line : line_) + ": " + reason;
        }
    }

    char at(size_t i) const { return i < in_.size() ? in_[i] : '\n'; }
    bool blankAt(size_t i) const {
        return at(i) == ' ' || at(i) == '\t' || at(i) == '\r' || at(i) == '\n';
    }
    void copy(size_t end) {
        for (; pos_ < end && pos_ < in_.size(); ++pos_) {
            line_ += in_[pos_] == '\n';
            out_ += in_[pos_];
        }
    }
    void depthCheck(int depth) {
        if (depth > kSettingsMaxDepth && error_.empty()) {
            error_ = "nested deeper than " + std::to_string(kSettingsMaxDepth) + " levels (line " +
                     std::to_string(line_) + ")";
        }
    }
    // The YAML a plain token may start with that a settings file never uses.
    void tokenCheck(const std::string& token, bool key) {
        const struct {
            char first;
            const char* what;
        } kRefused[] = {{'&', "an anchor (&)"},
                        {'*', "an alias (*)"},
                        {'!', "a tag (!)"},
                        {'|', "a block scalar (|)"},
                        {'>', "a block scalar (>)"}};
        for (const auto& refused : kRefused) {
            if (!token.empty() && token[0] == refused.first) {
                fail(std::string(refused.what) + ", which a settings file does not use");
                return;
            }
        }
        if (key && token.empty()) {
            fail("a key without a name");
        } else if (key && token == "<<") {
            fail("a merge key (<<), which a settings file does not use");
        }
    }
    // Nothing but a comment from pos_ to the end of the line (blanks skipped).
    bool restBlank() const { return at(pos_) == '\n' || at(pos_) == '#' || at(pos_) == '\r'; }
    // The last byte written that is not blank.
    char lastWritten() const {
        const size_t i = out_.find_last_not_of(" \t\r\n");
        return i == std::string::npos ? '\n' : out_[i];
    }
    void restOfLine() {
        copy(in_.find('\n', pos_) == std::string::npos ? in_.size() : in_.find('\n', pos_) + 1);
    }
    void blanksSkip(bool newlines) {
        while (pos_ < in_.size() && (at(pos_) == ' ' || at(pos_) == '\t' ||
                                     (newlines && (at(pos_) == '\n' || at(pos_) == '\r')))) {
            copy(pos_ + 1);
        }
    }
    // Where the : after a key that ends at i is, or npos when none follows.
    size_t keyColon(size_t i) const {
        while (at(i) == ' ' || at(i) == '\t') {
            ++i;
        }
        const bool colon =
            at(i) == ':' && (blankAt(i + 1) || std::strchr(",}]", at(i + 1)) != nullptr);
        return colon ? i : std::string::npos;
    }
    // A key goes to the library as it is: a word, without the signs YAML
    // reads in it. A value goes in double quotes, so that the library takes
    // it as a string whatever it holds.
    void scalarWrite(const std::string& text, bool key) {
        if (!key) {
            out_ += quotedValue(text);
        } else if (const std::string reason = keyReason(text); !reason.empty()) {
            fail(reason);
        } else {
            out_ += text;
        }
    }
    static char escapeRead(char c) {
        switch (c) {
            case '"':
            case '\\':
                return c;
            case 'n':
                return '\n';
            case 't':
                return '\t';
            case 'r':
                return '\r';
            default:
                return '\0';
        }
    }
    // A quoted scalar, on one line: '' in single quotes, and in double quotes
    // the escapes \", \\, \n, \t and \r.
    bool quotedCopy() {
        const char quote = in_[pos_];
        std::string text;
        size_t i = pos_ + 1;
        for (; i < in_.size() && in_[i] != '\n'; ++i) {
            const char c = in_[i];
            if (c == quote && quote == '\'' && at(i + 1) == '\'') {
                text += quote;
                ++i;
            } else if (c == quote) {
                break;
            } else if (c == '\\' && quote == '"') {
                const char escaped = escapeRead(at(i + 1));
                if (escaped == '\0') {
                    fail("an escape other than \\\", \\\\, \\n, \\t or \\r in quotes");
                    return false;
                }
                text += escaped;
                ++i;
            } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') {
                fail("a control character in quotes");
                return false;
            } else {
                text += c;
            }
        }
        if (at(i) != quote) {
            fail("a quote that is not closed on its line");
            return false;
        }
        return scalarEnd(text, i + 1, false);
    }
    // The scalar text (quoted unless plain) that ends at end written, and pos_
    // past it and the blanks before its colon when it is a key; true for a key.
    bool scalarEnd(const std::string& text, size_t end, bool plain) {
        const size_t colon = keyColon(end);
        const bool key = colon != std::string::npos;
        if (plain) {
            tokenCheck(text, key);
        }
        if (error_.empty()) {
            pos_ = key ? colon : end;
            scalarWrite(text, key);
        }
        return key && error_.empty();
    }
    // A plain scalar from pos_ to end; true for a key.
    bool plainCopy(size_t end) {
        size_t last = end;
        while (last > pos_ &&
               (in_[last - 1] == ' ' || in_[last - 1] == '\t' || in_[last - 1] == '\r')) {
            --last;
        }
        return scalarEnd(in_.substr(pos_, last - pos_), last, true);
    }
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
    // A list or map in brackets, from pos_ to its closing bracket: a map's
    // entries KEY: VALUE, a list's values.
    void flowScan() {
        struct Flow {
            char close;
            bool keyNext;  // in a map, where a key goes
        };
        std::vector<Flow> flows;
        bool afterKey = false;
        do {
            blanksSkip(true);
            if (pos_ >= in_.size()) {
                return;  // not closed: the library says so
            }
            const size_t before = pos_;
            const char c = in_[pos_];
            bool key = false;
            Flow* const top = flows.empty() ? nullptr : &flows.back();
            if (c == '[' || c == '{') {
                if (top != nullptr && top->keyNext) {
                    fail("a list or a map as a key");
                    return;
                }
                flows.push_back({c == '[' ? ']' : '}', c == '{'});
                depthCheck(static_cast<int>(blocks_.size() + flows.size()));
                copy(pos_ + 1);
            } else if (top == nullptr) {
                return;
            } else if (c == ']' || c == '}') {
                if (c != top->close) {
                    fail(std::string("a ") + c + " where " + top->close + " closes");
                    return;
                }
                flows.pop_back();
                copy(pos_ + 1);
            } else if (c == ':') {
                if (!afterKey) {
                    fail("a key without a name");
                    return;
                }
                copy(pos_ + 1);
            } else if (c == ',') {
                top->keyNext = top->close == '}';
                copy(pos_ + 1);
            } else if (c == '#') {
                restOfLine();
            } else {
                key = c == '"' || c == '\'' ? quotedCopy() : plainCopy(plainEnd(true));
                if (top->close == ']' && key) {
                    fail("a key in a list");
                } else if (top->close == '}' && key != top->keyNext) {
                    fail(key ? "a key where a value goes" : "a value without a key");
                }
                top->keyNext = false;
            }
            afterKey = key;
            if (pos_ == before && error_.empty()) {
                fail("a value the reader cannot take");
            }
        } while (!flows.empty() && error_.empty());
    }
    // A value, or a key and its value, from pos_ to the end of the line, at depth.
    void itemScan(int depth) {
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
            if (c == '[' || c == '{') {
                fail("a list or a map as a key");
                return;
            }
            lineKey_ = true;
            copy(pos_ + 1);
            blanksSkip(false);
            if (!restBlank()) {
                depthCheck(depth + 1);  // "a: b: c" nests, and is scanned by recursion
                if (error_.empty()) {
                    itemScan(depth + 1);
                }
                return;
            }
            open_ = true;  // its value is the block below
        }
        blanksSkip(false);
        if (!restBlank()) {
            fail("text after the value");
        }
        restOfLine();
    }
    // A line of the file's start: the %YAML directive on the first line, then
    // one ---, each alone on its line but for a comment; true when one was copied.
    bool markerLine() {
        const bool directive = in_.compare(pos_, 5, "%YAML") == 0;
        const bool marker = in_.compare(pos_, 3, "---") == 0 || in_.compare(pos_, 3, "...") == 0;
        if (!directive && !marker && at(pos_) != '%') {
            return false;
        }
        if (directive && pos_ == 0) {
            directive_ = true;
            restOfLine();
            return true;
        }
        if (!marker) {
            fail("a directive (%) after the first line, which a settings file does not use");
            return true;
        }
        const size_t rest = in_.find_first_not_of(" \t\r", pos_ + 3);
        const bool alone = rest == std::string::npos || in_[rest] == '\n' || in_[rest] == '#';
        if (in_[pos_] == '-' && alone && !documentStart_ && !content_) {
            documentStart_ = true;
            restOfLine();
        } else {
            fail("a document marker (--- or ...) other than one --- alone before the sections");
        }
        return true;
    }
    // The block a line at indent starts or goes on with: a list item (seq)
    // or a key. Empty when it fits the lines above, else the reason.
    std::string blockEnter(size_t indent, bool seq) {
        const bool opened = open_;
        open_ = false;
        while (!blocks_.empty() && blocks_.back().indent > indent) {
            blocks_.pop_back();
        }
        if (blocks_.empty()) {
            if (rootSeen_) {
                return "an indentation that fits no line above";
            }
            rootSeen_ = true;
            blocks_.push_back({indent, seq});
            return seq ? "not a map of sections" : "";
        }
        const Block top = blocks_.back();
        if (top.indent < indent) {
            if (!opened) {
                return "an indentation that fits no line above";
            }
            blocks_.push_back({indent, seq});
        } else if (top.seq != seq) {
            return "a list item and a key at one indentation";
        }
        return "";
    }
    void lineScan() {
        size_t indent = 0;
        while (at(pos_ + indent) == ' ') {
            ++indent;
        }
        const size_t lead = in_.find_first_not_of(" \t", pos_);
        const char first = at(lead);
        if (first == '\n' || first == '#' || first == '\r') {
            // Blanks and comments reach the library as an empty line: it
            // never returns on some of them (a tab after a key, say).
            const size_t end = in_.find('\n', pos_);
            pos_ = end == std::string::npos ? in_.size() : end;
            copy(pos_ + 1);
            return;
        }
        if (lead != pos_ + indent) {
            fail("a tab in the indentation");
            return;
        }
        if (indent == 0 && markerLine()) {
            return;
        }
        content_ = true;
        if (flowRoot_) {
            fail("text after the map of sections");
            return;
        }
        if (!rootSeen_ && first == '{') {
            rootSeen_ = flowRoot_ = true;  // the sections as one map in braces, JSON's way
            copy(lead);
            itemScan(0);
            return;
        }
        const size_t lineStart = pos_;
        const int line = line_;
        const bool seq = first == '-' && blankAt(lead + 1);
        if (const std::string reason = blockEnter(indent, seq); !reason.empty()) {
            fail(reason);
            return;
        }
        copy(lead);
        for (bool firstDash = true; at(pos_) == '-' && blankAt(pos_ + 1); firstDash = false) {
            if (!firstDash) {
                blocks_.push_back({pos_ - lineStart, true});  // "- - 1": a list in an item
            }
            copy(pos_ + 1);
            blanksSkip(false);
        }
        const size_t itemColumn = pos_ - lineStart;
        if (seq && restBlank()) {
            open_ = true;  // the item is the block below
        }
        lineKey_ = false;
        const int depth = static_cast<int>(blocks_.size());
        depthCheck(depth);
        if (error_.empty()) {
            itemScan(depth);
        }
        if (seq && lineKey_) {
            blocks_.push_back({itemColumn, false});  // "- key: value": a map in an item
        } else if (!seq && !lineKey_) {
            fail("a value without a key", line);
        }
    }
};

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

// A run line's value as written: plain when it is a word of letters, digits
// and ._/+- (a method's name, say), else in quotes.
std::string runValueText(const std::string& value) {
    const bool word =
        !value.empty() && value[0] != '-' && std::all_of(value.begin(), value.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) ||
                   std::strchr("._/+-", c) != nullptr;
        });
    return word ? value : quotedValue(value);
}

}  // namespace

namespace {
std::mutex g_listerMutex;
// A C++ caller's way by default; each front end names its own.
std::string g_lister = "objectsplit::defaultSettings()";
}  // namespace

void objectsplit::settingsListerSet(const std::string& lister) {
    const std::lock_guard<std::mutex> lock(g_listerMutex);
    g_lister = lister;
}

std::string unknownSettingText(const std::string& setting) {
    const std::lock_guard<std::mutex> lock(g_listerMutex);
    return "unknown setting " + setting + " (" + g_lister + " lists them all)";
}

bool operator==(const PassSettings& a, const PassSettings& b) {
    PassSettings left = a;
    PassSettings right = b;
    for (const SettingKey& k : kKeys) {
        if (!valueSame(fieldValue(k.field(left)), fieldValue(k.field(right)))) {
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
        const Field field = k.field(copy);
        const std::string type = std::holds_alternative<int*>(field)      ? "integer"
                                 : std::holds_alternative<double*>(field) ? "real"
                                                                          : "boolean";
        const SettingValue value = fieldValue(field);
        infos.push_back({k.key, type, valueText(value), allowedText(k, field), value});
    }
    return infos;
}

std::string settingValueText(const PassSettings& settings, const std::string& key) {
    const SettingKey* k = keyFind(key);
    PassSettings copy = settings;
    return k == nullptr ? "" : valueText(fieldValue(k->field(copy)));
}

std::string settingTextSet(PassSettings& settings, const std::string& key,
                           const std::string& value) {
    const SettingKey* k = keyFind(key);
    if (k == nullptr) {
        return unknownKeyText(key, value);
    }
    const Field field = k->field(settings);
    SettingValue read;
    const bool readable = valueRead(field, value, read);
    if (readable && valueStore(*k, field, read)) {
        return "";
    }
    std::string error = badValueText(*k, field, value);
    if (const double* real = std::get_if<double>(&read); readable && real != nullptr) {
        if (!realOut(*k, *real)) {
            error += " (the models take it as a float: " + numberText(asFloat(*real)) + ")";
        }
    }
    return error;
}

std::string settingValueSet(PassSettings& settings, const std::string& key,
                            const SettingValue& value) {
    const SettingKey* k = keyFind(key);
    if (k == nullptr) {
        return unknownKeyText(key, valueText(value));
    }
    const Field field = k->field(settings);
    return valueStore(*k, field, value) ? "" : badValueText(*k, field, valueText(value));
}

std::string settingsJointCheck(const PassSettings& settings) {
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
    if (static_cast<float>(settings.lsbp.Tlower) >= static_cast<float>(settings.lsbp.Tupper)) {
        return "bad setting lsbp.Tlower=" + numberText(settings.lsbp.Tlower) +
               ": allowed only below lsbp.Tupper, " + numberText(settings.lsbp.Tupper);
    }
    if (settings.motion.stopLevel > settings.motion.startLevel) {
        return "bad setting motion.stopLevel=" + numberText(settings.motion.stopLevel) +
               ": allowed only up to motion.startLevel, " + numberText(settings.motion.startLevel);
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
    if (k != nullptr && node.isReal() && std::holds_alternative<int*>(k->field(settings))) {
        return badValueText(*k, k->field(settings), nodeText(node));
    }
    return settingTextSet(settings, key, nodeText(node));
}

namespace {

// The library's YAML reader loops for ever on some malformed texts, so it
// reads on a thread of its own: a text it has not read within this many
// seconds is refused, its thread left to end with the process.
constexpr int kStorageOpenSeconds = 5;

struct StorageOpen {
    std::mutex mutex;
    std::condition_variable ended;
    pid_t reader = 0;  // the reading thread's id, once it runs
    bool done = false;
    cv::FileStorage file;
    std::exception_ptr failure;
};

// Opens file on text as the library's reader does, rethrowing what it
// throws; false when it has not ended within kStorageOpenSeconds. Where no
// thread can be started (a capped address space), it reads on this one.
bool storageOpenBounded(const std::string& text, int flags, cv::FileStorage& file) {
    const auto shared = std::make_shared<StorageOpen>();
    const auto read = [shared, text, flags] {
        {
            const std::lock_guard<std::mutex> lock(shared->mutex);
            shared->reader = static_cast<pid_t>(syscall(SYS_gettid));
        }
        cv::FileStorage opened;
        std::exception_ptr failure;
        try {
            opened.open(text, flags);
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->file = opened;
        shared->failure = failure;
        shared->done = true;
        shared->ended.notify_all();
    };
    try {
        std::thread(read).detach();
    } catch (const std::system_error&) {
        read();
    }
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->ended.wait_for(lock, std::chrono::seconds(kStorageOpenSeconds),
                                [&] { return shared->done; })) {
        // The reader spins on: it runs only where nothing else would.
        if (shared->reader != 0) {
            const sched_param idle{};
            sched_setscheduler(shared->reader, SCHED_IDLE, &idle);
        }
        return false;
    }
    if (shared->failure) {
        std::rethrow_exception(shared->failure);
    }
    file = shared->file;
    return true;
}

}  // namespace

std::string settingsStorageParse(std::string text, cv::FileStorage& file) {
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text.erase(0, 3);  // a byte-order mark some editors write
    }
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        return "";  // an empty file sets nothing
    }
    if (text.find('\0') != std::string::npos) {
        return "not text (a zero byte)";
    }
    TextPrepare prepare(text);
    if (const std::string reason = prepare.run(text); !reason.empty()) {
        return reason;
    }
    // The library's reader wants the YAML directive and the document start
    // that hand-written files leave out.
    int linesAdded = 0;
    if (!prepare.directive()) {
        text.insert(0, "%YAML:1.0\n");
        ++linesAdded;
    }
    if (!prepare.documentStart()) {
        const size_t first = text.find('\n');
        text.insert(first == std::string::npos ? text.size() : first + 1, "---\n");
        ++linesAdded;
    }
    try {
        if (!storageOpenBounded(
                text,
                cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_YAML,
                file)) {
            return "not YAML the library reads: its reader did not end within " +
                   std::to_string(kStorageOpenSeconds) + " s";
        }
    } catch (const cv::Exception& e) {
        return "not YAML the library reads" + parseErrorText(e, linesAdded);
    } catch (const std::exception& e) {
        return std::string("not YAML the library reads (") + e.what() + ")";
    }
    if (!file.isOpened()) {
        return "not YAML the library reads";
    }
    const cv::FileNode root = file.root();
    if (!root.isNone() && !root.isMap()) {
        return "not a map of sections";
    }
    return "";
}

std::string settingsFileBytes(const std::string& path, std::string& text) {
    return fileReadBounded(path, text, kSettingsMaxBytes);
}

namespace {

std::string settingsSectionsRead(PassSettings& settings, const cv::FileStorage& file,
                                 const std::string& name) {
    std::set<std::string> seen;
    for (const cv::FileNode& section : file.root()) {
        const std::string sectionName = section.name();
        if (!seen.insert(sectionName).second) {
            return name + ": section " + sectionName + " twice";
        }
        if (sectionName == kRunSection) {
            continue;  // what a run was, not how to run
        }
        if (const std::string error = settingSectionCheck(section); !error.empty()) {
            return name + ": " + error;
        }
        for (const cv::FileNode& item : section) {
            const std::string key = sectionName + "." + item.name();
            if (!seen.insert(key).second) {
                return name + ": " + key + " twice";
            }
            const std::string error = settingNodeSet(settings, key, item);
            if (!error.empty()) {
                return name + ": " + error;
            }
        }
    }
    return "";
}

}  // namespace

std::string settingsStorageRead(const std::string& text, const std::string& what,
                                const std::function<std::string(const cv::FileStorage&)>& read) {
    try {
        cv::FileStorage file;
        if (const std::string reason = settingsStorageParse(text, file); !reason.empty()) {
            return "cannot read " + what + ": " + reason;
        }
        return file.isOpened() ? read(file) : "";
    } catch (const cv::Exception& e) {
        return "cannot read " + what + ": not YAML the library reads (" + e.err + ")";
    } catch (const std::exception& e) {
        return "cannot read " + what + ": not YAML the library reads (" + e.what() + ")";
    }
}

std::string settingsTextRead(PassSettings& settings, const std::string& text,
                             const std::string& name) {
    PassSettings read = settings;
    const std::string error = settingsStorageRead(
        text, "settings " + name,
        [&](const cv::FileStorage& file) { return settingsSectionsRead(read, file, name); });
    if (error.empty()) {
        settings = read;
    }
    return error;
}

std::string settingsFileRead(PassSettings& settings, const std::string& path) {
    std::string text;
    if (const std::string reason = settingsFileBytes(path, text); !reason.empty()) {
        return "cannot read settings " + path + ": " + reason;
    }
    return settingsTextRead(settings, text, path);
}

std::string settingsOptionsRead(const std::vector<std::string>& files,
                                const std::vector<std::string>& sets, PassSettings& settings) {
    settings = PassSettings{};
    if (files.size() > 1) {
        return "--settings given twice: one file, and --set for the keys to change";
    }
    if (!files.empty()) {
        if (std::string error = settingsFileRead(settings, files.front()); !error.empty()) {
            return error;
        }
    }
    for (const std::string& assignment : sets) {
        const size_t eq = assignment.find('=');
        if (eq == std::string::npos) {
            return "--set " + assignment + ": not KEY=VALUE";
        }
        if (std::string error =
                settingTextSet(settings, assignment.substr(0, eq), assignment.substr(eq + 1));
            !error.empty()) {
            return error;
        }
    }
    return settingsJointCheck(settings);
}

std::string settingsFileText(const PassSettings& settings,
                             const std::vector<std::pair<std::string, std::string>>& run) {
    std::string text = "%YAML:1.0\n---\n";
    std::string section;
    for (const SettingInfo& info : settingsDescribe(settings)) {
        const size_t dot = info.key.find('.');
        if (info.key.substr(0, dot) != section) {
            section = info.key.substr(0, dot);
            text += section + ":\n";
        }
        text += "   " + info.key.substr(dot + 1) + ": " + info.value + "\n";
    }
    if (!run.empty()) {
        text += std::string("# How the run was made; read back, it is not applied.\n") +
                kRunSection + ":\n";
        std::set<std::string> names;
        for (const auto& [name, value] : run) {
            std::string reason = keyReason(name);
            if (reason.empty() && !names.insert(name).second) {
                reason = "given twice";
            }
            for (const char c : value) {
                if (reason.empty() && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) &&
                    c != '\t' && c != '\n' && c != '\r') {
                    reason = "its value has a control character, which a settings file cannot hold";
                }
            }
            if (reason.empty() && value.size() > kValueMaxBytes) {
                reason = "its value is longer than " + std::to_string(kValueMaxBytes) + " bytes";
            }
            if (!reason.empty()) {
                throw std::invalid_argument("run line " + name + ": " + reason);
            }
            text += "   " + name + ": " + runValueText(value) + "\n";
        }
    }
    return text;
}
