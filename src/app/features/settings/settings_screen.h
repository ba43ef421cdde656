// Every preference as a control, written through the settings controller at once (there is no
// save button); a greeting and a way to the account's devices; the service's web pages; the
// installed version and the update check.
#pragma once

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace zarn {

struct AppServices;
class DropDown;
class ListRow;
class ProgressSpinner;
class ToggleSwitch;

class SettingsScreen : public QWidget {
    Q_OBJECT

public:
    explicit SettingsScreen(AppServices &services, QWidget *parent = nullptr);

    QString versionText() const { return m_versionText; }
    bool isChecking() const { return m_checking; }

    ListRow *devicesRow() const { return m_devices; }
    ToggleSwitch *autoConnectSwitch() const { return m_autoConnect; }
    ToggleSwitch *killSwitchSwitch() const { return m_killSwitch; }
    ToggleSwitch *chinaDirectSwitch() const { return m_chinaDirect; }
    ToggleSwitch *autoReconnectSwitch() const { return m_autoReconnect; }
    ToggleSwitch *mixedStackSwitch() const { return m_mixedStack; }
    ToggleSwitch *startMinimizedSwitch() const { return m_startMinimized; }
    ToggleSwitch *launchAtLoginSwitch() const { return m_launchAtLogin; }
    ToggleSwitch *notificationsSwitch() const { return m_notifications; }
    ListRow *speedRow() const { return m_speed; }
    DropDown *languageDropDown() const { return m_language; }
    DropDown *appearanceDropDown() const { return m_appearance; }
    ListRow *contactRow() const { return m_contact; }
    ListRow *privacyRow() const { return m_privacy; }
    ListRow *termsRow() const { return m_terms; }
    ListRow *versionRow() const { return m_version; }
    ListRow *updateRow() const { return m_update; }
    QLabel *welcomeLabel() const { return m_welcome; }

    // The speed sheet; completes when it closes.
    QCoro::Task<> chooseSpeed();
    // The update check (a second call while one runs does nothing).
    QCoro::Task<> checkForUpdate();

protected:
    void resizeEvent(QResizeEvent *event) override;
    // What the system keeps outside the preferences (the launch-at-login entry) and whether the
    // desktop has a tray are asked again each time the screen is shown: either may have changed
    // meanwhile, and nothing tells of it.
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();
    void showSettings();
    void showAccount();
    void showChecking();
    // The language of the site's pages: the chosen one, else the interface's.
    QString pageLanguage() const;
    QCoro::Task<> openPage(QString page);

    AppServices &m_services;
    QString m_versionText;
    bool m_checking = false;
    bool m_trayAvailable = true;

    QScrollArea *m_scroll;
    QVBoxLayout *m_column;
    QLabel *m_title;
    QLabel *m_welcome;
    QList<QLabel *> m_headings;
    ListRow *m_devices;
    ListRow *m_protocol;
    ListRow *m_autoConnectRow;
    ToggleSwitch *m_autoConnect;
    ListRow *m_killSwitchRow;
    ToggleSwitch *m_killSwitch;
    ListRow *m_chinaDirectRow;
    ToggleSwitch *m_chinaDirect;
    ListRow *m_autoReconnectRow;
    ToggleSwitch *m_autoReconnect;
    ListRow *m_speed;
    ListRow *m_mixedStackRow;
    ToggleSwitch *m_mixedStack;
    ListRow *m_startMinimizedRow;
    ToggleSwitch *m_startMinimized;
    ListRow *m_launchAtLoginRow;
    ToggleSwitch *m_launchAtLogin;
    ListRow *m_notificationsRow;
    ToggleSwitch *m_notifications;
    ListRow *m_languageRow;
    DropDown *m_language;
    ListRow *m_appearanceRow;
    DropDown *m_appearance;
    ListRow *m_contact;
    ListRow *m_privacy;
    ListRow *m_terms;
    ListRow *m_version;
    QLabel *m_versionValue;
    ListRow *m_update;
    QWidget *m_updateMark;
    ProgressSpinner *m_spinner;
};

} // namespace zarn
