/*
 * Builds the two password forms and runs their requests against the AuthController. In both, input
 * handlers and the coroutine change plain state members, and render() copies that state to the
 * widgets; retranslate() sets the texts and ends in render(). Enter in the last field and a click
 * on the button lead to the same guarded entry, finish() or save(), which starts a coroutine that
 * checks the input, marks the screen busy, awaits the controller and shows a failure. Because the
 * screen may be destroyed during that wait, each coroutine tests a QPointer before it touches a
 * member again.
 */
#include "app/features/signin/password_screens.h"

#include "app/core/state/app_context.h"
#include "app/features/signin/auth_error_text.h"
#include "app/features/signin/auth_scaffold.h"
#include "app/features/signin/auth_views.h"
#include "app/foundation/app_services.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/theme.h"
#include "app/widgets/forms/form_icons.h"
#include "app/widgets/forms/text_field.h"
#include "app/widgets/visuals/material_icons.h"

#include <QPointer>
#include <QVBoxLayout>

namespace zarn {

namespace {

// Applied to the trimmed name, so spaces around it do not help to reach the minimum.
constexpr int kMinUsername = 3;
// Applied to the password exactly as typed, spaces included.
constexpr int kMinPassword = 8;

// Lengths count characters as the user typed them, not UTF-16 units: an emoji or a rare CJK
// character is one, though it takes two units.
qsizetype characters(const QString &text)
{
    // Counts code points, so a letter followed by a separate combining accent is still two.
    return text.toUcs4().size();
}

// The back button cancels the pending step in the controller and does nothing to the screen
// itself. The handler keeps a reference to services, which must therefore outlive the screen; the
// connection ends when the screen is destroyed.
AuthScaffold *fillWithScaffold(QWidget *screen, AppServices &services)
{
    auto *fill = new QVBoxLayout(screen);
    fill->setContentsMargins(0, 0, 0, 0);
    auto *scaffold = new AuthScaffold(services, screen);
    fill->addWidget(scaffold);
    scaffold->setBackVisible(true);
    QObject::connect(scaffold->backButton(), &QAbstractButton::clicked, screen,
                     [&services] { services.context.auth().cancelPending(); });
    return scaffold;
}

// Returns a field without a parent. The caller has to add it to a layout that is installed on a
// widget, which then takes ownership.
TextField *secretField()
{
    auto *field = new TextField(icon::lockOutline);
    // The hints ask an input method not to show, store or predict what is typed, which masking the
    // field alone would not cover.
    field->edit()->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    field->setObscured(true);
    return field;
}

} // namespace

SetCredentialsScreen::SetCredentialsScreen(AppServices &services, QWidget *parent)
    : QWidget(parent), m_services(services)
{
    setObjectName(QStringLiteral("SetCredentialsScreen"));
    m_scaffold = fillWithScaffold(this, services);
    QVBoxLayout *body = m_scaffold->body();
    m_username = new TextField(icon::person);
    m_username->edit()->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    body->addWidget(m_username);
    m_password = secretField();
    m_password->setRevealButton(QString());
    body->addWidget(m_password);
    m_confirm = secretField();
    body->addWidget(m_confirm);
    body->addSpacing(4);
    m_finish = new PrimaryButton;
    body->addWidget(m_finish);

    // Enter walks down the form: username, password, confirmation, then finish().
    connect(m_username, &TextField::submitted, this, [this] { m_password->edit()->setFocus(Qt::TabFocusReason); });
    connect(m_password, &TextField::submitted, this, [this] { m_confirm->edit()->setFocus(Qt::TabFocusReason); });
    connect(m_confirm, &TextField::submitted, this, &SetCredentialsScreen::finish);
    // One flag serves both secret fields, so the button on the first also reveals the
    // confirmation.
    connect(m_password, &TextField::revealToggled, this, [this] {
        m_obscure = !m_obscure;
        render();
    });
    connect(m_finish, &QAbstractButton::clicked, this, &SetCredentialsScreen::finish);
    connect(&services.language, &CellBase::changed, this, &SetCredentialsScreen::retranslate);
    // Has to follow the creation of all the widgets, since it and render() use their pointers
    // without a check.
    retranslate();
    // Giving focus to the screen puts the cursor in the username field.
    setFocusProxy(m_username->edit());
    // Last: setting a sheet sends a style change, which the handlers here expect a built page for.
    useZarnSheet(this);
}

void SetCredentialsScreen::retranslate()
{
    const L &l = m_services.language.catalogue();
    m_scaffold->setTitle(l.credsTitle());
    m_scaffold->setSubtitle(l.credsSubtitle());
    m_scaffold->backButton()->setLabel(l.backToSignIn());
    m_username->setLabel(l.usernameLabel());
    m_username->setHint(l.usernameHint());
    m_password->setLabel(l.passwordLabel());
    m_password->setHint(l.passwordHint());
    m_password->setRevealButton(l.showPassword());
    m_confirm->setLabel(l.confirmPasswordLabel());
    m_finish->setLabel(l.finish());
    render();
}

void SetCredentialsScreen::render()
{
    m_username->setError(m_usernameError);
    m_password->setError(m_passwordError);
    m_password->setObscured(m_obscure);
    m_confirm->setObscured(m_obscure);
    m_finish->setBusy(m_busy);
}

// Both Enter and the button come through here, so one test keeps a second request from starting.
// The returned task can be dropped: a QCoro task starts at once and runs on without its handle.
void SetCredentialsScreen::finish()
{
    if (!m_busy)
        runFinish();
}

QCoro::Task<> SetCredentialsScreen::runFinish()
{
    const L &l = m_services.language.catalogue();
    m_usernameError.reset();
    m_passwordError.reset();
    const QString username = m_username->text();
    const QString password = m_password->text();
    // The checks form a chain, so one problem is shown at a time. A name of two letters between
    // spaces counts as 2 and fails first; a 7-character password fails next; the comparison with
    // the confirmation comes last.
    if (characters(username.trimmed()) < kMinUsername)
        m_usernameError = l.usernameTooShort();
    else if (characters(password) < kMinPassword)
        m_passwordError = l.passwordTooShort();
    else if (password != m_confirm->text())
        m_passwordError = l.passwordMismatch();
    if (m_usernameError || m_passwordError) {
        render();
        co_return;
    }
    // Set and rendered before the wait, so that a press during the request is ignored and the old
    // errors are already gone.
    m_busy = true;
    render();
    AuthController &auth = m_services.context.auth();
    QPointer<SetCredentialsScreen> self(this);
    const bool done = co_await auth.setCredentials(username, password);
    // The pointer is tested first because this may be dangling by now. On success the screen stays
    // busy, so the form cannot be sent again while it remains on show.
    if (!self || done)
        co_return;
    m_busy = false;
    // The controller's own words: they name the username or address the backend refused.
    m_passwordError = auth.error().value_or(QString());
    render();
}

ResetPasswordScreen::ResetPasswordScreen(AppServices &services, QWidget *parent) : QWidget(parent), m_services(services)
{
    setObjectName(QStringLiteral("ResetPasswordScreen"));
    m_scaffold = fillWithScaffold(this, services);
    QVBoxLayout *body = m_scaffold->body();
    m_banner = new AuthErrorBanner;
    body->addWidget(m_banner);
    m_password = secretField();
    m_password->setRevealButton(QString());
    body->addWidget(m_password);
    m_confirm = secretField();
    body->addWidget(m_confirm);
    body->addSpacing(4);
    m_save = new PrimaryButton;
    body->addWidget(m_save);

    connect(m_password, &TextField::submitted, this, [this] { m_confirm->edit()->setFocus(Qt::TabFocusReason); });
    connect(m_confirm, &TextField::submitted, this, &ResetPasswordScreen::save);
    connect(m_password, &TextField::revealToggled, this, [this] {
        m_obscure = !m_obscure;
        render();
    });
    connect(m_save, &QAbstractButton::clicked, this, &ResetPasswordScreen::save);
    connect(&services.language, &CellBase::changed, this, &ResetPasswordScreen::retranslate);
    retranslate();
    setFocusProxy(m_password->edit());
    // Last: setting a sheet sends a style change, which the handlers here expect a built page for.
    useZarnSheet(this);
}

void ResetPasswordScreen::retranslate()
{
    const L &l = m_services.language.catalogue();
    m_scaffold->setTitle(l.resetTitle());
    m_scaffold->setSubtitle(l.resetLead());
    m_scaffold->backButton()->setLabel(l.backToSignIn());
    m_password->setLabel(l.newPasswordLabel());
    m_password->setHint(l.passwordHint());
    m_password->setRevealButton(l.showPassword());
    m_confirm->setLabel(l.confirmPasswordLabel());
    m_save->setLabel(l.saveNewPassword());
    render();
}

void ResetPasswordScreen::render()
{
    // Errors here belong to the form as a whole and go to the banner; an empty m_error hides it.
    m_banner->setMessage(m_error);
    m_password->setObscured(m_obscure);
    m_confirm->setObscured(m_obscure);
    m_save->setBusy(m_busy);
}

void ResetPasswordScreen::save()
{
    if (!m_busy)
        runSave();
}

// An earlier error stays in the banner until a new one replaces it or both checks pass. Length is
// tested before equality, so two equal passwords of 7 characters are reported as too short.
QCoro::Task<> ResetPasswordScreen::runSave()
{
    const L &l = m_services.language.catalogue();
    const QString password = m_password->text();
    if (characters(password) < kMinPassword) {
        m_error = l.passwordTooShort();
        render();
        co_return;
    }
    if (password != m_confirm->text()) {
        m_error = l.passwordMismatch();
        render();
        co_return;
    }
    m_busy = true;
    m_error.reset();
    render();
    AuthController &auth = m_services.context.auth();
    QPointer<ResetPasswordScreen> self(this);
    const bool done = co_await auth.completeReset(password);
    if (!self)
        co_return;
    // Cleared on success as well as on failure, so the button works again if the screen stays on
    // show.
    m_busy = false;
    // The catalogue is fetched again, as the language may have changed during the wait.
    if (!done)
        m_error = stepFailureText(m_services.language.catalogue(), auth, AuthStep::awaitingNewPassword);
    render();
}

} // namespace zarn
