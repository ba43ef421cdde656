/*
 * Builds a page whose only content is a centred label with the route's path, which also serves as
 * the accessible name.
 */
#include "app/frame/placeholder_page.h"

#include "app/frame/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zarn {

PlaceholderPage::PlaceholderPage(Route route, AppServices &, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PlaceholderPage"));
    auto *layout = new QVBoxLayout(this);
    auto *name = new QLabel(routePath(route), this);
    name->setObjectName(QStringLiteral("PlaceholderName"));
    name->setAlignment(Qt::AlignCenter);
    // Only the font of the style is used, so an invalid QColor will do.
    name->setFont(displayStyle(QColor(), 28).font);
    name->setProperty("tone", "display");
    name->setAccessibleName(routePath(route));
    layout->addWidget(name);
    setAccessibleName(routePath(route));
}

} // namespace zarn
