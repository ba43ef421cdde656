// How long the UI thread stalls while the host starts a core: a 16 ms timer ticks on the UI thread
// while the real tunnel channels handle `start` with the stand-in core. Reports the worst gap between
// ticks during the starts, and the worst gap over the same time with nothing going on as the baseline.
#include "channel/method_channel.h"
#include "host/core_supervisor.h"
#include "host/qt_ui_post.h"
#include "host/tunnel_channels.h"
#include "host_test_support.h"
#include "platform/platform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace std::chrono_literals;
using zarn::channel::EncodableMap;
using zarn::channel::EncodableValue;
using zarn::channel::MethodChannel;
using zarn::channel::MethodReply;

namespace {

constexpr int kRounds = 5;
constexpr int kTickMs = 16;

// The worst interval between ticks of a 16 ms timer while it runs, counting the stretch up to stop().
class GapMeter {
public:
    GapMeter()
    {
        // A coarse timer may shift its ticks to save wakeups, and that slack would be counted as a
        // stall.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { mark(); });
    }
    // Clears the last result, so one meter serves every round. The clock starts before the timer,
    // so a late first tick counts too.
    void start()
    {
        m_worstNs = 0;
        m_since.start();
        m_timer.start();
    }
    // Returns milliseconds. The closing mark() matters when the thread was blocked to the end:
    // with ticks at 16 and 32 ms and stop() at 90 ms, the result is 58, not 16.
    double stop()
    {
        mark();
        m_timer.stop();
        return m_worstNs / 1e6;
    }

private:
    void mark()
    {
        // This is the full distance between ticks, not the lateness, so an undisturbed run reads
        // about 16 ms rather than 0.
        m_worstNs = std::max(m_worstNs, m_since.nsecsElapsed());
        m_since.restart();
    }

    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_worstNs = 0;
};

// Waits in a nested event loop instead of blocking, so the meter's timer and work posted to this
// thread keep running during the call. With no reply in time the caller gets an error reply.
MethodReply callAndWait(MethodChannel &channel, const std::string &method, EncodableValue arguments)
{
    QEventLoop loop;
    std::optional<MethodReply> reply;
    channel.invokeMethod(method, std::move(arguments), [&](MethodReply r) {
        reply = std::move(r);
        loop.quit();
    });
    // The loop is the timer's context object, so a pending timeout is dropped when this function
    // returns.
    QTimer::singleShot(120s, &loop, &QEventLoop::quit);
    // quit() on a loop that is not running yet has no effect, so after a reply made inside
    // invokeMethod() exec() would sit until the timeout.
    if (!reply)
        loop.exec();
    return reply ? *reply : MethodReply::error("timeout", "no reply in 120 s");
}

void runFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (!zarn::platform::isElevated()) {
        std::fprintf(stderr,
                     "ui_gap_bench: starting a core needs administrator rights (root or CAP_NET_ADMIN)\n");
        return 1;
    }
    // Must be set before QApplication is constructed, which is when Qt picks its platform plugin.
    // A value from the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    zarn::host::test::CoreFolders folders;
    folders.installStubCore();
    // Declared ahead of the messengers and channels that work through it, so it is destroyed after
    // them.
    QObject uiTarget;
    const auto post = zarn::host::makeQtUiPost(uiTarget);
    zarn::host::CoreSupervisor supervisor(folders.paths());
    auto messengers = zarn::channel::makeMessengerPair(post);
    auto channels = zarn::host::RegisterTunnelChannels(*messengers.host, supervisor, post);
    MethodChannel vpn(*messengers.app, "app.zarn/vpn");

    const EncodableValue startArguments(
        EncodableMap{{"config", zarn::host::test::coreDocument(zarn::host::test::freeLoopbackPort())},
                     {"nodeId", "bench"},
                     {"city", "Loopback"}});

    GapMeter meter;
    double worstDuringStart = 0;
    double worstBaseline = 0;
    qint64 longestStartMs = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer took;
        took.start();
        meter.start();
        const MethodReply reply = callAndWait(vpn, "start", startArguments);
        worstDuringStart = std::max(worstDuringStart, meter.stop());
        const qint64 startMs = took.elapsed();
        longestStartMs = std::max(longestStartMs, startMs);
        if (!reply.isSuccess()) {
            std::fprintf(stderr, "ui_gap_bench: start failed: %s %s\n", reply.code.c_str(),
                         reply.message.c_str());
            return 1;
        }
        // Runs with the meter stopped, so stalls while stopping count in neither figure.
        callAndWait(vpn, "stop", {});

        meter.start();
        // A longer watch has more chances to catch a bad gap, so the baseline lasts as long as
        // this round's start: 620 ms of starting is compared with 620 ms of idling.
        runFor(std::chrono::milliseconds(startMs));
        worstBaseline = std::max(worstBaseline, meter.stop());
    }
    channels->StopCoreAndWait();

    std::printf("ui_timer_worst_gap_ms: %.1f (goal <= 50)\n", worstDuringStart);
    std::printf("ui_timer_baseline_gap_ms: %.1f (same time, no start)\n", worstBaseline);
    std::printf("core_start_ms: %lld (longest of %d, includes the 500 ms survival wait)\n",
                static_cast<long long>(longestStartMs), kRounds);
    return 0;
}
