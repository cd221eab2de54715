// The profile keys of the reader: where each lives, its kind and its default.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace comid {

// Every setting of the reader lives in this file; the device's own file only names the section.
constexpr const char* kStaticIni = ".\\config\\static.ini";
constexpr const char* kDefaultSection = "comid";
constexpr const char* kCommonSection = "common";

// Each text key is read through a buffer of this many characters, its zero included.
constexpr std::size_t kTextBufferSize = 1024;
constexpr std::size_t kLongestTextValue = kTextBufferSize - 1;

enum class KeyKind {
    text,     // a text, cut to kLongestTextValue characters
    integer,  // a decimal integer, modulo 2^32; an empty value counts as absent
    pairs,    // position:value pairs separated by '|'
};

struct KeyInfo {
    const char* name;
    KeyKind kind;
    const char* fallback;  // the default, as text
    int number;            // the default of an integer key
};

namespace keys {

// Where the section is named: [common] of the device file, then [comid] of kStaticIni.
inline constexpr KeyInfo section{"section", KeyKind::text, "", 0};
inline constexpr KeyInfo selectSection{"select-section", KeyKind::text, "", 0};

// The reader's own section, in the order the reader reads them.
inline constexpr KeyInfo type{"type", KeyKind::text, "com", 0};
inline constexpr KeyInfo port{"port", KeyKind::text, "1", 0};
inline constexpr KeyInfo param{"param", KeyKind::text, "", 0};
inline constexpr KeyInfo readCmd{"readcmd", KeyKind::text, "", 0};
inline constexpr KeyInfo effBegin{"effstr-begin", KeyKind::integer, "0", 0};
inline constexpr KeyInfo effEnd{"effstr-end", KeyKind::integer, "0", 0};
inline constexpr KeyInfo fixLength{"fix-length", KeyKind::integer, "0", 0};
inline constexpr KeyInfo endByEnter{"end-by-enter", KeyKind::integer, "0", 0};
inline constexpr KeyInfo posValues{"pos-values", KeyKind::pairs, "", 0};
inline constexpr KeyInfo timeouts{"timeouts", KeyKind::integer, "200", 200};
// Read only after the transport opened.
inline constexpr KeyInfo maxLength{"max-length", KeyKind::integer, "0", 0};
inline constexpr KeyInfo minLength{"min-length", KeyKind::integer, "0", 0};
inline constexpr KeyInfo numberSerials{"number-serials", KeyKind::text, "", 0};
// Read at every binary-mode card.
inline constexpr KeyInfo isBcd{"is-bcd", KeyKind::integer, "0", 0};

}  // namespace keys

// The keys of the reader's section, in the order it reads them: the described ones, then the
// frame rules (frame_rules.h), then "is-bcd", which is read at each binary-mode card.
const std::vector<const KeyInfo*>& sectionKeys();

// The key of the reader's section named `name` (any case), or nullptr.
const KeyInfo* findSectionKey(const std::string& name);

// Whether `text`, the value of an integer key as written, is a whole decimal number that the
// reader reads as `number`: false for one it reads otherwise ("12ab", "0x08", one beyond 32
// bits, which wraps).
bool integerReadAsWritten(const std::string& text, int number);

// The serial transport is chosen by exactly this type text, in this case; any other is UDP.
bool selectsSerialPort(const std::string& type);

}  // namespace comid
