// What the connection visuals cost on the software rasteriser (offscreen platform):
// - the connect button (260 px) in front of the waves, connecting, for 10 s: the process's CPU time
//   as a share of one core, and the median time of one frame (every dirty widget painted and the
//   window flushed);
// - the same window disconnected, with a traffic tile that has no traffic, for 5 s: repaints,
//   timer events and running animations, all of which must be zero. Its CPU share is the baseline.
// CPU time is std::clock(), which is process CPU time on Linux, where scripts/bench.sh runs.
#include "screen_bench_support.h"

#include "app/foundation/theme.h"
#include "app/widgets/marks/aurora_background.h"
#include "app/widgets/visuals/connect_button.h"
#include "app/widgets/visuals/connection_wave.h"
#include "app/widgets/visuals/material_icons.h"
#include "app/widgets/visuals/stat_tile.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace zarn;

namespace {

constexpr int kConnectingMs = 10'000;
constexpr int kIdleMs = 5'000;

// The top-level window: times every backing-store sync (one frame) it runs.
class BenchWindow : public QWidget {
public:
    std::vector<double> frameMs;
    bool recording = false;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::UpdateRequest || !recording)
            return QWidget::event(e);
        QElapsedTimer t;
        t.start();
        const bool handled = QWidget::event(e);
        frameMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        return handled;
    }
};

// Runs the event loop for a while; its own timer is the one that ends the run.
class Runner {
public:
    Runner()
    {
        m_stop.setSingleShot(true);
        QObject::connect(&m_stop, &QTimer::timeout, &m_loop, &QEventLoop::quit);
    }
    void run(int ms)
    {
        m_stop.start(ms);
        m_loop.exec();
    }
    const QObject *timer() const { return &m_stop; }

private:
    QEventLoop m_loop;
    QTimer m_stop;
};

// Paints and timer events of every object while installed, except the runner's own timer.
class ActivityCounter : public QObject {
public:
    explicit ActivityCounter(const QObject *ignore) : m_ignore(ignore) {}
    int paints = 0;
    int timers = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        else if (e->type() == QEvent::Timer && watched != m_ignore)
            ++timers;
        return false;
    }

private:
    const QObject *m_ignore;
};

double cpuPercent(std::clock_t from, std::clock_t to, int wallMs)
{
    const double cpuSeconds = static_cast<double>(to - from) / CLOCKS_PER_SEC;
    return 100.0 * cpuSeconds / (wallMs / 1000.0);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int runningAnimations(const QWidget &root)
{
    int n = 0;
    for (const auto *a : root.findChildren<QAbstractAnimation *>())
        n += a->state() == QAbstractAnimation::Running ? 1 : 0;
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyZarnTheme(app, buildDarkTheme());

    // The home screen's left column, roughly: the button in the waves over the aurora, a tile below.
    BenchWindow window;
    auto *outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *page = new AuroraBackground;
    outer->addWidget(page);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    auto *wave = new ConnectionWave;
    auto *button = new ConnectButton;
    button->setDiameter(260);
    button->setLabel(QStringLiteral("ZARN SECURE"));
    button->setHint(QStringLiteral("Tap to connect"));
    wave->setChild(button);
    column->addWidget(wave, 1);
    auto *tile = new StatTile;
    tile->setLabel(QStringLiteral("Download"));
    tile->setValue(QStringLiteral("0 B"));
    tile->setIcon(icon::glyph(icon::south));
    tile->setRates(std::vector<double>{});
    auto *tiles = new QHBoxLayout;
    tiles->addWidget(tile);
    tiles->addStretch();
    column->addLayout(tiles);
    page->setChild(content);
    window.resize(600, 560);
    window.show();
    Runner runner;
    runner.run(500); // first frames, font caches

    // Idle: disconnected, no traffic.
    ActivityCounter idle(runner.timer());
    app.installEventFilter(&idle);
    zarn::bench::beginInstructionWindow();
    std::clock_t c0 = std::clock();
    runner.run(kIdleMs);
    std::clock_t c1 = std::clock();
    zarn::bench::endInstructionWindow("visuals_idle", kIdleMs / 1000, "second");
    app.removeEventFilter(&idle);
    const double idleCpu = cpuPercent(c0, c1, kIdleMs);
    const int idleRunning = runningAnimations(window);

    // Connecting: the comet turns and the waves flow.
    wave->setPhase(VpnPhase::connecting);
    button->setPhase(VpnPhase::connecting);
    runner.run(1000); // the waves rise to full height first
    window.recording = true;
    zarn::bench::beginInstructionWindow();
    c0 = std::clock();
    runner.run(kConnectingMs);
    c1 = std::clock();
    window.recording = false;
    zarn::bench::endInstructionWindow("visuals_connecting", window.frameMs.size(), "frame");
    const double connectingCpu = cpuPercent(c0, c1, kConnectingMs);
    const double fps = window.frameMs.size() * 1000.0 / kConnectingMs;

    std::printf(
        "visuals_connecting_cpu_percent: %.1f (goal <= 10; %% of one core over %d s, software rendering)\n",
        connectingCpu, kConnectingMs / 1000);
    std::printf(
        "visuals_connecting_frame_ms_median: %.2f (goal <= 4; button at 260 px, %zu frames, %.0f per s)\n",
        median(window.frameMs), window.frameMs.size(), fps);
    std::printf("visuals_idle_cpu_percent: %.2f (baseline: same window disconnected, %d s)\n", idleCpu,
                kIdleMs / 1000);
    std::printf("visuals_idle_repaints: %d (goal 0 over %d s)\n", idle.paints, kIdleMs / 1000);
    std::printf("visuals_idle_timer_events: %d (goal 0 over %d s)\n", idle.timers, kIdleMs / 1000);
    std::printf("visuals_idle_running_animations: %d (goal 0)\n", idleRunning);
    return 0;
}
