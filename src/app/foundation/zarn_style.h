#pragma once

#include <QProxyStyle>

namespace zarn {

// The application's style: Fusion, with the few stock parts that views without a style sheet still
// show drawn in the theme's shapes: thin rounded scroll bars without arrows, and tooltips on the
// surface with a hairline edge. Colours come from the scheme of the widget being drawn, so a theme
// change needs nothing beyond the repaint it causes.
class ZarnStyle : public QProxyStyle {
    Q_OBJECT
public:
    ZarnStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void polish(QWidget *widget) override;
    using QProxyStyle::polish;
};

} // namespace zarn
