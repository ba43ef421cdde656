// The main page: the tunnel's phase, the connect button in its waves, the session clock and
// traffic, the selected location and the four mode switches. A desktop body (two columns, or
// stacked on a narrow page) when the window is wide, a single scrolling column when it is not.
#pragma once

#include "app/core/tunnel/vpn_status.h"
#include "app/foundation/app_services.h"
#include "app/features/home/mode_switch.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <array>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace zarn {

class ConnectButton;
class ConnectTap;
class ConnectionWave;
class ErrorBanner;
class LocationCard;
class SessionClock;
class StatTile;
class StatusPill;

class HomeScreen : public QWidget {
    Q_OBJECT

public:
    // The two columns need this much page; below it they are stacked.
    static constexpr int kSplitFrom = 760;
    // The scrolling strip under the stacked columns.
    static constexpr int kStripHeight = 260;
    enum class Body { phone, split, stacked };

    explicit HomeScreen(AppServices &services, QWidget *parent = nullptr);
    ~HomeScreen() override;

    // Builds the body now if the page has not been shown or sized yet.
    void ensureBuilt();
    Body body() const { return m_body; }
    // What the page shows, for tests and the gallery (null where the body has no such part).
    StatusPill *statusPill() const { return m_parts.pill; }
    QLabel *headline() const { return m_parts.headline; }
    ErrorBanner *errorBanner() const { return m_parts.banner; }
    QLabel *errorLine() const { return m_parts.errorLine; }
    QLabel *protocolChip() const { return m_parts.protocolChip; }
    // Shown while the network holds the tunnel back for its sign-in page.
    QPushButton *signInPageButton() const { return m_parts.signInPage; }
    ConnectionWave *connectionWave() const { return m_parts.wave; }
    ConnectButton *connectButton() const { return m_parts.button; }
    SessionClock *sessionClock() const { return m_parts.clock; }
    StatTile *downloadTile() const { return m_parts.tiles[0]; }
    StatTile *uploadTile() const { return m_parts.tiles[1]; }
    StatTile *latencyTile() const { return m_parts.tiles[2]; }
    LocationCard *locationCard() const { return m_parts.card; }
    ModeSwitchCard *modeSwitch() const { return m_parts.modes; }

    // A start asked for from this page is under way (the notice, the wait for the tunnel).
    bool isStarting() const;
    // When this page first saw the tunnel up (steady clock, ms), or none.
    std::optional<qint64> sessionStart() const { return m_sessionStart; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Parts {
        QWidget *root = nullptr;
        StatusPill *pill = nullptr;
        QLabel *headline = nullptr;
        ErrorBanner *banner = nullptr;  // desktop
        QLabel *errorLine = nullptr;    // phone
        QLabel *protocolChip = nullptr; // phone
        QPushButton *signInPage = nullptr;
        QLabel *sessionLabel = nullptr; // phone
        ConnectionWave *wave = nullptr;
        ConnectButton *button = nullptr;
        SessionClock *clock = nullptr;
        std::array<StatTile *, 3> tiles{};
        LocationCard *card = nullptr;
        ModeSwitchCard *modes = nullptr;
        QWidget *left = nullptr;  // stacked: the column above the strip
        QWidget *strip = nullptr; // stacked: the scrolling strip of the cards
        QWidget *buttonSlot = nullptr; // desktop: the room the button grows in
    };

    Body wantedBody() const;
    void fitStrip();
    void buildBody(Body body);
    QWidget *buildStatusColumn(bool phone);
    QWidget *buildStats(int spacing);
    QWidget *buildSideCards();

    void showStatus();
    // The user's word: the block lets the browser reach the network's sign-in page, which opens.
    QCoro::Task<> openSignInPage();
    void showHeadline();
    void showTraffic();
    void showLocation();
    void showSettings();
    void retranslate();
    void trackSession(VpnPhase phase);

    QCoro::Task<> onModeToggled(ModeSwitchCard::Row row, bool on);

    VpnPhase phase() const;

    AppServices &m_services;
    Body m_body = Body::split;
    bool m_built = false;
    Parts m_parts;
    ConnectTap *m_tap; // the page's main action; a child of the page
    std::optional<qint64> m_sessionStart;
    std::optional<VpnPhase> m_lastPhase;
};

} // namespace zarn
