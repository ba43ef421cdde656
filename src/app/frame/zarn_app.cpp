#include "app/frame/zarn_app.h"

#include <QPalette>

namespace zarn::app {

namespace {
// The dark page background; filled by the widget itself so that nothing white shows before a screen.
constexpr QColor kPageBackground{0x07, 0x09, 0x0D};
} // namespace

ZarnApp::ZarnApp(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZarnApp"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kPageBackground);
    setPalette(palette);
    setAutoFillBackground(true);
}

} // namespace zarn::app
