#include "system_text.h"

#include "os.h"
#include "translate.h"

namespace capi {

std::string fromSystem(const std::string& text) {
    return kutility::convertCodePage(text, kutility::systemCodePage(), kutility::kCodePageUtf8);
}

}  // namespace capi
