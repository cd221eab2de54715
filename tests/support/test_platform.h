// What the tests need to know about the platform they run on.
#pragma once

namespace testing_support {

// The code page that g_systemLanguageCode holds until a host sets it: 65001 on POSIX, the
// ANSI code page on Windows.
int defaultHostCodePage();

// True when the Windows build runs under Wine rather than on Windows itself.
bool runningUnderWine();

}  // namespace testing_support
