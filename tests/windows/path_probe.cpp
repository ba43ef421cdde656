// A host that finds the core in its own folder, for the tests run through Wine's launcher (long
// program paths, a planted data folder link): `windows_path_probe DATA` starts a core from the folder this
// program lies in (the real ExecutableDirectory) with DATA as the data folder, and writes to standard output
//   dir=<its own folder>
//   start=ok | start=<error code>
// then stops the core and exits.
#include "host/core_supervisor.h"

#include <windows.h>

#include <string>

namespace {

void write(const std::string &line)
{
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
                nullptr);
}

std::string utf8(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 2)
        return 2;
    zarn::host::CoreSupervisor supervisor(zarn::host::CorePaths{{}, argv[1]});
    write("dir=" + utf8(zarn::host::CoreSupervisor::ExecutableDirectory()) + "\n");
    const zarn::host::CoreResult result = supervisor.StartCore("{}");
    write("start=" + (result.success ? std::string("ok") : result.code) + "\n");
    supervisor.StopCore();
    return 0;
}
