// The interface language: the one chosen in the settings, else the system's (when we have it),
// else English. Screens read the catalogue here and re-translate on changed().
#pragma once

#include "app/core/state/cell.h"
#include "app/l10n/message_catalogue.h"

#include <QString>

#include <functional>

namespace zarn {

class SettingsController;

class LanguageCell : public CellBase {
    Q_OBJECT

public:
    // `systemLocale` names the platform's preferred locale ("de_DE", "zh-Hant-TW" …); asked again on
    // every refresh, so a change of the system language is picked up.
    LanguageCell(SettingsController &settings, std::function<QString()> systemLocale,
                 QObject *parent = nullptr);

    // The system's preferred locale as Qt reports it.
    static QString platformLocale();

    const L &catalogue() const { return *m_catalogue; }
    // A text of the catalogue as a function: whoever shows it can write it again after a change.
    std::function<QString()> phrase(QString (L::*text)() const) const
    {
        return [this, text] { return (catalogue().*text)(); };
    }
    // "en", "es", "fr", "ru" or "zh".
    QString code() const { return m_catalogue->languageCode(); }

    // Looks at the settings and the system again; notifies when the language changed.
    void refresh();

private:
    SettingsController &m_settings;
    std::function<QString()> m_systemLocale;
    const L *m_catalogue;
};

} // namespace zarn
