// zarn-gallery OUTDIR [--scale N]
//
// Renders every painted view in both themes, and the connect button in each phase, into PNG
// files under OUTDIR, for review by eye. Clocks are frozen at chosen positions so the pictures
// are the same on every run. Exits non-zero when a picture cannot be written or comes out blank.

#include "app/foundation/theme.h"
#include "app/core/tunnel/vpn_status.h"
#include "app/widgets/marks/aurora_background.h"
#include "app/widgets/marks/country_mark.h"
#include "app/widgets/marks/glass_card.h"
#include "app/widgets/marks/zarn_mark.h"
#include "app/widgets/visuals/connect_button.h"
#include "app/widgets/visuals/connection_wave.h"
#include "app/widgets/visuals/material_icons.h"
#include "app/widgets/visuals/net_wave.h"
#include "app/widgets/visuals/stat_tile.h"
#include "app/widgets/visuals/toggle_switch.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace zarn;

namespace {

// Pairs a theme with its name, which starts the file name of its pictures: dark gives
// dark_flags.png.
struct Theme {
    QString name;
    ZarnTheme theme;
};

// Writes pictures and counts them. A failed picture does not stop the run; it makes ok() false for
// good, and main turns that into the exit status.
class Gallery {
public:
    explicit Gallery(QDir out) : m_out(std::move(out)) {}

    bool ok() const { return m_failures == 0; }
    int written() const { return m_written; }

    // Shows the widget as its own window, lets it settle, then writes it out.
    void shoot(QWidget &w, const QString &name)
    {
        // grab() paints the widget as it stands, so it is shown first and its layout given time to
        // finish. settle() lets animations run for another 30 ms, so clocks that matter must be
        // frozen before this call.
        w.show();
        settle();
        save(w.grab().toImage(), name);
    }

    // Written paths go to stdout and failures to stderr, so the pictures made can be read from
    // stdout. A blank image is not saved at all.
    void save(const QImage &image, const QString &name)
    {
        // The suffix is appended, so a name with a dot such as dark_button_connecting_spin_0.10
        // stays whole. save() takes the PNG format from the suffix.
        const QString path = m_out.filePath(name + QStringLiteral(".png"));
        if (blank(image) || !image.save(path)) {
            std::fprintf(stderr, "failed: %s\n", qPrintable(path));
            ++m_failures;
            return;
        }
        ++m_written;
        std::printf("%s\n", qPrintable(path));
    }

    // Keeps the event loop turning for the given time instead of sleeping, since layout, painting
    // and animation timers all need it. The time is a minimum: a round of events may run past it.
    static void settle(int ms = 30)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // Turns the event loop until the condition holds or the time is up, so an animation that never
    // arrives cannot hang the run. The last call to done() catches a condition that came true in
    // the final round.
    static bool waitUntil(const std::function<bool()> &done, int ms = 3000)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }

private:
    // Compares every third pixel in both directions with the top left one and stops at the first
    // difference. An image of 640 by 420 pixels takes at most 214 × 140 = 29960 looks. Detail that
    // falls between the sampled pixels is not seen.
    static bool blank(const QImage &image)
    {
        if (image.isNull())
            return true;
        const QRgb first = image.pixel(0, 0);
        for (int y = 0; y < image.height(); y += 3)
            for (int x = 0; x < image.width(); x += 3)
                if (image.pixel(x, y) != first)
                    return false;
        return true;
    }

    QDir m_out;
    int m_failures = 0;
    int m_written = 0;
};

// Holds a clock at its present value. The clock is found by object name among the owner's
// descendants. A missing one is ignored, and so is one that is not running, since Qt warns about
// pausing a stopped animation.
void pause(QObject *owner, const char *clock)
{
    auto *a = owner->findChild<QVariantAnimation *>(QLatin1String(clock));
    if (a && a->state() == QAbstractAnimation::Running)
        a->pause();
}

// Stops a clock and puts it at a fixed time.
void freeze(QObject *owner, const char *clock, int ms)
{
    auto *a = owner->findChild<QVariantAnimation *>(QLatin1String(clock));
    if (!a)
        return;
    // Pausing comes first, or the running timer would move the time on again after it was set.
    if (a->state() == QAbstractAnimation::Running)
        a->pause();
    a->setCurrentTime(ms);
}

// Returned without a parent; the widget whose layout it is added to becomes its owner.
QLabel *caption(const QString &text, const ZarnScheme &scheme, qreal size = 11)
{
    auto *l = new QLabel(text);
    l->setFont(zarnFont(size, QFont::DemiBold));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, scheme.inkMuted);
    l->setPalette(p);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// A page of the theme: the aurora behind a content widget with a margin.
std::unique_ptr<AuroraBackground> page(const Theme &, qreal intensity, QWidget *content, int margin = 24)
{
    // The layout makes holder the parent of content, so callers hand content over and must not
    // delete it. The window lives as long as the returned pointer, so it is gone when the painter
    // that asked for it returns.
    auto bg = std::make_unique<AuroraBackground>();
    bg->setIntensity(intensity);
    auto *holder = new QWidget;
    auto *l = new QVBoxLayout(holder);
    l->setContentsMargins(margin, margin, margin, margin);
    l->addWidget(content);
    bg->setChild(holder);
    return bg;
}

void flags(Gallery &g, const Theme &t)
{
    // Besides plain two-letter codes, the list tries both GB and UK, then a padded lower-case
    // code, an empty one and one of three letters. Thirteen codes at two sizes make 26 marks.
    const QStringList codes{"HK", "CN", "JP", "SG", "US", "GB", "UK", "IN", "DE", "FR", " jp ", "", "USA"};
    auto *content = new QWidget;
    auto *grid = new QVBoxLayout(content);
    for (int size : {40, 80}) {
        auto *row = new QHBoxLayout;
        for (const QString &code : codes) {
            auto *cell = new QVBoxLayout;
            auto *mark = new CountryMark(code);
            mark->setMarkSize(size);
            cell->addWidget(mark, 0, Qt::AlignHCenter);
            // The quotes make the spaces of " jp " and the empty code visible in the caption.
            cell->addWidget(caption(QStringLiteral("\"%1\"").arg(code), t.theme.scheme, 10));
            row->addLayout(cell);
        }
        grid->addLayout(row);
    }
    auto bg = page(t, 0.28, content, 16);
    g.shoot(*bg, t.name + QStringLiteral("_flags"));
}

void marks(Gallery &g, const Theme &t)
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setSpacing(28);
    // Adds one captioned cell. The first three calls vary the progress without a tile; the last
    // three keep it at 1 and vary the size of the tile.
    auto add = [&](qreal progress, bool tile, bool glow, int size, const QString &what) {
        auto *cell = new QVBoxLayout;
        auto *m = new ZarnMark;
        m->setMarkSize(size);
        m->setProgress(progress);
        m->setTile(tile);
        m->setGlow(glow);
        cell->addWidget(m, 0, Qt::AlignCenter);
        cell->addWidget(caption(what, t.theme.scheme, 10));
        row->addLayout(cell);
    };
    add(0.0, false, true, 96, "progress 0");
    add(0.5, false, true, 96, "progress 0.5");
    add(1.0, false, true, 96, "progress 1, glow");
    add(1.0, true, false, 96, "tile 96");
    add(1.0, true, false, 28, "tile 28");
    add(1.0, true, false, 20, "tile 20");
    auto bg = page(t, 0.28, content);
    g.shoot(*bg, t.name + QStringLiteral("_mark"));
}

QWidget *cardText(const QString &title, const QString &body, const ZarnScheme &scheme)
{
    auto *w = new QWidget;
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    auto *head = new QLabel(title);
    const TextStyle display = displayStyle(scheme.displayInk, 20);
    head->setFont(display.font);
    auto *text = new QLabel(body);
    text->setWordWrap(true);
    QPalette p = text->palette();
    p.setColor(QPalette::WindowText, scheme.inkMuted);
    text->setPalette(p);
    l->addWidget(head);
    l->addWidget(text);
    return w;
}

// Apart from their texts, plain and lit differ only in the highlight, so its effect can be
// compared side by side. tight shows a card without bleed and gets a smaller width.
void cards(Gallery &g, const Theme &t)
{
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setSpacing(0);
    auto *plain = new GlassCard;
    plain->setBleed(GlassCard::fullBleed());
    plain->setChild(cardText("Locations", "A plain card with its shadow room (bleed).", t.theme.scheme));
    auto *lit = new GlassCard;
    lit->setBleed(GlassCard::fullBleed());
    lit->setHighlight(true);
    lit->setChild(cardText("Smart fastest", "Highlighted: the green glow around the card.", t.theme.scheme));
    auto *tight = new GlassCard;
    tight->setChild(cardText("No bleed", "Fills its widget; outside effects left out.", t.theme.scheme));
    for (GlassCard *c : {plain, lit})
        c->setFixedWidth(260);
    tight->setFixedWidth(212);
    row->addWidget(plain);
    row->addWidget(lit);
    row->addWidget(tight, 0, Qt::AlignVCenter);
    auto bg = page(t, 0.55, content);
    g.shoot(*bg, t.name + QStringLiteral("_cards"));
}

void aurora(Gallery &g, const Theme &t, qreal intensity)
{
    auto *content = new QWidget;
    auto *l = new QVBoxLayout(content);
    auto *title = new QLabel(QStringLiteral("Zarn"));
    const TextStyle display = zarnDisplay(nullptr, 44, t.theme.scheme.displayInk);
    title->setFont(display.font);
    auto *sub = caption(QStringLiteral("intensity %1").arg(intensity), t.theme.scheme, 12);
    l->addStretch();
    l->addWidget(title, 0, Qt::AlignCenter);
    l->addWidget(sub);
    l->addStretch();
    auto bg = page(t, intensity, content);
    // The title and caption alone would ask for a small window; the fixed size gives the
    // background room.
    bg->resize(640, 420);
    // The number takes its shortest form: 0.28 gives dark_aurora_0.28.png and 1.0 gives
    // dark_aurora_1.png.
    g.shoot(*bg, t.name + QStringLiteral("_aurora_%1").arg(intensity));
}

// Describes one button picture. A time of -1 means that the clock is not frozen; 0 is a valid
// time, so the mark has to be negative. main fills the fields by position, so their order matters.
struct ButtonShot {
    VpnPhase phase;
    QString name;
    int spinMs = -1;  // freeze the comet at this time of its 2 s turn
    int pulseMs = -1; // freeze the pulse at this time of its 600 ms
    QString label = QStringLiteral("ZARN SECURE");
    QString hint;
};

// Puts the button inside a wave, drives both through the same phases and stops the clocks for the
// picture. The path depends on the goal: connected and error are entered from connecting,
// disconnecting is entered from connected, and disconnected needs no step at all.
void connectButton(Gallery &g, const Theme &t, const ButtonShot &shot)
{
    auto *wave = new ConnectionWave;
    auto *button = new ConnectButton;
    button->setDiameter(260);
    button->setLabel(shot.label);
    button->setHint(shot.hint);
    wave->setChild(button);
    wave->setMinimumSize(600, 400);
    auto bg = page(t, shot.phase == VpnPhase::connected ? 0.55 : 0.28, wave, 0);
    bg->show();
    Gallery::settle();
    // Arrive in the phase the way the screen does: from disconnected, through connecting.
    if (shot.phase != VpnPhase::disconnected) {
        wave->setPhase(VpnPhase::connecting);
        button->setPhase(VpnPhase::connecting);
    }
    if (shot.phase != VpnPhase::connecting && shot.phase != VpnPhase::disconnected) {
        // The phase entered right after connecting. For disconnecting this is connected, and the
        // inner block adds the last step; for connected and error it is already the goal.
        const VpnPhase via = shot.phase == VpnPhase::disconnecting ? VpnPhase::connected : shot.phase;
        // 0.999 instead of 1 leaves room for rounding in the animated value.
        Gallery::waitUntil([&] { return wave->amplitude() >= 0.999; });
        wave->setPhase(via);
        button->setPhase(via);
        if (via != shot.phase) {
            // Leaves connected only once the wave reports that it no longer flows, so
            // disconnecting starts from a settled state.
            Gallery::waitUntil([&] { return !wave->isFlowing(); });
            wave->setPhase(shot.phase);
            button->setPhase(shot.phase);
        }
    }
    // Let the amplitude arrive (half way down while disconnecting) and the disc change its look.
    if (shot.phase == VpnPhase::disconnecting)
        Gallery::waitUntil([&] { return wave->amplitude() <= 0.55; });
    else if (shot.phase == VpnPhase::connecting || shot.phase == VpnPhase::connected)
        Gallery::waitUntil([&] { return wave->amplitude() >= 0.999; });
    else
        Gallery::waitUntil([&] { return wave->amplitude() <= 0.001; });
    // Holds the amplitude where the wait above left it. The wait for the disc below keeps the
    // event loop turning, and while disconnecting the amplitude would go on sinking from about
    // 0.55.
    pause(wave, "amp");
    // The button must have an animation named look: the lookup is used directly, without the test
    // for a missing clock that pause and freeze make.
    Gallery::waitUntil([&] {
        return button->findChild<QVariantAnimation *>("look")->state() == QAbstractAnimation::Stopped;
    });
    freeze(wave, "loop", 700);
    if (shot.spinMs >= 0)
        freeze(button, "spin", shot.spinMs);
    // Without a chosen time the pulse is left to run out, so the picture does not catch it half
    // way.
    if (shot.pulseMs >= 0)
        freeze(button, "pulse", shot.pulseMs);
    else
        Gallery::waitUntil([&] {
            return button->findChild<QVariantAnimation *>("pulse")->state() == QAbstractAnimation::Stopped;
        });
    g.shoot(*bg, t.name + QStringLiteral("_button_") + shot.name);
}

// Unlike connectButton, this sets the phase before the wave is shown and does not wait for the
// amplitude, and connected is entered without connecting first.
void waves(Gallery &g, const Theme &t)
{
    for (VpnPhase phase : {VpnPhase::connecting, VpnPhase::connected}) {
        auto *wave = new ConnectionWave;
        wave->setMinimumSize(600, 300);
        wave->setPhase(phase);
        auto bg = page(t, 0.28, wave, 0);
        bg->show();
        Gallery::settle();
        freeze(wave, "loop", 900);
        const QString name = phase == VpnPhase::connecting ? QStringLiteral("_waves_connecting_appear")
                                                           : QStringLiteral("_waves_connected_appear");
        g.shoot(*bg, t.name + name);
    }
}

void netWave(Gallery &g, const Theme &t)
{
    // A burst, then silence: the peak holds, then lets go 14 % per update.
    std::vector<std::vector<double>> steps;
    // Each step holds all the rates so far: the first has one value, the last all twelve.
    std::vector<double> rates;
    const double feed[] = {0, 2e5, 9e5, 1.2e6, 1.1e6, 3e5, 0, 0, 0, 0, 0, 0};
    for (double r : feed) {
        rates.push_back(r);
        steps.push_back(rates);
    }
    // One wave serves all the rows, so what it keeps from one update shows in the next; a new one
    // per row would lose the held peak.
    auto wave = std::make_unique<NetWave>();
    wave->resize(260, 36);
    wave->show();
    const int rowH = 52;
    const qreal dpr = wave->devicePixelRatioF();
    // Sized in device pixels and then given the ratio, so the drawing below can use logical units.
    // Twelve rows make a height of 52 × 12 + 12 = 636 units; at a ratio of 2 the image has 840 by
    // 1272 pixels.
    QImage sheet(QSize(420, rowH * static_cast<int>(steps.size()) + 12) * dpr,
                 QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(dpr);
    sheet.fill(t.theme.scheme.background);
    QPainter p(&sheet);
    p.setFont(zarnFont(11));
    for (size_t i = 0; i < steps.size(); ++i) {
        wave->setRates(steps[i]);
        Gallery::settle(5);
        // The same time in each row, so that the rows differ by their rates and not by the clock.
        freeze(wave.get(), "phase", 1000);
        const int y = 8 + static_cast<int>(i) * rowH;
        p.fillRect(QRectF(8, y, 262, 38), t.theme.scheme.surface);
        p.drawPixmap(QPointF(9, y + 1), wave->grab());
        p.setPen(t.theme.scheme.inkMuted);
        p.drawText(QPointF(282, y + 16), QStringLiteral("+%1 kB/s").arg(steps[i].back() / 1000));
        p.drawText(QPointF(282, y + 32), QStringLiteral("level %1  peak %2")
                                             .arg(wave->level(), 0, 'f', 2)
                                             .arg(wave->peak() / 1000, 0, 'f', 0));
    }
    // The painter must let go of the image before it is read and saved.
    p.end();
    g.save(sheet, t.name + QStringLiteral("_netwave_burst"));
}

// The optional arguments keep two cases apart: nullopt rates are for a tile without a rate series,
// an empty vector for one whose series has no samples.
StatTile *tile(const QString &label, const QString &value, std::optional<QColor> accent, char16_t glyph,
               std::optional<std::vector<double>> rates, const QString &note)
{
    auto *s = new StatTile;
    s->setLabel(label);
    s->setValue(value);
    s->setAccent(accent);
    s->setIcon(icon::glyph(glyph));
    s->setRates(rates);
    s->setNote(note);
    return s;
}

void statTiles(Gallery &g, const Theme &t)
{
    const std::vector<double> down{1e5, 4e5, 9e5, 7e5, 1.2e6, 8e5};
    const std::vector<double> up{2e4, 5e4, 3e4, 8e4, 6e4, 9e4};
    const QColor blue = QColor::fromRgb(tone::blue);
    const QColor green = QColor::fromRgb(tone::green);
    auto *content = new QWidget;
    auto *rows = new QVBoxLayout(content);
    rows->setSpacing(10);
    auto *en = new QHBoxLayout;
    en->setSpacing(10);
    en->addWidget(tile("Download", "128.4 MB", std::nullopt, icon::south, down, {}));
    en->addWidget(tile("Upload", "12.07 MB", blue, icon::north, up, {}));
    en->addWidget(tile("Latency", "42 ms", green, icon::speed, std::nullopt, "Excellent"));
    auto *zh = new QHBoxLayout;
    zh->setSpacing(10);
    // Covers a tile before any traffic: 0 B and an empty series.
    zh->addWidget(
        tile(QString::fromUtf8("下载"), "0 B", std::nullopt, icon::south, std::vector<double>{}, {}));
    zh->addWidget(tile(QString::fromUtf8("上传"), "1.50 GB", blue, icon::north, up, {}));
    zh->addWidget(tile(QString::fromUtf8("延迟"), "—", QColor::fromRgb(tone::greyDim), icon::speed,
                       std::nullopt, QString::fromUtf8("优秀")));
    rows->addLayout(en);
    rows->addLayout(zh);
    content->setFixedWidth(560);
    auto bg = page(t, 0.28, content);
    bg->show();
    Gallery::settle();
    // The tiles create their own waves, so these are looked up by type in the finished page. They
    // all stop at the same time, which keeps the picture the same on each run.
    for (auto *wave : bg->findChildren<NetWave *>())
        freeze(wave, "phase", 1300);
    g.shoot(*bg, t.name + QStringLiteral("_stat_tiles"));
}

void controls(Gallery &g, const Theme &t)
{
    const ZarnScheme &s = t.theme.scheme;
    auto *content = new QWidget;
    useZarnSheet(content); // stock buttons and fields, as on the screens that use them
    auto *col = new QVBoxLayout(content);
    col->setSpacing(14);

    auto *headline = new QLabel(QStringLiteral("Quiet connection. Direct routes."));
    headline->setFont(zarnDisplay(nullptr, 22, s.displayInk).font);
    col->addWidget(headline);
    auto *body = new QLabel(QString::fromUtf8("Body text in Manrope, with 中文 from the fallback list."));
    col->addWidget(body);

    auto *buttons = new QHBoxLayout;
    auto *filled = new QPushButton(QStringLiteral("Continue"));
    auto *outlined = new QPushButton(QStringLiteral("Cancel"));
    // The variants are set before the first show: Qt does not restyle a widget by itself when a
    // property used by a style sheet changes later.
    outlined->setProperty("variant", "outlined");
    auto *text = new QPushButton(QStringLiteral("Forgot password?"));
    text->setProperty("variant", "text");
    auto *disabled = new QPushButton(QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    for (QPushButton *b : {filled, outlined, text, disabled})
        buttons->addWidget(b);
    buttons->addStretch();
    col->addLayout(buttons);

    auto *chips = new QHBoxLayout;
    for (const char *name : {"All", "Asia", "Europe", "Americas"}) {
        auto *chip = new QPushButton(QString::fromLatin1(name));
        chip->setProperty("variant", "chip");
        chip->setCheckable(true);
        chip->setChecked(QLatin1String(name) == QLatin1String("Asia"));
        chips->addWidget(chip);
    }
    chips->addStretch();
    col->addLayout(chips);

    auto *fields = new QHBoxLayout;
    auto *plain = new QLineEdit;
    plain->setPlaceholderText(QStringLiteral("you@example.com"));
    auto *focused = new QLineEdit(QStringLiteral("focused"));
    auto *failed = new QLineEdit(QStringLiteral("not-an-email"));
    setFieldError(failed, true);
    fields->addWidget(plain);
    fields->addWidget(focused);
    fields->addWidget(failed);
    col->addLayout(fields);

    auto *switches = new QHBoxLayout;
    auto *on = new ToggleSwitch;
    on->setChecked(true);
    auto *off = new ToggleSwitch;
    switches->addWidget(on);
    switches->addWidget(new QLabel(QStringLiteral("Smart routing")));
    switches->addSpacing(24);
    switches->addWidget(off);
    switches->addWidget(new QLabel(QStringLiteral("Ghost")));
    switches->addStretch();
    col->addLayout(switches);

    auto *snack = new QFrame;
    snack->setProperty("zarnRole", "snackbar");
    auto *snackLayout = new QHBoxLayout(snack);
    snackLayout->setContentsMargins(16, 12, 16, 12);
    snackLayout->addWidget(
        new QLabel(QStringLiteral("Can't reach the server. Check your connection and try again.")));
    col->addWidget(snack);

    auto *dialog = new QFrame;
    dialog->setProperty("zarnRole", "dialog");
    auto *dialogLayout = new QVBoxLayout(dialog);
    dialogLayout->setContentsMargins(24, 20, 24, 20);
    auto *dialogTitle = new QLabel(QStringLiteral("Private tunnel"));
    dialogTitle->setFont(zarnDisplay(nullptr, 20, s.displayInk).font);
    dialogLayout->addWidget(dialogTitle);
    dialogLayout->addWidget(new QLabel(QStringLiteral("Windows may ask for administrator access.")));
    col->addWidget(dialog);

    content->setFixedWidth(640);
    auto bg = page(t, 0.28, content);
    bg->show();
    // A field has real focus only in the active window, so the page is shown and made active
    // before setFocus.
    bg->activateWindow();
    QApplication::setActiveWindow(bg.get());
    focused->setFocus();
    Gallery::settle(200); // the switch that was set from code has no slide to wait for
    g.shoot(*bg, t.name + QStringLiteral("_controls"));
}

} // namespace

// The exit status is 0 when all pictures were written, 1 when the directory or a picture failed,
// and 2 when OUTDIR is missing.
int main(int argc, char **argv)
{
    QString outDir;
    QByteArray scale;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--scale" && i + 1 < argc)
            scale = argv[++i];
        else
            outDir = QString::fromLocal8Bit(arg);
    }
    if (outDir.isEmpty()) {
        std::fprintf(stderr, "usage: zarn-gallery OUTDIR [--scale N]\n");
        return 2;
    }
    // Qt reads both variables while QApplication is constructed, so they must be set before it. A
    // platform chosen by the caller is kept; otherwise the offscreen one makes a display
    // unnecessary.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!scale.isEmpty())
        qputenv("QT_SCALE_FACTOR", scale);
    QApplication app(argc, argv);
    QDir dir;
    if (!dir.mkpath(outDir)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(outDir));
        return 1;
    }
    Gallery g{QDir(outDir)};
    const Theme themes[] = {{QStringLiteral("dark"), buildDarkTheme()},
                            {QStringLiteral("light"), buildLightTheme()}};
    // The theme is applied before the widgets of its round are built. A run without failures makes
    // 18 pictures per theme, 36 in all.
    for (const Theme &t : themes) {
        applyZarnTheme(app, t.theme);
        flags(g, t);
        marks(g, t);
        cards(g, t);
        aurora(g, t, 0.28);
        aurora(g, t, 1.0);
        const QString toConnect = QStringLiteral("Tap to connect");
        const QString toDisconnect = QStringLiteral("Tap to disconnect");
        connectButton(g, t, {VpnPhase::disconnected, "disconnected", -1, -1, "ZARN SECURE", toConnect});
        // 200 ms of the 2000 ms turn is 0.10, the number in the name; the next picture uses 1200
        // ms for 0.60.
        connectButton(g, t, {VpnPhase::connecting, "connecting_spin_0.10", 200, -1, "ZARN SECURE", toConnect});
        connectButton(g, t, {VpnPhase::connecting, "connecting_spin_0.60", 1200, -1, "ZARN SECURE", toConnect});
        connectButton(g, t, {VpnPhase::connected, "connected", -1, -1, "ZARN SECURE", toDisconnect});
        // 210 ms of the 600 ms pulse is 0.35, again the number in the name.
        connectButton(g, t, {VpnPhase::connected, "connected_pulse_0.35", -1, 210, "ZARN SECURE", toDisconnect});
        connectButton(g, t, {VpnPhase::disconnecting, "disconnecting", -1, -1, "ZARN SECURE", toConnect});
        connectButton(g, t, {VpnPhase::error, "error", -1, -1, "ZARN SECURE", toConnect});
        connectButton(g, t,
               {VpnPhase::connected, "connected_zh", -1, -1, QString::fromUtf8("已连接"),
                QString::fromUtf8("点击断开")});
        waves(g, t);
        netWave(g, t);
        statTiles(g, t);
        controls(g, t);
    }
    std::printf("%d pictures\n", g.written());
    return g.ok() ? 0 : 1;
}
