#pragma once

namespace zarn::settings_keys {

// The preference keys of the settings. The entry point reads startMinimized itself, before the
// controller exists.
inline constexpr char locale[] = "settings.locale";
inline constexpr char theme[] = "settings.theme";
inline constexpr char autoConnect[] = "settings.autoConnect";
inline constexpr char killSwitch[] = "settings.killSwitch";
inline constexpr char chinaDirect[] = "settings.chinaDirect";
inline constexpr char autoReconnect[] = "settings.autoReconnect";
inline constexpr char startMinimized[] = "settings.startMinimized";
inline constexpr char notifications[] = "settings.notifications";
inline constexpr char autoSelect[] = "settings.autoSelect";
inline constexpr char ghost[] = "settings.ghost";
inline constexpr char selectedServerId[] = "settings.selectedServerId";
inline constexpr char favorites[] = "settings.favorites";
inline constexpr char bandwidth[] = "settings.bandwidth";
inline constexpr char windowsMixedStack[] = "settings.windowsMixedStack";

// Written by older versions, read only as fallbacks.
inline constexpr char legacyConnectMode[] = "settings.connectMode";
inline constexpr char legacyConnectionSpeed[] = "settings.connectionSpeed";

} // namespace zarn::settings_keys
