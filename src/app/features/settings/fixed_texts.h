// Texts of the settings screen that are the same in every language: technical names that are not
// translated, and the names of the languages in their own language.
#pragma once

#include <QString>

namespace zarn::fixed_text {

inline QString connectionSpeed()
{
    return QStringLiteral("Connection speed");
}
inline QString mixedStack()
{
    return QStringLiteral("Faster Windows stack (mixed)");
}
inline QString mixedStackHint()
{
    return QStringLiteral("System TCP + gVisor UDP. Leave off if idle sessions drop.");
}

struct LanguageName {
    const char *code;
    const char16_t *name;
};
inline constexpr LanguageName kLanguageNames[] = {
    {"en", u"English"}, {"es", u"Español"}, {"fr", u"Français"}, {"ru", u"Русский"}, {"zh", u"简体中文"},
};

} // namespace zarn::fixed_text
