#pragma once

#include "app/core/api/api_base_url.h"
#include "app/core/api/api_client.h"
#include "app/core/api/api_exception.h"
#include "app/core/auth/account.h"
#include "app/core/auth/auth_step.h"
#include "app/core/auth/device_record.h"
#include "app/core/json.h"
#include "app/core/prefs/preference_store.h"
#include "app/core/prefs/protected_store.h"

#include <QList>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace zarn {

// Everything about the signed-in user: the sign-in flows, the saved session, this installation's
// device key and pairing, the account's devices, password change and sign-out. One per process; it
// owns the process's ApiClient. Operations change the fields, persist what must be kept, then emit
// changed().
//
// Operations that return a boolean give false when the backend failed with an ApiException; its
// message and code are then in error() and errorCode(), and nothing is emitted (unless stated).
// Failures of any other kind (a secret that cannot be stored) propagate.
//
// Every answer belongs to the flow it was asked in. cancelPending() and signOut() end the flow, and
// so does each move to another step: an answer that arrives after that (a Resend or Verify still
// travelling when the user went back) changes nothing, emits nothing and gives false. A session
// such an answer had opened is ended again.
//
// The controller lives for the whole process: the requests it starts (also the session check begun
// at construction) belong to its ApiClient and must end before it goes.
class AuthController : public QObject {
    Q_OBJECT

public:
    // When the saved session is restored: as the controller is created, or at the first
    // startRestore() (the application window asks once its first frame is drawn).
    enum class Restore { atCreation, whenAsked };

    // Restores a saved session: the token from `secrets` (moving plain-file secrets of older
    // versions there first), the account from `preferences`, then a refresh against the backend
    // while hydrating() is true. With a store that answers at once (files, DPAPI) the saved step is
    // in place when the restore's start returns; with a keyring it follows with a changed().
    AuthController(PreferenceStore &preferences, ProtectedStore &secrets,
                   QString apiBaseUrl = defaultApiBaseUrl(), Restore restore = Restore::atCreation,
                   QObject *parent = nullptr);

    // Starts the restore (once; later calls do nothing).
    void startRestore();

    AuthStep step() const { return m_step; }
    const QString &pendingEmail() const { return m_pendingEmail; }
    const std::optional<QString> &ticket() const { return m_ticket; }
    // A code the backend returned for display (a demonstration aid).
    const std::optional<QString> &devCode() const { return m_devCode; }
    // False when the backend said the code e-mail could not be sent.
    bool delivered() const { return m_delivered; }
    bool resetFlow() const { return m_resetFlow; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &errorCode() const { return m_errorCode; }
    const std::optional<Account> &account() const { return m_account; }
    const QList<DeviceRecord> &devices() const { return m_devices; }
    // The backend's id of this installation's device record.
    const std::optional<QString> &deviceId() const { return m_deviceId; }
    const QString &deviceName() const { return m_deviceName; }
    // True while a saved session is being confirmed with the backend at start.
    bool hydrating() const { return m_hydrating; }
    // The restore has looked up the saved session: its step is in place (the backend's
    // confirmation may still be on its way).
    bool sessionLookedUp() const { return m_sessionLookedUp; }
    ApiClient &api() { return m_api; }

    QCoro::Task<bool> requestCode(QString email);
    QCoro::Task<bool> requestReset(QString email);
    QCoro::Task<bool> verifyCode(QString code);
    // False with "Session expired. Please start again." (no code, emitted) when no ticket is held.
    QCoro::Task<bool> setCredentials(QString username, QString password);
    // Signs in, then pairs this installation.
    QCoro::Task<bool> login(QString identifier, QString password);
    QCoro::Task<bool> loginWithId(QString identifier);
    QCoro::Task<bool> completeReset(QString password);
    void cancelPending();
    // Emits changed() on failure as well.
    QCoro::Task<bool> changePassword(QString current, QString next);
    // Ends the session here and on the backend (as far as it answers) and forgets the account and
    // the cached catalogue; the device key stays. Always ends signed out; a value that could not be
    // removed is reported by throwing afterwards.
    QCoro::Task<> signOut();
    // Failures propagate.
    QCoro::Task<> unpairDevice(QString id);
    // Registers this installation with the signed-in account; failures propagate.
    QCoro::Task<> ensureDevicePaired();

    static bool isValidEmail(const QString &text);

signals:
    void changed();

private:
    QCoro::Task<> restoreSession();
    QCoro::Task<> refreshMe();
    void applyMe(const Json &me);
    // False (and the session ended again) when `flow` ended while the session was being saved.
    QCoro::Task<bool> applySession(Json answer, quint64 flow);
    QCoro::Task<> dropSession(QString token);
    void moveTo(AuthStep step);
    void endFlow();
    QCoro::Task<bool> signIn(QCoro::Task<Json> request);
    QCoro::Task<bool> startCode(QString email, bool reset);
    void clearError();
    void keep(const ApiException &failure);
    void fail(const ApiException &failure);
    QString loadOrCreateDeviceKey();
    QString deviceNameNow() const;

    PreferenceStore &m_preferences;
    ProtectedStore &m_secrets;
    ApiClient m_api;

    AuthStep m_step = AuthStep::signedOut;
    // Moves on at every end of a flow and every change of step; an operation compares it, after each
    // wait, with the value it started with.
    quint64 m_flow = 0;
    QString m_pendingEmail;
    std::optional<QString> m_ticket;
    std::optional<QString> m_devCode;
    bool m_delivered = true;
    bool m_resetFlow = false;
    std::optional<QString> m_error;
    std::optional<QString> m_errorCode;
    std::optional<Account> m_account;
    QList<DeviceRecord> m_devices;
    std::optional<QString> m_deviceId;
    QString m_deviceName;
    bool m_hydrating = false;
    bool m_restoreStarted = false;
    bool m_sessionLookedUp = false;
};

} // namespace zarn
