// zarn_vpn: makes sure it runs with the rights the tunnel needs, then runs the window and the
// application library until the window goes away.
#include "control/control_client.h"
#include "control/control_protocol.h"
#include "host/main_window.h"
#include "host/qt_plugin_guard.h"
#include "platform/local_endpoint.h"
#include "platform/platform.h"
#include "zarn_version.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct HostOptions {
    bool version = false;
    bool help = false;
    bool exitAfterShown = false;
};

// Our own switches only; anything else (Qt's -platform and the like) is left to QApplication.
HostOptions parseHostOptions(int argc, char **argv)
{
    HostOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version")
            options.version = true;
        else if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--exit-after-shown")
            options.exitAfterShown = true;
    }
    return options;
}

constexpr const char *kUsage = R"(Usage: zarn_vpn [OPTION]...
The Zarn VPN desktop client.

On Windows, started without administrator rights, it asks for them and runs
again elevated. On Linux it runs as the user; a connect starts the tunnel helper
through pkexec, which may ask for a password, unless the program already runs as
root or with CAP_NET_ADMIN.

  --exit-after-shown  print "shown" and exit once the window is on screen (smoke tests)
  --version           print the version and exit
  --help              print this help and exit
)";

// Qt aborts the process when it cannot open any window system while QApplication is built (no
// display, an X server that is gone). For the user that is a failed start like any other: one line
// saying so, with the reason the window system gave, and exit code 1, without the rest of Qt's
// platform messages that lead up to it. Installed only for the construction; everything else passes
// through as Qt would print it.
std::string firstLineOf(const QString &message)
{
    const QString line = message.section(QLatin1Char('\n'), 0, 0).trimmed();
    return line.toStdString();
}

void startupMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The window system's own reason comes in the platform messages before the fatal one (which only
    // says that no platform could start). The handler is a plain function: the reason waits here.
    static std::string platformReason;
    const bool platform = context.category != nullptr && std::string_view(context.category).starts_with("qt.qpa");
    if (type == QtFatalMsg) {
        const std::string reason = platformReason.empty() ? firstLineOf(message) : platformReason;
        std::string line = "zarn_vpn: cannot open a window: " +
                           (reason.empty() ? std::string("no display or window system could be opened") : reason);
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY"})
            if (const char *value = std::getenv(name); value != nullptr && *value != '\0')
                line += std::string(" (") + name + "=" + value + ")";
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (platform) {
        if (type != QtDebugMsg && type != QtInfoMsg && platformReason.empty())
            platformReason = firstLineOf(message);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// Asks this user's running client, if there is one, to bring its window forward. The exit code when
// this start should end there: 0 once it did, 1 when something answers on the endpoint but not as
// our client does; nothing when no client runs.
std::optional<int> handOverToRunningClient(const zarn::platform::LocalEndpoint &endpoint)
{
    using zarn::control::CallOutcome;
    const CallOutcome outcome = zarn::control::callRunningClient(
        endpoint, zarn::control::encodeRequest(zarn::control::ShowWindow{}), 1s, 5s, true);
    switch (outcome.status) {
    case CallOutcome::Status::answered:
        return 0;
    case CallOutcome::Status::notRunning:
        return std::nullopt;
    case CallOutcome::Status::failed:
        break;
    }
    std::fprintf(stderr, "zarn_vpn: Zarn VPN already runs but did not come forward: %s\n", outcome.why.c_str());
    return 1;
}

// Makes this the user's one client, before anything costly starts: a second start only brings the
// first one's window forward. Null (and the client runs unreachable) when the endpoint cannot be
// made; `exitCode` is set when this start should end instead.
zarn::platform::LocalListenerHandle claimOneInstance(const std::optional<zarn::platform::LocalEndpoint> &endpoint,
                                                     std::optional<int> &exitCode)
{
    if (!endpoint)
        return nullptr;
    // Two starts at once: one claims, and the other finds the claim taken before the winner listens.
    // It asks again until the winner answers, or claims itself once the winner is gone.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (true) {
        bool taken = false;
        std::string why;
        zarn::platform::LocalListenerHandle claim = zarn::platform::claimEndpoint(*endpoint, &taken, &why);
        if (claim)
            return claim;
        if (!taken) {
            std::fprintf(stderr, "zarn_vpn: the command line cannot reach this instance: %s\n", why.c_str());
            return nullptr;
        }
        exitCode = handOverToRunningClient(*endpoint);
        if (exitCode)
            return nullptr;
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "zarn_vpn: another start holds the claim but does not answer; the command "
                                 "line cannot reach this instance\n");
            return nullptr;
        }
        std::this_thread::sleep_for(20ms);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const HostOptions options = parseHostOptions(argc, argv);
    if (options.version) {
        std::puts("zarn_vpn " ZARN_VERSION_FULL);
        return 0;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    std::string endpointFault;
    const std::optional<zarn::platform::LocalEndpoint> endpoint =
        zarn::platform::userEndpoint(zarn::control::kEndpointName, &endpointFault);
    if (!endpoint)
        std::fprintf(stderr, "zarn_vpn: the command line cannot reach this instance: %s\n", endpointFault.c_str());
    // First, and without rights: a start that is not elevated reaches an elevated first instance, and
    // asks for no rights only to hand over.
    if (endpoint)
        if (const std::optional<int> exitCode = handOverToRunningClient(*endpoint))
            return *exitCode;
    if (const std::optional<int> exitCode = zarn::platform::relaunchForRights())
        return *exitCode;
    std::optional<int> handedOver;
    zarn::platform::LocalListenerHandle instance = claimOneInstance(endpoint, handedOver);
    if (handedOver)
        return *handedOver;
    zarn::host::TakePluginsOnlyFromOurOwn(argc, argv);

    zarn::platform::enableGpuPreference();

    const QtMessageHandler previous = qInstallMessageHandler(startupMessages);
    QApplication app(argc, argv);
    qInstallMessageHandler(previous);
    // The application decides when the window goes (its quit flow); the loop ends with it.
    QApplication::setQuitOnLastWindowClosed(false);

    int exitCode = 0;
    {
        zarn::host::MainWindow window;
        QObject::connect(&window, &zarn::host::MainWindow::windowClosed, &app, &QCoreApplication::quit);
        if (instance)
            window.serveControl(std::move(instance));
        if (options.exitAfterShown) {
            QObject::connect(&window, &zarn::host::MainWindow::firstFrameShown, &app, [] {
                std::puts("shown");
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        exitCode = QApplication::exec();
    } // the window's teardown stops the core
    return exitCode;
}
