// The last failure of each thread, as comid_last_error tells it.
#pragma once

#include <string>

namespace capi {

// Replaces the calling thread's text (UTF-8); an empty text clears it.
void setLastError(const std::string& text);
// As comid_last_error: copies at most size-1 bytes and a zero, answers the whole length.
int copyLastError(char* text, int size);

// The longest prefix of `text` of at most `limit` bytes that ends at a character boundary.
std::size_t utf8Prefix(const std::string& text, std::size_t limit);

}  // namespace capi
