#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace zarn {

// The interface languages, in the order in which a locale is matched against them.
QStringList supportedLocales();

// The language of a locale name as we compare it: the language subtag ("zh_TW", "zh-Hant-TW",
// "ru_RU.UTF-8" and "sr@latin" all count by their first part), lower-cased, with a deprecated code replaced
// by its current one from the standard alias table ("iw" → "he", "in" → "id", "mo" → "ro", …).
QString canonicalLanguageCode(const QString &locale);

// True when the locale's language has a catalogue of its own.
bool isSupportedLocale(const QString &locale);

// The interface language, as one of supportedLocales(). A language chosen in the settings wins; otherwise
// the platform's preferred locale (or its current locale when it proposes none) gives its language, and a
// language we do not have falls back to Chinese for any "zh…" code and to English for everything else.
QString resolveLocale(const std::optional<QString> &proposed, const QString &platformLocale,
                      const std::optional<QString> &chosenLanguage = std::nullopt);

} // namespace zarn
