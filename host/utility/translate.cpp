// STUB: replaced by the localised-text work.
#include "translate.h"

int g_systemLanguageCode = 65001;
int g_enableTranslate = 0;
std::string translateCode(const std::string&, int, const std::string& literal) { return literal; }
namespace kutility {
void setTranslateLanguage(const std::string&) {}
std::string translateLanguage() { return "en"; }
std::string convertCodePage(const std::string& text, int, int) { return text; }
}  // namespace kutility
