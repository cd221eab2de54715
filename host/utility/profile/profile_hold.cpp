// What the platforms share of holds and of a file's text: the paths, the words for a failure.
#include "profile.h"
#include "profile_store.h"
#include "profile_text.h"

namespace kutility {

ProfileHold::ProfileHold(const std::vector<std::string>& files, Take take) {
    std::vector<std::string> paths;
    for (const std::string& file : files) {
        const std::string path = resolvePath(file);
        if (!path.empty()) {
            paths.push_back(path);
        }
    }
    detail::HoldFailure why;
    m_held = detail::holdProfiles(paths, take == Take::latest, why);
    if (!m_held) {
        m_failure = displayPath(why.path) + " is being written: " +
                    (why.interrupted
                         ? std::string("the wait for it was interrupted")
                         : "it kept changing for " + std::to_string((why.waitedMs + 500) / 1000) +
                               " s, and a half-written file is not read");
    }
}

ProfileHold::~ProfileHold() = default;

bool readProfileText(const std::string& file, std::string& text) {
    const std::string path = resolvePath(file);
    std::string bytes;
    if (path.empty() || !detail::completeBytes(path, bytes)) {
        return false;
    }
    if (!detail::decodeUtf16(bytes, text)) {
        text = std::move(bytes);
    }
    return true;
}

}  // namespace kutility
