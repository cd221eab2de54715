// What a profile file's bytes say as text, the same on every platform.
#pragma once

#include <string>

namespace kutility {
namespace detail {

// A file that begins with a UTF-16 byte-order mark (little- or big-endian, as Notepad's
// "Unicode" saves it), decoded to UTF-8 as the Windows profile functions decode it: the mark
// dropped, an unpaired surrogate read as '?', an odd last byte ignored. False, leaving `text`
// alone, for any other bytes.
bool decodeUtf16(const std::string& bytes, std::string& text);

}  // namespace detail
}  // namespace kutility
