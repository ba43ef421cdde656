/*
 * Loads the user's settings from the preference store once, in the constructor, with defaults for
 * absent or unknown values, and afterwards answers reads from its fields. Setters change the field
 * first, then await the store's write, then emit changed(), so a listener that reads the
 * controller sees the new value; the stored on/off settings share setFlag() for this. Launch at
 * login bypasses both fields and store and asks the platform each time.
 */
#include "app/core/settings/settings_controller.h"

#include "app/core/connect_mode.h"
#include "app/core/settings/settings_keys.h"
#include "app/l10n/locale_resolution.h"
#include "platform/login_launch.h"

namespace zarn {

namespace {

constexpr const char *kSystemLocale = "system";

QString keyOf(const char *key)
{
    return QString::fromLatin1(key);
}

// The routing mode older versions stored; "fixed" and "pin" pin the server, "ghost" chains two
// relays, anything else (also nothing) let the client choose.
ConnectMode parseMode(const std::optional<QString> &text)
{
    if (text == QLatin1String("fixed") || text == QLatin1String("pin"))
        return ConnectMode::fixed;
    if (text == QLatin1String("ghost"))
        return ConnectMode::ghost;
    return ConnectMode::smart;
}

// Absent text and unknown names both give auto_. A new key holding an unknown name therefore ends
// at auto_ too, without a look at the older key.
BandwidthProfile parseBandwidth(const std::optional<QString> &text)
{
    if (!text)
        return BandwidthProfile::auto_;
    return bandwidthProfileFromString(text->toStdString()).value_or(BandwidthProfile::auto_);
}

// Keeps the first occurrence of each id and the order: a, b, a becomes a, b. toggleFavorite()
// relies on the list holding each id once.
QStringList withoutDuplicates(const QStringList &ids)
{
    QStringList result;
    for (const QString &id : ids) {
        if (!result.contains(id))
            result.append(id);
    }
    return result;
}

} // namespace

SettingsController::SettingsController(PreferenceStore &store, QObject *parent)
    : QObject(parent), m_store(store), m_program(platform::installedProgram())
{
    namespace k = settings_keys;
    const std::optional<QString> locale = store.getString(keyOf(k::locale));
    // "system", an empty string and a code that is not supported all leave m_locale empty, which
    // means following the system.
    if (locale && !locale->isEmpty() && *locale != QLatin1String(kSystemLocale) &&
        supportedLocales().contains(*locale)) // exactly one of the interface languages' codes
        m_locale = *locale;

    if (const auto theme = store.getString(keyOf(k::theme)))
        m_themeMode = themeModeFromString(theme->toStdString()).value_or(ThemeMode::dark);

    m_autoConnect = store.getBool(keyOf(k::autoConnect)).value_or(false);
    m_killSwitch = store.getBool(keyOf(k::killSwitch)).value_or(true);
    m_chinaDirect = store.getBool(keyOf(k::chinaDirect)).value_or(true);
    m_autoReconnect = store.getBool(keyOf(k::autoReconnect)).value_or(true);
    m_startMinimized = store.getBool(keyOf(k::startMinimized)).value_or(false);
    m_notifications = store.getBool(keyOf(k::notifications)).value_or(true);

    const ConnectMode legacyMode = parseMode(store.getString(keyOf(k::legacyConnectMode)));
    m_autoSelect = store.getBool(keyOf(k::autoSelect)).value_or(false);
    // The older mode decides only while the ghost key was never written: a stored "ghost" then
    // turns two-hop routing on, but an explicit false in the new key wins over it.
    m_ghost = store.getBool(keyOf(k::ghost)).value_or(legacyMode == ConnectMode::ghost);

    m_selectedServerId = store.getString(keyOf(k::selectedServerId));
    m_favorites = withoutDuplicates(store.getStringList(keyOf(k::favorites)).value_or(QStringList{}));

    // The older key counts only while the new one was never written.
    m_bandwidth = store.contains(keyOf(k::bandwidth))
                      ? parseBandwidth(store.getString(keyOf(k::bandwidth)))
                      : parseBandwidth(store.getString(keyOf(k::legacyConnectionSpeed)));
    m_windowsMixedStack = store.getBool(keyOf(k::windowsMixedStack)).value_or(false);
}

// `field` refers to a member of this controller and `key` is kept as a bare pointer, so callers
// pass the constants from settings_keys, which live as long as the program. When the write throws,
// the emit is not reached.
QCoro::Task<> SettingsController::setFlag(bool &field, const char *key, bool value)
{
    field = value;
    co_await m_store.setBool(keyOf(key), value);
    emit changed();
}

QCoro::Task<> SettingsController::setThemeMode(ThemeMode mode)
{
    m_themeMode = mode;
    co_await m_store.setString(keyOf(settings_keys::theme), QString::fromLatin1(toString(mode)));
    emit changed();
}

QCoro::Task<> SettingsController::setLocale(std::optional<QString> locale)
{
    m_locale = locale;
    // No locale is written as the word "system", which the constructor reads back as no locale.
    co_await m_store.setString(keyOf(settings_keys::locale), locale.value_or(QLatin1String(kSystemLocale)));
    emit changed();
}

QCoro::Task<> SettingsController::setStartMinimized(bool value)
{
    return setFlag(m_startMinimized, settings_keys::startMinimized, value);
}

QCoro::Task<> SettingsController::setNotifications(bool value)
{
    return setFlag(m_notifications, settings_keys::notifications, value);
}

bool SettingsController::launchAtLogin() const
{
    return platform::launchesAtLogin(m_program);
}

QCoro::Task<> SettingsController::setLaunchAtLogin(bool value)
{
    std::string why;
    const bool done = platform::setLaunchAtLogin(m_program, value, &why);
    // Readers show what the system has now, whether or not it took the change.
    emit changed();
    // Thrown after the signal, so listeners have already reread the system's real state when the
    // caller learns of the failure.
    if (!done)
        throw LoginLaunchError(why);
    // Makes this a coroutine although it awaits nothing, so the exception above travels in the
    // task to whoever awaits it.
    co_return;
}

QCoro::Task<> SettingsController::setWindowsMixedStack(bool value)
{
    return setFlag(m_windowsMixedStack, settings_keys::windowsMixedStack, value);
}

QCoro::Task<> SettingsController::setBandwidth(BandwidthProfile profile)
{
    m_bandwidth = profile;
    co_await m_store.setString(keyOf(settings_keys::bandwidth), QString::fromLatin1(toString(profile)));
    emit changed();
}

QCoro::Task<> SettingsController::setAutoReconnect(bool value)
{
    return setFlag(m_autoReconnect, settings_keys::autoReconnect, value);
}

QCoro::Task<> SettingsController::setChinaDirect(bool value)
{
    return setFlag(m_chinaDirect, settings_keys::chinaDirect, value);
}

QCoro::Task<> SettingsController::setKillSwitch(bool value)
{
    return setFlag(m_killSwitch, settings_keys::killSwitch, value);
}

QCoro::Task<> SettingsController::setAutoConnect(bool value)
{
    return setFlag(m_autoConnect, settings_keys::autoConnect, value);
}

QCoro::Task<> SettingsController::setGhost(bool value)
{
    return setFlag(m_ghost, settings_keys::ghost, value);
}

QCoro::Task<> SettingsController::setAutoSelect(bool value)
{
    return setFlag(m_autoSelect, settings_keys::autoSelect, value);
}

QCoro::Task<> SettingsController::setSelectedServerId(QString id)
{
    m_selectedServerId = id;
    // Removing the key, instead of storing an empty string, makes the constructor read no
    // selection at the next start.
    if (id.isEmpty())
        co_await m_store.remove(keyOf(settings_keys::selectedServerId));
    else
        co_await m_store.setString(keyOf(settings_keys::selectedServerId), id);
    emit changed();
}

QCoro::Task<> SettingsController::toggleFavorite(QString id)
{
    QStringList next = m_favorites;
    if (next.contains(id))
        next.removeAll(id);
    else
        next.append(id);
    // Assigned before the wait, so a second toggle made while this write is pending starts from
    // the new list and does not lose this change.
    m_favorites = next;
    co_await m_store.setStringList(keyOf(settings_keys::favorites), next);
    emit changed();
}

bool SettingsController::isFavorite(const QString &id) const
{
    return m_favorites.contains(id);
}

} // namespace zarn
