#include "last_error.h"

#include <cstring>

namespace capi {

namespace {

// Plain storage, no destructor: a thread may outlive the library, which a host may unload.
constexpr std::size_t kCapacity = 4096;
thread_local char t_text[kCapacity];
thread_local std::size_t t_length = 0;

bool continuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::size_t utf8Prefix(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    std::size_t end = limit;
    while (end > 0 && continuationByte(text[end])) {
        --end;
    }
    return end;
}

void setLastError(const std::string& text) {
    t_length = utf8Prefix(text, kCapacity - 1);
    std::memcpy(t_text, text.data(), t_length);
    t_text[t_length] = '\0';
}

int copyLastError(char* text, int size) {
    if (text != nullptr && size > 0) {
        const std::string whole(t_text, t_length);
        const std::size_t copied = utf8Prefix(whole, static_cast<std::size_t>(size) - 1);
        std::memcpy(text, t_text, copied);
        text[copied] = '\0';
    }
    return static_cast<int>(t_length);
}

}  // namespace capi
