/*
 * Paints the shared sign-in widgets by hand, looking up theme colours at each paint. A click on a
 * tab just emits changed(); the owner answers with setRightSelected(), which moves the checked
 * state and animates m_position, and paintEvent() turns that number into the place of the fill.
 * The banner is driven by one call, setMessage(), which sets text, accessible name and visibility
 * together. In the main button, the busy flag, visibility and the reduced-motion setting meet in
 * syncSpin(), which starts or stops the animation that feeds m_angle to the painted spinner.
 */
#include "app/features/signin/auth_views.h"

#include "app/foundation/theme.h"
#include "app/widgets/button_activation.h"
#include "app/widgets/forms/progress_spinner.h"
#include "app/widgets/keyboard_focus.h"
#include "app/widgets/motion.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

namespace zarn {

namespace {

// Shared by resizeEvent() and paintEvent(), so the tabs and the fill behind them stay aligned.
constexpr int kTrayInset = 4;

// One tab: only its label is drawn here; the tray draws the sliding fill behind both.
class TabButton : public QAbstractButton {
public:
    explicit TabButton(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setCheckable(true);
        setProperty(kAccessibleRoleProperty, "tab");
    }

protected:
    void nextCheckState() override {} // the tray decides which one is selected
    void paintEvent(QPaintEvent *) override
    {
        const ZarnScheme scheme = ZarnScheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (showsKeyboardFocus(this)) {
            p.setPen(QPen(QColor::fromRgb(tone::green), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 11, 11);
        }
        p.setFont(zarnFont(14, isChecked() ? QFont::Bold : QFont::Medium));
        p.setPen(isChecked() ? scheme.ink : scheme.inkMuted);
        p.drawText(rect(), Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, width() - 12));
    }
};

} // namespace

AuthTabs::AuthTabs(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(46);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_left = new TabButton(this);
    m_rightTab = new TabButton(this);
    m_left->setChecked(true);
    // A click on the tab that is already selected emits changed() too, so a receiver must cope
    // with a repeated value.
    connect(m_left, &QAbstractButton::clicked, this, [this] { emit changed(false); });
    connect(m_rightTab, &QAbstractButton::clicked, this, [this] { emit changed(true); });
    // The animation is a member, so it is destroyed and leaves its parent before the QWidget base
    // deletes its children; having this as parent causes no double delete.
    m_slide.setParent(this);
    m_slide.setDuration(160);
    m_slide.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_position = v.toReal();
        update();
    });
}

void AuthTabs::setLabels(const QString &left, const QString &right)
{
    m_left->setText(left);
    m_left->setAccessibleName(left);
    m_rightTab->setText(right);
    m_rightTab->setAccessibleName(right);
}

// Emits no changed(), so a receiver of that signal can call this without a loop. The checked
// states are set before the early return, so they are put right even when the side is the same.
void AuthTabs::setRightSelected(bool right)
{
    m_left->setChecked(!right);
    m_rightTab->setChecked(right);
    if (right == m_right)
        return;
    m_right = right;
    const qreal target = right ? 1 : 0;
    // Stopped before m_position is written, or a running slide would overwrite the jump below with
    // its next value.
    m_slide.stop();
    if (!isVisible() || Motion::reduced()) {
        m_position = target;
        update();
        return;
    }
    // Starts from where the fill is now, not from the far end: a switch back at 0.6 slides from
    // 0.6 to 0 without a jump.
    m_slide.setStartValue(m_position);
    m_slide.setEndValue(target);
    m_slide.start();
}

void AuthTabs::resizeEvent(QResizeEvent *)
{
    // The right tab takes what integer division leaves over. At width 321 the inner width is 313,
    // so the left tab gets 156 and the right one 157, with no gap at the edge.
    const int half = (width() - 2 * kTrayInset) / 2;
    m_left->setGeometry(kTrayInset, kTrayInset, half, height() - 2 * kTrayInset);
    m_rightTab->setGeometry(kTrayInset + half, kTrayInset, width() - 2 * kTrayInset - half,
                            height() - 2 * kTrayInset);
}

void AuthTabs::paintEvent(QPaintEvent *)
{
    const ZarnScheme scheme = ZarnScheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tray = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor trayFill = scheme.isDark ? QColor(255, 255, 255, 10) : scheme.surfaceRaised;
    p.setPen(QPen(scheme.hairline, 1));
    p.setBrush(trayFill);
    p.drawRoundedRect(tray, 14, 14);

    // Kept as a real number so the slide moves smoothly. At width 320 half is 156, so the fill
    // starts at x 4 for position 0, 82 for 0.5 and 160 for 1.
    const qreal half = (width() - 2 * kTrayInset) / 2.0;
    const QRectF pill(kTrayInset + half * m_position, kTrayInset, half, height() - 2 * kTrayInset);
    QColor fill = scheme.isDark ? QColor(255, 255, 255, 0x1F) : scheme.surface;
    // The light theme gets a faint shadow one pixel lower; it is drawn first so that the fill
    // lands on top of it.
    if (!scheme.isDark) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x0B, 0x1A, 0x24, 0x14));
        p.drawRoundedRect(pill.translated(0, 1), 11, 11);
    }
    p.setPen(scheme.isDark ? QPen(QColor(255, 255, 255, 0x14), 1) : QPen(scheme.hairline, 1));
    p.setBrush(fill);
    p.drawRoundedRect(pill, 11, 11);
}

AuthErrorBanner::AuthErrorBanner(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("AuthErrorBanner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 11, 14, 11);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    m_text->setFont(zarnFont(13.5, QFont::Medium));
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_text);
    setAccessibleName(QString());
    hide();
}

void AuthErrorBanner::setMessage(const std::optional<QString> &message)
{
    // No message and an empty message are treated alike: both clear the text and hide the banner.
    const bool show = message && !message->isEmpty();
    m_text->setText(show ? *message : QString());
    setAccessibleName(show ? *message : QString());
    setVisible(show);
}

QString AuthErrorBanner::message() const
{
    // isHidden() asks whether the banner itself was hidden. isVisible() would also be false while
    // a parent is not yet shown, and a message already set would be lost to the caller.
    return isHidden() ? QString() : m_text->text();
}

void AuthErrorBanner::paintEvent(QPaintEvent *)
{
    const ZarnScheme scheme = ZarnScheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor wash = QColor::fromRgb(tone::red);
    wash.setAlphaF(scheme.isDark ? 0.10f : 0.12f);
    QColor rim = QColor::fromRgb(tone::red);
    rim.setAlphaF(0.28f);
    p.setPen(QPen(rim, 1));
    p.setBrush(wash);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgb(tone::red));
    // The bar is at most 22 high and keeps 10 free above and below in a low banner: height 60
    // gives 22 starting at y 19, height 38 gives 18 starting at y 10.
    const qreal barHeight = std::min<qreal>(height() - 20, 22);
    p.drawRoundedRect(QRectF(7, (height() - barHeight) / 2, 3, barHeight), 1.5, 1.5);
    // The text follows the theme: red ink on the light page would be too faint to read.
    QPalette palette = m_text->palette();
    const QColor ink = scheme.isDark ? QColor(0xFF, 0xB3, 0xB6) : QColor(0xB4, 0x23, 0x2A);
    // Setting a palette asks for another repaint, so doing it on every paint would keep the banner
    // repainting; the test lets it happen when the ink really changes.
    if (palette.color(QPalette::WindowText) != ink) {
        palette.setColor(QPalette::WindowText, ink);
        m_text->setPalette(palette);
    }
}

PrimaryButton::PrimaryButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(48);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_spin.setParent(this);
    m_spin.setStartValue(0.0);
    m_spin.setEndValue(360.0);
    m_spin.setDuration(900);
    m_spin.setLoopCount(-1);
    connect(&m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_angle = v.toReal();
        update();
    });
}

void PrimaryButton::setLabel(const QString &label)
{
    setText(label);
    setAccessibleName(label);
    update();
}

// Disabling the button is what blocks clicks while busy. Clearing busy enables it again, even if a
// caller had disabled it for another reason. The flag is stored before syncSpin() because that
// method reads it.
void PrimaryButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    setEnabled(!busy);
    setAccessibleBusy(this, busy);
    syncSpin();
    update();
}

// Called whenever the busy flag or visibility changes, so the endless animation does not run for a
// hidden button. With reduced motion the spinner is still painted while busy, but stands still at
// the last m_angle.
void PrimaryButton::syncSpin()
{
    if (m_busy && isVisible() && !Motion::reduced()) {
        if (m_spin.state() != QAbstractAnimation::Running)
            m_spin.start();
    } else {
        m_spin.stop();
    }
}

void PrimaryButton::showEvent(QShowEvent *event)
{
    syncSpin();
    QAbstractButton::showEvent(event);
}

void PrimaryButton::hideEvent(QHideEvent *event)
{
    syncSpin();
    QAbstractButton::hideEvent(event);
}

void PrimaryButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PrimaryButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PrimaryButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient fill(box.topLeft(), box.topRight());
    QColor from = QColor::fromRgb(tone::green);
    QColor to = QColor::fromRgb(tone::blue);
    if (m_hovered && isEnabled()) {
        from = from.lighter(108);
        to = to.lighter(108);
    }
    if (isDown()) {
        from = from.darker(108);
        to = to.darker(108);
    }
    fill.setColorAt(0, from);
    fill.setColorAt(1, to);
    // Busy keeps its colours (it is working, not unavailable); disabled otherwise fades.
    p.setOpacity(!isEnabled() && !m_busy ? 0.45 : 1.0);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, 14, 14);
    if (showsKeyboardFocus(this)) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ZarnScheme::of(this).ink, 2));
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 13, 13);
    }
    const QColor ink(0x07, 0x09, 0x0D);
    // Returns before the text is drawn, so the spinner replaces the label. It is 20 by 20 and
    // centred: in a 240 by 48 button it starts at (110, 14).
    if (m_busy) {
        paintSpinnerArc(p, QRectF(width() / 2.0 - 10, height() / 2.0 - 10, 20, 20), m_angle, ink);
        return;
    }
    QFont font = zarnFont(15, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignCenter, text());
}

} // namespace zarn
