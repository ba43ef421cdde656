#include "files.h"

#include "text.h"

#include <winternl.h>

namespace zarn::platform::win32 {
namespace {

std::string describe(const std::filesystem::path &file)
{
    return toUtf8(file.wstring());
}

// What is open at `handle` must be a plain disk file with one name, not a reparse point; then it is
// emptied. Closes the handle on refusal or failure.
OpenResult vetAndEmpty(HANDLE &handle, const std::filesystem::path &file, std::string &why)
{
    const auto refuse = [&](const char *what) {
        ::CloseHandle(handle);
        handle = nullptr;
        why = "refusing to write " + describe(file) + ": " + what;
        return OpenResult::Refused;
    };
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_STANDARD_INFO standard{};
    if (::GetFileType(handle) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
        !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
        return refuse("it is not a plain file");
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return refuse("it is a reparse point (a link or junction)");
    if (standard.Directory || (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return refuse("it is a directory");
    if (standard.NumberOfLinks > 1)
        return refuse("it has other names (hard links)");
    if (!::SetEndOfFile(handle)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        handle = nullptr;
        why = "cannot empty " + describe(file) + " (error " + std::to_string(error) + ")";
        return OpenResult::Failed;
    }
    return OpenResult::Opened;
}

} // namespace

OpenResult openOutputFile(const std::filesystem::path &file, DWORD shareMode, HANDLE &handle,
                          std::string &why)
{
    // OPEN_ALWAYS rather than CREATE_ALWAYS: what is there is looked at before anything is emptied.
    handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, shareMode, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        handle = nullptr;
        why = "cannot open " + describe(file) + " (error " + std::to_string(::GetLastError()) + ")";
        return OpenResult::Failed;
    }
    return vetAndEmpty(handle, file, why);
}

HANDLE openNameIn(const HeldDirectory &folder, const std::filesystem::path &name, ACCESS_MASK access,
                  ULONG shareMode, ULONG disposition, ULONG options)
{
    // Only a plain name: a relative path with separators would climb out of the held folder.
    const std::wstring text = name.wstring();
    if (text.empty() || text.find_first_of(L"\\/:") != std::wstring::npos || text == L"." || text == L"..")
        return nullptr;
    UNICODE_STRING unicode{};
    unicode.Buffer = const_cast<wchar_t *>(text.c_str());
    unicode.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    unicode.MaximumLength = unicode.Length;
    OBJECT_ATTRIBUTES attributes{};
    InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, folder.handle, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE handle = nullptr;
    const NTSTATUS result =
        ::NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
                       shareMode, disposition,
                       options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (result < 0) {
        ::SetLastError(::RtlNtStatusToDosError(result));
        return nullptr;
    }
    return handle;
}

OpenResult openOutputFileIn(const HeldDirectory &folder, const std::filesystem::path &name, DWORD shareMode,
                            HANDLE &handle, std::string &why)
{
    // Open or create, never replace: what is there is looked at before anything is emptied.
    handle = openNameIn(folder, name, FILE_GENERIC_WRITE, shareMode, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE);
    if (handle == nullptr) {
        why = "cannot open " + describe(name) + " (error " + std::to_string(::GetLastError()) + ")";
        return OpenResult::Failed;
    }
    return vetAndEmpty(handle, name, why);
}

} // namespace zarn::platform::win32
