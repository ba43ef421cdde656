// The desktop's colour scheme (dark or light), for the application's "system" theme. Each system
// says it its own way: Windows in the registry, Linux desktops through the settings portal.
#pragma once

#include <QObject>

#include <optional>

namespace zarn::host {

class PortalListener;

class DesktopScheme : public QObject {
    Q_OBJECT

public:
    explicit DesktopScheme(QObject *parent = nullptr);

    // True for dark, false for light; nothing while the system has not said (or cannot).
    std::optional<bool> prefersDark() const { return m_dark; }
    // Reads the scheme again where the system only tells that something changed.
    void refresh();

signals:
    void changed();

private:
    friend class PortalListener;
    void set(std::optional<bool> dark);

    std::optional<bool> m_dark;
};

} // namespace zarn::host
