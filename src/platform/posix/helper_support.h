// What the tunnel helper (Linux only) and the window that starts it need from the system beyond
// pipes: where the helper keeps its files, whether its own folder is safe to run a core from, and
// the command that starts it with root's rights.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zarn::platform {

// This process may run the core itself: it is root, or it holds CAP_NET_ADMIN and may hand it to
// the core as an ambient capability (which the core's start then does).
bool canRunCoreInProcess();

// The helper's runtime folder: /run/zarn-vpn. A test that starts the helper itself (not through
// pkexec, which clears the environment anyway) may name another in ZARN_HELPER_RUNTIME_DIR; that is
// ignored whenever the helper was started through pkexec or set-user-id.
std::filesystem::path helperRuntimeDirectory();

// Makes `directory` a folder only this user can enter (mode 0700), creating it when missing. The
// reason when it cannot, or when something else than a folder of this user's lies there.
std::optional<std::string> prepareRuntimeDirectory(const std::filesystem::path &directory);

// Takes an exclusive lock on `directory` for as long as the returned descriptor stays open (for the
// helper: its whole life), so that two helpers never share one runtime folder. Waits up to `wait`
// for a holder to let go (a helper whose window has just gone is still stopping its core). Nothing
// when another process still holds it or it cannot be taken, with the reason in `why`.
std::optional<int> lockDirectory(const std::filesystem::path &directory, std::chrono::milliseconds wait,
                                 std::string *why);

// Why a core must not be run from `directory`: a folder that another user owns or may write to,
// or a core file in it of that kind, could hand root a program of somebody else's choosing.
std::optional<std::string> installFolderFault(const std::filesystem::path &directory,
                                              const std::filesystem::path &core);

// The command that starts `helper` (an absolute path) with root's rights: pkexec, found on PATH,
// and the helper. Empty when the system has no pkexec.
std::vector<std::string> elevatedHelperCommand(const std::filesystem::path &helper);

// Writes to a pipe whose reader is gone fail instead of ending the process.
void ignoreBrokenPipes();

} // namespace zarn::platform
