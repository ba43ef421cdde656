#include "host/desktop_scheme.h"

#include "platform/platform.h"

namespace zarn::host {

DesktopScheme::DesktopScheme(QObject *parent) : QObject(parent)
{
    refresh();
}

// Windows says only that its theme changed (the window gets a theme change): read the value again.
void DesktopScheme::refresh()
{
    const std::optional<bool> light = platform::appsUseLightTheme();
    set(light ? std::optional<bool>(!*light) : std::nullopt);
}

} // namespace zarn::host
