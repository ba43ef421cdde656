// A vertical scroll area that shows the page behind it.
#pragma once

class QScrollArea;
class QWidget;

namespace zarn {

// Frameless, resizing its content to the width, never scrolling sideways, and not a Tab stop of its
// own: the controls inside take the focus and the area scrolls to them (the area itself would be an
// unnamed stop with no visible mark).
QScrollArea *clearScrollArea(QWidget *parent = nullptr);

} // namespace zarn
