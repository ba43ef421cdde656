/*
 * Runs one screen that serves as four forms: password sign-in, sign-in by ID, asking for an email
 * code and asking for a reset code. All widgets are built once; the flags m_creating, m_forgot and
 * m_idOnly choose the form, and render() derives titles, visibility and button text from them.
 * Handlers change the flags and then call render(). submit() sends the two email forms to
 * sendCode() and the other two to signIn(); both are coroutines that check the input, set the busy
 * flag, await the controller and put a failure in the banner.
 */
#include "app/features/signin/sign_in_email_screen.h"

#include "app/core/state/app_context.h"
#include "app/features/signin/auth_error_text.h"
#include "app/features/signin/auth_scaffold.h"
#include "app/features/signin/auth_views.h"
#include "app/foundation/app_services.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/theme.h"
#include "app/widgets/forms/form_icons.h"
#include "app/widgets/forms/icon_button.h"
#include "app/widgets/forms/text_field.h"
#include "app/widgets/visuals/material_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zarn {

namespace {

// A hairline on either side of a short caption: "—— Other ways ——".
class CaptionedDivider : public QWidget {
public:
    // Takes the caption over as its child, so the label is deleted with the divider. The equal
    // stretches on both sides keep it centred.
    CaptionedDivider(QLabel *caption, QWidget *parent) : QWidget(parent), m_caption(caption)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 4, 0, 0);
        row->setSpacing(12);
        row->addStretch(1);
        caption->setParent(this);
        row->addWidget(caption);
        row->addStretch(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QColor line = ZarnScheme::of(this).hairline;
        // The lines follow the place the layout gave the caption and stop short of it. In a width
        // of 300 with the caption at x 100 to 199, the left line is 88 wide and the right one runs
        // from 211 to 299. The max() calls keep a wide caption from producing a negative width.
        const QRect text = m_caption->geometry();
        const int y = text.center().y();
        p.fillRect(QRect(0, y, std::max(0, text.left() - 12), 1), line);
        p.fillRect(QRect(text.right() + 12, y, std::max(0, width() - text.right() - 12), 1), line);
    }

private:
    QLabel *m_caption;
};

QPushButton *outlinedButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setProperty("variant", "outlined");
    button->setCursor(Qt::PointingHandCursor);
    // In a dialog, an auto-default button could be pressed by Enter in a text field; here Enter
    // belongs to the fields' submitted signal.
    button->setAutoDefault(false);
    return button;
}

// An outlined button's icon: the glyph drawn in the primary colour of the current theme.
QIcon glyphIcon(char16_t glyph, const QColor &colour)
{
    // 40 device pixels at a ratio of 2 make 20 logical ones, which is why the glyph is drawn in a
    // 20 by 20 rectangle. The colour becomes part of the pixels, so another colour needs a new
    // icon.
    QPixmap pixmap(QSize(40, 40));
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setFont(zarnIconFont(18));
    p.setPen(colour);
    p.drawText(QRect(0, 0, 20, 20), Qt::AlignCenter, icon::glyph(glyph));
    return QIcon(pixmap);
}

} // namespace

SignInEmailScreen::SignInEmailScreen(AppServices &services, QWidget *parent) : QWidget(parent), m_services(services)
{
    setObjectName(QStringLiteral("SignInEmailScreen"));
    auto *fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    m_scaffold = new AuthScaffold(services, this);
    fill->addWidget(m_scaffold);
    QVBoxLayout *body = m_scaffold->body();

    m_tabs = new AuthTabs;
    body->addWidget(m_tabs);
    body->addSpacing(4);

    m_email = new TextField(icon::mailOutline);
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    body->addWidget(m_email);

    m_identifier = new TextField(icon::person);
    m_identifier->edit()->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    body->addWidget(m_identifier);

    m_password = new TextField(icon::lockOutline);
    m_password->edit()->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    m_password->setObscured(true);
    m_password->setRevealButton(QString());
    body->addWidget(m_password);
    m_forgotButton = new QPushButton;
    m_forgotButton->setProperty("variant", "text");
    m_forgotButton->setCursor(Qt::PointingHandCursor);
    m_forgotButton->setAutoDefault(false);
    // Tucked under the password field rather than spaced like a field of its own.
    m_forgotButton->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 10px; }"));
    body->addSpacing(-10);
    body->addWidget(m_forgotButton, 0, Qt::AlignRight);

    m_banner = new AuthErrorBanner;
    body->addWidget(m_banner);
    m_primary = new PrimaryButton;
    body->addWidget(m_primary);

    // The divider and both buttons share one container, so render() shows or hides them with a
    // single call.
    m_otherWays = new QWidget;
    auto *others = new QVBoxLayout(m_otherWays);
    others->setContentsMargins(0, 2, 0, 0);
    others->setSpacing(8);
    m_otherWaysLabel = new QLabel;
    m_otherWaysLabel->setFont(zarnFont(12.5, QFont::Medium));
    setTone(m_otherWaysLabel, "faint");
    others->addWidget(new CaptionedDivider(m_otherWaysLabel, m_otherWays));
    m_emailCode = outlinedButton(m_otherWays);
    others->addWidget(m_emailCode);
    m_idButton = outlinedButton(m_otherWays);
    others->addWidget(m_idButton);
    body->addWidget(m_otherWays);

    // Returns to the password form within this screen; no call to the controller is made.
    connect(m_scaffold->backButton(), &QAbstractButton::clicked, this, &SignInEmailScreen::back);
    connect(m_tabs, &AuthTabs::changed, this, &SignInEmailScreen::setTab);
    connect(m_email, &TextField::submitted, this, &SignInEmailScreen::submit);
    connect(m_identifier, &TextField::submitted, this, [this] {
        // With a password to come, Enter moves on to it; the ID form has nothing more to fill.
        if (m_idOnly)
            submit();
        else
            m_password->edit()->setFocus(Qt::TabFocusReason);
    });
    connect(m_password, &TextField::submitted, this, &SignInEmailScreen::submit);
    // Changes just this field, so a full render() is not needed.
    connect(m_password, &TextField::revealToggled, this, [this] {
        m_obscure = !m_obscure;
        m_password->setObscured(m_obscure);
    });
    connect(m_forgotButton, &QPushButton::clicked, this, &SignInEmailScreen::openForgot);
    connect(m_primary, &QAbstractButton::clicked, this, &SignInEmailScreen::submit);
    // Signing in by code uses the same form as creating an account, so this also moves the tabs to
    // the right. Focus is set after render(), when the email field has been shown.
    connect(m_emailCode, &QPushButton::clicked, this, [this] {
        m_creating = true;
        m_error.reset();
        render();
        m_email->edit()->setFocus(Qt::OtherFocusReason);
    });
    connect(m_idButton, &QPushButton::clicked, this, &SignInEmailScreen::openIdOnly);
    connect(&services.language, &CellBase::changed, this, &SignInEmailScreen::retranslate);
    // Has to follow the creation of all the widgets, since it and render() use them without a
    // check.
    retranslate();
    setFocusProxy(m_identifier->edit());
    // Last: setting a sheet sends a style change, which the handlers here expect a built page for.
    useZarnSheet(this);
}

// Sets the texts that are the same in every form. Those that depend on the form, such as the
// title, the identifier's label and the main button's text, are left to render(), which is called
// at the end.
void SignInEmailScreen::retranslate()
{
    const L &l = m_services.language.catalogue();
    const ZarnTheme theme = zarnTheme(this);
    m_tabs->setLabels(l.tabSignIn(), l.tabCreate());
    m_email->setLabel(l.emailLabel());
    m_email->setHint(l.emailHint());
    m_password->setLabel(l.passwordLabel());
    m_password->setRevealButton(l.showPassword());
    m_forgotButton->setText(l.forgotPassword());
    m_forgotButton->setAccessibleName(l.forgotPassword());
    m_otherWaysLabel->setText(l.otherWays());
    m_emailCode->setText(l.emailCodeSignIn());
    m_emailCode->setAccessibleName(l.emailCodeSignIn());
    m_emailCode->setIcon(glyphIcon(icon::mailOutline, theme.primary));
    m_idButton->setText(l.signInWithId());
    m_idButton->setAccessibleName(l.signInWithId());
    m_idButton->setIcon(glyphIcon(icon::badge, theme.primary));
    m_scaffold->backButton()->setLabel(l.backToSignIn());
    render();
}

// Rebuilds the whole visible state from the flags, so it can be called at any time and as often as
// needed. m_forgot is tested before m_creating, and m_creating before m_idOnly.
void SignInEmailScreen::render()
{
    const L &l = m_services.language.catalogue();
    const bool emailForm = m_creating || m_forgot;
    if (m_forgot) {
        m_scaffold->setTitle(l.forgotTitle());
        m_scaffold->setSubtitle(l.forgotLead());
    } else if (m_creating) {
        m_scaffold->setTitle(l.createTitle());
        m_scaffold->setSubtitle(l.createLead());
    } else {
        m_scaffold->setTitle(l.welcomeBack());
        m_scaffold->setSubtitle(m_idOnly ? l.idOnlyLead() : l.signInLead());
    }
    // The back button and the tabs exclude each other: the reset and ID forms have a way back, the
    // two tabbed forms have the tabs.
    m_scaffold->setBackVisible(m_forgot || m_idOnly);
    m_tabs->setVisible(!m_forgot && !m_idOnly);
    // Also covers changes of form that did not come from a click on a tab. The call emits no
    // changed(), so it does not lead back into setTab().
    m_tabs->setRightSelected(m_creating);

    m_email->setVisible(emailForm);
    m_identifier->setVisible(!emailForm);
    if (m_idOnly) {
        m_identifier->setLabel(l.signInWithId());
        m_identifier->setHint(QStringLiteral("ZARN-XXXX")); // the ID's shape, the same in every language
    } else {
        m_identifier->setLabel(l.identifierLabel());
        m_identifier->setHint(l.accountIdHint());
    }
    // With all three flags false this is the one form that shows the password, the
    // forgotten-password button and the other ways.
    const bool passwordForm = !emailForm && !m_idOnly;
    m_password->setVisible(passwordForm);
    m_forgotButton->setVisible(passwordForm);
    m_otherWays->setVisible(passwordForm);

    m_banner->setMessage(m_error);
    if (emailForm)
        m_primary->setLabel(m_forgot ? l.sendResetCode() : l.sendCode());
    else
        m_primary->setLabel(l.tabSignIn());
    m_primary->setBusy(m_busy);
}

// Drops the old error, which belonged to the other form, but leaves what was typed in the fields.
void SignInEmailScreen::setTab(bool creating)
{
    m_creating = creating;
    m_error.reset();
    render();
}

// Clears m_creating so that back() ends on the password form.
void SignInEmailScreen::openForgot()
{
    m_forgot = true;
    m_creating = false;
    m_error.reset();
    const QString identifier = m_identifier->text();
    // An identifier with an @ is taken for an email address and copied over, to save typing it
    // twice. Without one, the email field keeps what it had.
    if (identifier.contains(QLatin1Char('@')))
        m_email->setText(identifier.trimmed());
    render();
    m_email->edit()->setFocus(Qt::OtherFocusReason);
}

// Its button is visible on the password form alone, where m_creating and m_forgot are already
// false, so neither needs clearing.
void SignInEmailScreen::openIdOnly()
{
    m_idOnly = true;
    m_error.reset();
    render();
    m_identifier->edit()->setFocus(Qt::OtherFocusReason);
}

// m_creating needs no reset: it is false in both forms that show the back button. With the other
// two cleared, the password form returns.
void SignInEmailScreen::back()
{
    m_forgot = false;
    m_idOnly = false;
    m_error.reset();
    render();
}

void SignInEmailScreen::submit()
{
    if (m_busy)
        return; // one request at a time: a second Enter or tap sends nothing
    if (m_creating || m_forgot)
        sendCode();
    else
        signIn();
}

// Serves both email forms. A malformed address is reported without a request and without setting
// the busy flag.
QCoro::Task<> SignInEmailScreen::sendCode()
{
    const L &l = m_services.language.catalogue();
    const QString email = m_email->text();
    if (!AuthController::isValidEmail(email)) {
        m_error = l.invalidEmail();
        render();
        co_return;
    }
    m_error.reset();
    // Set before the wait, so that submit() turns away a second press while the request is
    // running.
    m_busy = true;
    render();
    AuthController &auth = m_services.context.auth();
    QPointer<SignInEmailScreen> self(this);
    // The form is read here, before the wait, so a later change of the flags does not alter which
    // request was made. The task is held in a variable because the two calls share one co_await,
    // and it is moved there because a QCoro task cannot be copied.
    QCoro::Task<bool> request = m_forgot ? auth.requestReset(email) : auth.requestCode(email);
    const bool sent = co_await std::move(request);
    // The screen may have been destroyed during the wait; until this test no member may be used.
    if (!self)
        co_return;
    // Cleared on success too, so the form can be used again if the screen is still there.
    m_busy = false;
    // Fetches the catalogue again instead of using l, so the message is in the language chosen by
    // now.
    if (!sent)
        m_error = localizedAuthError(m_services.language.catalogue(), auth.errorCode(), auth.error());
    render();
}

QCoro::Task<> SignInEmailScreen::signIn()
{
    const L &l = m_services.language.catalogue();
    const QString identifier = m_identifier->text();
    const QString password = m_password->text();
    // The ID form needs just the identifier; whatever is left in the hidden password field is not
    // looked at.
    if (m_idOnly && identifier.trimmed().isEmpty()) {
        m_error = l.fillAccountId();
        render();
        co_return;
    }
    // An identifier made of spaces counts as empty, but the password is tested as typed, so spaces
    // alone count as filled in.
    if (!m_idOnly && (identifier.trimmed().isEmpty() || password.isEmpty())) {
        m_error = l.fillAllFields();
        render();
        co_return;
    }
    // Removes the last failure from the banner when the new attempt starts, not when it ends.
    m_error.reset();
    m_busy = true;
    render();
    AuthController &auth = m_services.context.auth();
    QPointer<SignInEmailScreen> self(this);
    // Both calls get the identifier as typed; trimming was just for the test above.
    QCoro::Task<bool> request = m_idOnly ? auth.loginWithId(identifier) : auth.login(identifier, password);
    const bool signedIn = co_await std::move(request);
    if (!self)
        co_return;
    m_busy = false;
    if (!signedIn)
        m_error = localizedAuthError(m_services.language.catalogue(), auth.errorCode(), auth.error());
    render();
}

} // namespace zarn
