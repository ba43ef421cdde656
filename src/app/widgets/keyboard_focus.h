#pragma once

#include <QWidget>

namespace zarn {

// A control shows its focus ring only when the keyboard put the focus there (Tab), as platform
// controls do: a click gives focus too, and a ring after every click would only be noise.
inline bool showsKeyboardFocus(const QWidget *widget)
{
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

} // namespace zarn
