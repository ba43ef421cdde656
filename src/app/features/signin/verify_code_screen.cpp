/*
 * Sends the typed code to the account controller and asks for a new one once the resend wait is
 * over. Timer ticks, controller changes, language changes and the steps of a request all end in
 * render(), which writes the screen's fields and the controller's state into the widgets.
 * Verifying and resending run as coroutines, each behind its own flag, so the two may overlap, and
 * they share one error text. Nothing here navigates: the router follows the controller.
 */
#include "app/features/signin/verify_code_screen.h"

#include "app/core/state/app_context.h"
#include "app/features/signin/auth_error_text.h"
#include "app/features/signin/auth_scaffold.h"
#include "app/features/signin/auth_views.h"
#include "app/foundation/app_services.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/theme.h"
#include "app/widgets/forms/text_field.h"
#include "app/widgets/overlay/overlay_layer.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace zarn {

namespace {

// A centred line in a colour that carries meaning: the bright tone on the dark page, a deeper one on
// the light page (where the bright one would be too faint to read).
class NoticeLabel : public QLabel {
public:
    NoticeLabel(QRgb onDark, QRgb onLight) : m_onDark(onDark), m_onLight(onLight)
    {
        setWordWrap(true);
        setFont(zarnFont(13, QFont::Medium));
        setAlignment(Qt::AlignCenter);
        hide();
        applyTone();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        // The tone picked in the constructor is not final: each style change picks again between
        // the dark and the light colour.
        if (event->type() == QEvent::StyleChange)
            applyTone();
        QLabel::changeEvent(event);
    }

private:
    void applyTone()
    {
        const QColor colour = QColor::fromRgb(ZarnScheme::of(this).isDark ? m_onDark : m_onLight);
        QPalette p = palette();
        // A style change that leaves the colour as it was stops here, without setting a new
        // palette.
        if (p.color(QPalette::WindowText) == colour)
            return;
        p.setColor(QPalette::WindowText, colour);
        setPalette(p);
    }

    QRgb m_onDark;
    QRgb m_onLight;
};

} // namespace

VerifyCodeScreen::VerifyCodeScreen(AppServices &services, std::chrono::milliseconds tick, QWidget *parent)
    : QWidget(parent), m_services(services)
{
    setObjectName(QStringLiteral("VerifyCodeScreen"));
    auto *fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    m_scaffold = new AuthScaffold(services, this);
    fill->addWidget(m_scaffold);
    m_scaffold->setBackVisible(true);
    QVBoxLayout *body = m_scaffold->body();

    m_warning = new NoticeLabel(tone::amber, 0xFFA86A0C);
    body->addWidget(m_warning);
    m_devCode = new NoticeLabel(tone::green, 0xFF13906A);
    m_devCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(m_devCode);

    m_code = new TextField(0, TextField::Figures::tabular);
    QLineEdit *edit = m_code->edit();
    // Zero to six digits match, so an empty field or a partial code such as 123 is acceptable
    // input too; verify() does not check the length either and passes on what is there.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), edit));
    edit->setMaxLength(6);
    edit->setAlignment(Qt::AlignCenter);
    edit->setInputMethodHints(Qt::ImhDigitsOnly);
    QFont digits = zarnFont(24, QFont::DemiBold);
    digits.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    edit->setFont(digits);
    edit->setMinimumHeight(62);
    edit->setPlaceholderText(QStringLiteral("••••••"));
    body->addWidget(m_code);

    m_banner = new AuthErrorBanner;
    body->addWidget(m_banner);
    m_continue = new PrimaryButton;
    body->addWidget(m_continue);
    m_resend = new QPushButton;
    m_resend->setProperty("variant", "text");
    m_resend->setCursor(Qt::PointingHandCursor);
    m_resend->setAutoDefault(false);
    body->addWidget(m_resend, 0, Qt::AlignHCenter);

    // The timer is both a member and a child. Members are destroyed before the QWidget base, so
    // the timer has left the child list by the time the base deletes its children.
    m_timer.setParent(this);
    m_timer.setInterval(tick);
    connect(&m_timer, &QTimer::timeout, this, &VerifyCodeScreen::advanceCountdown);
    connect(m_scaffold->backButton(), &QAbstractButton::clicked, this,
            [&services] { services.context.auth().cancelPending(); });
    connect(m_code, &TextField::submitted, this, &VerifyCodeScreen::verify);
    connect(m_continue, &QAbstractButton::clicked, this, &VerifyCodeScreen::verify);
    connect(m_resend, &QPushButton::clicked, this, &VerifyCodeScreen::resend);
    connect(&services.context.auth(), &AuthController::changed, this, &VerifyCodeScreen::render);
    connect(&services.language, &CellBase::changed, this, &VerifyCodeScreen::retranslate);
    startCountdown();
    retranslate();
    setFocusProxy(edit);
    // Last: setting a sheet sends a style change, which the handlers here expect a built page for.
    useZarnSheet(this);
}

// Does not redraw by itself: the constructor follows it with retranslate() and runResend() with
// render(), which put the new number on the button.
void VerifyCodeScreen::startCountdown()
{
    m_timer.stop();
    m_countdown = kResendWait;
    m_timer.start();
}

void VerifyCodeScreen::advanceCountdown()
{
    // From 60, the 59th tick leaves 1 and the 60th comes in here, so the timer stops in the same
    // call that brings the count to 0. A further call at 0 stays at 0.
    if (m_countdown <= 1) {
        m_timer.stop();
        m_countdown = 0;
    } else {
        --m_countdown;
    }
    render();
}

// Sets the texts that depend on the language alone; those that also depend on state are left to
// render().
void VerifyCodeScreen::retranslate()
{
    const L &l = m_services.language.catalogue();
    m_scaffold->backButton()->setLabel(l.backToSignIn());
    m_warning->setText(l.emailNotDelivered());
    m_continue->setLabel(l.verifyContinue());
    render();
}

void VerifyCodeScreen::render()
{
    const L &l = m_services.language.catalogue();
    AuthController &auth = m_services.context.auth();
    m_scaffold->setTitle(auth.resetFlow() ? l.resetVerifyTitle() : l.verifyTitle());
    m_scaffold->setSubtitle(l.verifySubtitle(auth.pendingEmail()) + QLatin1Char('\n') + l.codeExpires());
    // The code field has no visible label; it is named for screen readers all the same.
    m_code->setLabel(QString());
    m_code->edit()->setAccessibleName(auth.resetFlow() ? l.resetVerifyTitle() : l.verifyTitle());
    m_warning->setVisible(!auth.delivered());
    m_devCode->setVisible(auth.devCode().has_value());
    m_devCode->setText(auth.devCode() ? l.devCodeHint(*auth.devCode()) : QString());
    m_banner->setMessage(m_error);
    m_continue->setBusy(m_busy);
    const QString resend = m_countdown > 0 ? l.resendIn(m_countdown) : l.resendCode();
    m_resend->setText(resend);
    m_resend->setAccessibleName(resend);
    // The same two conditions guard resend(), which can also be called directly, without the
    // button.
    m_resend->setEnabled(m_countdown == 0 && !m_resending);
}

// A QCoro task starts running at once, so m_busy is already set when runVerify() first suspends
// and a second Enter or click is dropped. Letting go of the returned task does not cancel it.
void VerifyCodeScreen::verify()
{
    if (!m_busy)
        runVerify();
}

void VerifyCodeScreen::resend()
{
    if (m_countdown == 0 && !m_resending)
        runResend();
}

QCoro::Task<> VerifyCodeScreen::runVerify()
{
    m_busy = true;
    m_error.reset();
    render();
    AuthController &auth = m_services.context.auth();
    // The screen can be destroyed while the request is under way, so after the wait no member may
    // be touched until this pointer has been checked.
    QPointer<VerifyCodeScreen> self(this);
    const bool verified = co_await auth.verifyCode(m_code->text());
    if (!self || verified)
        co_return; // on success the router replaces this screen; the button spins until then
    // Reached only on failure. After a success m_busy stays set, which also keeps verify() from
    // sending the code again.
    m_busy = false;
    m_error = stepFailureText(m_services.language.catalogue(), auth, AuthStep::awaitingCode);
    render();
}

QCoro::Task<> VerifyCodeScreen::runResend()
{
    m_error.reset();
    m_resending = true;
    render();
    AuthController &auth = m_services.context.auth();
    const QString email = auth.pendingEmail();
    QPointer<VerifyCodeScreen> self(this);
    // The call itself starts the request, so the flow and the address are settled before the wait;
    // the co_await below only collects the result.
    QCoro::Task<bool> request = auth.resetFlow() ? auth.requestReset(email) : auth.requestCode(email);
    const bool sent = co_await std::move(request);
    if (!self)
        co_return;
    m_resending = false;
    // Fetched after the wait, because the language may have changed in the meantime.
    const L &l = m_services.language.catalogue();
    if (sent) {
        // Only an accepted request starts a new wait. After a failure the count is still 0, so the
        // button is enabled again by the render() below.
        startCountdown();
        if (auth.delivered())
            m_services.overlay.showMessage(m_services.language.phrase(&L::codeSent));
        else
            m_error = l.emailNotDelivered();
    } else {
        m_error = stepFailureText(l, auth, AuthStep::awaitingCode);
    }
    render();
}

} // namespace zarn
