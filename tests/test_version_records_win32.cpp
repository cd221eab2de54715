// Every DLL and program of the build carries a version record, as Windows itself reads it:
// the product, the one project version, and the debug flag in debug builds only; for the
// module it is its only resource.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "program_folder.h"

namespace {

struct Binary {
    const char* file;
    DWORD type;
    const char* description;  // nullptr: any
};

const Binary kBinaries[] = {
    {"hardware_COMID.dll", VFT_DLL, "ID-card reader module"},
    {"hardware.dll", VFT_DLL, nullptr},
    {"kUtility.dll", VFT_DLL, nullptr},
    {"utility.dll", VFT_DLL, nullptr},
    {"uibase.dll", VFT_DLL, nullptr},
    {"comid.dll", VFT_DLL, nullptr},
    {"comid.exe", VFT_APP, nullptr},
};

std::string pathOf(const char* file) {
    return kutility::programFolder() + "\\" + file;
}

std::vector<char> versionRecord(const std::string& path) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &ignored);
    std::vector<char> record(size);
    if (size == 0 || ::GetFileVersionInfoA(path.c_str(), 0, size, record.data()) == 0) {
        record.clear();
    }
    return record;
}

std::string versionText(std::vector<char>& record, const std::string& name) {
    void* text = nullptr;
    UINT length = 0;
    const std::string query = "\\StringFileInfo\\040904B0\\" + name;
    if (::VerQueryValueA(record.data(), query.c_str(), &text, &length) == 0 || text == nullptr) {
        return "<missing>";
    }
    return std::string(static_cast<const char*>(text));
}

TEST(VersionRecords, NameTheProductAndItsVersionWithTheBuildsFlags) {
    for (const Binary& binary : kBinaries) {
        SCOPED_TRACE(binary.file);
        std::vector<char> record = versionRecord(pathOf(binary.file));
        ASSERT_FALSE(record.empty()) << "no version record";

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_NE(::VerQueryValueA(record.data(), "\\", reinterpret_cast<void**>(&fixed), &length),
                  0);
        ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS,
                  static_cast<DWORD>(MAKELONG(COMID_VERSION_MINOR, COMID_VERSION_MAJOR)));
        EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(0, COMID_VERSION_PATCH)));
        EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
        EXPECT_EQ(fixed->dwFileType, binary.type);
        EXPECT_EQ((fixed->dwFileFlags & fixed->dwFileFlagsMask & VS_FF_DEBUG) != 0,
                  COMID_DEBUG_BUILD != 0);

        EXPECT_EQ(versionText(record, "ProductName"), "comid ID-card reader");
        EXPECT_EQ(versionText(record, "FileVersion"), COMID_VERSION);
        EXPECT_EQ(versionText(record, "ProductVersion"), COMID_VERSION);
        EXPECT_EQ(versionText(record, "OriginalFilename"), binary.file);
        if (binary.description != nullptr) {
            EXPECT_EQ(versionText(record, "FileDescription"), binary.description);
        } else {
            EXPECT_NE(versionText(record, "FileDescription"), "<missing>");
        }
    }
}

BOOL CALLBACK collectType(HMODULE, LPSTR type, LONG_PTR types) {
    reinterpret_cast<std::vector<ULONG_PTR>*>(types)->push_back(reinterpret_cast<ULONG_PTR>(type));
    return TRUE;
}

// No window, dialog, menu or string resource: the version record is all there is.
TEST(VersionRecords, AreTheModulesOnlyResource) {
    const HMODULE image =
        ::LoadLibraryExA(pathOf("hardware_COMID.dll").c_str(), nullptr,
                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    std::vector<ULONG_PTR> types;
    ::EnumResourceTypesA(image, collectType, reinterpret_cast<LONG_PTR>(&types));
    ::FreeLibrary(image);
    EXPECT_EQ(types, std::vector<ULONG_PTR>{reinterpret_cast<ULONG_PTR>(RT_VERSION)});
}

}  // namespace
