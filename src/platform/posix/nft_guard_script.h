// The leak guard's policy as one nftables transaction: our own table, made afresh each time, so that
// applying it replaces whatever an earlier run left. Pure: tests read the text, the guard hands it to
// libnftables.
#pragma once

#include "platform/leak_guard.h"

#include <cstdint>
#include <string>

namespace zarn::platform {

// Our table's family and name; never the core's (it clears its own at start).
inline constexpr const char *kGuardTable = "inet zarn_guard";

// The script that makes `policy` our table's whole content; for `off`, one that removes the table.
// `coreMark` is the routing mark the core's sockets carry. Endpoint addresses must be IP literals
// (the guard checks them before, so that nothing of the caller's reaches the script's syntax).
std::string nftGuardScript(const GuardPolicy &policy, std::uint32_t coreMark);

} // namespace zarn::platform
