// The resources zarn_vpn.exe carries (version, manifest, icon 101), compiled by the resource
// compiler into a program of their own and read back the way Windows reads them.
#include "windows_test_support.h"
#include "zarn_version.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace zarn::host::test {
namespace {

std::filesystem::path program()
{
    return helperBinary(L"windows_resource_probe.exe");
}

// Each test maps the probe afresh before its body and unmaps it after. When the assertion in SetUp
// fails, GoogleTest skips the body but still calls TearDown, so module can still be null there.
class ProgramResourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loading as data runs no code of the probe and resolves none of its imports, while the
        // resource functions still work on the handle.
        module = ::LoadLibraryExW(program().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << "error " << ::GetLastError();
    }
    void TearDown() override
    {
        if (module != nullptr)
            ::FreeLibrary(module);
    }

    // Copies the raw bytes, so the result stays valid after the module is freed. A resource that
    // is absent and one that cannot be locked both come back empty, which is why callers assert
    // that the result is not empty before using it.
    std::string resource(LPCWSTR name, LPCWSTR type) const
    {
        HRSRC found = ::FindResourceW(module, name, type);
        if (found == nullptr)
            return {};
        HGLOBAL loaded = ::LoadResource(module, found);
        const auto *bytes = static_cast<const char *>(::LockResource(loaded));
        // Resource data may contain zero bytes and LockResource gives no length, so the size has
        // to come from SizeofResource.
        return bytes == nullptr ? std::string() : std::string(bytes, ::SizeofResource(module, found));
    }

    HMODULE module = nullptr;
};

TEST_F(ProgramResourcesTest, VersionComesFromTheOneVersionSetting)
{
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(program().c_str(), &ignored);
    // A size of zero means the version information could not be found or read.
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(program().c_str(), 0, size, info.data()));

    // The block name joins language and code page in hexadecimal: 0409 is U.S. English and 04e4 is
    // 1252. A string that is absent yields a marker unlike any expected value, so the comparison
    // fails with a readable message instead of reading through a null pointer.
    const auto text = [&info](const std::wstring &name) {
        void *value = nullptr;
        UINT length = 0;
        const std::wstring path = L"\\StringFileInfo\\040904e4\\" + name;
        if (!::VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0)
            return std::wstring(L"<missing>");
        return std::wstring(static_cast<const wchar_t *>(value)); // stored with its terminator
    };
    // Widens character by character, which is enough for ASCII. sizeof counts the terminator,
    // hence the minus one: "1.2.3+4" has sizeof 8 and gives 7 characters.
    const std::wstring version(ZARN_VERSION_FULL, ZARN_VERSION_FULL + sizeof ZARN_VERSION_FULL - 1);
    EXPECT_EQ(text(L"FileVersion"), version);
    EXPECT_EQ(text(L"ProductVersion"), version);
    EXPECT_EQ(text(L"FileDescription"), L"zarn_vpn");
    EXPECT_EQ(text(L"InternalName"), L"zarn_vpn");
    EXPECT_EQ(text(L"ProductName"), L"zarn_vpn");
    EXPECT_EQ(text(L"OriginalFilename"), L"zarn_vpn.exe");

    // U.S. English, code page 1252.
    void *value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length));
    // Four bytes are exactly one pair of WORDs, language then code page. The assertion also guards
    // the two reads below.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(static_cast<const WORD *>(value)[0], 0x0409);
    EXPECT_EQ(static_cast<const WORD *>(value)[1], 1252);

    // The numbers Explorer shows: major, minor, patch and the build number.
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", &value, &length));
    const auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each DWORD packs two 16-bit numbers, the high word first: MS 0x00010002 and LS 0x00030004
    // give "1.2.3+4". The setting must therefore have this shape, with no part above 65535.
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS)) + "+" +
                                std::to_string(LOWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(numbers, ZARN_VERSION_FULL);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST_F(ProgramResourcesTest, ManifestAsksForAdministratorPerMonitorDpiAndWindows10)
{
    const std::string manifest = resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_FALSE(manifest.empty());
    // The search is for exact text, so reordering attributes or changing spaces in the manifest
    // fails here even when the XML means the same.
    for (
        const char *expected :
        {R"(<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>)",
         R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>)",
         R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"})
        EXPECT_NE(manifest.find(expected), std::string::npos) << expected;

    // Windows reads it when the program starts: a manifest its parser refuses stops the program.
    const std::wstring path = program().wstring();
    ACTCTXW context{};
    context.cbSize = sizeof context;
    // Without this flag lpResourceName is ignored. The structure only points at the path, so the
    // string must live until CreateActCtxW returns.
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    context.lpSource = path.c_str();
    context.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE activation = ::CreateActCtxW(&context);
    EXPECT_NE(activation, INVALID_HANDLE_VALUE) << "the manifest was refused, error " << ::GetLastError();
    // CreateActCtxW reports failure with INVALID_HANDLE_VALUE, not null, so only another value is
    // a context to release.
    if (activation != INVALID_HANDLE_VALUE)
        ::ReleaseActCtx(activation);
}

TEST_F(ProgramResourcesTest, IconOneHundredOneHasEverySizeWindowsAsksFor)
{
    // The group is only a directory of the images; the pixels lie in separate RT_ICON resources,
    // whose ids the lookup below returns.
    const std::string group = resource(MAKEINTRESOURCEW(101), RT_GROUP_ICON);
    ASSERT_FALSE(group.empty());
    for (const int size : {16, 24, 32, 48, 256}) {
        SCOPED_TRACE(size);
        // The best match in the group, then that image itself, as the window class loads it.
        const int id = ::LookupIconIdFromDirectoryEx(
            reinterpret_cast<PBYTE>(const_cast<char *>(group.data())), TRUE, size, size, LR_DEFAULTCOLOR);
        ASSERT_NE(id, 0);
        const std::string image = resource(MAKEINTRESOURCEW(id), RT_ICON);
        ASSERT_FALSE(image.empty());
        HICON icon = ::CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char *>(image.data())),
                                                static_cast<DWORD>(image.size()), TRUE, 0x00030000, size,
                                                size, LR_DEFAULTCOLOR);
        ASSERT_NE(icon, nullptr);
        // GetIconInfo creates two new bitmaps, colour and mask, which belong to the caller and
        // must be deleted apart from the icon.
        ICONINFO info{};
        ASSERT_TRUE(::GetIconInfo(icon, &info));
        BITMAP bitmap{};
        ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        ::DeleteObject(info.hbmColor);
        ::DeleteObject(info.hbmMask);
        ::DestroyIcon(icon);
    }
}

} // namespace
} // namespace zarn::host::test
