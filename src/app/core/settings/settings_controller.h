#pragma once

#include "app/core/prefs/preference_store.h"
#include "app/core/settings/bandwidth_profile.h"
#include "app/core/settings/theme_mode.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

namespace zarn {

// The system would not take the launch-at-login entry; what() says why, in English, for the log.
class LoginLaunchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's settings, loaded from the "settings." keys of the preference store at construction and
// written back by the setters. Every setter updates its field, waits until the key is on disk, then
// emits changed(); a failed write throws PreferenceWriteError from the setter and the field keeps the
// new value. Changing a setting never acts on a running tunnel by itself.
//
// Launch at login is no preference: the system's own entry (see platform/login_launch.h) is the only
// record of it, read each time it is asked for.
class SettingsController : public QObject {
    Q_OBJECT

public:
    explicit SettingsController(PreferenceStore &store, QObject *parent = nullptr);

    // A language code, or nothing to follow the system.
    const std::optional<QString> &locale() const { return m_locale; }
    ThemeMode themeMode() const { return m_themeMode; }
    bool autoConnect() const { return m_autoConnect; }
    bool killSwitch() const { return m_killSwitch; }
    bool chinaDirect() const { return m_chinaDirect; }
    bool autoReconnect() const { return m_autoReconnect; }
    bool startMinimized() const { return m_startMinimized; }
    // The desktop's notifications about the tunnel, while the window is not in front.
    bool notifications() const { return m_notifications; }
    // The client picks the server (smart choice).
    bool autoSelect() const { return m_autoSelect; }
    // Two-hop routing.
    bool ghost() const { return m_ghost; }
    // Nothing when no server was chosen; after setSelectedServerId("") the empty string.
    const std::optional<QString> &selectedServerId() const { return m_selectedServerId; }
    // Server ids, each once, in the order they were added.
    const QStringList &favorites() const { return m_favorites; }
    BandwidthProfile bandwidth() const { return m_bandwidth; }
    bool windowsMixedStack() const { return m_windowsMixedStack; }
    // Whether the system starts the program at the user's logon now (an entry removed by hand: false).
    bool launchAtLogin() const;

    QCoro::Task<> setThemeMode(ThemeMode mode);
    // Nothing stores "system".
    QCoro::Task<> setLocale(std::optional<QString> locale);
    QCoro::Task<> setStartMinimized(bool value);
    QCoro::Task<> setNotifications(bool value);
    // Writes or removes the system's entry, then emits changed() either way; throws LoginLaunchError
    // when the system would not take it.
    QCoro::Task<> setLaunchAtLogin(bool value);
    QCoro::Task<> setWindowsMixedStack(bool value);
    QCoro::Task<> setBandwidth(BandwidthProfile profile);
    QCoro::Task<> setAutoReconnect(bool value);
    QCoro::Task<> setChinaDirect(bool value);
    QCoro::Task<> setKillSwitch(bool value);
    QCoro::Task<> setAutoConnect(bool value);
    QCoro::Task<> setGhost(bool value);
    QCoro::Task<> setAutoSelect(bool value);
    // An empty id removes the key, so the next start reads no selection.
    QCoro::Task<> setSelectedServerId(QString id);
    // Adds the id, or removes it when it is there already, and stores the whole list.
    QCoro::Task<> toggleFavorite(QString id);
    bool isFavorite(const QString &id) const;

signals:
    void changed();

private:
    QCoro::Task<> setFlag(bool &field, const char *key, bool value);

    PreferenceStore &m_store;
    std::filesystem::path m_program; // what launch at login starts: the installed program
    std::optional<QString> m_locale;
    ThemeMode m_themeMode = ThemeMode::dark;
    bool m_autoConnect = false;
    bool m_killSwitch = true;
    bool m_chinaDirect = true;
    bool m_autoReconnect = true;
    bool m_startMinimized = false;
    bool m_notifications = true;
    bool m_autoSelect = false;
    bool m_ghost = false;
    std::optional<QString> m_selectedServerId;
    QStringList m_favorites;
    BandwidthProfile m_bandwidth = BandwidthProfile::auto_;
    bool m_windowsMixedStack = false;
};

} // namespace zarn
