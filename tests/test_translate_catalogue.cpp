// Translation catalogues are UTF-8 files read as such, whatever the system's code page, with
// the profile files' rules for sections, keys, blanks, quotes and comments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile.h"
#include "temp_folder.h"
#include "translate.h"

namespace {

using testing_support::TempFolder;

const std::string kSuccessUtf8 = "操作成功！";
const std::string kOtherErrorUtf8 = "其它未知错误！";
const std::string kSuccessGbk = "\xb2\xd9\xd7\xf7\xb3\xc9\xb9\xa6\xa3\xa1";
const char* const kFileKey = ".\\hardware_COMID.cpp";
const std::string kSection = "[.\\hardware_COMID.cpp]";

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        kutility::setBaseFolder(m_folder.path());
        kutility::setTranslateLanguage("xx");
        g_enableTranslate = 1;
        g_systemLanguageCode = kutility::kCodePageUtf8;
    }
    void TearDown() override {
        kutility::setBaseFolder("");
        kutility::setTranslateLanguage("en");
        g_enableTranslate = 0;
        g_systemLanguageCode = m_hostCodePage;
    }

    // The text for `line` from a catalogue holding `content`; the literal is "literal".
    std::string entry(const std::string& content, int line) {
        m_folder.write("config/lang/xx.ini", content);
        return translateCode(kFileKey, line, "literal");
    }

    const int m_hostCodePage = g_systemLanguageCode;
    TempFolder m_folder;
};

TEST_F(Catalogue, ReadsUtf8WithOrWithoutSignatureAndAnyLineEnd) {
    const std::string body = "362=" + kSuccessUtf8 + "\n363=" + kOtherErrorUtf8 + "\n";
    struct Case {
        const char* name;
        std::string content;
    };
    const std::vector<Case> cases{
        {"no signature, LF", kSection + "\n" + body},
        {"signature", "\xEF\xBB\xBF" + kSection + "\n" + body},
        {"CR LF", kSection + "\r\n362=" + kSuccessUtf8 + "\r\n363=" + kOtherErrorUtf8 + "\r\n"},
        {"CR only", kSection + "\r362=" + kSuccessUtf8 + "\r363=" + kOtherErrorUtf8},
        {"no line end at the end", kSection + "\n362=" + kSuccessUtf8 + "\n363=" + kOtherErrorUtf8},
    };
    for (const Case& c : cases) {
        // A character cut by the wrong code page would swallow the line end and the next key.
        EXPECT_EQ(entry(c.content, 362), kSuccessUtf8) << c.name;
        EXPECT_EQ(entry(c.content, 363), kOtherErrorUtf8) << c.name;
    }
}

TEST_F(Catalogue, FollowsTheProfileRules) {
    struct Case {
        const char* name;
        std::string content;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"names in any case, blanks around",
         "  [ .\\HARDWARE_comid.CPP ]  \n  362  =  " + kSuccessUtf8 + "  \n", kSuccessUtf8},
        {"quotes keep blanks", kSection + "\n362=\"  spaced  \"\n", "  spaced  "},
        {"single quotes", kSection + "\n362='quoted'\n", "quoted"},
        {"unmatched quote stays", kSection + "\n362=\"open\n", "\"open"},
        {"the first occurrence wins", kSection + "\n362=first\n362=second\n", "first"},
        {"only the first section of a name", kSection + "\n363=x\n" + kSection + "\n362=later\n",
         "literal"},
        {"comments", kSection + "\n;362=semicolon\n  #362=hash\n362=real ; not a comment\n",
         "real ; not a comment"},
        {"a zero byte ends the line", kSection + "\n362=cut" + std::string(1, '\0') + "off\n",
         "cut"},
        {"an '=' in the value", kSection + "\n362=a=b\n", "a=b"},
        {"keys before any section belong to none", "362=nowhere\n" + kSection + "\n", "literal"},
        {"an unclosed section name opens none", kSection + "\n[broken\n362=still here\n",
         "still here"},
        {"another section", "[.\\other.cpp]\n362=other\n", "literal"},
        {"empty entry: not translated yet", kSection + "\n362=\n", "literal"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entry(c.content, 362), c.expected) << c.name;
    }
}

TEST_F(Catalogue, ArrivesInTheHostsCodePage) {
    m_folder.write("config/lang/xx.ini", kSection + "\n362=" + kSuccessUtf8 + "\n");
    g_systemLanguageCode = 936;
    EXPECT_EQ(translateCode(kFileKey, 362, "literal"), kSuccessGbk);
}

TEST_F(Catalogue, MissingOrUnreadableGivesTheLiteral) {
    EXPECT_EQ(translateCode(kFileKey, 362, "literal"), "literal");  // no file at all
    m_folder.write("config/lang/xx.ini/inside", "a folder where the file should be");
    EXPECT_EQ(translateCode(kFileKey, 362, "literal"), "literal");
}

}  // namespace
