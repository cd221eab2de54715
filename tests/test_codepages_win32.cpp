// Texts on Windows systems of every code page. CTest runs this program under Wine with
// LC_ALL=zh_CN.GBK (ANSI code page 936), en_US.UTF-8 and de_DE.CP1252 (both 1252).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "loaded_reader.h"
#include "message_box_win32.h"
#include "profile.h"
#include "program_folder.h"
#include "temp_folder.h"
#include "test_platform.h"
#include "translate.h"
#include "udp_peer.h"
#include "uibase.h"

namespace {

using testing_support::TempFolder;

// This source file is UTF-8.
const std::string kSuccessUtf8 = "操作成功！";
const std::string kSuccessGbk = "\xb2\xd9\xd7\xf7\xb3\xc9\xb9\xa6\xa3\xa1";
const std::string kFrenchUtf8 = "Opération réussie !";
const std::string kFrench1252 = "Op\xe9ration r\xe9ussie !";
const std::string kConfigErrorGbk =
    "\xc5\xe4\xd6\xc3\xce\xc4\xbc\xfe\xb4\xed\xce\xf3\xa3\xac\xd2\xfd\xd3\xc3\xb5\xc4\xd0\xf2"
    "\xba\xc5\xb4\xf3\xd3\xda\xd7\xee\xb4\xf3\xb3\xa4\xb6\xc8\xa3\xa1";
const std::string kConfigErrorUtf8 = "配置文件错误，引用的序号大于最大长度！";
const std::wstring kConfigErrorWide =
    L"\u914d\u7f6e\u6587\u4ef6\u9519\u8bef\uff0c\u5f15\u7528\u7684\u5e8f\u53f7\u5927\u4e8e"
    L"\u6700\u5927\u957f\u5ea6\uff01";
const char* const kFileKey = ".\\hardware_COMID.cpp";

// What reached MessageBoxW; the box runs on a thread of its own.
struct ShownBox {
    std::mutex mutex;
    std::condition_variable changed;
    bool shown = false;
    std::wstring text;
    std::wstring caption;
};
ShownBox g_box;

int WINAPI recordBox(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
    std::lock_guard<std::mutex> lock(g_box.mutex);
    g_box.shown = true;
    g_box.text = text;
    g_box.caption = caption;
    g_box.changed.notify_all();
    return IDOK;
}

class WindowsTexts : public ::testing::Test {
protected:
    void SetUp() override {
        uibase::setMessageBoxWFunction(recordBox);
        std::lock_guard<std::mutex> lock(g_box.mutex);
        g_box.shown = false;
    }
    void TearDown() override {
        uibase::setMessageBoxWFunction(nullptr);
        kutility::setBaseFolder("");
        kutility::setTranslateLanguage("en");
        g_enableTranslate = 0;
        g_systemLanguageCode = m_hostCodePage;
    }

    // The text of the next message box (and its caption); empty when none came within seconds.
    static std::wstring shownText(std::wstring* caption = nullptr) {
        std::unique_lock<std::mutex> lock(g_box.mutex);
        g_box.changed.wait_for(lock, std::chrono::seconds(10), [] { return g_box.shown; });
        const bool shown = g_box.shown;
        g_box.shown = false;
        if (caption != nullptr) {
            *caption = shown ? g_box.caption : std::wstring();
        }
        return shown ? g_box.text : std::wstring();
    }

    const int m_hostCodePage = g_systemLanguageCode;
};

// The locale really gave the code page the cases below are meant for.
TEST_F(WindowsTexts, TheHostCodePageIsTheSystemsAsTheLocaleSetsIt) {
    EXPECT_EQ(m_hostCodePage, static_cast<int>(::GetACP()));
    const char* locale = std::getenv("LC_ALL");
    if (locale == nullptr) {
        GTEST_SKIP() << "run without a locale of its own";
    }
    const std::map<std::string, UINT> ansiCodePages{
        {"zh_CN.GBK", 936}, {"en_US.UTF-8", 1252}, {"de_DE.CP1252", 1252}};
    const auto expected = ansiCodePages.find(locale);
    ASSERT_NE(expected, ansiCodePages.end()) << "a locale of no case: " << locale;
    EXPECT_EQ(::GetACP(), expected->second);
}

// A UTF-8 catalogue's text arrives byte-exact in the host code page, whatever the system's;
// the profile functions of the system would have read the file in its ANSI code page.
TEST_F(WindowsTexts, CatalogueTextArrivesByteExactInTheHostCodePage) {
    TempFolder folder;
    folder.write("config/lang/zh.ini",
                 "[.\\hardware_COMID.cpp]\n362=" + kSuccessUtf8 + "\n363=" + kFrenchUtf8 + "\n");
    folder.write("config/lang/bom.ini", "\xEF\xBB\xBF[.\\hardware_COMID.cpp]\r\n362=" +
                                            kSuccessUtf8 + "\r\n363=" + kFrenchUtf8 + "\r\n");
    kutility::setBaseFolder(folder.path());
    g_enableTranslate = 1;

    // The texts in the code pages of the three systems, and in UTF-8 for a host that asks.
    const std::map<int, std::pair<std::string, std::string>> expected{
        {936, {kSuccessGbk, "Op\xa8\xa6ration r\xa8\xa6ussie !"}},
        {1252, {"?????", kFrench1252}},
        {65001, {kSuccessUtf8, kFrenchUtf8}},
    };
    for (const int codePage : {m_hostCodePage, 65001}) {
        const auto texts = expected.find(codePage);
        ASSERT_NE(texts, expected.end()) << "no expected texts for code page " << codePage;
        g_systemLanguageCode = codePage;
        for (const char* language : {"zh", "bom"}) {
            kutility::setTranslateLanguage(language);
            EXPECT_EQ(translateCode(kFileKey, 362, "literal"), texts->second.first)
                << language << " in " << codePage;
            EXPECT_EQ(translateCode(kFileKey, 363, "literal"), texts->second.second)
                << language << " in " << codePage;
        }
    }
}

// A host whose code page is 936 on a Western system: the module's Chinese texts are shown as
// they are, not as the question marks of the ANSI code page.
TEST_F(WindowsTexts, TheMessageBoxShowsTheTextOfTheHostCodePage) {
    g_systemLanguageCode = 936;
    AllMessageBox(kConfigErrorGbk.c_str(), 0, 0);
    std::wstring caption;
    EXPECT_EQ(shownText(&caption), kConfigErrorWide);
    EXPECT_EQ(caption, L"test_codepages.exe");

    g_systemLanguageCode = 65001;
    AllMessageBox(kConfigErrorUtf8.c_str(), 0, 0);
    EXPECT_EQ(shownText(), kConfigErrorWide);
}

// The whole way: the module's configuration error, with the localised-text rule, to the box.
TEST_F(WindowsTexts, TheModulesConfigurationErrorIsShownInChinese) {
    TempFolder folder;
    folder.write("config/static.ini", "[comid]\ntype=udp\nport=127.0.0.1:" +
                                          std::to_string(testing_support::freeUdpPort()) +
                                          "\nmax-length=8\nnumber-serials=3|4|5|9\n");
    testing_support::LoadedReader reader(folder.path());
    g_systemLanguageCode = 936;  // translation off: the literal itself
    EXPECT_FALSE(reader.initialize());
    EXPECT_EQ(shownText(), kConfigErrorWide);
}

// A base folder whose name the ANSI code page cannot hold (Chinese on a Western system) is
// given to the narrow file functions by its short name.
TEST_F(WindowsTexts, AFolderOfAnyNameIsReachedByTheNarrowFileFunctions) {
    TempFolder folder;
    const std::wstring wideFolder = std::wstring(folder.path().begin(), folder.path().end()) +
                                    L"/\u8bfb\u5361\u5668";  // 读卡器
    if (::CreateDirectoryW(wideFolder.c_str(), nullptr) == 0) {
        ASSERT_TRUE(testing_support::runningUnderWine()) << ::GetLastError();
        GTEST_SKIP() << "Wine keeps file names in the charset of the Unix locale, which cannot "
                        "hold these characters";
    }
    const std::wstring wideFile = wideFolder + L"/s.ini";
    FILE* out = ::_wfopen(wideFile.c_str(), L"wb");
    ASSERT_NE(out, nullptr);
    std::fputs("[s]\nk=found\n", out);
    std::fclose(out);

    std::string narrow;
    ASSERT_TRUE(kutility::narrowPath(folder.path() + "/读卡器", narrow));
    const DWORD attributes = ::GetFileAttributesA(narrow.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << narrow;
    EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    char value[16];
    kelGetPrivateProfileString("s", "k", "missing", value, sizeof value,
                               (narrow + "/s.ini").c_str());
    EXPECT_STREQ(value, "found");

    EXPECT_FALSE(kutility::narrowPath("not UTF-8: \xff", narrow));
}

}  // namespace
