#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "profile.h"
#include "program_folder.h"
#include "temp_folder.h"
#include "test_platform.h"
#include "translate.h"

namespace {

using testing_support::TempFolder;

// The path the module uses, relative to the host's base folder.
const char* const kModulePath = ".\\config\\static.ini";

// Each test gets its own base folder holding config/static.ini.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override { kutility::setBaseFolder(m_folder.path()); }
    void TearDown() override { kutility::setBaseFolder(""); }

    void writeProfile(const std::string& content) const {
        m_folder.write("config/static.ini", content);
    }

    std::string readString(const char* section, const char* key, const char* defaultText = "def",
                           std::uint32_t size = 1024) const {
        char buffer[1024];
        std::memset(buffer, 'x', sizeof buffer);
        const std::uint32_t copied =
            kelGetPrivateProfileString(section, key, defaultText, buffer, size, kModulePath);
        EXPECT_EQ(copied, std::strlen(buffer));
        return buffer;
    }

    TempFolder m_folder;
};

struct StringCase {
    const char* what;
    const char* content;
    const char* section;
    const char* key;
    const char* expected;
    // Why Wine's profile functions answer otherwise than Windows' own; nullptr: they agree.
    const char* wineDiffers = nullptr;
};

void PrintTo(const StringCase& c, std::ostream* out) {
    *out << c.what;
}

class ProfileStrings : public ProfileTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(ProfileStrings, AnswerAsTheWindowsProfileFunctions) {
    const StringCase& c = GetParam();
    if (c.wineDiffers != nullptr && testing_support::runningUnderWine()) {
        GTEST_SKIP() << c.wineDiffers;
    }
    writeProfile(c.content);
    EXPECT_EQ(readString(c.section, c.key), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileStrings,
    ::testing::Values(
        StringCase{"plain value", "[comid]\nport=3\n", "comid", "port", "3"},
        StringCase{"names ignore case", "[ComID]\nPort=3\n", "COMID", "pORT", "3"},
        StringCase{"blanks around names and values", "  [ comid ]  \n  port  =  9600,N,8,1  \n",
                   "comid", "port", "9600,N,8,1"},
        StringCase{"blanks inside a value stay", "[s]\nk = a  b \n", "s", "k", "a  b"},
        StringCase{"double quotes removed", "[s]\nk = \" a b \"\n", "s", "k", " a b "},
        StringCase{"single quotes removed", "[s]\nk='x'\n", "s", "k", "x"},
        StringCase{"only one pair of quotes", "[s]\nk=\"'x'\"\n", "s", "k", "'x'"},
        StringCase{"unmatched quotes stay", "[s]\nk=\"x'\n", "s", "k", "\"x'"},
        StringCase{"a lone quote stays", "[s]\nk=\"\n", "s", "k", "\""},
        StringCase{"inner quotes stay", "[s]\nk=a\"b\"\n", "s", "k", "a\"b\""},
        StringCase{"semicolon in a value", "[s]\nk=a;b ; c\n", "s", "k", "a;b ; c"},
        StringCase{"hash in a value", "[s]\nk=#1\n", "s", "k", "#1"},
        StringCase{"equals sign in a value", "[s]\nk=a=b\n", "s", "k", "a=b"},
        StringCase{"semicolon comment line", "[s]\n;k=1\nk=2\n", "s", "k", "2"},
        StringCase{"hash comment line", "[s]\n  #k=1\n", "s", "k", "def"},
        StringCase{"comment line before a section", "; [s]\nk=1\n[s]\n", "s", "k", "def"},
        StringCase{"empty value is no default", "[s]\nk=\n", "s", "k", ""},
        StringCase{"empty quotes give an empty value", "[s]\nk=\"\"\n", "s", "k", ""},
        StringCase{"first occurrence wins", "[s]\nk=1\nK=2\nk=3\n", "s", "k", "1"},
        StringCase{"repeated section: first value wins", "[s]\nk=1\n[t]\n[S]\nk=2\n", "s", "k",
                   "1"},
        StringCase{"repeated section is not read", "[s]\na=1\n[s]\nk=2\n", "s", "k", "def"},
        StringCase{"repeated section does not hide others", "[s]\n[s]\n[t]\nk=3\n", "t", "k", "3"},
        StringCase{"key in another section", "[s]\nx=1\n[t]\nk=2\n", "s", "k", "def"},
        StringCase{"missing section", "[s]\nk=1\n", "t", "k", "def"},
        StringCase{"missing key", "[s]\nk=1\n", "s", "j", "def"},
        StringCase{"keys before any section", "k=1\n[s]\n", "", "k", "def"},
        StringCase{"unclosed section line is skipped", "[s]\n[t\nk=1\n", "s", "k", "1"},
        StringCase{"line without equals sign", "[s]\nk\nk=2\n", "s", "k", "2",
                   "Wine takes a line without '=' for a key without a value, which hides a "
                   "later key of the same name; Windows does not count such a line as a key"},
        StringCase{"CR LF line ends", "[s]\r\nk = 1 \r\nj=2\r\n", "s", "k", "1"},
        StringCase{"UTF-8 signature", "\xEF\xBB\xBF[s]\nk=1\n", "s", "k", "1"},
        StringCase{"no last line end", "[s]\nk=end", "s", "k", "end"},
        StringCase{"multi-line marker is plain text", "[s]\nk=<<<END\nx\nEND\n", "s", "k",
                   "<<<END"},
        StringCase{"empty file", "", "s", "k", "def"}));

TEST_F(ProfileTest, CutsValuesToSizeMinusOneAndAnswersTheCount) {
    writeProfile("[s]\nk=abcdef\n");
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(kelGetPrivateProfileString("s", "k", "", buffer, 4, kModulePath), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'x');  // nothing written behind the size
    EXPECT_EQ(kelGetPrivateProfileString("s", "k", "", buffer, 1, kModulePath), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(kelGetPrivateProfileString("s", "missing", "default", buffer, 5, kModulePath), 4u);
    EXPECT_STREQ(buffer, "defa");
    EXPECT_EQ(kelGetPrivateProfileString("s", "k", "", buffer, 7, kModulePath), 6u);
    EXPECT_STREQ(buffer, "abcdef");
}

TEST_F(ProfileTest, NullPointersAndSizeZeroAreHarmless) {
    writeProfile("[s]\nk=v\n");
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(kelGetPrivateProfileString("s", "k", "d", nullptr, 8, kModulePath), 0u);
    EXPECT_EQ(kelGetPrivateProfileString("s", "k", "d", buffer, 0, kModulePath), 0u);
    EXPECT_STREQ(buffer, "xxxxxxx");
    EXPECT_EQ(kelGetPrivateProfileString(nullptr, "k", "d", buffer, 8, kModulePath), 1u);
    EXPECT_STREQ(buffer, "d");
    EXPECT_EQ(kelGetPrivateProfileString("s", nullptr, "d", buffer, 8, kModulePath), 1u);
    EXPECT_EQ(kelGetPrivateProfileString("s", "k", "d", buffer, 8, nullptr), 1u);
    EXPECT_STREQ(buffer, "d");
    EXPECT_EQ(kelGetPrivateProfileString("s", "missing", nullptr, buffer, 8, kModulePath), 0u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(kelGetPrivateProfileInt(nullptr, "k", 7, kModulePath), 7u);
    EXPECT_EQ(kelGetPrivateProfileInt("s", nullptr, 7, kModulePath), 7u);
    EXPECT_EQ(kelGetPrivateProfileInt("s", "k", 7, nullptr), 7u);
}

TEST_F(ProfileTest, MissingOrUnreadableFilesGiveTheDefault) {
    EXPECT_EQ(readString("s", "k"), "def");
    EXPECT_EQ(kelGetPrivateProfileInt("s", "k", 200, kModulePath), 200u);
    m_folder.write("config/static.ini/inside", "");  // a folder where the file should be
    EXPECT_EQ(readString("s", "k"), "def");
}

// What a host shows instead of "absent" when a file gives only defaults.
TEST_F(ProfileTest, TheStateOfAProfileFileIsNamed) {
    namespace fs = std::filesystem;
    using Kind = kutility::ProfileFileState::Kind;
    const auto state = [](const std::string& file) { return kutility::profileFileState(file); };

    EXPECT_EQ(state(kModulePath).kind, Kind::missing);
    EXPECT_EQ(state("no/such/folder/static.ini").kind, Kind::missing);
    writeProfile("[s]\nk=1\n");
    const kutility::ProfileFileState readable = state(kModulePath);
    EXPECT_EQ(readable.kind, Kind::readable);
    EXPECT_EQ(readable.size, 8U);
    EXPECT_EQ(state(m_folder.file("config/static.ini")).kind, Kind::readable) << "absolute path";

    EXPECT_EQ(state("config").kind, Kind::notRegular) << "a folder";

    const std::string big = m_folder.write("config/big.ini", "[s]\n");
    fs::resize_file(big, kutility::kMaxProfileBytes + 1);
    const kutility::ProfileFileState tooLarge = state("config/big.ini");
    EXPECT_EQ(tooLarge.kind, Kind::tooLarge);
    EXPECT_EQ(tooLarge.size, kutility::kMaxProfileBytes + 1);
    fs::resize_file(big, kutility::kMaxProfileBytes);
    EXPECT_EQ(state("config/big.ini").kind, Kind::readable) << "the limit itself is allowed";
}

TEST_F(ProfileTest, PathsUseEitherSeparatorAndResolveAgainstTheBaseFolder) {
    writeProfile("[s]\nk=here\n");
    const std::string absolute = m_folder.file("config/static.ini");
    EXPECT_EQ(kutility::resolvePath(kModulePath), absolute);
    EXPECT_EQ(kutility::resolvePath("config/static.ini"), absolute);
    EXPECT_EQ(kutility::resolvePath(absolute), absolute);
    for (const char* path : {".\\config\\static.ini", "./config/static.ini", "config\\static.ini",
                             "config//./static.ini", absolute.c_str()}) {
        char buffer[16];
        kelGetPrivateProfileString("s", "k", "def", buffer, sizeof buffer, path);
        EXPECT_STREQ(buffer, "here") << path;
    }

    // Another base folder: the same relative path names another file.
    TempFolder other;
    other.write("config/static.ini", "[s]\nk=there\n");
    kutility::setBaseFolder(other.path());
    EXPECT_EQ(kutility::baseFolder(), other.path());
    EXPECT_EQ(readString("s", "k"), "there");

    // A root folder as the base: no doubled separator ("//config" is another path).
    const std::string root = std::filesystem::path(absolute).root_path().generic_string();
    kutility::setBaseFolder(root);
    EXPECT_EQ(kutility::resolvePath("config/static.ini"), root + "config/static.ini");
}

// Not the current directory: a service or a shortcut started elsewhere reads the configuration
// beside the program (here the example copied beside the test program; CTest runs it in
// another folder).
TEST_F(ProfileTest, TheBaseFolderDefaultsToTheProgramsFolder) {
    kutility::setBaseFolder("");
    std::string program = kutility::programFolder();
    std::replace(program.begin(), program.end(), '\\', '/');
    ASSERT_NE(std::filesystem::current_path(), std::filesystem::path(program));
    EXPECT_EQ(kutility::baseFolder(), program);
    EXPECT_EQ(kutility::resolvePath(".\\config\\static.ini"), program + "/config/static.ini");
    char type[16];
    kelGetPrivateProfileString("comid", "type", "none", type, sizeof type, kModulePath);
    EXPECT_STREQ(type, "com");
}

// Values a host gives on its command line: they answer every lookup of their key, also where
// the file has none, and leave the other keys to the file.
TEST_F(ProfileTest, OverridesAnswerInPlaceOfTheFile) {
    writeProfile("[line]\nport=1\nparam=9600\ntimeouts=200\n[other]\nport=2\n");
    kutility::setProfileOverride("config/static.ini", "*", "port", "/dev/ttyUSB0");
    kutility::setProfileOverride(".\\config\\static.ini", "LINE", "Timeouts", "50");
    kutility::setProfileOverride(kModulePath, "comid", "select-section", "line");
    EXPECT_EQ(readString("line", "port"), "/dev/ttyUSB0");
    EXPECT_EQ(readString("other", "port"), "/dev/ttyUSB0");
    EXPECT_EQ(readString("line", "param"), "9600");  // not overridden: the file's
    EXPECT_EQ(kelGetPrivateProfileInt("line", "timeouts", 0, kModulePath), 50U);
    EXPECT_EQ(kelGetPrivateProfileInt("other", "timeouts", 7, kModulePath), 7U);
    EXPECT_EQ(readString("comid", "select-section"), "line");  // the file has no [comid]
    std::string value;
    EXPECT_TRUE(kutility::profileOverride(kModulePath, "line", "port", value));
    EXPECT_EQ(value, "/dev/ttyUSB0");
    EXPECT_FALSE(kutility::profileOverride("config/other.ini", "line", "port", value));

    // The last given stands; clearing gives the file back.
    kutility::setProfileOverride(kModulePath, "*", "port", "COM3");
    EXPECT_EQ(readString("line", "port"), "COM3");
    kutility::clearProfileOverrides();
    EXPECT_EQ(readString("line", "port"), "1");
    EXPECT_EQ(readString("comid", "select-section"), "def");
}

TEST_F(ProfileTest, ReadProfileValueGivesLongValuesWhole) {
    const std::string longValue(5000, 'v');
    writeProfile("[s]\nk=" + longValue + "\n");
    std::string value = "stale";
    EXPECT_TRUE(kutility::readProfileValue(kModulePath, "s", "k", value));
    EXPECT_EQ(value, longValue);
    EXPECT_FALSE(kutility::readProfileValue(kModulePath, "s", "missing", value));
    EXPECT_EQ(value, "");
}

TEST_F(ProfileTest, ReadProfileKeysListsASectionInFileOrder) {
    writeProfile("[s]\nzeta=1\n; note=0\nAlpha=2\nzeta=3\n[t]\n[s]\nlater=4\n");
    std::vector<std::string> keys{"stale"};
    EXPECT_TRUE(kutility::readProfileKeys(kModulePath, "S", keys));
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "Alpha"}));
    EXPECT_TRUE(kutility::readProfileKeys(kModulePath, "t", keys));
    EXPECT_TRUE(keys.empty());
    EXPECT_FALSE(kutility::readProfileKeys(kModulePath, "missing", keys));
    EXPECT_FALSE(kutility::readProfileKeys(".\\config\\none.ini", "s", keys));
}

struct IntCase {
    const char* value;  // nullptr: the key is absent
    int defaultValue;
    std::uint32_t expected;
};

void PrintTo(const IntCase& c, std::ostream* out) {
    *out << (c.value ? c.value : "(absent)") << " default " << c.defaultValue;
}

class ProfileIntegers : public ProfileTest, public ::testing::WithParamInterface<IntCase> {};

TEST_P(ProfileIntegers, ReadLeadingDecimalsModulo2To32) {
    const IntCase& c = GetParam();
    writeProfile(c.value ? std::string("[s]\nk=") + c.value + "\n" : std::string("[s]\nj=1\n"));
    EXPECT_EQ(kelGetPrivateProfileInt("s", "k", c.defaultValue, kModulePath), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileIntegers,
    ::testing::Values(IntCase{"200", 0, 200u}, IntCase{"+7", 0, 7u}, IntCase{"  42  ", 0, 42u},
                      IntCase{"\"42\"", 0, 42u}, IntCase{"-1", 0, 0xFFFFFFFFu},
                      IntCase{"-5", 0, 0xFFFFFFFBu}, IntCase{"2147483648", 0, 0x80000000u},
                      IntCase{"4294967295", 0, 0xFFFFFFFFu}, IntCase{"4294967296", 0, 0u},
                      IntCase{"4294967297", 0, 1u}, IntCase{"12ab", 0, 12u},
                      IntCase{"12 34", 0, 12u}, IntCase{"ab", 9, 0u}, IntCase{"0x10", 9, 0u},
                      IntCase{"", 9, 9u}, IntCase{"\"\"", 9, 9u}, IntCase{nullptr, 200, 200u},
                      IntCase{nullptr, -1, 0xFFFFFFFFu}));

struct MapCase {
    const char* value;  // nullptr: the key is absent
    std::map<int, int> expected;
    int malformed;
};

void PrintTo(const MapCase& c, std::ostream* out) {
    *out << (c.value ? c.value : "(absent)");
}

class ProfileIntMaps : public ProfileTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(ProfileIntMaps, ReadPositionValuePairs) {
    const MapCase& c = GetParam();
    writeProfile(c.value ? std::string("[s]\npos-values=") + c.value + "\n"
                         : std::string("[s]\nother=1\n"));
    std::map<int, int> map{{99, 99}, {-7, 7}};  // cleared first
    EXPECT_EQ(getIntMap(kModulePath, "s", "pos-values", map), c.malformed);
    EXPECT_EQ(map, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileIntMaps,
    ::testing::Values(
        MapCase{"0:2|11:3", {{0, 2}, {11, 3}}, 0}, MapCase{" 4 : 1 | 5 :2 ", {{4, 1}, {5, 2}}, 0},
        MapCase{"0x10:0xff|0X1f:0XA", {{16, 255}, {31, 10}}, 0},
        MapCase{"-1:-2|+3:+4", {{-1, -2}, {3, 4}}, 0},
        MapCase{"010:08", {{10, 8}}, 0},  // decimal, never octal
        MapCase{"-2147483648:2147483647|0x7fffffff:0", {{INT_MIN, INT_MAX}, {INT_MAX, 0}}, 0},
        MapCase{"1:2||3:4|", {{1, 2}, {3, 4}}, 0}, MapCase{"", {}, 0}, MapCase{nullptr, {}, 0},
        MapCase{"1:2|x:3|4|5:|:6|7:8:9|12ab:1", {{1, 2}}, 6},
        MapCase{"2147483648:1|1:-2147483649|0x80000000:1|1:0xffffffff", {}, 4},
        MapCase{"0x:1|-0x1:1|1:0xg|1 2:3", {}, 4}, MapCase{"1:2|1:3", {{1, 2}}, 1}));

// Edits are seen by the next call, however soon they come: these keep the file's size and
// identity and follow each other within a few milliseconds.
TEST_F(ProfileTest, EditsAreSeenAtOnce) {
    writeProfile("[s]\nk=0\n");
    ASSERT_EQ(kelGetPrivateProfileInt("s", "k", -1, kModulePath), 0u);
    for (int round = 1; round <= 200; ++round) {
        writeProfile("[s]\nk=" + std::to_string(round % 10) + "\n");
        ASSERT_EQ(kelGetPrivateProfileInt("s", "k", -1, kModulePath),
                  static_cast<std::uint32_t>(round % 10))
            << "round " << round;
    }
}

TEST_F(ProfileTest, AnEditThatRestoresTheOldTimeIsSeen) {
    using std::chrono::hours;
    namespace fs = std::filesystem;
    const std::string path = m_folder.file("config/static.ini");
    writeProfile("[s]\nk=1\n");
    const fs::file_time_type old = fs::last_write_time(path) - hours(24);
    fs::last_write_time(path, old);
    ASSERT_EQ(kelGetPrivateProfileInt("s", "k", -1, kModulePath), 1u);
    ASSERT_EQ(kelGetPrivateProfileInt("s", "k", -1, kModulePath), 1u);  // now trusted
    writeProfile("[s]\nk=2\n");  // same size, same inode, and the old time put back
    fs::last_write_time(path, old);
    EXPECT_EQ(kelGetPrivateProfileInt("s", "k", -1, kModulePath), 2u);
}

TEST_F(ProfileTest, ReplacedAndRemovedFilesAreSeen) {
    namespace fs = std::filesystem;
    writeProfile("[s]\nk=1\n");
    ASSERT_EQ(kelGetPrivateProfileInt("s", "k", -1, kModulePath), 1u);
    m_folder.write("config/new.ini", "[s]\nk=2\n");
    fs::rename(m_folder.file("config/new.ini"), m_folder.file("config/static.ini"));
    EXPECT_EQ(kelGetPrivateProfileInt("s", "k", -1, kModulePath), 2u);
    fs::remove(m_folder.file("config/static.ini"));
    testing_support::letProfilesSettle();
    EXPECT_EQ(kelGetPrivateProfileInt("s", "k", -1, kModulePath), 0xFFFFFFFFu);
    writeProfile("[s]\nk=3\n");
    EXPECT_EQ(kelGetPrivateProfileInt("s", "k", -1, kModulePath), 3u);
}

TEST_F(ProfileTest, ManyFilesAreEachReadRight) {
    // More files than are kept parsed at once: the ones dropped are read again.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 100; ++i) {
            const std::string name = "config/f" + std::to_string(i) + ".ini";
            if (pass == 0) {
                m_folder.write(name, "[s]\nk=" + std::to_string(i) + "\n");
            }
            ASSERT_EQ(kelGetPrivateProfileInt("s", "k", -1, name.c_str()),
                      static_cast<std::uint32_t>(i));
        }
    }
}

// Writes a file in place as an editor or cp does, step by step, with no time passing on the
// profile cache's clock: each step leaves what it wrote so far.
class InPlaceWriter {
public:
    explicit InPlaceWriter(const std::string& path)
        : m_out(path, std::ios::binary | std::ios::trunc) {}
    void write(const std::string& bytes) {
        m_out << bytes;
        m_out.flush();
    }

private:
    std::ofstream m_out;
};

// Caught truncated or half written, a file is read as it was before the write; once the write
// has settled, as it is.
TEST_F(ProfileTest, AFileBeingRewrittenInPlaceIsReadAsItWasUntilItSettles) {
    writeProfile("[s]\nk=1\nj=old\n");
    ASSERT_EQ(readString("s", "j"), "old");
    {
        InPlaceWriter editor(m_folder.file("config/static.ini"));
        EXPECT_EQ(readString("s", "j"), "old") << "truncated";
        editor.write("[s]\nk=2\n");
        EXPECT_EQ(readString("s", "j"), "old") << "half written";
        EXPECT_EQ(kelGetPrivateProfileInt("s", "k", -1, kModulePath), 1U) << "half written";
        editor.write("j=new\n");
    }
    EXPECT_EQ(readString("s", "j"), "old") << "written a moment ago";
    testing_support::letProfilesSettle();
    EXPECT_EQ(readString("s", "j"), "new");
    EXPECT_EQ(kelGetPrivateProfileInt("s", "k", -1, kModulePath), 2U);
}

// A file written whole and then renamed into place (or whose times a tool set after writing
// it) is read at once: its last change was no write.
TEST_F(ProfileTest, AFileRenamedIntoPlaceIsReadAtOnce) {
    namespace fs = std::filesystem;
    writeProfile("[s]\nk=1\n");
    ASSERT_EQ(kelGetPrivateProfileInt("s", "k", -1, kModulePath), 1U);
    const std::string saved = m_folder.file("config/static.ini.new");
    InPlaceWriter(saved).write("[s]\nk=2\n");
    fs::last_write_time(saved, fs::last_write_time(saved) - std::chrono::hours(1));
    fs::rename(saved, m_folder.file("config/static.ini"));
    EXPECT_EQ(kelGetPrivateProfileInt("s", "k", -1, kModulePath), 2U);
}

// A hold gives every lookup made while it lives one state of the file, as an initialisation
// needs: a change meanwhile is seen only after it.
TEST_F(ProfileTest, AHoldKeepsOneStateForEveryLookup) {
    writeProfile("[s]\nport=1\nparam=9600\n");
    {
        const kutility::ProfileHold hold({kModulePath});
        ASSERT_TRUE(hold.ok()) << hold.failure();
        EXPECT_EQ(readString("s", "port"), "1");
        writeProfile("[s]\nport=2\nparam=19200\n");
        EXPECT_EQ(readString("s", "param"), "9600");
        std::vector<std::string> keys;
        EXPECT_TRUE(kutility::readProfileKeys(kModulePath, "s", keys));
        EXPECT_EQ(keys, (std::vector<std::string>{"port", "param"}));
    }
    EXPECT_EQ(readString("s", "param"), "19200");
}

struct Utf16Case {
    const char* what;
    std::string bytes;
    const char* key;
    std::string expected;
};

void PrintTo(const Utf16Case& c, std::ostream* out) {
    *out << c.what;
}

std::string utf16(const std::u16string& text, bool bigEndian, bool mark = true) {
    std::string bytes = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8U);
        const char low = static_cast<char>(unit & 0xFFU);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

class ProfileUtf16 : public ProfileTest, public ::testing::WithParamInterface<Utf16Case> {};

// Saved as Notepad's "Unicode" (UTF-16 with a byte-order mark), a file reads as the Windows
// profile functions read it: as text in the code page of the platform's narrow texts.
TEST_P(ProfileUtf16, ReadsAsTheWindowsProfileFunctionsReadIt) {
    const Utf16Case& c = GetParam();
    writeProfile(c.bytes);
    EXPECT_EQ(readString("s", c.key), c.expected);
}

const std::u16string kUtf16Body = u"[s]\r\nport = 3 \r\nname=caf\u00e9\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileUtf16,
    ::testing::Values(
        Utf16Case{"little-endian", utf16(kUtf16Body, false), "port", "3"},
        Utf16Case{"big-endian", utf16(kUtf16Body, true), "port", "3"},
        Utf16Case{"a character beyond ASCII", utf16(kUtf16Body, false), "name", "caf\xC3\xA9"},
        Utf16Case{"LF and CR line ends", utf16(u"[s]\nport=4\rname=x\n", false), "port", "4"},
        Utf16Case{"an odd last byte", utf16(u"[s]\r\nport=5\r\n", false) + "Z", "port", "5"},
        Utf16Case{"a zero character ends the value",
                  utf16(u"[s]\r\nport=6", false) + std::string("\0\0"
                                                               "7\0",
                                                               4),
                  "port", "6"},
        Utf16Case{"an unpaired surrogate",
                  utf16(u"[s]\r\nport=a\xD800"
                        u"b\r\n",
                        false),
                  "port",
                  "a\xEF\xBF\xBD"
                  "b"},
        Utf16Case{"no byte-order mark: not understood", utf16(kUtf16Body, false, false), "port",
                  "def"},
        Utf16Case{"a second mark opens no section", utf16(u"\uFEFF[s]\r\nport=7\r\n", false),
                  "port", "def"}));

}  // namespace
