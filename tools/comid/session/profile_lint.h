// What a profile file holds that the profile functions pass over without a word: zero bytes,
// a section given again (only its first occurrence is read), a key given again (its first
// occurrence counts), keys above every section, and lines that are neither key=value nor a
// comment. For `comid check`, which names them.
#pragma once

#include <string>
#include <vector>

namespace comid {

// Warnings about `file` (a profile path as the module names it); the keys and lines of
// `section` are looked at in detail. Empty when the file is clean or cannot be read.
std::vector<std::string> lintProfileFile(const std::string& file, const std::string& section);

}  // namespace comid
