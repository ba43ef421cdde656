#pragma once

#include <optional>
#include <string_view>

namespace zarn {

// How a connection picks its relays; derived per connection from the settings, never stored.
enum class ConnectMode { smart, fixed, ghost };

std::string_view toString(ConnectMode mode);
std::optional<ConnectMode> connectModeFromString(std::string_view text);

} // namespace zarn
