/*
 * Holds a pointer to the catalogue that fits the chosen language and the system locale, and
 * resolves it again whenever the settings change. Catalogues are compared by address, so changed()
 * is sent only when a different one results.
 */
#include "app/foundation/language_cell.h"

#include "app/core/settings/settings_controller.h"
#include "app/l10n/locale_resolution.h"

#include <QLocale>

namespace zarn {

namespace {

const L &resolve(const SettingsController &settings, const std::function<QString()> &systemLocale)
{
    const QString system = systemLocale ? systemLocale() : QString();
    return lookupL(resolveLocale(system.isEmpty() ? std::nullopt : std::optional<QString>(system), system,
                                 settings.locale()));
}

} // namespace

// The catalogue is resolved through the member m_systemLocale, which is declared before it; the
// parameter has been moved from by then.
LanguageCell::LanguageCell(SettingsController &settings, std::function<QString()> systemLocale,
                           QObject *parent)
    : CellBase(parent), m_settings(settings), m_systemLocale(std::move(systemLocale)),
      m_catalogue(&resolve(settings, m_systemLocale))
{
    connect(&settings, &SettingsController::changed, this, &LanguageCell::refresh);
}

QString LanguageCell::platformLocale()
{
    const QLocale system = QLocale::system();
    const QStringList preferred = system.uiLanguages();
    return preferred.isEmpty() ? system.name() : preferred.front();
}

void LanguageCell::refresh()
{
    const L &next = resolve(m_settings, m_systemLocale);
    if (&next == m_catalogue)
        return;
    // Set before the signal, so that listeners already read the new catalogue.
    m_catalogue = &next;
    emit changed();
}

} // namespace zarn
