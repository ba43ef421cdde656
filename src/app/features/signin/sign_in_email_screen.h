// The first sign-in screen, in three forms chosen by its flags: sign in (by identifier and password,
// or by account ID alone), create an account (an e-mailed code), and reset a password. It calls the
// account controller; the router moves on when the controller's step changes.
#pragma once

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QPushButton;

namespace zarn {

struct AppServices;
class AuthErrorBanner;
class AuthScaffold;
class AuthTabs;
class PrimaryButton;
class TextField;

class SignInEmailScreen : public QWidget {
    Q_OBJECT

public:
    explicit SignInEmailScreen(AppServices &services, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    bool isCreating() const { return m_creating; }
    bool isForgot() const { return m_forgot; }
    bool isIdOnly() const { return m_idOnly; }
    const std::optional<QString> &error() const { return m_error; }

    AuthScaffold *scaffold() const { return m_scaffold; }
    AuthTabs *tabs() const { return m_tabs; }
    TextField *identifierField() const { return m_identifier; }
    TextField *passwordField() const { return m_password; }
    TextField *emailField() const { return m_email; }
    AuthErrorBanner *errorBanner() const { return m_banner; }
    PrimaryButton *primaryButton() const { return m_primary; }
    QPushButton *forgotButton() const { return m_forgotButton; }
    QPushButton *emailCodeButton() const { return m_emailCode; }
    QPushButton *idButton() const { return m_idButton; }

    // The main action of the form on show (what the primary button and Enter do).
    void submit();

private:
    void retranslate();
    void render();
    void setTab(bool creating);
    void openForgot();
    void openIdOnly();
    void back();
    QCoro::Task<> sendCode();
    QCoro::Task<> signIn();

    AppServices &m_services;
    std::optional<QString> m_error;
    bool m_busy = false;
    bool m_creating = false;
    bool m_forgot = false;
    bool m_idOnly = false;
    bool m_obscure = true;

    AuthScaffold *m_scaffold;
    AuthTabs *m_tabs;
    TextField *m_email;
    TextField *m_identifier;
    TextField *m_password;
    QPushButton *m_forgotButton;
    AuthErrorBanner *m_banner;
    PrimaryButton *m_primary;
    QWidget *m_otherWays;
    QLabel *m_otherWaysLabel;
    QPushButton *m_emailCode;
    QPushButton *m_idButton;
};

} // namespace zarn
