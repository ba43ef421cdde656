// Applies the theme the settings ask for: dark, light, or the desktop's own scheme (followed while
// the program runs; dark when the desktop does not say).
#pragma once

#include <QObject>

class QApplication;

namespace zarn::app {
class WindowFacility;
}

namespace zarn {

class SettingsController;

class ThemeBinding : public QObject {
    Q_OBJECT

public:
    ThemeBinding(QApplication &application, SettingsController &settings, app::WindowFacility &window,
                 QObject *parent = nullptr);

    bool isDark() const { return m_dark; }

signals:
    // Just before the other theme goes in, while the old one is still on screen.
    void aboutToChange();
    void changed();

private:
    bool wantDark() const;
    void apply(bool force);

    QApplication &m_application;
    SettingsController &m_settings;
    app::WindowFacility &m_window;
    bool m_dark = true;
};

} // namespace zarn
