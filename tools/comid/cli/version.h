// What `comid --version` says: the project's version, how this program was built, and for
// which platform.
#pragma once

#include <string>

namespace comid {

struct VersionInfo {
    std::string version;   // the project's version, e.g. 1.0.0
    std::string build;     // build type and compiler, e.g. "RelWithDebInfo, GNU 12.2.0"
    std::string platform;  // system and processor, e.g. "Linux x86_64"
};

VersionInfo versionInfo();
// "comid 1.0.0 (RelWithDebInfo, GNU 12.2.0; Linux x86_64)"
std::string versionText();
// {"version":"1.0.0","build":"RelWithDebInfo, GNU 12.2.0","platform":"Linux x86_64"}
std::string versionJson();

}  // namespace comid
