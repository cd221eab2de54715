// Texts and folder names on Windows systems of every code page. CTest runs this program under
// Wine with LC_ALL=zh_CN.GBK (ANSI code page 936), en_US.UTF-8 and de_DE.CP1252 (both 1252).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include "comid.h"
#include "loaded_reader.h"
#include "message_box_win32.h"
#include "os_error_text.h"
#include "profile.h"
#include "program_folder.h"
#include "temp_folder.h"
#include "test_platform.h"
#include "translate.h"
#include "udp_peer.h"
#include "uibase.h"
#include "utf8_text.h"
#include "wide_text.h"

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

// Folder names that only code page 1252 holds, that only 936 holds, that neither holds, and
// plain ASCII. Wine stores a name on the Linux side in the charset of the Unix locale, so each
// locale can make only the names that charset holds: the others skip there.
struct FolderName {
    const char* label;
    const char* utf8;
};

void PrintTo(const FolderName& name, std::ostream* out) {
    *out << name.label;
}

class FolderNames : public ::testing::TestWithParam<FolderName> {
protected:
    void TearDown() override { kutility::setBaseFolder(""); }

    // The folder `name` inside `parent`, made by its UTF-16 name; false when this system
    // cannot store such a name.
    static bool makeFolder(const TempFolder& parent, const std::string& name, std::string& path) {
        path = parent.path() + "/" + name;
        if (::CreateDirectoryW(kutility::wideText(path).c_str(), nullptr) != 0) {
            return true;
        }
        EXPECT_TRUE(testing_support::runningUnderWine()) << ::GetLastError();
        return false;
    }
};

// The module's own lookups and a host through the C interface read the configuration in the
// folder, not the defaults, and name it right.
TEST_P(FolderNames, TheReaderReadsItsOwnConfigurationThere) {
    TempFolder parent;
    std::string folder;
    if (!makeFolder(parent, GetParam().utf8, folder)) {
        GTEST_SKIP() << "the Unix locale's charset cannot hold " << GetParam().label;
    }
    testing_support::UdpPeer device;
    const int port = testing_support::freeUdpPort();
    parent.write(std::string(GetParam().utf8) + "/config/static.ini",
                 "[comid]\ntype=udp\nport=127.0.0.1:" + std::to_string(port) +
                     "\nparam=" + device.target() + "\ntimeouts=100\n");

    kutility::setBaseFolder(folder);
    char value[64];
    kelGetPrivateProfileString("comid", "port", "missing", value, sizeof value,
                               ".\\config\\static.ini");
    EXPECT_EQ(value, "127.0.0.1:" + std::to_string(port));
    const std::string shown = kutility::displayPath(".\\config\\static.ini");
    EXPECT_NE(shown.find(GetParam().utf8), std::string::npos) << shown;
    EXPECT_EQ(kutility::profileFileState(".\\config\\static.ini").kind,
              kutility::ProfileFileState::Kind::readable);

    comid_reader* reader = comid_open(folder.c_str());
    char error[1024];
    comid_last_error(error, sizeof error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_STREQ(error, "");  // no warning: the settings file was found and read
    char uid[32] = "";
    int answer = 0;
    for (int tries = 0; tries < 20 && answer == 0; ++tries) {
        device.sendTo("127.0.0.1", static_cast<std::uint16_t>(port), "12345678\r\n");
        answer = comid_read_uid(reader, uid, sizeof uid);
    }
    EXPECT_EQ(answer, 10);
    EXPECT_STREQ(uid, "0012345678");
    comid_close(reader);
}

INSTANTIATE_TEST_SUITE_P(Names, FolderNames,
                         ::testing::Values(FolderName{"Latin1252", "Kasse Ü"},
                                           FolderName{"Chinese936", "读卡器"},
                                           FolderName{"Thai", "บัตร"}, FolderName{"Ascii", "kiosk"}),
                         [](const ::testing::TestParamInfo<FolderName>& name) {
                             return std::string(name.param.label);
                         });

// "\\?\C:\kiosk" names C:\kiosk; it is no folder "?" on the current drive.
TEST(BaseFolders, AVerbatimPathNamesTheFolderWithoutItsPrefix) {
    TempFolder folder;
    folder.write("config/static.ini", "[comid]\nport=9\n");
    std::string windowsPath = folder.path();
    for (char& c : windowsPath) {
        c = c == '/' ? '\\' : c;
    }
    kutility::setBaseFolder("\\\\?\\" + windowsPath);
    EXPECT_EQ(kutility::baseFolder(), folder.path());
    EXPECT_EQ(kelGetPrivateProfileInt("comid", "port", 0, ".\\config\\static.ini"), 9u);
    kutility::setBaseFolder("");
}

// A folder that is no UTF-8 is refused in words that are UTF-8 themselves.
TEST(BaseFolders, ANameThatIsNotUtf8IsRefusedInUtf8) {
    EXPECT_EQ(comid_open("C:\\Kasse \xdc"), nullptr);
    char error[256];
    comid_last_error(error, sizeof error);
    EXPECT_TRUE(textutil::isUtf8(error)) << error;
    EXPECT_NE(std::string(error).find("Kasse \\xDC\" is not UTF-8"), std::string::npos) << error;
}

// A port another program holds is named with the system's words for it and its number.
TEST(OsErrorTexts, APortInUseIsNamedWithTheSystemsWordsAndItsNumber) {
    testing_support::UdpPeer holder;
    TempFolder folder;
    folder.write("config/static.ini", "[comid]\ntype=udp\nport=" + holder.target() + "\n");
    EXPECT_EQ(comid_open(folder.path().c_str()), nullptr);
    char error[1024];
    comid_last_error(error, sizeof error);
    const std::string text = error;
    EXPECT_NE(text.find("UDP port " + holder.target()), std::string::npos) << text;
    // "... (error 10048)", or "system error 10048" where the system has no words for it (Wine)
    EXPECT_NE(text.find("error " + std::to_string(WSAEADDRINUSE)), std::string::npos) << text;
    EXPECT_TRUE(textutil::isUtf8(text)) << text;
}

// The system's words for an error, in the system's language: UTF-8, one line, with the code.
TEST(OsErrorTexts, AreUtf8OnOneLineAndNameTheCode) {
    for (const long code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
                            long{WSAEADDRINUSE}, ERROR_BAD_EXE_FORMAT}) {
        const std::string text = kutility::osErrorText(static_cast<int>(code));
        EXPECT_TRUE(textutil::isUtf8(text)) << code;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        const std::string number = std::to_string(code);
        EXPECT_TRUE(text == "system error " + number ||
                    (text.size() > number.size() + 9 &&
                     text.compare(text.size() - number.size() - 8, std::string::npos,
                                  "(error " + number + ")") == 0))
            << text;
    }
    EXPECT_EQ(kutility::osErrorText(0x20001234), "system error 536875572");
}

}  // namespace
