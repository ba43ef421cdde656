/*
 * Stores a newly reported scheme and signals only when it differs.
 */
#include "host/desktop_scheme.h"

namespace zarn::host {

void DesktopScheme::set(std::optional<bool> dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit changed();
}

} // namespace zarn::host
