// A folder of the program's own under the system's temporary folder, removed with everything
// in it when done; and writing a whole file.
#pragma once

#include <filesystem>
#include <string>

namespace comid {

class ScratchFolder {
public:
    // Named `prefix` and a random number. path() is empty when none could be made.
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Writes `text` as the whole of `file`, making its folders; false when it could not.
bool writeTextFile(const std::filesystem::path& file, const std::string& text);

}  // namespace comid
