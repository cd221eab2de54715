#include "version.h"

#include "comid_version.h"
#include "json.h"

namespace comid {

VersionInfo versionInfo() {
    return {COMID_VERSION, COMID_BUILD, COMID_PLATFORM};
}

std::string versionText() {
    const VersionInfo info = versionInfo();
    return "comid " + info.version + " (" + info.build + "; " + info.platform + ")";
}

std::string versionJson() {
    const VersionInfo info = versionInfo();
    return "{\"version\":" + jsonString(info.version) + ",\"build\":" + jsonString(info.build) +
           ",\"platform\":" + jsonString(info.platform) + "}";
}

}  // namespace comid
