#include "config_text.h"

#include <sstream>

#include "textutil.h"

namespace comid {

namespace {

std::string trimmed(const std::string& line) {
    return textutil::trimmed(line, textutil::kWhitespace);
}

// The section name of a header line "[name]"; false for any other line.
bool headerName(const std::string& line, std::string& name) {
    const std::string text = trimmed(line);
    if (text.size() < 2 || text.front() != '[') {
        return false;
    }
    const std::size_t close = text.find(']');
    if (close == std::string::npos) {
        return false;
    }
    name = trimmed(text.substr(1, close - 1));
    return true;
}

bool isSetting(const std::string& line) {
    const std::string text = trimmed(line);
    return !text.empty() && text[0] != ';' && text[0] != '#' && text[0] != '[' &&
           text.find('=') != std::string::npos;
}

// The key of a setting line, as the profile functions compare it.
std::string keyOf(const std::string& line) {
    const std::string text = trimmed(line);
    return textutil::lowerAscii(trimmed(text.substr(0, text.find('='))));
}

}  // namespace

ConfigText::ConfigText(const std::string& text) {
    m_sections.push_back(ConfigSection{});
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::string name;
        if (headerName(line, name)) {
            m_sections.push_back(ConfigSection{name, {}});
        }
        m_sections.back().lines.push_back(line);
    }
}

const ConfigSection* ConfigText::find(const std::string& name) const {
    for (std::size_t i = 1; i < m_sections.size(); ++i) {
        if (textutil::lowerAscii(m_sections[i].name) == textutil::lowerAscii(name)) {
            return &m_sections[i];
        }
    }
    return nullptr;
}

std::string ConfigText::value(const ConfigSection& section, const std::string& key) {
    for (const std::string& line : section.lines) {
        if (isSetting(line) && keyOf(line) == textutil::lowerAscii(key)) {
            return trimmed(line.substr(line.find('=') + 1));
        }
    }
    return std::string();
}

ConfigSection ConfigText::withValue(ConfigSection section, const std::string& key,
                                    const std::string& value) {
    std::size_t behindSettings = section.lines.empty() ? 0 : 1;
    for (std::size_t i = 0; i < section.lines.size(); ++i) {
        if (!isSetting(section.lines[i])) {
            continue;
        }
        if (keyOf(section.lines[i]) == textutil::lowerAscii(key)) {
            section.lines[i] = key;
            section.lines[i].append("=").append(value);
            return section;
        }
        behindSettings = i + 1;
    }
    section.lines.insert(section.lines.begin() + static_cast<std::ptrdiff_t>(behindSettings),
                         key + "=" + value);
    return section;
}

std::vector<std::string> ConfigText::settings(const ConfigSection& section) {
    std::vector<std::string> found;
    for (const std::string& line : section.lines) {
        if (isSetting(line)) {
            found.push_back(keyOf(line) + "=" + trimmed(line.substr(line.find('=') + 1)));
        }
    }
    return found;
}

ConfigSection ConfigText::withoutTrailer(ConfigSection section) {
    while (section.lines.size() > 1 && !isSetting(section.lines.back())) {
        section.lines.pop_back();
    }
    return section;
}

void ConfigText::put(const ConfigSection& section) {
    for (std::size_t i = 1; i < m_sections.size(); ++i) {
        if (textutil::lowerAscii(m_sections[i].name) == textutil::lowerAscii(section.name)) {
            m_sections[i] = section;
            return;
        }
    }
    // A blank line between the last section and the new one.
    ConfigSection& last = m_sections.back();
    if (!last.lines.empty() && !trimmed(last.lines.back()).empty()) {
        last.lines.emplace_back();
    }
    m_sections.push_back(section);
}

std::string ConfigText::text() const {
    std::string out;
    for (const ConfigSection& section : m_sections) {
        for (const std::string& line : section.lines) {
            out += line + "\n";
        }
    }
    return out;
}

std::string freeSectionName(const ConfigText& text, const std::string& name) {
    for (int n = 2;; ++n) {
        std::string candidate = name + "-" + std::to_string(n);
        if (text.find(candidate) == nullptr) {
            return candidate;
        }
    }
}

}  // namespace comid
