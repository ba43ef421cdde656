// frame_gallery OUTDIR: the frame as a user sees it, written to PNG files for review by eye: every
// route's page in both layouts, both themes, English and Chinese; the splash at 300 and 900 ms; the
// quit dialog; the tray menu in each phase. Fails when a picture is blank or cannot be written.
#include "gallery_shots.h"
#include "frame_harness.h"
#include "run_task.h"

#include "app/foundation/theme.h"
#include "app/core/tunnel/vpn_status.h"
#include "app/features/splash/splash_gate.h"
#include "app/foundation/language_cell.h"
#include "app/foundation/quit_hook.h"
#include "app/frame/routed_view.h"
#include "app/foundation/router.h"
#include "app/widgets/overlay/overlay_layer.h"
#include "app/widgets/tray/tray_integration.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include <cstdio>

using namespace std::chrono_literals;

namespace zarn {
namespace {

QImage menuPicture(const QList<app::TrayMenuItem> &items)
{
    QMenu menu;
    useZarnSheet(&menu); // as the tray does when its menu opens
    for (const app::TrayMenuItem &item : items) {
        if (item.kind == app::TrayMenuItem::Kind::Separator) {
            menu.addSeparator();
            continue;
        }
        menu.addAction(item.label)->setEnabled(item.enabled);
    }
    menu.ensurePolished();
    menu.resize(menu.sizeHint());
    return menu.grab().toImage();
}

int run(const QString &outDir)
{
    QDir out(outDir);
    out.mkpath(QStringLiteral("."));
    test::GalleryShots shots(out, std::chrono::milliseconds(260));

    test::FrameHarness h;
    QString error;
    ZarnApp::Timing timing;
    timing.splash.runIntro = false;
    if (!h.start(&error, timing)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QWidget &window = h.container();
    window.show();

    // The splash over the sign-in page, frozen at two moments of its intro.
    SplashGate &splash = h.app().splash();
    for (const int ms : {300, 900}) {
        splash.timeline()->setCurrentTime(ms);
        shots.save(window, QStringLiteral("splash_%1ms").arg(ms));
    }
    splash.timeline()->setCurrentTime(1400);
    splash.timeline()->start(); // ends at once and lets the gate finish
    (void)QTest::qWaitFor([&] { return splash.isDone(); }, 10000);

    SettingsController &settings = h.context().settings();
    const auto setLook = [&](ThemeMode theme, const QString &language) {
        (void)runTask(settings.setThemeMode(theme));
        (void)runTask(settings.setLocale(language));
    };
    const struct {
        ThemeMode mode;
        const char *name;
    } themes[] = {{ThemeMode::dark, "dark"}, {ThemeMode::light, "light"}};
    const char *languages[] = {"en", "zh"};

    for (const auto &theme : themes) {
        for (const char *language : languages) {
            setLook(theme.mode, QString::fromLatin1(language));
            shots.save(window, QStringLiteral("signin_%1_%2").arg(theme.name, language));
        }
    }

    if (!h.signUp(QStringLiteral("gallery@zarn.test")) || !h.waitForCatalogue()) {
        std::fputs("could not sign in\n", stderr);
        return 1;
    }
    Router &router = h.app().router();
    const Route shellRoutes[] = {Route::home, Route::locations, Route::account, Route::settings};
    const struct {
        QSize size;
        const char *name;
    } layouts[] = {{QSize(1040, 720), "wide"}, {QSize(520, 760), "narrow"}};
    for (const auto &theme : themes) {
        for (const char *language : languages) {
            setLook(theme.mode, QString::fromLatin1(language));
            for (const auto &layout : layouts) {
                window.resize(layout.size);
                for (const Route route : shellRoutes) {
                    router.go(route);
                    shots.save(window, QStringLiteral("shell_%1_%2_%3_%4")
                                           .arg(layout.name, theme.name, language, routePath(route).mid(1)));
                }
            }
            window.resize(1040, 720);
            router.go(Route::home);
            // The quit dialog over the shell.
            requestDesktopQuit();
            shots.save(window, QStringLiteral("quit_dialog_%1_%2").arg(theme.name, language));
            if (OverlayPanel *panel = h.app().overlay().topPanel())
                panel->finish(OverlayPanel::kRejected);
            (void)QTest::qWaitFor([&] { return !h.app().overlay().hasOpenPanel(); }, 2000);
            // A transient message along the bottom edge.
            h.app().overlay().showMessage(h.app().language().phrase(&L::networkError), 2s);
            shots.save(window, QStringLiteral("message_%1_%2").arg(theme.name, language));
            // Narrow: above the floating navigation.
            window.resize(520, 760);
            h.app().overlay().showMessage(h.app().language().phrase(&L::networkError), 2s);
            shots.save(window, QStringLiteral("message_narrow_%1_%2").arg(theme.name, language));
            window.resize(1040, 720);
        }
    }

    setLook(ThemeMode::dark, QStringLiteral("en"));
    for (const VpnPhase phase : {VpnPhase::disconnected, VpnPhase::connecting, VpnPhase::connected}) {
        const int index = static_cast<int>(phase);
        shots.write(menuPicture(TrayIntegration::menuFor(phase, QStringLiteral("Tokyo"))),
                    QStringLiteral("tray_menu_%1").arg(index));
        shots.write(trayIconFor(phase).pixmap(64, 64).toImage(), QStringLiteral("tray_icon_%1").arg(index));
    }
    return shots.failures == 0 ? 0 : 1;
}

} // namespace
} // namespace zarn

int main(int argc, char **argv)
{
    return zarn::test::galleryMain(argc, argv, "frame_gallery", zarn::run);
}
