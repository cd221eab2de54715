#include "failure_text.h"

namespace capi {

std::string explainFailure(const kutility::SettingsReport* report) {
    if (report == nullptr || report->failure.empty()) {
        return "initialisation failed (the module gave no reason)";
    }
    return report->failure + "; " + report->origin;
}

}  // namespace capi
