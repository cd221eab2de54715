#include "translate.h"

#include <mutex>

#include "codepage.h"
#include "profile.h"
#include "translate_catalogue.h"

int g_systemLanguageCode = kutility::detail::platformCodePage();
int g_enableTranslate = 0;

namespace {

std::mutex g_languageMutex;
std::string g_language = "en";

}  // namespace

namespace kutility {

// A language names a file inside config/lang: letters, digits, '-' and '_' only, so that no
// setting can point the catalogue elsewhere.
bool isTranslateLanguage(const std::string& language) {
    if (language.empty() || language.size() > 64) {
        return false;
    }
    for (const char c : language) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

}  // namespace kutility

namespace {

// The catalogue's text for a line; an empty entry is one not yet translated.
bool catalogueText(const std::string& fileKey, int line, std::string& text) {
    const std::string language = kutility::translateLanguage();
    if (!kutility::isTranslateLanguage(language)) {
        return false;
    }
    const std::string catalogue = kutility::cataloguePath(language);
    return kutility::detail::catalogueValue(catalogue, fileKey, std::to_string(line), text) &&
           !text.empty();
}

}  // namespace

std::string translateCode(const std::string& fileKey, int line, const std::string& literal) {
    const int hostCodePage = g_systemLanguageCode;
    std::string text;
    if (g_enableTranslate != 0 && catalogueText(fileKey, line, text)) {
        return kutility::convertCodePage(text, kutility::kCodePageUtf8, hostCodePage);
    }
    return kutility::convertCodePage(literal, kutility::kCodePageGbk, hostCodePage);
}

namespace kutility {

void setTranslateLanguage(const std::string& language) {
    std::lock_guard<std::mutex> lock(g_languageMutex);
    g_language = language;
}

std::string translateLanguage() {
    std::lock_guard<std::mutex> lock(g_languageMutex);
    return g_language;
}

std::string cataloguePath(const std::string& language) {
    return resolvePath("config/lang/" + language + ".ini");
}

int systemCodePage() {
    return detail::platformCodePage();
}

std::string convertCodePage(const std::string& text, int fromCodePage, int toCodePage) {
    std::string converted;
    if (text.empty() || fromCodePage == toCodePage ||
        !detail::convertText(text, fromCodePage, toCodePage, converted)) {
        return text;
    }
    return converted;
}

bool codePageSupported(int codePage) {
    std::string ignored;
    return detail::convertText(std::string(), codePage, kCodePageUtf8, ignored);
}

}  // namespace kutility
