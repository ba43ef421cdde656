/*
 * Names icon code points as constants, which widgets turn into text with icon::glyph and draw in
 * the icon font.
 */
#pragma once

// More code points of the "Material Icons" font (see zarnIconFont), for forms, rows and devices.
namespace zarn::icon {

// All values lie in Unicode's private use area (U+E000 to U+F8FF), so they mean something only in
// the icon font, and each fits in a single char16_t. None is 0, which ListRow takes to mean no
// icon.
inline constexpr char16_t mailOutline = 0xE0E1;
inline constexpr char16_t lockOutline = 0xE899;
inline constexpr char16_t visibility = 0xE8F4;
inline constexpr char16_t visibilityOff = 0xE8F5;
inline constexpr char16_t badge = 0xEA67;
inline constexpr char16_t arrowBack = 0xE5C4;
inline constexpr char16_t chevronRight = 0xE5CC;
// DropDown draws this as its arrow, scaled to the width it reserves in its size hint.
inline constexpr char16_t expandMore = 0xE5CF;
inline constexpr char16_t check = 0xE5CA;
inline constexpr char16_t contentCopy = 0xE14D;
inline constexpr char16_t openInNew = 0xE89E;
inline constexpr char16_t systemUpdate = 0xE8D7; // "system_update_alt"
inline constexpr char16_t laptopWindows = 0xE321;
inline constexpr char16_t laptopMac = 0xE320;
inline constexpr char16_t smartphone = 0xE32C;
inline constexpr char16_t devices = 0xE1B1;
inline constexpr char16_t key = 0xE0DA; // "vpn_key"
inline constexpr char16_t supportAgent = 0xF0E2;
inline constexpr char16_t logout = 0xE9BA;
inline constexpr char16_t language = 0xE894;
inline constexpr char16_t contrast = 0xEB37;
inline constexpr char16_t tune = 0xE429;
inline constexpr char16_t shield = 0xE9E0;
inline constexpr char16_t info = 0xE88F; // "info_outline"
inline constexpr char16_t policy = 0xEA17;
inline constexpr char16_t description = 0xE873;
inline constexpr char16_t warning = 0xF083; // "warning_amber"

} // namespace zarn::icon
