/*
 * Escapes control characters one by one and passes other bytes through, backslashes included.
 */
#include "sweep/sweepmessage.hpp"

#include <cstdio>

std::string messageText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes would be negative and count as below 0x20; unsigned,
        // they pass unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}
