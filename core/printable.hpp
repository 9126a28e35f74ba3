#pragma once

#include <cstdio>
#include <string>

// Names and values as the programs print them in messages and tables: every
// control character written out (\n, \r, \t, else \xHH; the C1 controls,
// which a terminal may obey, as the two bytes of their UTF-8), so that a
// name can neither break a line nor move the cursor. Other bytes stay as
// they are.
inline std::string printableText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto hex = [&out](unsigned char byte) {
        char written[8];
        std::snprintf(written, sizeof written, "\\x%02x", byte);
        out += written;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            hex(byte);
        } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
            hex(byte);
            hex(next);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// text filled out with blanks to width, on the left when right-aligned.
inline std::string textPadded(const std::string& text, size_t width, bool right) {
    const size_t fill = width > text.size() ? width - text.size() : 0;
    return right ? std::string(fill, ' ') + text : text + std::string(fill, ' ');
}
