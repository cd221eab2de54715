// Localised texts and code pages.
#pragma once

#include <string>

#include "export.h"

// The host's code page (936 GBK, 65001 UTF-8, 1252, ...); set by the host from its locale.
extern KUTILITY_API int g_systemLanguageCode;
// 0: the modules' own texts are shown as they are; non-zero: translated where a catalogue has them.
extern KUTILITY_API int g_enableTranslate;

// The text to show for a module's literal (GBK): with translation on and an entry for
// `line` in section `fileKey` of the active catalogue config/lang/<language>.ini under the base
// folder (UTF-8 with or without a signature, whatever the system's code page), that entry;
// otherwise the literal. Either way converted to g_systemLanguageCode. An empty entry counts as
// missing (not yet translated).
KUTILITY_API std::string translateCode(const std::string& fileKey, int line,
                                       const std::string& literal);

namespace kutility {

constexpr int kCodePageGbk = 936;
constexpr int kCodePageUtf8 = 65001;

// The catalogue that translateCode reads (config/lang/<language>.ini); default "en". A name
// other than letters, digits, '-' and '_' finds no catalogue, so only the literals are used.
KUTILITY_API void setTranslateLanguage(const std::string& language);
// True when `language` can name a catalogue (letters, digits, '-' and '_', at most 64).
KUTILITY_API bool isTranslateLanguage(const std::string& language);
KUTILITY_API std::string translateLanguage();
// The catalogue of `language` as translateCode reads it: config/lang/<language>.ini under the
// base folder.
KUTILITY_API std::string cataloguePath(const std::string& language);

// The code page of the platform's narrow texts: the ANSI code page on Windows, 65001
// elsewhere. g_systemLanguageCode starts with it. (The project's own texts, paths included,
// are UTF-8 whatever it is.)
KUTILITY_API int systemCodePage();

// Converts `text` between code pages. Bytes that do not convert are replaced with '?'; an
// unknown code page leaves the text unchanged.
KUTILITY_API std::string convertCodePage(const std::string& text, int fromCodePage, int toCodePage);

// Whether this platform converts to and from `codePage`, so a host may name it as its own.
KUTILITY_API bool codePageSupported(int codePage);

}  // namespace kutility
