#include "temp_folder.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "profile.h"
#include "profile_clock.h"

namespace fs = std::filesystem;

namespace testing_support {

TempFolder::TempFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() / ("comid-test-" + std::to_string(random()));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            m_path = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

std::string TempFolder::file(const std::string& relative) const {
    return (fs::path(m_path) / relative).generic_string();
}

std::string TempFolder::write(const std::string& relative, const std::string& content) const {
    const fs::path target = fs::path(m_path) / relative;
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + target.string());
    }
    letProfilesSettle();
    return target.string();
}

void letProfilesSettle() {
    kutility::detail::moveProfileClock(kutility::kProfileShorterSettleTime);
}

void useTheRealProfileClock() {
    kutility::detail::resetProfileClock();
}

}  // namespace testing_support
