// The client without its window, for the lab: the application's own state (AppContext), its binder,
// its start and stop actions, and the host's tunnel channels and supervisor in this process, as the
// window runs them as root, with the real core beside it. It takes commands as JSON lines on its
// standard input and prints every change the window would show as one JSON line on its standard
// output, so that a test reads what a user would see, when they would see it.
//
//   ZARN_LAB_PASSWORD=… lab_client --program DIR --data DIR --backend URL --email ADDRESS
//
// DIR of --program holds the core (`sing-box`) and the rule sets, as the program's own folder does.
// With --helper PATH (a tunnel helper in that folder) the channels go to the helper, which runs the
// core, as they do from a window that runs as the user.
// Commands: {"do":"probe"} {"do":"smart"} {"do":"settings", ...} {"do":"connect"} {"do":"disconnect"}
// {"do":"quit"}; see handle() below. Every output line has "event", "t" (ms since start) and "mono"
// (seconds of the monotonic clock, the one Python's time.monotonic() reads).
#include "app/core/prefs/keyring_protected_store.h"
#include "app/core/prefs/preference_store.h"
#include "app/core/smart_ranking.h"
#include "app/core/state/app_context.h"
#include "app/core/state/connection_binder.h"
#include "app/core/tunnel/tunnel_actions.h"
#include "app/core/api/api_exception.h"
#include "channel/binary_messenger.h"
#include "app/core/tunnel/tunnel_events.h"
#include "host/core_supervisor.h"
#include "host/network_watch.h"
#include "host/tunnel_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <qcoro/qcorotask.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>

namespace zarn::lab {
namespace {

using Json = nlohmann::ordered_json;

class LabClient : public QObject {
public:
    struct Options {
        QString program;
        QString data;
        QString backend;
        QString email;
        QString password;
        QString helper; // the tunnel helper to forward the channels to, as the window does as a user
    };

    explicit LabClient(Options options)
        : m_options(std::move(options)), m_preferences(QDir(m_options.data).filePath(QStringLiteral("preferences.ini"))),
          m_secrets(KeyringProtectedStore::Backend::fileOnly, QDir(m_options.data).filePath(QStringLiteral("protected"))),
          m_messengers(channel::makeMessengerPair(post())),
          m_supervisor(host::CorePaths{m_options.program.toStdU16String(), m_options.data.toStdU16String()})
    {
        m_clock.start();
        // As the window does when it may run the core itself: every document passes the privileged check.
        // With --helper, as the window does when it runs as the user: every call goes to the tunnel
        // helper, which runs the core (started here directly: the lab runs as root, no pkexec).
        host::HelperCommand helper;
        if (!m_options.helper.isEmpty())
            helper = [path = m_options.helper.toStdString()] { return std::vector<std::string>{path}; };
        m_channels = host::ServeTunnelChannels(*m_messengers.host, m_supervisor, post(), std::move(helper));
        AppContext::Settings settings;
        settings.apiBaseUrl = m_options.backend;
        settings.engine.executableDirectory = m_options.program.toStdU16String();
        settings.core = SingBoxLocator(m_options.program.toStdU16String());
        m_context = std::make_unique<AppContext>(m_preferences, m_secrets, *m_messengers.app, settings);
        m_binder = std::make_unique<ConnectionBinder>(*m_context);
        // As the window does: the engine hears of the network and of sleep.
        SingBoxEngine &engine = m_context->vpnEngine();
        engine.networkChanged(m_network.online());
        connect(&m_network, &host::NetworkWatch::onlineChanged, &engine, [&engine](bool online) { engine.networkChanged(online); });
        connect(&m_network, &host::NetworkWatch::resumed, &engine, [&engine] { engine.resumed(); });

        connect(&m_context->vpnStatus(), &CellBase::changed, this, [this] {
            if (const auto &status = m_context->vpnStatus().value()) {
                Json line{{"phase", phaseName(status->phase)}};
                if (status->stage)
                    line["stage"] = stageName(*status->stage);
                if (status->code)
                    line["code"] = *status->code;
                emitLine("status", std::move(line));
            }
        });
        connect(&m_context->traffic(), &CellBase::changed, this, [this] {
            if (const auto &figure = m_context->traffic().value())
                emitLine("traffic", {{"downBytes", figure->downBytes},
                                     {"upBytes", figure->upBytes},
                                     {"latencyMs", figure->latencyMs}});
        });
        connect(&m_context->pinnedPing(), &CellBase::changed, this, [this] {
            const auto &pinned = m_context->pinnedPing().value();
            emitLine("pinned", pinned ? Json{{"server", pinned->serverId}, {"ms", pinned->ms}, {"measuring", pinned->measuring}}
                                      : Json{{"server", nullptr}});
        });

        m_input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        connect(m_input.get(), &QSocketNotifier::activated, this, [this] { readCommands(); });
    }

    ~LabClient() override
    {
        m_binder.reset();
        m_context.reset();
        m_channels.reset();
    }

    QCoro::Task<> signIn()
    {
        if (!co_await m_context->auth().login(m_options.email, m_options.password)) {
            emitLine("fatal", {{"what", "sign-in failed"}});
            QCoreApplication::exit(1);
            co_return;
        }
        const std::optional<VpnConfig> catalogue = co_await m_context->awaitCatalogue(std::chrono::seconds(20));
        Json ids = Json::array();
        if (catalogue)
            for (const RelayServer &server : catalogue->servers)
                ids.push_back(server.id);
        if (ids.empty()) {
            emitLine("fatal", {{"what", "no catalogue"}});
            QCoreApplication::exit(1);
            co_return;
        }
        emitLine("ready", {{"servers", ids}});
    }

private:
    static host::UiPost post()
    {
        return [](std::function<void()> task) {
            QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
        };
    }

    void emitLine(const char *event, Json fields)
    {
        Json line{{"event", event},
                  {"t", m_clock.elapsed()},
                  {"mono", std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()}};
        for (auto &[key, value] : fields.items())
            line[key] = value;
        std::cout << line.dump() << std::endl;
    }

    void readCommands()
    {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            // The test has gone: leave as the window leaves, the core stopped first.
            m_input->setEnabled(false);
            quit();
            return;
        }
        m_pending.append(chunk, static_cast<std::size_t>(n));
        for (auto end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n')) {
            const std::string text = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (text.empty())
                continue;
            const Json command = Json::parse(text, nullptr, false);
            if (command.is_discarded() || !command.contains("do")) {
                emitLine("refused", {{"line", text}});
                continue;
            }
            handle(command);
        }
    }

    void handle(const Json &command)
    {
        const std::string what = command["do"].get<std::string>();
        if (what == "probe")
            probe();
        else if (what == "smart")
            pickSmart();
        else if (what == "settings")
            applySettings(command);
        else if (what == "connect")
            startTunnel();
        else if (what == "disconnect")
            stopTunnel();
        else if (what == "quit")
            quit();
        else
            emitLine("refused", {{"line", command.dump()}});
    }

    // The fleet job as the window runs it at start and when the catalogue changes.
    QCoro::Task<> probe()
    {
        QElapsedTimer took;
        took.start();
        co_await m_binder->pingFleet(true);
        Json pings = Json::object();
        for (const auto &[id, ms] : m_context->pingMap().value())
            pings[id] = ms;
        Json stats = Json::object();
        for (const auto &[id, stat] : m_context->probeStats().value())
            stats[id] = {{"samples", stat.samples}, {"failed", stat.failed}};
        emitLine("pings", {{"pings", pings}, {"stats", stats}, {"ms", took.elapsed()}});
    }

    // What the home screen's smart switch does: smart on, and the best-ranked location selected.
    QCoro::Task<> pickSmart()
    {
        co_await m_context->settings().setAutoSelect(true);
        co_await m_context->settings().setGhost(false);
        const std::vector<ServerNode> ranked = rankServersForSmart(m_context->servers().value());
        Json order = Json::array();
        for (const ServerNode &node : ranked)
            order.push_back({{"id", node.id}, {"pingMs", node.pingMs}});
        if (!ranked.empty())
            co_await m_context->settings().setSelectedServerId(QString::fromStdString(ranked.front().id));
        emitLine("smart", {{"ranked", order}});
    }

    // {"do":"settings","smart":b,"ghost":b,"server":id,"chinaDirect":b,"killSwitch":b,
    //  "bandwidth":"auto|mbps30|…","mixedStack":b}: the settings screen's switches, each optional.
    QCoro::Task<> applySettings(Json command)
    {
        SettingsController &settings = m_context->settings();
        if (command.contains("smart"))
            co_await settings.setAutoSelect(command["smart"].get<bool>());
        if (command.contains("ghost"))
            co_await settings.setGhost(command["ghost"].get<bool>());
        if (command.contains("server"))
            co_await settings.setSelectedServerId(QString::fromStdString(command["server"].get<std::string>()));
        if (command.contains("chinaDirect"))
            co_await settings.setChinaDirect(command["chinaDirect"].get<bool>());
        if (command.contains("killSwitch"))
            co_await settings.setKillSwitch(command["killSwitch"].get<bool>());
        if (command.contains("mixedStack"))
            co_await settings.setWindowsMixedStack(command["mixedStack"].get<bool>());
        if (command.contains("bandwidth")) {
            const auto profile = bandwidthProfileFromString(command["bandwidth"].get<std::string>());
            if (!profile) {
                emitLine("refused", {{"line", command.dump()}});
                co_return;
            }
            co_await settings.setBandwidth(*profile);
        }
        emitLine("settings", {{"smart", settings.autoSelect()},
                              {"ghost", settings.ghost()},
                              {"server", settings.selectedServerId() ? settings.selectedServerId()->toStdString() : ""},
                              {"chinaDirect", settings.chinaDirect()},
                              {"killSwitch", settings.killSwitch()},
                              {"bandwidth", std::string(toString(settings.bandwidth()))}});
    }

    // The connect button: the start action, as the home screen calls it.
    QCoro::Task<> startTunnel()
    {
        QElapsedTimer took;
        took.start();
        m_context->userStopped = false;
        Json outcome{{"error", nullptr}};
        try {
            co_await startZarnTunnel(*m_context);
        } catch (const ApiException &failure) {
            outcome["error"] = failure.code;
        } catch (const std::exception &failure) {
            outcome["error"] = failure.what();
        }
        outcome["ms"] = took.elapsed();
        outcome["server"] = m_context->selectedServer().value().id;
        emitLine("connect_done", std::move(outcome));
    }

    QCoro::Task<> stopTunnel()
    {
        QElapsedTimer took;
        took.start();
        m_context->userStopped = true;
        m_context->repingAfterStop = true;
        co_await stopZarnTunnel(*m_context);
        emitLine("disconnect_done", {{"ms", took.elapsed()}});
    }

    void quit()
    {
        if (m_quitting)
            return;
        m_quitting = true;
        m_channels->StopCoreAndWait();
        emitLine("quit", {});
        QCoreApplication::quit();
    }

    Options m_options;
    QElapsedTimer m_clock;
    PreferenceStore m_preferences;
    KeyringProtectedStore m_secrets;
    channel::MessengerPair m_messengers;
    host::CoreSupervisor m_supervisor;
    host::NetworkWatch m_network;
    std::unique_ptr<host::TunnelService> m_channels;
    std::unique_ptr<AppContext> m_context;
    std::unique_ptr<ConnectionBinder> m_binder;
    std::unique_ptr<QSocketNotifier> m_input;
    std::string m_pending;
    bool m_quitting = false;
};

} // namespace
} // namespace zarn::lab

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("the client without its window, for the network lab"));
    parser.addHelpOption();
    const QCommandLineOption program(QStringLiteral("program"), QStringLiteral("the program folder: core and rule sets"),
                                     QStringLiteral("DIR"));
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("preferences, protected storage, core log"),
                                  QStringLiteral("DIR"));
    const QCommandLineOption backend(QStringLiteral("backend"), QStringLiteral("the local backend's base URL"),
                                     QStringLiteral("URL"));
    const QCommandLineOption email(QStringLiteral("email"), QStringLiteral("account"), QStringLiteral("ADDRESS"));
    const QCommandLineOption helper(QStringLiteral("helper"), QStringLiteral("run the core through this tunnel helper"),
                                    QStringLiteral("PATH"));
    parser.addOptions({program, data, backend, email, helper});
    parser.process(app);
    // The password comes through the environment: never on a command line.
    const QString password = qEnvironmentVariable("ZARN_LAB_PASSWORD");
    if (password.isEmpty()) {
        std::cerr << "lab_client: ZARN_LAB_PASSWORD must hold the account's password\n";
        return 2;
    }
    for (const QCommandLineOption &required : {program, data, backend, email}) {
        if (!parser.isSet(required)) {
            std::cerr << "lab_client: --" << required.names().front().toStdString() << " is required\n";
            return 2;
        }
    }
    QDir().mkpath(parser.value(data));
    zarn::lab::LabClient client({parser.value(program), parser.value(data), parser.value(backend),
                                 parser.value(email), password, parser.value(helper)});
    client.signIn();
    return app.exec();
}
