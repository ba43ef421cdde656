// The frame around the four main screens. Wide windows (900 px and more) get the title bar, a
// sidebar of destinations and the page beside it; narrow ones a compact header, the page and a
// floating bottom navigation. Both sit on the background glow, brighter while connected.
#pragma once

#include "app/foundation/app_services.h"

#include <QPointer>
#include <QWidget>

namespace zarn {

class AuroraBackground;
class BottomNav;
class NarrowHeader;
class PanelShadow;
class Sidebar;
class StatusIndicator;
class WindowTitleBar;

class DesktopShell : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWideFrom = 900;

    explicit DesktopShell(AppServices &services, QWidget *parent = nullptr);
    ~DesktopShell() override;

    // The screen inside the frame; the shell takes it (and deletes the one before).
    void setPage(QWidget *page);
    QWidget *page() const { return m_page; }

    bool isWide() const { return m_wide; }
    WindowTitleBar *titleBar() const { return m_titleBar; }
    StatusIndicator *statusIndicator() const { return m_indicator; }
    Sidebar *sidebar() const { return m_sidebar; }
    NarrowHeader *header() const { return m_header; }
    BottomNav *bottomNav() const { return m_bottomNav; }
    AuroraBackground *background() const { return m_background; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutChrome();
    void showSection();
    void showPhase();
    void retranslate();

    AppServices &m_services;
    AuroraBackground *m_background;
    QWidget *m_surface; // everything in front of the glow
    WindowTitleBar *m_titleBar;
    StatusIndicator *m_indicator;
    Sidebar *m_sidebar;
    QWidget *m_divider;
    NarrowHeader *m_header;
    BottomNav *m_bottomNav;
    PanelShadow *m_navShadow;
    QPointer<QWidget> m_page;
    bool m_wide = true;
};

} // namespace zarn
