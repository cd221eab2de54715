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
    // Writes a file, creating the folders on its way; answers its path. The profile cache's
    // clock then moves on by the time a file rewritten in place takes to count as complete
    // (letProfilesSettle), so that a test reads what it wrote at once, as a host reads a file
    // written a while ago.
    std::string write(const std::string& relative, const std::string& content) const;
    // The whole of a file in the folder; "" when it cannot be read.
    std::string read(const std::string& relative) const;

private:
    std::string m_path;
};

// Moves the profile cache's clock on by the longest time a file rewritten in place takes to
// count as complete: time passes for every profile file changed so far, without waiting.
void letProfilesSettle();
// Puts the profile cache's clock back to the real one, for a test whose files change as time
// really passes (a writer on a thread of its own).
void useTheRealProfileClock();

}  // namespace testing_support
