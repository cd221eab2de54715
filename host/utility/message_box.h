// The platform's own way of showing an operator message.
#pragma once

namespace uibase {

int showDefaultMessageBox(const char* text, unsigned type, unsigned flags);

}  // namespace uibase
