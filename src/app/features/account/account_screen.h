// Who is signed in and which devices are paired: the account ID (with copy), the devices (with
// unpair), and the account's actions: change the password, contact support, sign out.
#pragma once

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QScrollArea;

namespace zarn {

struct AppServices;
class AlertDialog;
class DeviceListModel;
class DeviceListView;
class IconButton;
class ListRow;
class TabularLineEdit;

class AccountScreen : public QWidget {
    Q_OBJECT

public:
    explicit AccountScreen(AppServices &services, QWidget *parent = nullptr);

    // Read-only, selectable and copyable as text; its digits stand in cells of one width.
    TabularLineEdit *accountIdField() const { return m_anonId; }
    QLabel *emailLabel() const { return m_email; }
    IconButton *copyButton() const { return m_copy; }
    DeviceListModel *deviceModel() const { return m_model; }
    DeviceListView *deviceList() const { return m_list; }
    // The unpair button of a device's row, if it has one.
    QPushButton *unpairButton(const QString &deviceId) const;
    ListRow *changePasswordRow() const { return m_changePassword; }
    ListRow *supportRow() const { return m_support; }
    QPushButton *signOutButton() const { return m_signOut; }

    void copyAccountId();
    // Opens the change-password dialog; completes when it closes.
    QCoro::Task<> changePassword();

private:
    void retranslate();
    void showAccount();
    void showDevices();
    QCoro::Task<> unpair(QString id);
    void setUnpairEnabled(const QString &deviceId, bool enabled);
    QCoro::Task<> signOut();
    QCoro::Task<> contactSupport();

    AppServices &m_services;
    QScrollArea *m_scroll;
    QLabel *m_title;
    QLabel *m_idCaption;
    TabularLineEdit *m_anonId;
    IconButton *m_copy;
    QLabel *m_email;
    QLabel *m_idHint;
    QLabel *m_devicesTitle;
    DeviceListModel *m_model;
    DeviceListView *m_list;
    ListRow *m_changePassword;
    ListRow *m_support;
    QPushButton *m_signOut;
    QStringList m_unpairing; // device ids whose unpair is under way
};

} // namespace zarn
