// What the host needs from the operating system besides running the core (see process.h):
// rights, paths, private files, the tunnel address, and the window's look. Strings are UTF-8 and
// paths are std::filesystem::path; each OS converts at its own boundary. Failures are values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform {

// --- rights

// Windows: the token's elevation flag. Linux: effective uid 0 or CAP_NET_ADMIN in the effective set.
bool isElevated();

enum class RelaunchResult {
    Accepted, // an elevated instance was started: this one should exit with code 0
    Refused   // the user declined, or the request failed: exit with code 1
};

// Windows: starts this program again with administrator rights and the arguments this instance
// received, exactly as it received them: ShellExecuteExW "runas" with the wide command line after the
// program name, unchanged, and the show command this instance was started with; returns once the
// request was accepted or refused. (Linux has no such step: see relaunchForRights.)
RelaunchResult relaunchElevated();

// Before any window exists: the exit code when this instance should end because another one runs
// with the rights the program needs; nothing to run on. Windows: the whole program runs elevated,
// so when it is not, it relaunches itself (relaunchElevated) and ends. Linux: the window runs as the
// user and the tunnel helper gets root's rights when a tunnel starts: always nothing.
std::optional<int> relaunchForRights();

// --- paths and files

// This program's own file, however long its path; empty when the OS cannot say.
std::filesystem::path executablePath();

// The per-user folder for state files: %LOCALAPPDATA% on Windows, $XDG_STATE_HOME or
// ~/.local/state on Linux. Nothing when the OS cannot say.
std::optional<std::filesystem::path> userStateDirectory();

// Creates `directory` (and on Linux missing parents) readable by this user only. Failures are
// ignored: the caller finds out when it uses the folder.
void createPrivateDirectory(const std::filesystem::path &directory);

// Writes `bytes` unchanged to `file`, created or truncated, readable by this user only (Linux:
// mode 0600, also when the file existed). Never writes through a link: a symbolic link (Linux) or a
// reparse point, a hard-linked file or anything but a plain file (Windows) at that name is refused.
// False on any failure, with the reason in `why` when given.
bool writePrivateFile(const std::filesystem::path &file, std::string_view bytes, std::string *why = nullptr);

// Deletes the name `file` itself: a link is removed, never what it leads to (Windows deletes it by
// handle). False when there was nothing to delete or it could not be deleted.
bool removeFile(const std::filesystem::path &file);

struct HeldDirectory; // opaque; an open handle on the folder
struct HeldDirectoryDeleter {
    void operator()(HeldDirectory *directory) const;
};
using DirectoryHold = std::unique_ptr<HeldDirectory, HeldDirectoryDeleter>;

// Checks that `directory` is a real directory, not a link, junction or other reparse point, and on
// Linux that this user owns it; then holds it open. While it is held, Windows lets nobody rename,
// move, delete or open it for writing (so nobody can make it a junction), and files opened through
// the hold (SpawnRequest::logFolder, removeFileIn) land in this folder whatever its path has become.
// Null with the reason in `why` when the check fails.
DirectoryHold holdPrivateDirectory(const std::filesystem::path &directory, std::string *why);

// Deletes the entry `name` (a plain file name) of a held folder: the name itself, a link is removed,
// never what it leads to. False when there was nothing to delete or it could not be deleted.
bool removeFileIn(const HeldDirectory &folder, const std::string &name);

// Deletes every address entry equal to `address` (IPv4 dotted or IPv6 text form) on any
// interface, whatever its prefix length. Every failure is ignored.
void removeInterfaceAddress(std::string_view address);

// --- the proxy core's platform values

// "sing-box.exe" on Windows, "sing-box" elsewhere.
std::string_view coreExecutableName();

// The English message for a core file that is not next to the program, naming this OS's
// download script.
std::string_view missingCoreMessage();

// How the first connect asks for the tunnel's rights. Windows: the administrator access prompt (the
// whole program runs elevated). Linux: the desktop's administrator password dialog (polkit, for the
// tunnel helper).
enum class RightsPrompt { administratorAccess, administratorPassword };
RightsPrompt rightsPrompt();

// Phrases the core logs on this OS when it lacks rights, besides the ones it logs everywhere;
// matched case-sensitively before the "tunnel busy" phrases.
std::span<const std::string_view> extraNeedAdminPhrases();

// --- the window

// The one folder Qt may load plug-ins from, when the program must choose it itself. Windows: the
// program's own folder (it runs elevated, and a folder built into Qt or named by the caller could be
// anybody's; empty when that folder is unknown: then none). Elsewhere nothing: the system's Qt
// folders, which only root can change.
std::optional<std::filesystem::path> ownPluginFolder();

// Windows: the "AppsUseLightTheme" registry value (true for light); nothing when it cannot be read
// or on other systems.
std::optional<bool> appsUseLightTheme();

// Windows: switches the system title bar of `nativeWindow` (an HWND) to dark or light. Elsewhere
// nothing.
void setDarkTitleBar(std::uintptr_t nativeWindow, bool dark);

// Windows: asks dxgi.dll for the high-performance GPU when it offers that. Elsewhere nothing.
void enableGpuPreference();

// --- the system ping utility

// The ping utility to run. Windows: ping.exe in the system folder, never one that lies beside the
// program or in the current folder. Elsewhere: the first "ping" on PATH, or plain "ping".
std::filesystem::path pingProgram();

// Arguments for one echo request to `host` that gives up after about `timeoutMs`. Windows:
// -n 1 -w MS host. Linux (iputils): -c 1 -W SECONDS (rounded up, at least 1) -n host, so that no
// reverse lookup slows the answer down.
std::vector<std::string> pingArguments(const std::string &host, int timeoutMs);

// The utility's output as UTF-8. Windows writes it in the OEM code page (CP866 in Russian, GBK in
// Chinese); elsewhere it already is UTF-8.
std::string pingOutputToUtf8(std::string_view bytes);

} // namespace zarn::platform
