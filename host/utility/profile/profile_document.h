// One parsed profile file (POSIX, SimpleIni), answering lookups as the Windows profile
// functions do.
#pragma once

#include <SimpleIni.h>

#include <string>
#include <vector>

namespace kutility {
namespace detail {

class ProfileDocument {
public:
    // Parses a file's bytes (UTF-16 with a byte-order mark decoded as the Windows functions do).
    explicit ProfileDocument(const std::string& bytes);
    ProfileDocument(const ProfileDocument&) = delete;
    ProfileDocument& operator=(const ProfileDocument&) = delete;

    // The value of `key` in the first section named `section`, blanks and one pair of matching
    // quotes removed; false when the section or the key is missing.
    bool lookup(const std::string& section, const std::string& key, std::string& value) const;
    // The key names of the first section named `section`, in file order, each once; false when
    // the section is missing.
    bool keys(const std::string& section, std::vector<std::string>& names) const;

private:
    CSimpleIniA m_ini;
};

}  // namespace detail
}  // namespace kutility
