// screens_gallery OUTDIR: the home and locations screens as a user sees them, written to PNG files
// for review by eye: home in every phase (disconnected, each stage of connecting, connected with
// traffic, a tunnel error), the locations list, its search and its empty state; both themes,
// English and Chinese, wide and narrow (and the stacked home of a wide window with a narrow page).
// Fails when a picture is blank or cannot be written.
#include "gallery_shots.h"
#include "frame_harness.h"
#include "run_task.h"

#include "app/features/home/home_screen.h"
#include "app/features/locations/locations_screen.h"
#include "app/features/splash/splash_gate.h"
#include "app/frame/routed_view.h"
#include "app/foundation/router.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <cmath>
#include <cstdio>

namespace zarn {
namespace {

// A traffic record as a few busy seconds leave it.
TrafficStats busyTraffic()
{
    TrafficStats t;
    t.latencyMs = 48;
    t.downBytes = 184'320'000;
    t.upBytes = 12'400'000;
    for (int i = 0; i < 24; ++i) {
        t.downRates.push_back(900'000 + 420'000 * std::sin(i * 0.7) + 150'000 * std::cos(i * 1.9));
        t.upRates.push_back(90'000 + 40'000 * std::sin(i * 0.5 + 1));
    }
    return t;
}

int run(const QString &outDir)
{
    QDir out(outDir);
    out.mkpath(QStringLiteral("."));
    test::GalleryShots shots(out, std::chrono::milliseconds(320));

    test::FrameHarness h;
    QString error;
    if (!h.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QWidget &window = h.container();
    window.show();
    if (!h.signUp(QStringLiteral("screens@zarn.test")) || !h.waitForCatalogue() ||
        !QTest::qWaitFor([&] { return h.app().splash().isDone(); }, 20000) ||
        !QTest::qWaitFor([&] { return h.context().fleetJob && h.context().fleetJob->done; }, 30000)) {
        std::fputs("could not sign in\n", stderr);
        return 1;
    }

    AppContext &context = h.context();
    SettingsController &settings = context.settings();
    // Believable latencies for the whole fleet, two favourites and a chosen location.
    PingMap pings;
    const int spread[] = {48, 62, 71, 95, 118, 132, 150, 176, 188, 205, 231, 262, 290};
    const std::vector<ServerNode> servers = context.servers().value();
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (i % 7 != 6) // a few stay unmeasured
            pings[servers[i].id] = spread[(i * 5) % std::size(spread)];
    }
    pings["jp-tokyo"] = 48;
    context.pingMap().set(pings);
    (void)runTask(settings.toggleFavorite(QStringLiteral("jp-tokyo")));
    (void)runTask(settings.toggleFavorite(QStringLiteral("de-frankfurt")));
    (void)runTask(settings.setSelectedServerId(QStringLiteral("jp-tokyo")));

    Router &router = h.app().router();
    const auto setLook = [&](ThemeMode theme, const QString &language) {
        (void)runTask(settings.setThemeMode(theme));
        (void)runTask(settings.setLocale(language));
    };
    const auto setStatus = [&](VpnPhase phase, std::optional<VpnStage> stage = std::nullopt,
                               std::optional<std::string> code = std::nullopt) {
        context.vpnStatus().set(VpnStatus{phase, stage, code});
        if (phase == VpnPhase::connected) {
            context.pinnedPing().set(PinnedPing{"jp-tokyo", 48, false});
            context.traffic().set(busyTraffic());
        } else {
            context.pinnedPing().set(std::nullopt);
            context.traffic().set(std::nullopt);
        }
    };

    const struct {
        ThemeMode mode;
        const char *name;
    } themes[] = {{ThemeMode::dark, "dark"}, {ThemeMode::light, "light"}};
    const char *languages[] = {"en", "zh"};
    const struct {
        QSize size;
        const char *name;
    } layouts[] = {{QSize(1040, 720), "wide"}, {QSize(520, 760), "narrow"}};
    const struct {
        VpnPhase phase;
        std::optional<VpnStage> stage;
        std::optional<std::string> code;
        const char *name;
    } phases[] = {
        {VpnPhase::disconnected, std::nullopt, std::nullopt, "disconnected"},
        {VpnPhase::connecting, VpnStage::selecting, std::nullopt, "connecting_selecting"},
        {VpnPhase::connecting, VpnStage::handshake, std::nullopt, "connecting_handshake"},
        {VpnPhase::connecting, VpnStage::encrypting, std::nullopt, "connecting_encrypting"},
        {VpnPhase::connected, std::nullopt, std::nullopt, "connected"},
        {VpnPhase::error, std::nullopt, std::string("tun_busy"), "error"},
    };

    for (const auto &theme : themes) {
        for (const char *language : languages) {
            setLook(theme.mode, QString::fromLatin1(language));
            for (const auto &layout : layouts) {
                window.resize(layout.size);
                const QString tail = QStringLiteral("%1_%2_%3").arg(layout.name, theme.name, language);
                for (const auto &phase : phases) {
                    // Each phase on a page built afresh, as a user arriving at it sees it.
                    setStatus(VpnPhase::disconnected);
                    router.go(Route::locations);
                    router.go(Route::home);
                    setStatus(phase.phase, phase.stage, phase.code);
                    shots.save(window, QStringLiteral("home_%1_%2").arg(phase.name, tail));
                }
                setStatus(VpnPhase::connected);
                router.go(Route::locations);
                shots.save(window, QStringLiteral("locations_%1").arg(tail));
                auto *screen = qobject_cast<LocationsScreen *>(h.app().routedView().page());
                if (screen) {
                    screen->searchField()->setText(QStringLiteral("o"));
                    shots.save(window, QStringLiteral("locations_search_%1").arg(tail));
                    screen->searchField()->setText(QStringLiteral("zz"));
                    shots.save(window, QStringLiteral("locations_empty_%1").arg(tail));
                }
                setStatus(VpnPhase::disconnected);
                router.go(Route::home);
            }
        }
    }
    // A wide window whose page is too narrow for two columns: the stacked body.
    setLook(ThemeMode::dark, QStringLiteral("en"));
    window.resize(940, 720);
    for (const auto &phase : {phases[0], phases[4]}) {
        setStatus(VpnPhase::disconnected);
        router.go(Route::locations);
        router.go(Route::home);
        setStatus(phase.phase, phase.stage, phase.code);
        shots.save(window, QStringLiteral("home_%1_stacked_dark_en").arg(QString::fromLatin1(phase.name)));
    }
    setStatus(VpnPhase::disconnected);
    return shots.failures == 0 ? 0 : 1;
}

} // namespace
} // namespace zarn

int main(int argc, char **argv)
{
    return zarn::test::galleryMain(argc, argv, "screens_gallery", zarn::run);
}
