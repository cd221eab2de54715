#include "translate_catalogue.h"

#include <cstring>

#include "profile_store.h"
#include "profile_text.h"
#include "textutil.h"

namespace kutility {
namespace detail {

namespace {

constexpr char kUtf8Signature[] = "\xEF\xBB\xBF";

// The catalogue as the profile files are read: a complete state of it, never one half
// written; a catalogue saved in UTF-16 decoded.
bool readWhole(const std::string& path, std::string& text) {
    std::string bytes;
    if (!completeBytes(path, bytes)) {
        return false;
    }
    if (!decodeUtf16(bytes, text)) {
        text = std::move(bytes);
    }
    return true;
}

std::string withoutQuotes(const std::string& value) {
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                        value.back() == value.front();
    return quoted ? value.substr(1, value.size() - 2) : value;
}

// Walks the lines of the first section named `section`; answers whether it was found and,
// through `value`, the first line that sets `key`.
class Lookup {
public:
    Lookup(const std::string& section, const std::string& key)
        : m_section(textutil::trimmed(section)), m_key(textutil::trimmed(key)) {}

    // False once the answer is known.
    bool line(const std::string& text) {
        const std::string content = textutil::trimmed(text);
        if (content.empty() || content[0] == ';' || content[0] == '#') {
            return true;
        }
        if (content[0] == '[') {
            const std::size_t close = content.find(']');
            if (close == std::string::npos) {
                return true;  // an unclosed name opens no section
            }
            if (m_inSection) {
                return false;  // only the first section of that name counts
            }
            m_inSection = textutil::equalsIgnoreCase(
                textutil::trimmed(content.substr(1, close - 1)), m_section);
            return true;
        }
        const std::size_t equals = content.find('=');
        if (!m_inSection || equals == std::string::npos ||
            !textutil::equalsIgnoreCase(textutil::trimmed(content.substr(0, equals)), m_key)) {
            return true;
        }
        m_value = withoutQuotes(textutil::trimmed(content.substr(equals + 1)));
        m_keyFound = true;
        return false;
    }

    bool found(std::string& value) const {
        if (m_keyFound) {
            value = m_value;
        }
        return m_keyFound;
    }

private:
    std::string m_section;
    std::string m_key;
    bool m_inSection = false;
    bool m_keyFound = false;
    std::string m_value;
};

}  // namespace

bool catalogueValue(const std::string& path, const std::string& section, const std::string& key,
                    std::string& value) {
    std::string text;
    if (textutil::trimmed(section).empty() || textutil::trimmed(key).empty() ||
        !readWhole(path, text)) {
        return false;
    }
    std::size_t at = text.compare(0, 3, kUtf8Signature) == 0 ? 3 : 0;
    Lookup lookup(section, key);
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        end = end == std::string::npos ? text.size() : end;
        const void* zero = std::memchr(text.data() + at, '\0', end - at);
        const std::size_t lineEnd =
            zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - text.data())
                            : end;
        if (!lookup.line(text.substr(at, lineEnd - at))) {
            break;
        }
        at = end + 1;
    }
    return lookup.found(value);
}

}  // namespace detail
}  // namespace kutility
