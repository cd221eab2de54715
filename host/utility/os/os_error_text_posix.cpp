#include "error_words.h"
#include "os_error_text.h"

namespace kutility {

// glibc's words name an unknown code themselves ("Unknown error 1234").
std::string osErrorText(int code) {
    return detail::tidyErrorWords(std::system_category().message(code));
}

}  // namespace kutility
