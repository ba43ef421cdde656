// The two screens that end a sign-in flow with a password: choosing a username and password for a
// new account, and choosing a new password after a reset code.
#pragma once

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

namespace zarn {

struct AppServices;
class AuthErrorBanner;
class AuthScaffold;
class PrimaryButton;
class TextField;

// Each problem is shown at a field: a short username under the name, everything else, including a
// refusal by the controller, under the first password.
class SetCredentialsScreen : public QWidget {
    Q_OBJECT

public:
    // Keeps a reference to services, which must outlive the screen.
    explicit SetCredentialsScreen(AppServices &services, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    AuthScaffold *scaffold() const { return m_scaffold; }
    TextField *usernameField() const { return m_username; }
    TextField *passwordField() const { return m_password; }
    TextField *confirmField() const { return m_confirm; }
    PrimaryButton *finishButton() const { return m_finish; }

    // Does what the button does; ignored while a request is running.
    void finish();

private:
    void retranslate();
    void render();
    QCoro::Task<> runFinish();

    AppServices &m_services;
    // At most one of the two errors is set at a time; both are cleared when a new attempt starts.
    std::optional<QString> m_usernameError;
    std::optional<QString> m_passwordError;
    // True from a passed check until the request fails; success leaves it set.
    bool m_busy = false;
    bool m_obscure = true;

    AuthScaffold *m_scaffold;
    TextField *m_username;
    TextField *m_password;
    TextField *m_confirm;
    PrimaryButton *m_finish;
};

// Has a single error for the whole form, shown in a banner above the fields.
class ResetPasswordScreen : public QWidget {
    Q_OBJECT

public:
    explicit ResetPasswordScreen(AppServices &services, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    const std::optional<QString> &error() const { return m_error; }
    AuthScaffold *scaffold() const { return m_scaffold; }
    AuthErrorBanner *errorBanner() const { return m_banner; }
    TextField *passwordField() const { return m_password; }
    TextField *confirmField() const { return m_confirm; }
    PrimaryButton *saveButton() const { return m_save; }

    // Checks and sends the new password; ignored while a request is running.
    void save();

private:
    void retranslate();
    void render();
    QCoro::Task<> runSave();

    AppServices &m_services;
    std::optional<QString> m_error;
    // True just while the request runs, whatever its outcome.
    bool m_busy = false;
    // Shared by both password fields, which start masked.
    bool m_obscure = true;

    AuthScaffold *m_scaffold;
    AuthErrorBanner *m_banner;
    TextField *m_password;
    TextField *m_confirm;
    PrimaryButton *m_save;
};

} // namespace zarn
