/*
 * Builds the frame around the current page and keeps it in step with the router, the VPN status
 * and the language. The sidebar, the bottom navigation and the account button just ask the router
 * to go somewhere; the selection moves when the router reports its new location and showSection
 * runs. Wide and narrow chrome both exist for the shell's whole life, and layoutChrome shows one
 * set by width. The overlay's bottom inset is state shared beyond the shell: it is set on each
 * layout and cleared on destruction.
 */
#include "app/features/shell/desktop_shell.h"

#include "app/core/state/app_context.h"
#include "app/features/shell/bottom_nav.h"
#include "app/features/shell/narrow_header.h"
#include "app/features/shell/sidebar.h"
#include "app/features/shell/status_indicator.h"
#include "app/foundation/language_cell.h"
#include "app/widgets/overlay/overlay_layer.h"
#include "app/foundation/router.h"
#include "app/foundation/zarn_scheme.h"
#include "app/widgets/marks/aurora_background.h"
#include "app/widgets/window/window_title_bar.h"

#include <QPainter>

namespace zarn {

namespace {

// The one-pixel line between the sidebar and the page.
class Divider : public QWidget {
public:
    // Mouse events pass through to whatever lies beneath, so the line takes no clicks or hover.
    explicit Divider(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), ZarnScheme::of(this).hairline);
    }
};

} // namespace

DesktopShell::DesktopShell(AppServices &services, QWidget *parent) : QWidget(parent), m_services(services)
{
    setObjectName(QStringLiteral("DesktopShell"));
    m_background = new AuroraBackground(this);
    m_surface = new QWidget;
    m_surface->setObjectName(QStringLiteral("ShellSurface"));
    m_background->setChild(m_surface);

    m_indicator = new StatusIndicator(services.context, services.language);
    m_titleBar = new WindowTitleBar(services.window, m_indicator, m_surface);
    m_sidebar = new Sidebar(services.language, m_surface);
    m_divider = new Divider(m_surface);
    m_header = new NarrowHeader(m_surface);
    m_navShadow = new PanelShadow(BottomNav::kRadius, m_surface);
    m_bottomNav = new BottomNav(services.language, m_surface);

    Router &router = services.router;
    // The router is captured by reference and must outlive the shell; with this as context, the
    // connection ends when the shell does.
    connect(m_sidebar, &Sidebar::navigate, this, [&router](Route route) { router.go(route); });
    connect(m_bottomNav, &BottomNav::navigate, this, [&router](Route route) { router.go(route); });
    connect(m_header->accountButton(), &QAbstractButton::clicked, this,
            [&router] { router.go(Route::account); });
    connect(&router, &Router::locationChanged, this, &DesktopShell::showSection);
    connect(&services.context.vpnStatus(), &CellBase::changed, this, &DesktopShell::showPhase);
    connect(&services.language, &CellBase::changed, this, &DesktopShell::retranslate);
    // The signals report later changes only, so the starting state is pulled in by hand.
    retranslate();
    showSection();
    showPhase();
    layoutChrome();
}

DesktopShell::~DesktopShell()
{
    // An inset left behind would hold messages above a navigation that is gone. The services must
    // therefore still be alive here.
    m_services.overlay.setBottomInset(0);
}

void DesktopShell::setPage(QWidget *page)
{
    // Setting the same page again must not delete it. The old page goes through deleteLater, so it
    // may ask for its own replacement from one of its handlers.
    if (m_page && m_page != page) {
        m_page->hide();
        m_page->deleteLater();
    }
    m_page = page;
    if (!page)
        return;
    // setParent hides a widget, hence the show below, which follows the layout so that the page
    // first appears at its proper size.
    page->setParent(m_surface);
    layoutChrome();
    page->show();
    // The navigation floats in front of the page's lower edge, never behind it.
    m_navShadow->lower();
    // A newly adopted child stacks above its siblings, so without this the page would lie over the
    // bar.
    m_bottomNav->raise();
}

void DesktopShell::resizeEvent(QResizeEvent *)
{
    m_background->setGeometry(rect());
    layoutChrome();
}

void DesktopShell::layoutChrome()
{
    const int w = width();
    const int h = height();
    m_wide = w >= kWideFrom;
    m_titleBar->setVisible(m_wide);
    m_sidebar->setVisible(m_wide);
    m_divider->setVisible(m_wide);
    m_header->setVisible(!m_wide);
    m_bottomNav->setVisible(!m_wide);
    m_navShadow->setVisible(!m_wide);
    QRect pageArea;
    if (m_wide) {
        const int top = m_titleBar->height();
        m_titleBar->setGeometry(0, 0, w, top);
        m_sidebar->setGeometry(0, top, Sidebar::kWidth, h - top);
        m_divider->setGeometry(Sidebar::kWidth, top, 1, h - top);
        // In a 1000 px wide window the divider takes x 216 and the page starts at 217, with 1000 -
        // 216 - 1 = 783 px of width.
        pageArea = QRect(Sidebar::kWidth + 1, top, w - Sidebar::kWidth - 1, h - top);
    } else {
        const int headerHeight = m_header->sizeHint().height();
        m_header->setGeometry(0, 0, w, headerHeight);
        const QRect nav(14, h - 10 - BottomNav::kPanelHeight, w - 28, BottomNav::kPanelHeight);
        m_bottomNav->setGeometry(nav);
        m_navShadow->follow(nav);
        // The page stops 6 px above the bar: with the bar's top at 600 and a 46 px header it is
        // 548 px high.
        pageArea = QRect(0, headerHeight, w, nav.top() - 6 - headerHeight);
    }
    if (m_page)
        m_page->setGeometry(pageArea);
    // Messages stand above the floating navigation, never over it.
    int inset = 0;
    const QWidget *host = m_services.overlay.parentWidget();
    // mapTo needs an ancestor of the bar, so the inset stays 0 while the shell is outside the
    // overlay's host. In a host 800 px high with the bar's top at 720, it is 80.
    if (!m_wide && host != nullptr && host->isAncestorOf(m_bottomNav))
        inset = host->height() - m_bottomNav->mapTo(host, QPoint(0, 0)).y();
    m_services.overlay.setBottomInset(inset);
}

void DesktopShell::showSection()
{
    const QString location = m_services.router.location();
    m_sidebar->setSection(shellSection(location));
    m_bottomNav->setSelectedIndex(shellNavIndex(location));
    // The header's label depends on the location as well as the language.
    retranslate();
}

void DesktopShell::showPhase()
{
    const auto &status = m_services.context.vpnStatus().value();
    // An empty status counts as not connected.
    const bool connected = status && status->phase == VpnPhase::connected;
    m_background->setIntensity(connected ? 0.55 : 0.28);
}

void DesktopShell::retranslate()
{
    const L &l = m_services.language.catalogue();
    // shellNavIndex falls back to 0, so the lookup stays in range, and a location outside the four
    // sections gets the home label.
    const NavItem &item =
        shellNavItems()[static_cast<std::size_t>(shellNavIndex(m_services.router.location()))];
    m_header->setSectionLabel((l.*item.label)());
    m_header->accountButton()->setAccessibleName(l.navAccount());
}

} // namespace zarn
