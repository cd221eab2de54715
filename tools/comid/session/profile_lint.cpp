#include "profile_lint.h"

#include <algorithm>
#include <map>

#include "file_path.h"
#include "profile.h"
#include "textutil.h"

namespace comid {

namespace {

// Lines quoted in a warning are cut to this length.
constexpr std::size_t kQuoteLength = 40;

using textutil::lowerAscii;

std::string trimmed(const std::string& line) {
    return textutil::trimmed(line, " \t\r");
}

// The line as a warning can show it: printable, and not too long.
std::string shownLine(const std::string& line) {
    std::string shown;
    for (const char c : line.substr(0, kQuoteLength)) {
        const auto byte = static_cast<unsigned char>(c);
        shown.push_back(byte >= 0x20 && byte < 0x7F ? c : '?');
    }
    return "\"" + shown + (line.size() > kQuoteLength ? "...\"" : "\"");
}

class Linter {
public:
    Linter(std::string file, std::string section)
        : m_file(std::move(file)), m_section(lowerAscii(std::move(section))) {}

    void line(std::size_t number, std::string text) {
        const std::size_t zero = text.find('\0');
        if (zero != std::string::npos) {
            m_zeroLines.push_back(number);
            text.resize(zero);  // the profile functions read the line up to there
        }
        text = trimmed(text);
        if (text.empty() || text[0] == ';' || text[0] == '#') {
            return;
        }
        if (text[0] == '[') {
            sectionLine(number, text);
        } else if (!m_inSection) {
            if (text.find('=') != std::string::npos) {
                warn("line " + std::to_string(number) + " of " + m_file + " (" + shownLine(text) +
                     ") comes before any [section]: it belongs to none and is not read");
            }
        } else if (m_current == m_section && m_currentIsFirst) {
            keyLine(number, text);
        }
    }

    std::vector<std::string> finish() {
        if (!m_zeroLines.empty()) {
            std::string where = "line " + std::to_string(m_zeroLines.front());
            if (m_zeroLines.size() > 1) {
                where += ", and " + std::to_string(m_zeroLines.size() - 1) + " more";
            }
            warn(m_file + " holds zero bytes (" + where +
                 "): the rest of such a line is not read (saved as UTF-16, or damaged? it "
                 "should be plain text)");
        }
        return m_warnings;
    }

private:
    void warn(const std::string& text) { m_warnings.push_back(text); }

    void sectionLine(std::size_t number, const std::string& text) {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) {
            warn("line " + std::to_string(number) + " of " + m_file + " (" + shownLine(text) +
                 ") opens a section name without closing it: the line is skipped");
            return;
        }
        m_current = lowerAscii(trimmed(text.substr(1, close - 1)));
        m_inSection = true;
        const auto found = m_sections.emplace(m_current, number);
        m_currentIsFirst = found.second;
        if (!m_currentIsFirst) {
            warn("section [" + m_current + "] appears again at line " + std::to_string(number) +
                 " of " + m_file + " (first at line " + std::to_string(found.first->second) +
                 "): only the first is read, the keys under line " + std::to_string(number) +
                 " are not");
        }
    }

    void keyLine(std::size_t number, const std::string& text) {
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos) {
            warn("line " + std::to_string(number) + " of [" + m_section + "] (" + shownLine(text) +
                 ") is not key=value: it is not read");
            return;
        }
        const std::string key = lowerAscii(trimmed(text.substr(0, equals)));
        const auto found = m_keys.emplace(key, number);
        if (!found.second) {
            warn("[" + m_section + "] holds \"" + key + "\" again at line " +
                 std::to_string(number) + " (first at line " + std::to_string(found.first->second) +
                 "): the first one is used");
        }
    }

    std::string m_file;
    std::string m_section;
    std::string m_current;
    bool m_inSection = false;
    bool m_currentIsFirst = false;
    std::map<std::string, std::size_t> m_sections;  // name: its first line
    std::map<std::string, std::size_t> m_keys;      // of m_section: key: its first line
    std::vector<std::size_t> m_zeroLines;
    std::vector<std::string> m_warnings;
};

}  // namespace

std::vector<std::string> lintProfileFile(const std::string& file, const std::string& section) {
    // The state of the file that lookups answer from, as they read it.
    std::string content;
    if (!kutility::readProfileText(file, content)) {
        return {};
    }
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        content.erase(0, 3);  // UTF-8 signature
    }
    Linter linter(kutility::displayPath(file), section);
    std::size_t number = 1;
    for (std::size_t at = 0; at < content.size(); ++number) {
        std::size_t end = content.find('\n', at);
        end = end == std::string::npos ? content.size() : end;
        linter.line(number, content.substr(at, end - at));
        at = end + 1;
    }
    return linter.finish();
}

}  // namespace comid
