// Translation catalogues: profile-style files in UTF-8, read as such on every platform.
#pragma once

#include <string>

namespace kutility {
namespace detail {

// The value of `key` in the first section named `section` of the catalogue at `path` (a path
// the OS opens as it is), as UTF-8 bytes. The file is UTF-8, with or without a signature (BOM),
// whatever the system's code page: the system's profile functions would read it in the ANSI
// code page, where UTF-8 text falls apart. Otherwise the profile-file rules apply: names
// compare case-insensitively (ASCII), blanks around names and values are trimmed, one pair of
// matching quotes around a value is removed, lines starting with ';' or '#' are comments, the
// first occurrence wins, a zero byte ends a line. False when the file, section or key is
// missing, or the file is larger than any catalogue (16 MiB). Reads a complete state of the
// file, as the profile lookups do; one saved in UTF-16 is decoded.
bool catalogueValue(const std::string& path, const std::string& section, const std::string& key,
                    std::string& value);

}  // namespace detail
}  // namespace kutility
