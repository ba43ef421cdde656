// A host to kill hard, for the test that the core dies with it: `windows_tied_host PROGRAM DATA`
// starts the core of PROGRAM with a supervisor, writes "started" (or "failed CODE") to standard
// output and then waits to be killed.
#include "host/core_supervisor.h"

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        return 2;
    zarn::host::CoreSupervisor supervisor(zarn::host::CorePaths{argv[1], argv[2]});

    const zarn::host::CoreResult result = supervisor.StartCore("{}");
    const std::string line = result.success ? "started\n" : "failed " + result.code + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
                nullptr);
    ::Sleep(INFINITE);
    return 0;
}
