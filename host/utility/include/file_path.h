// Paths are UTF-8 texts on every platform: what a host hands the libraries, what they keep and
// what they report. They meet the OS at the edges only, as they are on POSIX and in UTF-16 on
// Windows (std::filesystem's own form there, and what the libraries' system calls take), so
// that a folder of any name works whatever the system's code page.
#pragma once

#include <filesystem>
#include <string>

#include "export.h"

namespace kutility {

// The path that a UTF-8 text names, for std::filesystem and the file streams (never construct
// one from a std::string directly: on Windows that reads the bytes in another code page). On
// Windows a text that is not UTF-8 names no file: the empty path.
KUTILITY_API std::filesystem::path fsPath(const std::string& utf8);

// A std::filesystem path as the project's text, UTF-8.
KUTILITY_API std::string utf8Path(const std::filesystem::path& path);

// Why `folder` cannot serve as a base folder: "does not exist", "is not a folder", "is not
// UTF-8", "cannot be read: <the OS's words>"; empty when it is a folder whose entries can be
// listed. A folder that cannot be read would leave every key at its default.
KUTILITY_API std::string folderProblem(const std::string& folder);

}  // namespace kutility
