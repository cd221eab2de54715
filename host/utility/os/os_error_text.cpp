#include "os_error_text.h"

#include "error_words.h"
#include "utf8_text.h"

namespace kutility {

namespace detail {

std::string tidyErrorWords(const std::string& words) {
    std::string text;
    bool blank = false;
    for (const char c : words) {
        if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
            blank = !text.empty();
            continue;
        }
        if (blank) {
            text += ' ';
            blank = false;
        }
        text += c;
    }
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return textutil::escapedUtf8(text);
}

}  // namespace detail

std::string osErrorText(const std::error_code& error) {
    if (error.category() == std::system_category()) {
        return osErrorText(error.value());
    }
    return detail::tidyErrorWords(error.message());
}

}  // namespace kutility
