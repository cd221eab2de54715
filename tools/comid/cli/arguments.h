// The command line in UTF-8, the encoding of every text inside comid.
#pragma once

#include <string>
#include <vector>

namespace comid {

// The program's arguments (argv[0] first). On Windows taken from the system's UTF-16 command
// line: the C runtime's argv is in the ANSI code page, which loses a folder name it cannot
// hold and gives one it can in bytes that are not UTF-8.
std::vector<std::string> utf8Arguments(int argc, char** argv);

}  // namespace comid
