// Profile (INI) files with the semantics of the Windows profile functions.
//
// Paths may use `\` or `/`; a relative path resolves against the host's base folder. Paths,
// names and values are UTF-8 on every platform. (Windows reads a file without a byte-order
// mark in its ANSI code page, and Notepad's "Unicode" files in UTF-16: the values come in
// UTF-8 either way.)
// Section and key names compare case-insensitively, blanks around names and values are
// trimmed, matching quotes (double or single) around a value are removed, `;` or `#` starts a
// comment line, and the first occurrence of a key wins. A section that appears again is read
// only where it first appears; keys before the first section and a line that opens a section
// name without closing it belong to no section. A file in UTF-16 with a byte-order mark (as
// Notepad's "Unicode" saves it) is read as the Windows profile functions read it, its values in
// UTF-8 on every platform (an unpaired surrogate as the replacement character). Null pointers
// are taken as missing: a null section, key or file gives the default.
//
// Every call sees the file in a complete state: as it is now, or, while it is being written in
// place (an editor or `cp` truncating and rewriting it), as it was before. A save that renames
// a finished file into place is seen at once (a lookup waits 25 ms to see the new file stay as
// it is); one that rewrites the file in place once the file has not changed for
// kProfileSettleTime. A hold (ProfileHold) gives a group of lookups one state.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "export.h"

// Copies the value of `key` in `section` (or `defaultText` when the file, section or key is
// missing) into `buffer`, cut to size-1 characters and always zero-terminated. Answers the
// number of characters copied.
KUTILITY_API std::uint32_t kelGetPrivateProfileString(const char* section, const char* key,
                                                      const char* defaultText, char* buffer,
                                                      std::uint32_t size, const char* file);

// The integer value of `key`: optional blanks and sign, then decimal digits up to the first
// other character ("12ab" is 12, "ab" is 0), modulo 2^32. An absent key or an empty value
// answers `defaultValue`.
KUTILITY_API std::uint32_t kelGetPrivateProfileInt(const char* section, const char* key,
                                                   int defaultValue, const char* file);

// Reads `key` as pairs "pos:value|pos:value" (decimal, optionally signed, or 0x hex) into
// `map`, which is cleared first. Answers 0, or the number of malformed pairs, which are skipped:
// a number that is not whole or does not fit an int, and a position given again (the first
// stays). Empty pieces (a stray `|`) are ignored. An absent key gives an empty map and 0.
KUTILITY_API int getIntMap(const std::string& file, const std::string& section,
                           const std::string& key, std::map<int, int>& map);

namespace kutility {

// The folder that relative profile paths resolve against, made absolute when it is set. The
// default (also after setting the empty text) is the folder of the host program, not the
// current directory: a service or a shortcut with another start folder finds the
// configuration beside the program.
KUTILITY_API void setBaseFolder(const std::string& folder);
KUTILITY_API std::string baseFolder();

// A profile path as the OS sees it: separators unified, relative paths under the base folder.
KUTILITY_API std::string resolvePath(const std::string& path);
// The same with the platform's own separators, for messages to people.
KUTILITY_API std::string displayPath(const std::string& path);

// The whole value of a key without a size limit; false when the file, section or key is missing.
KUTILITY_API bool readProfileValue(const std::string& file, const std::string& section,
                                   const std::string& key, std::string& value);

// Values a host gives on its command line in place of what a profile file holds: every lookup
// of `key` in `section` of `file` (in every section when `section` is "*") answers `value`,
// whatever the file holds, also when the file or the section is missing. `file` is named as
// the lookups name it and compared after both are resolved against the base folder; names
// compare without regard to case. The last one given for a key stands.
KUTILITY_API void setProfileOverride(const std::string& file, const std::string& section,
                                     const std::string& key, const std::string& value);
KUTILITY_API void clearProfileOverrides();
// Whether a lookup of `key` in `section` of `file` is answered by an override; its value.
KUTILITY_API bool profileOverride(const std::string& file, const std::string& section,
                                  const std::string& key, std::string& value);

// The key names of a section, in file order; false when the file or the section is missing.
KUTILITY_API bool readProfileKeys(const std::string& file, const std::string& section,
                                  std::vector<std::string>& keys);

// The bytes of a file's complete state, as lookups see it (held, or the last complete one), a
// file in UTF-16 decoded to UTF-8; false when the file is missing or no profile file.
KUTILITY_API bool readProfileText(const std::string& file, std::string& text);

// A file rewritten in place counts as complete once it has not changed for this long; one that
// is empty or shorter than its last complete state (as a truncation on the way to a rewrite
// leaves it) once it has not changed for the longer time.
constexpr std::chrono::milliseconds kProfileSettleTime{100};
constexpr std::chrono::milliseconds kProfileShorterSettleTime{1000};
// How long a lookup or a hold waits for a complete state when it needs one.
constexpr std::chrono::milliseconds kProfileSettleWait{2000};

// While it lives, every lookup of the named files made on this thread answers from one complete
// state of each, so that a group of lookups (an initialisation) sees a configuration that the
// files really held, never a mixture or a half-written one. Holds nest; a file held already
// keeps its state. A hold lives on the thread that made it.
class KUTILITY_API ProfileHold {
public:
    enum class Take {
        latest,        // the file's state now; one being written is waited for (kProfileSettleWait)
        lastComplete,  // the last complete state seen, the one before a write in progress
    };

    explicit ProfileHold(const std::vector<std::string>& files, Take take = Take::latest);
    ~ProfileHold();
    ProfileHold(const ProfileHold&) = delete;
    ProfileHold& operator=(const ProfileHold&) = delete;

    // Whether every file had a complete state in time; if not, nothing is held and failure()
    // says which file and why ("... is being written: it kept changing for 2 s").
    bool ok() const { return m_failure.empty(); }
    const std::string& failure() const { return m_failure; }

private:
    std::shared_ptr<void> m_held;
    std::string m_failure;
};

// A file larger than this is no profile file: its lookups answer the defaults.
constexpr std::uint64_t kMaxProfileBytes = 16U << 20U;

// What a profile path names, so that a host can say why a file gives only defaults rather than
// call it absent.
struct ProfileFileState {
    enum class Kind {
        missing,     // nothing there (or a folder on the way is missing)
        readable,    // a regular file this process may read, of profile size
        unreadable,  // there, but the OS refuses it: `error` (EACCES, ERROR_ACCESS_DENIED, ...)
        notRegular,  // a folder, a FIFO, a device: never opened, so never waited for
        tooLarge,    // a regular file over kMaxProfileBytes (`size`)
    };
    Kind kind = Kind::missing;
    int error = 0;
    std::uint64_t size = 0;  // readable and tooLarge
};

// The state of `file`, its path resolved as the lookups resolve it.
KUTILITY_API ProfileFileState profileFileState(const std::string& file);

}  // namespace kutility
