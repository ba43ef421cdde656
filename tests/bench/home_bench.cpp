// What the home screen costs on the software rasteriser (offscreen platform), in the whole
// application over the local backend, with the tunnel's state driven through its cells:
// - idle, disconnected (the baseline) for 5 s;
// - connecting (comet and waves moving) for 10 s, and connected with one traffic figure a second
//   (the live curves moving, the clock stepping) for 10 s: CPU time of this process as a share of
//   one core, frames per second and the median and worst frame; each with the looping decorations
//   stepping at 30 and at 60 frames a second;
// - the transitions alone (status pill, error banner, button press): frames per second while they run;
// - the window hidden while connecting and while connected: repaints, running animations.
// CPU time is getrusage(RUSAGE_SELF) over each window, so a loaded machine's waiting does not count.
#include "frame_harness.h"
#include "screen_bench_support.h"

#include "app/features/home/error_banner.h"
#include "app/features/home/home_screen.h"
#include "app/features/splash/splash_gate.h"
#include "app/frame/routed_view.h"
#include "app/foundation/router.h"
#include "app/widgets/motion.h"
#include "app/widgets/visuals/connect_button.h"

#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <string>

using namespace zarn;
using namespace zarn::bench;

namespace {

struct Window {
    double cpuPercent = 0;
    double fps = 0;
    double medianMs = 0;
    double worstMs = 0;
    double worstCpuMs = 0;
    int paints = 0;
    int timers = 0;
};

// `name` names the window's instruction count under callgrind: per frame, or per second where
// nothing should be drawn (idle, hidden).
enum class Per { frame, second };
Window measure(TimingApplication &app, int ms, const char *name, Per per = Per::frame)
{
    app.reset();
    app.recording = true;
    beginInstructionWindow();
    const double c0 = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(ms);
    const double elapsed = static_cast<double>(wall.elapsed()) / 1000.0;
    const double c1 = processCpuSeconds();
    app.recording = false;
    if (per == Per::frame)
        endInstructionWindow(name, app.frameMs.size(), "frame");
    else
        endInstructionWindow(name, static_cast<std::size_t>(ms / 1000), "second");
    return Window{100.0 * (c1 - c0) / elapsed, app.frameMs.size() / elapsed, median(app.frameMs), worst(app.frameMs),
                  worst(app.frameCpuMs), app.paints, app.timers};
}

// One traffic figure a second, as the traffic watch publishes them.
class TrafficFeed : public QObject {
public:
    explicit TrafficFeed(AppContext &context) : m_context(context)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
        m_timer.setInterval(1000);
    }
    void start()
    {
        step();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

private:
    void step()
    {
        ++m_second;
        const double down = 900'000 + 420'000 * std::sin(m_second * 0.7);
        const double up = 90'000 + 40'000 * std::sin(m_second * 0.5 + 1);
        m_stats.downBytes += static_cast<std::int64_t>(down);
        m_stats.upBytes += static_cast<std::int64_t>(up);
        m_stats.latencyMs = 48;
        m_stats.downRates.push_back(down);
        m_stats.upRates.push_back(up);
        if (m_stats.downRates.size() > 24) {
            m_stats.downRates.erase(m_stats.downRates.begin());
            m_stats.upRates.erase(m_stats.upRates.begin());
        }
        m_context.traffic().set(m_stats);
    }

    AppContext &m_context;
    QTimer m_timer;
    TrafficStats m_stats;
    int m_second = 0;
};

void print(const char *name, const Window &w, int fps, double cpuGoal)
{
    std::printf("home_%s_cpu_percent_at_%d: %.1f (goal <= %.0f; %% of one core, this process's CPU time)\n", name,
                fps, w.cpuPercent, cpuGoal);
    std::printf("home_%s_frames_per_second_at_%d: %.1f (looping decorations at %d)\n", name, fps, w.fps, fps);
    std::printf("home_%s_frame_ms_at_%d: median %.2f, worst %.2f wall, worst %.2f CPU (goal: worst <= 16.7)\n",
                name, fps, w.medianMs, w.worstMs, w.worstCpuMs);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Relays on loopback answer at once, which counts as unmeasured; a believable delay settles them
    // so that no fleet round runs in the middle of a measurement.
    qputenv("ZARN_STUB_DELAY_MS", "127.0.0.1=60,localhost=60");
    TimingApplication app(argc, argv);
    test::FrameHarness h;
    QString error;
    if (!h.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QWidget &window = h.container();
    app.window = &window;
    window.show();
    if (!h.signUp(QStringLiteral("homebench@zarn.test")) || !h.waitForCatalogue() ||
        !QTest::qWaitFor([&] { return h.app().splash().isDone(); }, 20000) ||
        !QTest::qWaitFor([&] { return h.context().fleetJob && h.context().fleetJob->done; }, 60000)) {
        std::fputs("the application did not settle\n", stderr);
        return 1;
    }
    AppContext &context = h.context();
    h.app().router().go(Route::home);
    auto *home = qobject_cast<HomeScreen *>(h.app().routedView().page());
    if (!home) {
        std::fputs("no home screen\n", stderr);
        return 1;
    }
    QTest::qWait(1000);

    const Window idle = measure(app, 5000, "home_idle", Per::second);
    std::printf("home_idle_cpu_percent: %.2f (baseline: disconnected, 5 s)\n", idle.cpuPercent);
    std::printf("home_idle_repaints: %d, timer events: %d (goal 0 and 0 over 5 s)\n", idle.paints, idle.timers);

    // Transitions: the pill's colour (240 ms) and the banner (200 ms), counted frame by frame.
    app.reset();
    app.recording = true;
    beginInstructionWindow();
    QElapsedTimer t;
    t.start();
    context.vpnStatus().set(VpnStatus{VpnPhase::error, std::nullopt, std::string("tun_busy")});
    (void)QTest::qWaitFor([&] { return home->errorBanner()->reveal() >= 1.0; }, 2000);
    const double bannerMs = static_cast<double>(t.elapsed());
    QTest::qWait(100);
    app.recording = false;
    endInstructionWindow("home_transition_banner", app.frameMs.size(), "frame");
    const std::vector<double> bannerFrames = app.frameMs;
    std::printf("home_transition_banner_frames_per_second: %.1f (goal 60; %zu frames in %.0f ms, worst %.2f ms)\n",
                bannerFrames.size() * 1000.0 / std::max(1.0, bannerMs), bannerFrames.size(), bannerMs,
                worst(bannerFrames));
    context.vpnStatus().set(VpnStatus{VpnPhase::disconnected, std::nullopt, std::nullopt});
    QTest::qWait(600);

    // The button's press feedback (120 ms down and back).
    app.reset();
    app.recording = true;
    beginInstructionWindow();
    t.restart();
    emit home->connectButton()->pressed();
    (void)QTest::qWaitFor([&] { return home->connectButton()->pressScale() <= 0.9701; }, 1000);
    const double pressMs = static_cast<double>(t.elapsed());
    app.recording = false;
    endInstructionWindow("home_transition_press", app.frameMs.size(), "frame");
    emit home->connectButton()->released();
    std::printf("home_transition_press_frames_per_second: %.1f (goal 60; %zu frames in %.0f ms)\n",
                app.frameMs.size() * 1000.0 / std::max(1.0, pressMs), app.frameMs.size(), pressMs);
    QTest::qWait(400);

    TrafficFeed feed(context);
    for (const int fps : {30, 60}) {
        Motion::setLoopFramesPerSecond(fps);
        context.vpnStatus().set(VpnStatus{VpnPhase::connecting, VpnStage::selecting, std::nullopt});
        QTest::qWait(1000); // the waves rise first
        const std::string connecting = "home_connecting_at_" + std::to_string(fps);
        print("connecting", measure(app, 10000, connecting.c_str()), fps, 10);

        context.vpnStatus().set(VpnStatus{VpnPhase::connected, std::nullopt, std::nullopt});
        feed.start();
        QTest::qWait(1500);
        const std::string connected = "home_connected_at_" + std::to_string(fps);
        print("connected", measure(app, 10000, connected.c_str()), fps, 5);

        window.hide();
        QTest::qWait(300);
        const Window hiddenUp = measure(app, 3000, "home_hidden_connected", Per::second);
        std::printf("home_hidden_connected_at_%d: %d repaints, %d running animations (goal 0 and 0)\n", fps,
                    hiddenUp.paints, runningAnimations(window));
        feed.stop();
        context.traffic().set(std::nullopt);
        context.vpnStatus().set(VpnStatus{VpnPhase::connecting, VpnStage::handshake, std::nullopt});
        QTest::qWait(300);
        const Window hiddenConnecting = measure(app, 3000, "home_hidden_connecting", Per::second);
        std::printf("home_hidden_connecting_at_%d: %d repaints, %d running animations (goal 0 and 0)\n", fps,
                    hiddenConnecting.paints, runningAnimations(window));
        context.vpnStatus().set(VpnStatus{VpnPhase::disconnected, std::nullopt, std::nullopt});
        window.show();
        QTest::qWait(1500);
    }
    Motion::setLoopFramesPerSecond(FrameGate::kFramesPerSecond);
    return 0;
}
