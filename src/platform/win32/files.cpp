#include "files.h"

#include "text.h"

namespace zarn::platform::win32 {
namespace {

std::string describe(const std::filesystem::path &file)
{
    return toUtf8(file.wstring());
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

} // namespace zarn::platform::win32
