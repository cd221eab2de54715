#include "failure_text.h"

#include "os.h"
#include "translate.h"

namespace capi {

std::string fromSystem(const std::string& text) {
    return kutility::convertCodePage(text, kutility::systemCodePage(), kutility::kCodePageUtf8);
}

std::string explainFailure(const kutility::SettingsReport* report) {
    if (report == nullptr || report->failure.empty()) {
        return "initialisation failed (the module gave no reason)";
    }
    return fromSystem(report->failure + "; " + report->origin);
}

}  // namespace capi
