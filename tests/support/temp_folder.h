// A folder of its own for one test, removed with everything in it afterwards. Paths in UTF-8.
#pragma once

#include <string>

namespace testing_support {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Absolute, with '/' separators on every platform (as kutility::resolvePath gives paths).
    const std::string& path() const { return m_path; }
    // The absolute path of `relative` (with '/' separators) inside the folder.
    std::string file(const std::string& relative) const;
    // Writes a file, creating the folders on its way; answers its path.
    std::string write(const std::string& relative, const std::string& content) const;
    // The whole of a file in the folder; "" when it cannot be read.
    std::string read(const std::string& relative) const;

private:
    std::string m_path;
};

}  // namespace testing_support
