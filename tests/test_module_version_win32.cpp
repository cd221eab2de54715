// The module's version record, as Windows itself reads it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "host_recorder.h"

namespace {

using testing_support::builtModulePath;

// The module's version record as GetFileVersionInfo gives it.
std::vector<char> versionRecord() {
    const std::string path = builtModulePath();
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

TEST(ModuleVersion, NamesTheModuleAndItsVersion) {
    std::vector<char> record = versionRecord();
    ASSERT_FALSE(record.empty()) << "no version record in " << builtModulePath();

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_NE(::VerQueryValueA(record.data(), "\\", reinterpret_cast<void**>(&fixed), &length), 0);
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS,
              static_cast<DWORD>(MAKELONG(COMID_VERSION_MINOR, COMID_VERSION_MAJOR)));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(0, COMID_VERSION_PATCH)));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    EXPECT_EQ(versionText(record, "FileDescription"), "ID-card reader module");
    EXPECT_EQ(versionText(record, "OriginalFilename"), "hardware_COMID.dll");
    EXPECT_EQ(versionText(record, "FileVersion"), COMID_VERSION);
    EXPECT_EQ(versionText(record, "ProductVersion"), COMID_VERSION);
}

BOOL CALLBACK collectType(HMODULE, LPSTR type, LONG_PTR types) {
    reinterpret_cast<std::vector<ULONG_PTR>*>(types)->push_back(reinterpret_cast<ULONG_PTR>(type));
    return TRUE;
}

// No window, dialog, menu or string resource: the version record is all there is.
TEST(ModuleVersion, IsTheModulesOnlyResource) {
    const HMODULE image =
        ::LoadLibraryExA(builtModulePath().c_str(), nullptr,
                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    std::vector<ULONG_PTR> types;
    ::EnumResourceTypesA(image, collectType, reinterpret_cast<LONG_PTR>(&types));
    ::FreeLibrary(image);
    EXPECT_EQ(types, std::vector<ULONG_PTR>{reinterpret_cast<ULONG_PTR>(RT_VERSION)});
}

}  // namespace
