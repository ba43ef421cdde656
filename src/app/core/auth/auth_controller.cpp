#include "app/core/auth/auth_controller.h"

#include "app/core/auth/device_name.h"
#include "app/core/auth/json_text.h"
#include "app/core/prefs/cache_keys.h"
#include "app/core/prefs/secret_migration.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <array>
#include <exception>
#include <utility>

namespace zarn {

namespace {

constexpr char kEmailKey[] = "auth.email";
constexpr char kUsernameKey[] = "auth.username";
constexpr char kAnonIdKey[] = "auth.anonId";
constexpr char kDeviceIdKey[] = "auth.deviceId";
constexpr char kDeviceKeyKey[] = "device.key";

constexpr const char *kSessionExpired = "Session expired. Please start again.";
constexpr const char *kUnauthorized = "unauthorized";
constexpr qsizetype kDeviceKeyLength = 16;

struct Removal {
    const char *key;
    bool secret; // kept in the protected store
};

// What a sign-out forgets, in this order. device.key is not among them: the installation keeps its
// identity from one account to the next.
constexpr std::array<Removal, 7> kSignOutRemovals{{
    {kAuthTokenKey, true},
    {kEmailKey, false},
    {kUsernameKey, false},
    {kAnonIdKey, false},
    {kDeviceIdKey, false},
    {kConfigEnvelopeKey, true},
    {kPingMapKey, false},
}};

QString keyOf(const char *key)
{
    return QString::fromLatin1(key);
}

} // namespace

AuthController::AuthController(PreferenceStore &preferences, ProtectedStore &secrets, QString apiBaseUrl,
                               Restore restore, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_secrets(secrets), m_api(std::move(apiBaseUrl))
{
    m_api.setDeviceKey(loadOrCreateDeviceKey());
    const std::optional<QString> deviceId = m_preferences.getString(keyOf(kDeviceIdKey));
    if (deviceId && !deviceId->isEmpty())
        m_deviceId = *deviceId;
    // Until the saved token has been looked up the session counts as being confirmed, so that
    // nothing decides on "signed out" before the protected store has answered.
    m_hydrating = true;
    if (restore == Restore::atCreation)
        startRestore();
    // The host name is read without waiting on anything.
    m_deviceName = deviceNameNow();
}

void AuthController::startRestore()
{
    if (std::exchange(m_restoreStarted, true))
        return;
    restoreSession();
}

QCoro::Task<> AuthController::restoreSession()
{
    QPointer<AuthController> self(this);
    co_await migratePlainSecrets(m_preferences, m_secrets);
    if (!self)
        co_return;
    std::optional<QString> token = co_await m_secrets.read(keyOf(kAuthTokenKey));
    if (!self)
        co_return;
    if (!token) // a plain copy that could not be moved yet still opens the session
        token = m_preferences.getString(keyOf(kAuthTokenKey));
    m_sessionLookedUp = true;
    if (!token || token->isEmpty()) {
        m_hydrating = false;
        emit changed();
        co_return;
    }
    m_api.setToken(*token);
    const std::optional<QString> email = m_preferences.getString(keyOf(kEmailKey));
    const std::optional<QString> username = m_preferences.getString(keyOf(kUsernameKey));
    if (email && username) {
        m_account =
            Account{m_preferences.getString(keyOf(kAnonIdKey)).value_or(QString()), *email, *username};
        moveTo(AuthStep::signedIn);
    }
    emit changed();
    co_await refreshMe();
}

QCoro::Task<> AuthController::refreshMe()
{
    QPointer<AuthController> self(this);
    const std::optional<QString> token = m_api.token();
    std::optional<Json> me;
    std::optional<ApiException> failure;
    std::exception_ptr other;
    try {
        me = co_await m_api.me();
    } catch (const ApiException &error) {
        failure = error;
    } catch (...) {
        other = std::current_exception();
    }
    if (!self)
        co_return;
    // An answer about a session that ended or was replaced while it travelled (a sign-out, another
    // sign-in) says nothing about the current one.
    const bool sameSession = m_api.token() == token;
    if (me && sameSession) {
        applyMe(*me);
        moveTo(AuthStep::signedIn);
    } else if (failure && failure->code == kUnauthorized && sameSession) {
        try {
            co_await signOut();
        } catch (...) {
            other = std::current_exception();
        }
        if (!self)
            co_return;
    }
    m_hydrating = false;
    emit changed();
    if (other)
        std::rethrow_exception(other);
}

void AuthController::applyMe(const Json &me)
{
    if (!me.is_object())
        return;
    const auto account = me.find("account");
    if (account != me.end() && account->is_object()) {
        Account next{jsonMemberText(*account, "anonId").value_or(QString()),
                     jsonMemberText(*account, "email").value_or(QString()),
                     jsonMemberText(*account, "username").value_or(QString())};
        // Not awaited: the account is already in memory, the copy on disk is for the next start.
        m_preferences.setString(keyOf(kEmailKey), next.email);
        m_preferences.setString(keyOf(kUsernameKey), next.username);
        m_preferences.setString(keyOf(kAnonIdKey), next.anonId);
        m_account = std::move(next);
    }
    QList<DeviceRecord> devices;
    const auto list = me.find("devices");
    if (list != me.end() && list->is_array()) {
        for (const Json &device : *list) {
            if (device.is_object())
                devices.append(DeviceRecord::fromJson(device));
        }
    }
    m_devices = std::move(devices);
}

QCoro::Task<bool> AuthController::applySession(Json answer, quint64 flow)
{
    QPointer<AuthController> self(this);
    if (std::optional<QString> token = jsonMemberString(answer, "token")) {
        m_api.setToken(*token);
        co_await m_secrets.write(keyOf(kAuthTokenKey), *token);
        if (!self)
            co_return false;
        if (flow != m_flow) {
            co_await dropSession(*token);
            co_return false;
        }
    }
    const auto me = answer.find("me");
    if (me != answer.end() && me->is_object())
        applyMe(*me);
    moveTo(AuthStep::signedIn);
    emit changed();
    co_return true;
}

QCoro::Task<> AuthController::dropSession(QString token)
{
    QPointer<AuthController> self(this);
    // The user left the flow while the session it opened was being saved: that session ends again
    // (on the backend and on disk) rather than signing them in behind their back. A session that
    // took its place meanwhile is left alone.
    if (m_api.token() == token)
        co_await m_api.logout();
    if (self && !m_api.token())
        co_await m_secrets.remove(keyOf(kAuthTokenKey));
}

void AuthController::moveTo(AuthStep step)
{
    if (step == m_step)
        return;
    m_step = step;
    endFlow();
}

void AuthController::endFlow()
{
    ++m_flow;
}

void AuthController::clearError()
{
    m_error.reset();
    m_errorCode.reset();
}

void AuthController::keep(const ApiException &failure)
{
    m_error = QString::fromStdString(failure.message);
    m_errorCode = QString::fromStdString(failure.code);
}

void AuthController::fail(const ApiException &failure)
{
    keep(failure);
    emit changed();
}

QCoro::Task<bool> AuthController::startCode(QString email, bool reset)
{
    QPointer<AuthController> self(this);
    const quint64 flow = m_flow;
    clearError();
    m_resetFlow = reset;
    m_pendingEmail = email.trimmed();
    try {
        // Named, not a conditional expression: GCC 12 ends temporaries of a conditional inside
        // co_await too early.
        QCoro::Task<Json> request =
            reset ? m_api.resetStart(m_pendingEmail) : m_api.authStart(m_pendingEmail);
        const Json answer = co_await std::move(request);
        if (!self || flow != m_flow)
            co_return false;
        m_devCode = jsonMemberText(answer, "devCode");
        const auto delivered = answer.find("delivered");
        const bool present = delivered != answer.end();
        // A reset counts as sent unless the backend says otherwise; a sign-in code only when it says so.
        m_delivered = reset ? !(present && *delivered == Json(false)) : (present && *delivered == Json(true));
        moveTo(AuthStep::awaitingCode);
        emit changed();
        co_return true;
    } catch (const ApiException &failure) {
        if (self && flow == m_flow)
            keep(failure);
    }
    co_return false;
}

QCoro::Task<bool> AuthController::requestCode(QString email)
{
    return startCode(std::move(email), false);
}

QCoro::Task<bool> AuthController::requestReset(QString email)
{
    return startCode(std::move(email), true);
}

QCoro::Task<bool> AuthController::verifyCode(QString code)
{
    QPointer<AuthController> self(this);
    const quint64 flow = m_flow;
    clearError();
    const QString trimmed = code.trimmed();
    try {
        if (m_resetFlow) {
            const Json answer = co_await m_api.resetVerify(m_pendingEmail, trimmed);
            if (!self || flow != m_flow)
                co_return false;
            m_ticket = jsonMemberString(answer, "ticket");
            moveTo(AuthStep::awaitingNewPassword);
            emit changed();
            co_return true;
        }
        Json answer = co_await m_api.authVerify(m_pendingEmail, trimmed);
        if (!self || flow != m_flow)
            co_return false;
        if (jsonMemberString(answer, "status") == QLatin1String("signed_in"))
            co_return co_await applySession(std::move(answer), flow);
        m_ticket = jsonMemberString(answer, "ticket");
        moveTo(AuthStep::awaitingCredentials);
        emit changed();
        co_return true;
    } catch (const ApiException &failure) {
        if (self && flow == m_flow)
            keep(failure);
    }
    co_return false;
}

QCoro::Task<bool> AuthController::setCredentials(QString username, QString password)
{
    QPointer<AuthController> self(this);
    const quint64 flow = m_flow;
    clearError();
    if (!m_ticket) {
        m_error = QString::fromLatin1(kSessionExpired);
        emit changed();
        co_return false;
    }
    try {
        Json answer = co_await m_api.authRegister(*m_ticket, username.trimmed(), password);
        if (!self || flow != m_flow)
            co_return false;
        co_return co_await applySession(std::move(answer), flow);
    } catch (const ApiException &failure) {
        if (self && flow == m_flow)
            keep(failure);
    }
    co_return false;
}

QCoro::Task<bool> AuthController::signIn(QCoro::Task<Json> request)
{
    QPointer<AuthController> self(this);
    const quint64 flow = m_flow;
    try {
        Json answer = co_await std::move(request);
        if (!self || flow != m_flow)
            co_return false;
        if (!co_await applySession(std::move(answer), flow))
            co_return false;
        // A session applied above stays applied when pairing fails.
        co_await ensureDevicePaired();
        co_return true;
    } catch (const ApiException &failure) {
        if (self && flow == m_flow)
            keep(failure);
    }
    co_return false;
}

QCoro::Task<bool> AuthController::login(QString identifier, QString password)
{
    clearError();
    return signIn(m_api.authLogin(identifier.trimmed(), std::move(password)));
}

QCoro::Task<bool> AuthController::loginWithId(QString identifier)
{
    clearError();
    return signIn(m_api.authLoginId(identifier.trimmed()));
}

QCoro::Task<bool> AuthController::completeReset(QString password)
{
    QPointer<AuthController> self(this);
    const quint64 flow = m_flow;
    clearError();
    if (!m_ticket) {
        m_error = QString::fromLatin1(kSessionExpired);
        emit changed();
        co_return false;
    }
    try {
        Json answer = co_await m_api.resetComplete(*m_ticket, password);
        if (!self || flow != m_flow)
            co_return false;
        m_resetFlow = false;
        co_return co_await applySession(std::move(answer), flow);
    } catch (const ApiException &failure) {
        if (self && flow == m_flow)
            keep(failure);
    }
    co_return false;
}

void AuthController::cancelPending()
{
    endFlow();
    m_pendingEmail.clear();
    m_ticket.reset();
    m_devCode.reset();
    m_delivered = true;
    m_resetFlow = false;
    clearError();
    moveTo(AuthStep::signedOut);
    emit changed();
}

QCoro::Task<bool> AuthController::changePassword(QString current, QString next)
{
    clearError();
    try {
        co_await m_api.changePassword(current, next);
        co_return true;
    } catch (const ApiException &failure) {
        fail(failure);
    }
    co_return false;
}

QCoro::Task<> AuthController::signOut()
{
    // Whatever the flows under way bring back from now on concerns no one.
    endFlow();
    co_await m_api.logout();
    // Every removal is tried even when one fails, and the state is cleared in any case: a sign-out
    // must never leave the user half signed in. The first failure is reported at the end.
    std::exception_ptr failure;
    for (const Removal &removal : kSignOutRemovals) {
        const QString key = keyOf(removal.key);
        try {
            if (removal.secret)
                co_await m_secrets.remove(key);
            // A secret's plain copy from an older version would bring the session back at the next start.
            if (!removal.secret || m_preferences.contains(key))
                co_await m_preferences.remove(key);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    m_deviceId.reset();
    m_account.reset();
    m_devices.clear();
    m_pendingEmail.clear();
    m_ticket.reset();
    m_devCode.reset();
    m_delivered = true;
    m_resetFlow = false;
    m_hydrating = false;
    clearError();
    moveTo(AuthStep::signedOut);
    emit changed();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> AuthController::unpairDevice(QString id)
{
    QPointer<AuthController> self(this);
    const std::optional<QString> session = m_api.token();
    co_await m_api.removeDevice(id);
    // After a sign-out (or a sign-in to another account) the answer concerns no one here.
    if (!self || m_api.token() != session)
        co_return;
    if (m_deviceId == id) {
        m_deviceId.reset();
        co_await m_preferences.remove(keyOf(kDeviceIdKey));
        if (!self)
            co_return;
    }
    co_await refreshMe();
}

QCoro::Task<> AuthController::ensureDevicePaired()
{
    if (m_step != AuthStep::signedIn)
        co_return;
    QPointer<AuthController> self(this);
    const std::optional<QString> session = m_api.token();
    if (m_deviceName.isEmpty()) {
        const QString resolved = co_await resolveDeviceName(m_api.devicePlatform());
        if (!self)
            co_return;
        m_deviceName = resolved;
    }
    const QString name = m_deviceName.isEmpty() ? deviceNameNow() : m_deviceName;
    const Json answer = co_await m_api.registerDevice(m_api.deviceKey().value_or(QString()), name);
    // A pairing answered after a sign-out, or for a session that was replaced meanwhile, must not put
    // a device id back that the sign-out removed.
    if (!self || m_api.token() != session || m_step != AuthStep::signedIn)
        co_return;
    std::optional<QString> id;
    const auto device = answer.find("device");
    if (device != answer.end() && device->is_object())
        id = jsonMemberText(*device, "id");
    if (id == m_deviceId)
        co_return;
    m_deviceId = id;
    co_await m_preferences.setString(keyOf(kDeviceIdKey), id.value_or(QString()));
    if (!self)
        co_return;
    co_await refreshMe();
}

bool AuthController::isValidEmail(const QString &text)
{
    const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"),
                                     QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(text.trimmed()).hasMatch();
}

QString AuthController::loadOrCreateDeviceKey()
{
    const std::optional<QString> stored = m_preferences.getString(keyOf(kDeviceKeyKey));
    if (stored && stored->size() >= kDeviceKeyLength)
        return *stored;
    static constexpr char kHexDigits[] = "0123456789abcdef";
    QString key;
    key.reserve(kDeviceKeyLength);
    for (qsizetype i = 0; i < kDeviceKeyLength; ++i)
        key.append(QLatin1Char(kHexDigits[QRandomGenerator::system()->bounded(16)]));
    // Not awaited: the key is in use from now on whether or not the write has landed.
    m_preferences.setString(keyOf(kDeviceKeyKey), key);
    return key;
}

QString AuthController::deviceNameNow() const
{
    return resolveDeviceNameNow(m_api.devicePlatform());
}

} // namespace zarn
