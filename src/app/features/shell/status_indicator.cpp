/*
 * Shows the VPN status as a coloured dot and a short text. A change of status or language runs
 * refresh, which settles m_dot and m_text together; sizeHint and paintEvent just read them, and
 * share m_font so that the measured width suits the drawn text.
 */
#include "app/features/shell/status_indicator.h"

#include "app/core/state/app_context.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/theme.h"

#include <QPainter>

namespace zarn {

StatusIndicator::StatusIndicator(AppContext &context, LanguageCell &language, QWidget *parent)
    : QWidget(parent), m_context(context), m_language(language), m_font(zarnFont(11))
{
    setObjectName(QStringLiteral("StatusIndicator"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&context.vpnStatus(), &CellBase::changed, this, &StatusIndicator::refresh);
    connect(&language, &CellBase::changed, this, &StatusIndicator::refresh);
    refresh();
}

void StatusIndicator::refresh()
{
    const auto &status = m_context.vpnStatus().value();
    // An empty status reads as disconnected. The connecting case can therefore dereference status
    // unchecked, since that phase comes only from a status that is present.
    const VpnPhase phase = status ? status->phase : VpnPhase::disconnected;
    const L &l = m_language.catalogue();
    switch (phase) {
    case VpnPhase::connected:
        m_dot = QColor::fromRgb(tone::green);
        m_text = l.statusBarConnected();
        break;
    case VpnPhase::connecting:
        m_dot = QColor::fromRgb(tone::amber);
        m_text = status->stage == VpnStage::reconnecting        ? l.statusBarReconnecting()
                 : status->stage == VpnStage::waitingForNetwork ? l.statusBarNoNetwork()
                 : status->stage == VpnStage::signInRequired    ? l.statusBarSignIn()
                                                                : l.statusBarConnecting();
        break;
    default:
        m_dot = QColor::fromRgb(tone::greyDim);
        m_text = l.statusBarOff();
        break;
    }
    setAccessibleName(m_text);
    // The width follows the text, and the Fixed policy holds the widget to its size hint, so the
    // layout has to ask for it again.
    updateGeometry();
    update();
}

QSize StatusIndicator::sizeHint() const
{
    const QFontMetrics metrics(m_font);
    // Dot 8, gap 6, the text and 1 px spare: a 60 px text asks for 75. paintEvent starts the text
    // at 14, the same 8 + 6.
    return {8 + 6 + metrics.horizontalAdvance(m_text) + 1, std::max(16, metrics.height())};
}

void StatusIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_dot);
    p.drawEllipse(QRectF(0, (height() - 8) / 2.0, 8, 8));
    p.setPen(ZarnScheme::of(this).inkMuted);
    p.setFont(m_font);
    p.drawText(QRectF(14, 0, width() - 14, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

} // namespace zarn
