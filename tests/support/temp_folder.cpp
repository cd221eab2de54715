#include "temp_folder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "file_path.h"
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
            m_path = candidate.generic_u8string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(kutility::fsPath(m_path), ignored);
}

std::string TempFolder::file(const std::string& relative) const {
    return (kutility::fsPath(m_path) / kutility::fsPath(relative)).generic_u8string();
}

std::string TempFolder::write(const std::string& relative, const std::string& content) const {
    const fs::path target = kutility::fsPath(m_path) / kutility::fsPath(relative);
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + kutility::utf8Path(target));
    }
    letProfilesSettle();
    return kutility::utf8Path(target);
}

std::string TempFolder::read(const std::string& relative) const {
    std::ifstream in(kutility::fsPath(m_path) / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void letProfilesSettle() {
    kutility::detail::moveProfileClock(kutility::kProfileShorterSettleTime);
}

void useTheRealProfileClock() {
    kutility::detail::resetProfileClock();
}

}  // namespace testing_support
