// Connect on loopback with the stand-in core: the time from connect() to the engine's own
// "connected", as a ratio to the parts it cannot avoid (the host's 500 ms survival wait plus one
// delay round trip through the core's controller, both measured in this run). Then the cost of an
// idle engine: timers and sockets it holds once disconnected.
#include "host_test_support.h"

#include "app/core/tunnel/sing_box_engine.h"
#include "host/tunnel_channels.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

using namespace zarn;

namespace {

int openSockets()
{
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        count += !ec && target.string().rfind("socket:", 0) == 0;
    }
    return count;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!platform::isElevated()) {
        std::puts("engine_connect_ratio: skipped (needs root or CAP_NET_ADMIN to start a core)");
        return 0;
    }

    // The connectivity check the core's delay test fetches: answers 204 at once.
    QTcpServer check;
    check.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&check, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = check.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });

    const int socketsBefore = openSockets();
    host::test::CoreFolders folders;
    folders.installStubCore();
    auto post = [](std::function<void()> task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); };
    channel::MessengerPair messengers = channel::makeMessengerPair(post);
    host::CoreSupervisor supervisor(folders.paths());
    auto channels = host::RegisterTunnelChannels(*messengers.host, supervisor, post);

    SingBoxEngine::Settings settings = SingBoxEngine::defaultSettings();
    settings.controller.port = host::test::freeLoopbackPort();
    settings.controller.checkUrl = QStringLiteral("https://127.0.0.1:%1/generate_204").arg(check.serverPort());
    SingBoxEngine engine(*messengers.app, settings);
    RelayServer relay;
    relay.id = "jp-tokyo";
    relay.city = "Tokyo";
    relay.endpoint.host = "127.0.0.1";
    relay.endpoint.port = 40001;
    engine.setCatalogue(VpnConfig{{relay}});
    ServerNode node;
    node.id = relay.id;

    std::vector<double> ratios;
    std::vector<double> connects;
    for (int run = 0; run < 20; ++run) {
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(engine.connect(node, false, false, ConnectMode::smart, {}));
        const double connectMs = timer.nsecsElapsed() / 1e6;
        if (engine.lastStatus().phase != VpnPhase::connected) {
            std::puts("engine_connect_ratio: failed (the tunnel did not come up)");
            return 1;
        }
        // One delay round trip through the running core, as the engine's own check makes it.
        ControllerClient probe(settings.controller, QString());
        QElapsedTimer roundTrip;
        roundTrip.start();
        QCoro::waitFor(probe.delay(QStringLiteral("proxy"), 2500, std::chrono::seconds(2), std::chrono::seconds(4), true));
        const double delayMs = roundTrip.nsecsElapsed() / 1e6;
        ratios.push_back(connectMs / (500.0 + delayMs));
        connects.push_back(connectMs);
        QCoro::waitFor(engine.disconnect());
    }
    std::printf("engine_connect_ratio: %.3f (goal <= 1.25; median of 20, connect %.1f ms against 500 ms + one delay)\n",
                median(ratios), median(connects));

    // Let aborted requests and deleted clients go, then count what the idle engine still holds.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    int timers = 0;
    for (QTimer *timer : engine.findChildren<QTimer *>())
        timers += timer->isActive();
    channels.reset();
    const int sockets = openSockets() - socketsBefore;
    std::printf("engine_idle_timers: %d (goal 0; idle() says %s)\n", timers, engine.idle() ? "idle" : "busy");
    std::printf("engine_idle_sockets: %d (goal 0)\n", sockets);
    return 0;
}
