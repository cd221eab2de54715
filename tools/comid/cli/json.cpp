#include "json.h"

#include <cstdio>

namespace comid {

std::string jsonString(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else {
            // Device bytes are not UTF-8: keep each one as a code point of its own.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        }
    }
    out.push_back('"');
    return out;
}

std::string jsonStringArray(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i != 0) {
            out.push_back(',');
        }
        out += jsonString(texts[i]);
    }
    out.push_back(']');
    return out;
}

}  // namespace comid
