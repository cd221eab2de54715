// A configuration file as text, for showing a section and adding one: its sections with their
// lines as written (comments included), and the edits detect makes, which keep every other
// line as it was.
#pragma once

#include <string>
#include <vector>

namespace comid {

struct ConfigSection {
    std::string name;                // as written between the brackets
    std::vector<std::string> lines;  // the header first, then every line up to the next header
};

class ConfigText {
public:
    // Lines before the first section form a section without name.
    explicit ConfigText(const std::string& text);

    const std::vector<ConfigSection>& sections() const { return m_sections; }
    // The section of this name (letter case does not count), or nullptr.
    const ConfigSection* find(const std::string& name) const;
    // The value of `key` in the section as written (the first one), "" when absent.
    static std::string value(const ConfigSection& section, const std::string& key);
    // The section with `key` set to `value`: the key's line replaced where it is, else a line
    // added behind the header and the lines of key=value already there.
    static ConfigSection withValue(ConfigSection section, const std::string& key,
                                   const std::string& value);
    // The section's lines of settings only (no comments, no blank lines), for comparing.
    static std::vector<std::string> settings(const ConfigSection& section);
    // The section without the comments and blank lines behind its last setting: those tell of
    // what follows it.
    static ConfigSection withoutTrailer(ConfigSection section);

    // Adds a section at the end, or replaces the one of the same name.
    void put(const ConfigSection& section);
    std::string text() const;

private:
    std::vector<ConfigSection> m_sections;
};

// The first name of the form "NAME-2", "NAME-3", ... that `text` has no section of.
std::string freeSectionName(const ConfigText& text, const std::string& name);

}  // namespace comid
