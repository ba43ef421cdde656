#pragma once

#include <QChar>
#include <QString>

// Code points of the "Material Icons" font used by the painted views (see zarnIconFont).
namespace zarn::icon {

inline constexpr char16_t verifiedUser = 0xE8E8;     // shield with a check mark
inline constexpr char16_t autorenew = 0xE863;        // circular arrows
inline constexpr char16_t powerSettingsNew = 0xE8AC; // power symbol
inline constexpr char16_t arrowDownward = 0xE5DB;
inline constexpr char16_t arrowUpward = 0xE5D8;
inline constexpr char16_t south = 0xF1E3;
inline constexpr char16_t north = 0xF1E0;
inline constexpr char16_t speed = 0xE9E4;
inline constexpr char16_t bolt = 0xEA0B;
inline constexpr char16_t networkPing = 0xEBCA;
inline constexpr char16_t globe = 0xE80B; // "public"
inline constexpr char16_t personOutline = 0xE7FF;
inline constexpr char16_t person = 0xE7FD;
inline constexpr char16_t settings = 0xE8B8; // gear

inline QString glyph(char16_t codePoint)
{
    return QString(QChar(codePoint));
}

} // namespace zarn::icon
