#include <gtest/gtest.h>

#include <string>

#include "profile.h"
#include "temp_folder.h"
#include "test_platform.h"
#include "translate.h"

namespace {

using testing_support::TempFolder;

// The module's texts as GBK bytes, and the same texts in UTF-8 (this source file is UTF-8).
const std::string kConfigErrorGbk =
    "\xc5\xe4\xd6\xc3\xce\xc4\xbc\xfe\xb4\xed\xce\xf3\xa3\xac\xd2\xfd\xd3\xc3\xb5\xc4\xd0\xf2"
    "\xba\xc5\xb4\xf3\xd3\xda\xd7\xee\xb4\xf3\xb3\xa4\xb6\xc8\xa3\xa1";
const std::string kConfigErrorUtf8 = "配置文件错误，引用的序号大于最大长度！";
const std::string kSuccessGbk = "\xb2\xd9\xd7\xf7\xb3\xc9\xb9\xa6\xa3\xa1";
const std::string kSuccessUtf8 = "操作成功！";
const std::string kOtherErrorGbk = "\xc6\xe4\xcb\xfc\xce\xb4\xd6\xaa\xb4\xed\xce\xf3\xa3\xa1";
const std::string kOtherErrorUtf8 = "其它未知错误！";

const char* const kFileKey = ".\\hardware_COMID.cpp";

TEST(ConvertCodePage, ConvertsTheModulesTextsBetweenGbkAndUtf8) {
    using kutility::convertCodePage;
    EXPECT_EQ(convertCodePage(kConfigErrorGbk, 936, 65001), kConfigErrorUtf8);
    EXPECT_EQ(convertCodePage(kSuccessGbk, 936, 65001), kSuccessUtf8);
    EXPECT_EQ(convertCodePage(kOtherErrorGbk, 936, 65001), kOtherErrorUtf8);
    EXPECT_EQ(convertCodePage(kConfigErrorUtf8, 65001, 936), kConfigErrorGbk);
    EXPECT_EQ(convertCodePage(kOtherErrorUtf8, 65001, 936), kOtherErrorGbk);
    EXPECT_EQ(convertCodePage("ID card 0012345678", 936, 65001), "ID card 0012345678");
}

TEST(ConvertCodePage, ReplacesWhatDoesNotConvertWithQuestionMarks) {
    using kutility::convertCodePage;
    EXPECT_EQ(convertCodePage("caf\xc3\xa9", 65001, 1252), "caf\xe9");
    EXPECT_EQ(convertCodePage("caf\xe9", 1252, 65001), "caf\xc3\xa9");
    EXPECT_EQ(convertCodePage("OK " + kSuccessUtf8, 65001, 1252), "OK ?????");
    EXPECT_EQ(convertCodePage("a\xff"
                              "b",
                              65001, 936),
              "a?b");                                                       // not UTF-8
    EXPECT_EQ(convertCodePage("a" + kSuccessGbk.substr(0, 3), 936, 65001),  // cut in a character
              "a\xe6\x93\x8d?");
    EXPECT_EQ(convertCodePage("\xe2\x82\xac", 65001, 936), "\x80");  // the euro sign of CP936
}

TEST(ConvertCodePage, LeavesTextAloneForTheSameOrAnUnknownCodePage) {
    using kutility::convertCodePage;
    const std::string notUtf8 = "a\xff\xfe";
    EXPECT_EQ(convertCodePage(notUtf8, 65001, 65001), notUtf8);
    EXPECT_EQ(convertCodePage(kSuccessGbk, 936, 99999), kSuccessGbk);
    EXPECT_EQ(convertCodePage(kSuccessGbk, 99999, 65001), kSuccessGbk);
    EXPECT_EQ(convertCodePage(kSuccessGbk, -1, 65001), kSuccessGbk);
    EXPECT_EQ(convertCodePage("", 936, 65001), "");
}

TEST(LocalisedTextDefaults, AreTheHostsOwn) {
    EXPECT_EQ(g_systemLanguageCode, testing_support::defaultHostCodePage());
    EXPECT_EQ(g_enableTranslate, 0);
    EXPECT_EQ(kutility::translateLanguage(), "en");
}

// A base folder with catalogues, a UTF-8 host, and the host's settings put back afterwards.
class TranslateCode : public ::testing::Test {
protected:
    void SetUp() override {
        g_systemLanguageCode = 65001;
        m_folder.write("config/lang/en.ini",
                       "[.\\hardware_COMID.cpp]\n"
                       "110=Configuration error: a serial index exceeds the maximum length!\n"
                       "362=Success!\n"
                       "363=\n");
        m_folder.write("config/lang/zh.ini", "[.\\hardware_COMID.cpp]\n362=" + kSuccessUtf8 + "\n");
        kutility::setBaseFolder(m_folder.path());
    }
    void TearDown() override {
        kutility::setBaseFolder("");
        kutility::setTranslateLanguage("en");
        g_systemLanguageCode = m_hostCodePage;
        g_enableTranslate = 0;
    }

    const int m_hostCodePage = g_systemLanguageCode;
    TempFolder m_folder;
};

TEST_F(TranslateCode, GivesTheCatalogueEntryWhenTranslationIsOn) {
    g_enableTranslate = 1;
    EXPECT_EQ(translateCode(kFileKey, 362, kSuccessGbk), "Success!");
    EXPECT_EQ(translateCode(kFileKey, 110, kConfigErrorGbk),
              "Configuration error: a serial index exceeds the maximum length!");
    g_systemLanguageCode = 936;  // ASCII is the same in GBK
    EXPECT_EQ(translateCode(kFileKey, 362, kSuccessGbk), "Success!");
}

TEST_F(TranslateCode, GivesTheLiteralInTheHostsCodePageOtherwise) {
    // Translation off: the literal, converted.
    EXPECT_EQ(translateCode(kFileKey, 362, kSuccessGbk), kSuccessUtf8);
    g_systemLanguageCode = 936;
    EXPECT_EQ(translateCode(kFileKey, 362, kSuccessGbk), kSuccessGbk);

    // Translation on but no usable entry: missing line, empty entry, other section.
    g_enableTranslate = 1;
    g_systemLanguageCode = 65001;
    EXPECT_EQ(translateCode(kFileKey, 999, kOtherErrorGbk), kOtherErrorUtf8);
    EXPECT_EQ(translateCode(kFileKey, 363, kOtherErrorGbk), kOtherErrorUtf8);
    EXPECT_EQ(translateCode(".\\other.cpp", 362, kSuccessGbk), kSuccessUtf8);
}

TEST_F(TranslateCode, ConvertsCatalogueEntriesToTheHostsCodePage) {
    g_enableTranslate = 1;
    kutility::setTranslateLanguage("zh");
    EXPECT_EQ(translateCode(kFileKey, 362, "literal"), kSuccessUtf8);
    g_systemLanguageCode = 936;
    EXPECT_EQ(translateCode(kFileKey, 362, "literal"), kSuccessGbk);
    g_systemLanguageCode = 1252;
    EXPECT_EQ(translateCode(kFileKey, 362, "literal"), "?????");
}

TEST_F(TranslateCode, ReadsOnlyCataloguesInsideTheLanguageFolder) {
    g_enableTranslate = 1;
    m_folder.write("config/evil.ini", "[.\\hardware_COMID.cpp]\n362=from elsewhere\n");
    for (const char* language : {"../evil", "..\\evil", "/etc/evil", "", "missing"}) {
        kutility::setTranslateLanguage(language);
        EXPECT_EQ(translateCode(kFileKey, 362, kSuccessGbk), kSuccessUtf8) << language;
    }
}

}  // namespace
