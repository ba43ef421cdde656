/*
 * Adjusts Qt's Fusion style through a proxy: thin scroll bars without arrows, and tooltips in the
 * theme's colours. Whatever it does not handle goes on to the base style. The scroll bar's
 * geometry is worked out in one place, subControlRect, and the painting asks it for the handle, so
 * the drawn handle matches the reported one. Colours are looked up at paint time, so a theme
 * switch needs no new style.
 */
#include "app/foundation/zarn_style.h"

#include "app/foundation/zarn_scheme.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QWidget>

#include <algorithm>

namespace zarn {

namespace {

constexpr int kBarExtent = 10;  // across a scroll bar
constexpr int kBarMargin = 2;   // around its handle
constexpr int kHandleMin = 32;  // shortest handle
// The handle is 10 - 2 * 2 = 6 pixels thick, so a radius of 3 rounds its ends fully.
constexpr qreal kHandleRadius = 3;
constexpr int kTipPadding = 6;  // inside a tooltip's edge; 4 more on the left and right

} // namespace

// QProxyStyle takes ownership of the Fusion style created here.
ZarnStyle::ZarnStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
    setObjectName(QStringLiteral("zarn"));
}

int ZarnStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return kBarExtent;
    case PM_ScrollBarSliderMin:
        return kHandleMin;
    case PM_ToolTipLabelFrameWidth:
        return kTipPadding;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect ZarnStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                                const QWidget *widget) const
{
    // The cast yields null for an option of another type, which then goes to the base style.
    const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
    if (control != CC_ScrollBar || !bar)
        return QProxyStyle::subControlRect(control, option, sub, widget);

    // No arrows: the groove is the whole bar inside its margin, and the handle runs along it.
    const QRect groove = bar->rect.adjusted(kBarMargin, kBarMargin, -kBarMargin, -kBarMargin);
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? groove.width() : groove.height();
    // Widened before subtracting, since the distance between two int limits can exceed an int.
    const qint64 range = qint64(bar->maximum) - bar->minimum;
    int handle = length;
    if (range > 0) {
        const qint64 page = std::max(bar->pageStep, 1);
        // The handle takes the visible share of the content: with a length of 200, a page of 100
        // and a range of 300 it is 200 * 100 / 400 = 50.
        handle = static_cast<int>(qint64(length) * page / (range + page));
    }
    // On a bar shorter than the minimum the lower bound drops to the length itself, so a length of
    // 20 gives a handle of 20 rather than 32.
    handle = std::clamp(handle, std::min(kHandleMin, length), std::max(length, 0));
    // Maps the position onto the free space only: with 150 pixels left over, position 150 of 0 to
    // 300 starts the handle at 75.
    const int offset = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                               length - handle, bar->upsideDown);
    const QRect slider = horizontal ? QRect(groove.x() + offset, groove.y(), handle, groove.height())
                                    : QRect(groove.x(), groove.y() + offset, groove.width(), handle);
    QRect rect;
    switch (sub) {
    case SC_ScrollBarGroove:
        rect = groove;
        break;
    case SC_ScrollBarSlider:
        rect = slider;
        break;
    case SC_ScrollBarSubPage:
        // QRect's corners are inclusive, hence the step of one; with the handle at the very start
        // this area is empty.
        rect = horizontal ? QRect(groove.topLeft(), QPoint(slider.left() - 1, groove.bottom()))
                          : QRect(groove.topLeft(), QPoint(groove.right(), slider.top() - 1));
        break;
    case SC_ScrollBarAddPage:
        rect = horizontal ? QRect(QPoint(slider.right() + 1, groove.top()), groove.bottomRight())
                          : QRect(QPoint(groove.left(), slider.bottom() + 1), groove.bottomRight());
        break;
    default: // the arrows and the first/last buttons
        return {};
    }
    // Mirrors the result for right-to-left layouts; everything above is computed left to right.
    return visualRect(bar->direction, bar->rect, rect);
}

void ZarnStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                   const QWidget *widget) const
{
    if (control != CC_ScrollBar || !qstyleoption_cast<const QStyleOptionSlider *>(option)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // A transparent groove; only the handle shows, in the ink at a low opacity.
    if (!(option->subControls & SC_ScrollBarSlider))
        return;
    const QRect handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
    if (handle.isEmpty())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(withOpacity(ZarnScheme::of(widget).ink, 0.18));
    painter->drawRoundedRect(QRectF(handle), kHandleRadius, kHandleRadius);
    painter->restore();
}

void ZarnStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                              const QWidget *widget) const
{
    if (element != PE_PanelTipLabel) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const ZarnScheme scheme = ZarnScheme::of(widget);
    painter->save();
    painter->fillRect(option->rect, scheme.surface);
    painter->setPen(scheme.hairline);
    painter->setBrush(Qt::NoBrush);
    // The half-pixel inset centres the one-pixel pen on the edge pixels, so the border stays sharp
    // and inside the rectangle.
    painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
    painter->restore();
}

void ZarnStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    // QTipLabel is private to Qt, so it can only be recognised by its class name.
    if (widget->inherits("QTipLabel"))
        widget->setContentsMargins(4, 0, 4, 0);
}

} // namespace zarn
