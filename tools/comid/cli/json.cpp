#include "json.h"

#include <cstdio>

#include "utf8_text.h"

namespace comid {

std::string jsonString(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t length = byte >= 0x80 ? textutil::utf8CharLength(text, at) : 1;
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if ((byte >= 0x20 && byte < 0x7F) || length > 1) {
            out.append(text, at, length);  // a folder's name in any script, as it is
        } else {
            // A control character, or a byte that is no part of a UTF-8 character (device
            // noise, a Latin-1 file name): the code point of its own value.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        }
        at += length == 0 ? 1 : length;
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
