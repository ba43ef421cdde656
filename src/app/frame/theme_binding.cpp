/*
 * Resolves the settings' theme mode to dark or light and applies that theme to the application.
 * Settings changes and system scheme changes both end in apply(), which drops those that leave the
 * result as it was.
 */
#include "app/frame/theme_binding.h"

#include "app/core/settings/settings_controller.h"
#include "app/foundation/runtime.h"
#include "app/foundation/theme.h"

#include <QApplication>

namespace zarn {

ThemeBinding::ThemeBinding(QApplication &application, SettingsController &settings,
                           app::WindowFacility &window, QObject *parent)
    : QObject(parent), m_application(application), m_settings(settings), m_window(window)
{
    // Forced because m_dark starts out true: a dark first result would otherwise look unchanged
    // and no theme would be applied.
    apply(true);
    connect(&settings, &SettingsController::changed, this, [this] { apply(false); });
    connect(&window, &app::WindowFacility::systemColorSchemeChanged, this, [this] { apply(false); });
}

bool ThemeBinding::wantDark() const
{
    switch (m_settings.themeMode()) {
    case ThemeMode::dark:
        return true;
    case ThemeMode::light:
        return false;
    case ThemeMode::system:
        return m_window.systemPrefersDark().value_or(true);
    }
    return true;
}

void ThemeBinding::apply(bool force)
{
    const bool dark = wantDark();
    if (!force && dark == m_dark)
        return;
    if (!force)
        emit aboutToChange();
    m_dark = dark;
    applyZarnTheme(m_application, dark ? buildDarkTheme() : buildLightTheme());
    emit changed();
}

} // namespace zarn
