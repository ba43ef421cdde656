// The home screen's layout: which body the page's size asks for, and how each body is put together
// from the status column, the connect button in its waves, the figures and the side cards.
#include "app/features/home/home_screen.h"

#include "app/features/home/connect_tap.h"
#include "app/features/home/error_banner.h"
#include "app/features/home/location_card.h"
#include "app/features/home/session_clock.h"
#include "app/features/home/status_pill.h"
#include "app/features/shell/desktop_shell.h"
#include "app/foundation/router.h"
#include "app/foundation/theme.h"
#include "app/widgets/clear_scroll_area.h"
#include "app/widgets/keyboard_focus.h"
#include "app/widgets/visuals/connect_button.h"
#include "app/widgets/visuals/connection_wave.h"
#include "app/widgets/visuals/material_icons.h"
#include "app/widgets/visuals/stat_tile.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zarn {

namespace {

constexpr int kPhoneButton = 248;
constexpr int kClockSlot = 44;
// Limits of the connect button's diameter in the split and stacked bodies, where it follows the
// height of its slot.
constexpr int kMinButton = 160;
constexpr int kMaxButton = 240;
constexpr int kStackedMargins = 30; // top and bottom of the stacked body
constexpr int kStackedSpacing = 12;
constexpr int kMinStripHeight = 150;


// The content in a scroll area that shows the page behind both.
QScrollArea *clearScroll(QWidget *content)
{
    QScrollArea *scroll = clearScrollArea();
    scroll->setWidget(content);
    content->setAutoFillBackground(false); // after setWidget, which turns it on
    return scroll;
}

// Where the connect button sits. It draws the button's keyboard focus as a ring just outside its
// ticks (the button itself draws none).
class ButtonSlot : public QWidget {
public:
    // The layout makes the button a child of this slot. The filter is needed because focus events
    // go to the button, while the ring is painted here.
    ButtonSlot(ConnectButton *button, QWidget *parent) : QWidget(parent), m_button(button)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(button, 0, Qt::AlignCenter);
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_button && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            update();
        return QWidget::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent *) override
    {
        if (!showsKeyboardFocus(m_button))
            return;
        // Relative to the button's parent, which is this slot, so no mapping is needed.
        const QRectF box = m_button->geometry();
        QColor ring = QColor::fromRgb(tone::green);
        ring.setAlphaF(0.65f);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ring, 1.5));
        p.setBrush(Qt::NoBrush);
        // The ring runs 2 px inside the button widget's box: a box 300 wide gives a radius of 148.
        const qreal r = box.width() / 2 - 2;
        p.drawEllipse(box.center(), r, r);
    }

private:
    ConnectButton *m_button;
};

QLabel *displayLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    setTone(label, "display");
    // Plain text, so a "<" in the label's text is never taken for markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// Two different widths decide: the window's for the phone body, the page's own for split against
// stacked. A narrow page in a wide window is therefore stacked, not phone. A page that is its own
// window uses its own width for both.
HomeScreen::Body HomeScreen::wantedBody() const
{
    const QWidget *top = window();
    const int windowWidth = top && top != this ? top->width() : width();
    if (windowWidth < DesktopShell::kWideFrom)
        return Body::phone;
    return width() >= kSplitFrom ? Body::split : Body::stacked;
}

void HomeScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const Body wanted = wantedBody();
    // m_built is tested as well because before the first build m_body says nothing about what is
    // on the page.
    if (!m_built || wanted != m_body)
        buildBody(wanted);
    fitStrip();
    // The root is placed by hand here, so it has to follow the page's size on each resize,
    // including those that keep the same body.
    if (m_parts.root)
        m_parts.root->setGeometry(rect());
}

void HomeScreen::fitStrip()
{
    // On a short page the strip gives up height before the button would run into the clock.
    if (!m_parts.strip || !m_parts.left)
        return;
    // What is left once the margins, the gap and the least height of the left column are taken
    // off. A page 600 high with a column that needs 380 leaves 600 - 30 - 12 - 380 = 178 for the
    // strip, if kStripHeight allows that much. Below 150 the strip stops shrinking.
    const int room = height() - kStackedMargins - kStackedSpacing - m_parts.left->minimumSizeHint().height();
    m_parts.strip->setFixedHeight(std::clamp(room, kMinStripHeight, kStripHeight));
}

// Throws away the whole widget tree and builds another, then connects and fills it. A call for the
// body already on show does nothing. Pointers into m_parts must not be kept across a call, as the
// widgets behind them are on their way out.
void HomeScreen::buildBody(Body body)
{
    if (m_built && body == m_body)
        return;
    m_built = true;
    m_body = body;
    if (m_parts.root) {
        // deleteLater leaves the old tree alive until control is back in the event loop, so it is
        // hidden now and does not show beside the new one.
        m_parts.root->hide();
        m_parts.root->deleteLater();
    }
    // Clears the parts that just one body has, too: fitStrip relies on strip and left being null
    // outside the stacked body. Late events from the old button slot no longer match in
    // eventFilter either.
    m_parts = Parts{};

    if (body == Body::phone) {
        // The waves run the full width of the page; everything else keeps its side margins.
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        // No side margins here, or the waves would stop short of the edges. The headline, the
        // error line and the lower part bring their own 18 px.
        column->setContentsMargins(0, 16, 0, 24);
        column->setSpacing(0);
        column->addWidget(buildStatusColumn(true));
        auto *lower = new QWidget(content);
        auto *lowerColumn = new QVBoxLayout(lower);
        lowerColumn->setContentsMargins(18, 16, 18, 0);
        lowerColumn->setSpacing(0);
        lowerColumn->addWidget(buildStats(8));
        lowerColumn->addSpacing(16);
        m_parts.card = new LocationCard(lower);
        lowerColumn->addWidget(m_parts.card);
        lowerColumn->addSpacing(14);
        m_parts.modes = new ModeSwitchCard(lower);
        lowerColumn->addWidget(m_parts.modes);
        column->addWidget(lower);
        column->addStretch(1);
        m_parts.root = clearScroll(content);
    } else {
        // The waves lie behind the whole page, so they meet no edge but the page's own.
        auto *page = new QWidget;
        auto *left = new QWidget(page);
        auto *leftColumn = new QVBoxLayout(left);
        leftColumn->setContentsMargins(0, 0, 0, 0);
        leftColumn->setSpacing(0);
        // The stretch hands spare height to the status column, where the button slot takes it up
        // and the button grows; the figures keep their own height.
        leftColumn->addWidget(buildStatusColumn(false), 1);
        leftColumn->addSpacing(12);
        leftColumn->addWidget(buildStats(10));
        if (body == Body::split) {
            auto *row = new QHBoxLayout(page);
            row->setContentsMargins(28, 22, 28, 24);
            row->setSpacing(24);
            // Shares the width 11 to 9 with the cards, as far as minimum sizes allow: a page 1000
            // wide has 1000 - 56 - 24 = 920 to share, which makes 506 and 414.
            row->addWidget(left, 11);
            row->addWidget(clearScroll(buildSideCards()), 9);
        } else {
            auto *column = new QVBoxLayout(page);
            // Top and bottom, 18 and 12, must add up to kStackedMargins, because fitStrip
            // subtracts that sum from the page's height.
            column->setContentsMargins(24, 18, 24, kStackedMargins - 18);
            column->setSpacing(kStackedSpacing);
            column->addWidget(left, 1);
            auto *strip = clearScroll(buildSideCards());
            // A starting height only; fitStrip adjusts it below, once strip and left are both
            // recorded.
            strip->setFixedHeight(kStripHeight);
            column->addWidget(strip);
            m_parts.strip = strip;
            m_parts.left = left;
        }
        m_parts.wave = new ConnectionWave;
        m_parts.wave->setChild(page);
        // With an empty alignment the page fills the whole area of the waves; an aligned item
        // would be held to its size hint.
        m_parts.wave->layout()->setAlignment(page, Qt::Alignment());
        m_parts.root = m_parts.wave;
    }

    // A widget given a new parent is hidden until it is shown, so nothing appears before the calls
    // below have filled it in.
    m_parts.root->setParent(this);
    fitStrip();
    m_parts.root->setGeometry(rect());

    // The phase is read at the moment of the click, so the tap acts on the state the user saw. The
    // task is not awaited: it starts right away and runs on by itself.
    connect(m_parts.button, &QAbstractButton::clicked, this, [this] { m_tap->tap(phase()); });
    connect(m_parts.card, &QAbstractButton::clicked, this,
            [this] { m_services.router.go(Route::locations); });
    connect(m_parts.modes, &ModeSwitchCard::toggled, this,
            [this](ModeSwitchCard::Row row, bool on) { onModeToggled(row, on); });

    // New widgets know nothing of the current state. These calls bring language, status, traffic
    // and settings into them, so a change of body in the middle of a session loses nothing on
    // screen. They need the complete m_parts, hence their place after the building.
    retranslate();
    showStatus();
    showTraffic();
    showSettings();
    m_parts.root->show();
}

// Builds the column from top to bottom and records its widgets in m_parts. The phone variant has
// the protocol chip, the error line, the session caption and waves of its own; the other has the
// banner and a button slot that resizes. The column comes back without a parent, and the layout it
// is added to adopts it.
QWidget *HomeScreen::buildStatusColumn(bool phone)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const Qt::Alignment across = phone ? Qt::AlignHCenter : Qt::AlignLeft;

    m_parts.pill = new StatusPill(column);
    layout->addWidget(m_parts.pill, 0, across);
    layout->addSpacing(phone ? 14 : 12);

    m_parts.headline = displayLabel(column);
    m_parts.headline->setAlignment(phone ? Qt::AlignHCenter : Qt::AlignLeft);
    m_parts.headline->setWordWrap(phone);
    if (phone)
        m_parts.headline->setContentsMargins(18, 0, 18, 0);
    layout->addWidget(m_parts.headline);

    if (phone) {
        m_parts.protocolChip = new QLabel(column);
        m_parts.protocolChip->setObjectName(QStringLiteral("ProtocolChip"));
        QFont chip = zarnFont(10.5, QFont::Bold);
        chip.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
        m_parts.protocolChip->setFont(chip);
        // The one chip of the page: green on a faint green pill in both themes.
        m_parts.protocolChip->setStyleSheet(QStringLiteral(
            "QLabel { color: #3DDBA6; background: rgba(61, 219, 166, 0.10);"
            " border: 1px solid rgba(61, 219, 166, 0.40); border-radius: 11px; padding: 3px 12px; }"));
        layout->addSpacing(8);
        layout->addWidget(m_parts.protocolChip, 0, Qt::AlignHCenter);

        m_parts.errorLine = new QLabel(column);
        m_parts.errorLine->setObjectName(QStringLiteral("ErrorLine"));
        setTone(m_parts.errorLine, "error");
        m_parts.errorLine->setFont(zarnFont(13, QFont::Medium));
        m_parts.errorLine->setWordWrap(true);
        m_parts.errorLine->setAlignment(Qt::AlignHCenter);
        m_parts.errorLine->setContentsMargins(18, 0, 18, 0);
        layout->addSpacing(6);
        layout->addWidget(m_parts.errorLine);
    } else {
        layout->addSpacing(10);
        m_parts.banner = new ErrorBanner(column);
        layout->addWidget(m_parts.banner, 0, Qt::AlignLeft);
    }

    m_parts.signInPage = new QPushButton(column);
    m_parts.signInPage->setObjectName(QStringLiteral("SignInPageButton"));
    // Lined up with the headline above it, as a link in its text would be.
    m_parts.signInPage->setProperty("variant", "inline");
    m_parts.signInPage->setCursor(Qt::PointingHandCursor);
    m_parts.signInPage->setAutoDefault(false);
    m_parts.signInPage->setVisible(false);
    // The page draws itself; this one button takes the theme's own look (and follows its changes).
    useZarnSheet(m_parts.signInPage);
    layout->addWidget(m_parts.signInPage, 0, across);
    connect(m_parts.signInPage, &QAbstractButton::clicked, this, [this] { openSignInPage(); });

    m_parts.button = new ConnectButton;
    m_parts.button->setObjectName(QStringLiteral("ConnectButton"));
    if (phone) {
        m_parts.wave = new ConnectionWave(column);
        // Set before sizeHint is read below, since the slot and the waves take their fixed sizes
        // from it. The phone button keeps this diameter, so its slot needs no resize filter.
        m_parts.button->setDiameter(kPhoneButton);
        auto *slot = new ButtonSlot(m_parts.button, nullptr);
        slot->setFixedSize(m_parts.button->sizeHint());
        m_parts.wave->setChild(slot);
        m_parts.wave->setFixedHeight(m_parts.button->sizeHint().height() + 24);
        layout->addWidget(m_parts.wave);
    } else {
        m_parts.buttonSlot = new ButtonSlot(m_parts.button, column);
        // Never shorter than the smallest button with its pulse ring.
        m_parts.buttonSlot->setMinimumHeight(kMinButton + 2 * ConnectButton::overhang(kMinButton) + 8);
        // The page watches the slot's resizes; eventFilter derives the button's diameter from
        // them.
        m_parts.buttonSlot->installEventFilter(this);
        layout->addWidget(m_parts.buttonSlot, 1);
    }

    if (phone) {
        m_parts.sessionLabel = new QLabel(column);
        m_parts.sessionLabel->setObjectName(QStringLiteral("SessionLabel"));
        QFont small = zarnFont(10.5, QFont::Bold);
        small.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
        m_parts.sessionLabel->setFont(small);
        setTone(m_parts.sessionLabel, "muted");
        layout->addWidget(m_parts.sessionLabel, 0, Qt::AlignHCenter);
        layout->addSpacing(2);
        m_parts.clock = new SessionClock(30, column);
        layout->addWidget(m_parts.clock);
    } else {
        m_parts.clock = new SessionClock(26, column);
        // The height is fixed so that what the clock shows cannot change the slot above it, and
        // with it the button's size.
        m_parts.clock->setFixedHeight(kClockSlot);
        layout->addWidget(m_parts.clock);
    }
    return column;
}

// Fills m_parts.tiles in the order download, upload, latency, which the names, icons and accent
// below depend on. The row has no parent until the caller adds it to a layout.
QWidget *HomeScreen::buildStats(int spacing)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    // In the order of the tiles, one icon for each: the loop indexes this array by tile, so
    // another tile needs another entry here.
    const char16_t icons[] = {icon::south, icon::north, icon::speed};
    for (std::size_t i = 0; i < m_parts.tiles.size(); ++i) {
        auto *tile = new StatTile(row);
        tile->setIcon(icon::glyph(icons[i]));
        layout->addWidget(tile, 1);
        m_parts.tiles[i] = tile;
    }
    m_parts.tiles[0]->setObjectName(QStringLiteral("DownloadTile"));
    m_parts.tiles[1]->setObjectName(QStringLiteral("UploadTile"));
    m_parts.tiles[2]->setObjectName(QStringLiteral("LatencyTile"));
    m_parts.tiles[1]->setAccent(QColor::fromRgb(tone::blue));
    // Done before the heights are measured, because the traffic tiles carry a curve and the
    // latency tile is given no rates.
    m_parts.tiles[0]->setRates(std::vector<double>{});
    m_parts.tiles[1]->setRates(std::vector<double>{});
    // One height for the row: the traffic tiles carry a curve, the latency tile a badge at most.
    int height = 0;
    // All hints are read before any height is fixed. Hints of 96, 96 and 80 would make the three
    // tiles 96 high.
    for (StatTile *tile : m_parts.tiles)
        height = std::max(height, tile->sizeHint().height());
    for (StatTile *tile : m_parts.tiles)
        tile->setFixedHeight(height);
    // Contents sit at the top of a tile that is taller than they need.
    for (StatTile *tile : m_parts.tiles)
        if (auto *box = qobject_cast<QBoxLayout *>(tile->layout()))
            box->addStretch(1);
    return row;
}

// Shared by the split and stacked bodies, which put the result in a scroll area; the phone body
// creates its own card and switches. Either way m_parts.card and m_parts.modes must be set before
// buildBody connects them.
QWidget *HomeScreen::buildSideCards()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    m_parts.card = new LocationCard(content);
    column->addWidget(m_parts.card);
    m_parts.modes = new ModeSwitchCard(content);
    column->addWidget(m_parts.modes);
    // Takes up spare height, so the cards stay at the top in an area taller than they are.
    column->addStretch(1);
    return content;
}

bool HomeScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_parts.buttonSlot && event->type() == QEvent::Resize && m_parts.button) {
        const int h = m_parts.buttonSlot->height();
        // The button takes 74% of the slot's height, which leaves room around it for the pulse
        // ring. A slot of 300 gives 222; one of 200 gives 148, raised to 160; one of 400 gives
        // 296, cut to 240.
        m_parts.button->setDiameter(std::clamp(static_cast<int>(std::lround(0.74 * h)), kMinButton, kMaxButton));
    }
    // The resize is observed, not consumed, so the slot still lays out its button.
    return QWidget::eventFilter(watched, event);
}

} // namespace zarn
