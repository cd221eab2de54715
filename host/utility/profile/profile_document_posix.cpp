#include <cstring>
#include <set>

#include "profile_document.h"
#include "profile_text.h"

namespace kutility {
namespace detail {

namespace {

// The blanks SimpleIni trims around names.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

enum class LineKind { kOther, kSection, kBrokenSection };

// A line (without its line end) that opens a section: "[name]" with blanks allowed around
// the name, anything after the ']' ignored.
LineKind classify(const std::string& text, std::size_t begin, std::size_t end, std::string& name) {
    while (begin < end && isSpace(text[begin])) {
        ++begin;
    }
    if (begin == end || text[begin] != '[') {
        return LineKind::kOther;
    }
    // Looked for in this line only: a file of unclosed '[' lines must not cost its size squared.
    const void* bracket = std::memchr(text.data() + begin, ']', end - begin);
    if (bracket == nullptr) {
        return LineKind::kBrokenSection;
    }
    const auto close = static_cast<std::size_t>(static_cast<const char*>(bracket) - text.data());
    std::size_t first = begin + 1;
    std::size_t last = close;
    while (first < last && isSpace(text[first])) {
        ++first;
    }
    while (last > first && isSpace(text[last - 1])) {
        --last;
    }
    name.clear();
    for (std::size_t i = first; i < last; ++i) {
        name += lower(text[i]);
    }
    return LineKind::kSection;
}

// SimpleIni merges the sections that share a name; Windows reads only the first of them,
// skips a line that opens a section name without closing it, and ends a line at a zero byte.
// Lines before the first section belong to none. This gives SimpleIni the text with those parts
// left out, so both platforms answer alike.
std::string firstSectionsOnly(const std::string& text, bool signatureAllowed) {
    std::string kept;
    kept.reserve(text.size());
    std::set<std::string> seen;
    std::string name;
    bool keep = false;
    std::size_t at = signatureAllowed && text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        end = end == std::string::npos ? text.size() : end;
        const std::size_t next = end < text.size() ? end + 1 : end;
        // A zero byte ends the line, as it ends the string on Windows; SimpleIni would take
        // it for the end of the whole file.
        const void* zero = std::memchr(text.data() + at, '\0', end - at);
        const std::size_t lineEnd =
            zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - text.data())
                            : end;
        switch (classify(text, at, lineEnd, name)) {
            case LineKind::kSection:
                keep = seen.insert(name).second;
                break;
            case LineKind::kBrokenSection:
                at = next;
                continue;
            case LineKind::kOther:
                break;
        }
        if (keep) {
            kept.append(text, at, lineEnd - at);
            kept.append(text, end, next - end);
        }
        at = next;
    }
    return kept;
}

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

// A file in UTF-16 is read as the Windows profile functions read it: as text in the code page
// of the platform's narrow texts, which is UTF-8 here; a byte-order mark after the first is a
// character of the text. Other bytes as they are, a UTF-8 signature left out.
std::string asRead(const std::string& bytes) {
    std::string text;
    return decodeUtf16(bytes, text) ? firstSectionsOnly(text, false)
                                    : firstSectionsOnly(bytes, true);
}

}  // namespace

ProfileDocument::ProfileDocument(const std::string& bytes)
    : m_ini(false, true, false) {  // multi-key: duplicates are kept and the first one answers
    m_ini.SetQuotes(false);        // quotes are removed below, single ones too
    m_ini.SetAllowKeyOnly(false);
    m_ini.LoadData(asRead(bytes));
}

bool ProfileDocument::lookup(const std::string& section, const std::string& key,
                             std::string& value) const {
    const char* found = m_ini.GetValue(section.c_str(), key.c_str(), nullptr);
    if (found == nullptr) {
        return false;
    }
    value = found;
    if (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return true;
}

bool ProfileDocument::keys(const std::string& section, std::vector<std::string>& names) const {
    CSimpleIniA::TNamesDepend found;
    if (!m_ini.GetAllKeys(section.c_str(), found)) {
        return false;
    }
    found.sort(CSimpleIniA::Entry::LoadOrder());
    names.clear();
    for (const CSimpleIniA::Entry& entry : found) {
        names.emplace_back(entry.pItem);
    }
    return true;
}

}  // namespace detail
}  // namespace kutility
