// Starting the installed program when the user logs on, as the system keeps it. Linux: an XDG
// autostart entry in the user's autostart folder. Windows: a Task Scheduler task for this user at the
// highest run level the user has: the program runs elevated, and a Run-key entry would meet the
// rights prompt at every logon.
#pragma once

#include <filesystem>
#include <string>

namespace zarn::platform {

// The program the entry starts. Linux: the package's file, fixed by the build's install prefix (never
// a path from the environment, which another program could point elsewhere). Windows: this very
// program, which runs only from the administrators' folder it was installed to.
std::filesystem::path installedProgram();

// Whether the system starts `program` at the user's next logon: what is there now, not what was last
// asked for, so an entry removed or switched off by hand reads false.
bool launchesAtLogin(const std::filesystem::path &program);

// Puts the entry for `program` in place, or takes ours away. False with the reason in `why`.
bool setLaunchAtLogin(const std::filesystem::path &program, bool on, std::string *why = nullptr);

} // namespace zarn::platform
