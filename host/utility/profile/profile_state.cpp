#include "profile.h"
#include "profile_store.h"

namespace kutility {

ProfileFileState profileFileState(const std::string& file) {
    const std::string path = resolvePath(file);
    return path.empty() ? ProfileFileState() : detail::fileState(path);
}

}  // namespace kutility
