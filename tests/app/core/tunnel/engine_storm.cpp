// Connect/disconnect storm: seeded random interleavings of what a user does (connect, disconnect,
// switch mode, quit) and what a core does wrong (crashes, never opens its controller, stalls it, fails
// to start) against the real engine, the real tunnel channels, the host's supervisor and the stand-in
// core. After every run the tunnel must be where the user last asked for it (or in the error it met),
// no two cores may ever have lived at once, and nothing (core, tun.json, socket, timer) may be left.
//
// Usage: engine_storm [--runs N] [--minutes M] [--seed S]
// A failure prints the seed of its run: `engine_storm --runs 1 --seed S` repeats it.
#include "fake_controller.h"
#include "host_test_support.h"

#include "app/core/tunnel/sing_box_engine.h"
#include "app/core/tunnel/tunnel_error.h"
#include "host/tunnel_channels.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace zarn::test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the event loop until `done` holds or `limit` passes; whether it held.
bool pollUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    // The storm drives the engine from outside any event loop, where Qt keeps deferred deletions until
    // a loop runs. So it turns a real loop, as the application does: deletions then take their turn
    // behind the events posted before them. (Sending them ahead deleted an aborted reply before its
    // queued finished() reached the coroutine waiting on it, which then never resumed.)
    QEventLoop loop;
    QTimer slice;
    slice.setSingleShot(true);
    QObject::connect(&slice, &QTimer::timeout, &loop, &QEventLoop::quit);
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        slice.start(5ms);
        loop.exec();
    }
    return true;
}

void runEventsFor(std::chrono::milliseconds span)
{
    pollUntil([] { return false; }, span);
}

int openSockets()
{
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with("socket:"))
            ++count;
    }
    return count;
}

// What the open sockets are, as "tcp 127.0.0.1:port → …" style lines from /proc/net, for a report.
// A socket the kernel lists in no table (e.g. a TCP socket that was reset or never connected), as
// the descriptor itself tells it: family, type, TCP state, and both ends.
std::string describeSocketFd(int fd)
{
    int domain = 0;
    int type = 0;
    socklen_t size = sizeof(int);
    ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size);
    size = sizeof(int);
    ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size);
    std::string out = "fd " + std::to_string(fd) + " domain " + std::to_string(domain) + " type " + std::to_string(type);
    if (domain != AF_INET)
        return out;
    tcp_info info{};
    size = sizeof(info);
    if (type == SOCK_STREAM && ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
        out += " tcp state " + std::to_string(info.tcpi_state);
    const auto endText = [](const sockaddr_in &a) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
        return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
    };
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localSize = sizeof(local);
    socklen_t peerSize = sizeof(peer);
    const bool hasLocal = ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) == 0;
    const bool hasPeer = ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) == 0;
    out += " local " + (hasLocal ? endText(local) : std::string("-"));
    out += " peer " + (hasPeer ? endText(peer) : std::string("-"));
    return out;
}

std::string describeSockets()
{
    std::map<std::string, int> inodes; // inode → descriptor
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("socket:["))
            inodes.emplace(target.substr(8, target.size() - 9), std::stoi(entry.path().filename().string()));
    }
    std::string out;
    for (const char *table : {"tcp", "tcp6", "udp", "udp6", "raw", "raw6", "icmp", "icmp6", "unix", "netlink", "packet"}) {
        std::ifstream in(std::string("/proc/self/net/") + table);
        std::string line;
        std::getline(in, line); // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::vector<std::string> words{std::istream_iterator<std::string>(fields), {}};
            // Where the inode stands: the 7th field of unix, the 9th of packet, the 10th of the others.
            const std::string_view name = table;
            const std::size_t at = name == "unix" ? 6 : name == "packet" ? 8 : 9;
            if (words.size() > at && inodes.erase(words[at]))
                out += std::string(" [") + table + ": " + line + "]";
        }
    }
    for (const auto &[inode, fd] : inodes)
        out += " [socket " + inode + ": " + describeSocketFd(fd) + "]";
    return out;
}

// Counts, from a thread of its own, the live children of this process running one program file, and
// keeps the largest count seen. Only children: the supervisor starts its cores itself, while a
// sanitizer's leak check at a core's exit runs in a clone of that core (the same program file, with
// the core as its parent), which is not a second core.
class CoreCounter {
public:
    explicit CoreCounter(std::filesystem::path program) : m_program(std::move(program))
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const int now = count();
                if (now > m_most)
                    m_most = now;
                std::this_thread::sleep_for(2ms); // a sampling period, not a wait for anything
            }
        });
    }
    ~CoreCounter()
    {
        m_stop = true;
        m_thread.join();
    }
    int most() const { return m_most; }
    int count() const
    {
        int alive = 0;
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code linkError;
            if (std::filesystem::read_symlink(entry.path() / "exe", linkError) == m_program &&
                parentOf(entry.path()) == ::getpid())
                ++alive;
        }
        return alive;
    }

private:
    // The parent's id from /proc/PID/stat ("pid (name) state ppid ..."; the name may hold spaces and
    // parentheses, so the fields are read after its last ')'); -1 when the process is gone.
    static pid_t parentOf(const std::filesystem::path &process)
    {
        std::ifstream in(process / "stat");
        std::string line;
        if (!std::getline(in, line))
            return -1;
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos)
            return -1;
        std::istringstream fields(line.substr(close + 1));
        std::string state;
        pid_t parent = -1;
        fields >> state >> parent;
        return fields ? parent : -1;
    }

    std::filesystem::path m_program;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_most{0};
    std::thread m_thread;
};

enum class Fault { none, crash, neverOpens, stall, startFails };
const char *faultName(Fault f)
{
    switch (f) {
    case Fault::none: return "normal core";
    case Fault::crash: return "core crashes";
    case Fault::neverOpens: return "controller never opens";
    case Fault::stall: return "controller stalls";
    case Fault::startFails: return "host error event";
    }
    return "?";
}

// What the next cores started will do, through the stand-in core's switches.
class CoreFault {
public:
    void set(Fault fault, int crashAfterMs)
    {
        m_crash.reset();
        m_delay.reset();
        m_stall.reset();
        m_fail.reset();
        m_crash = std::make_unique<host::test::ScopedEnvironment>(
            "ZARN_STUB_EXIT_AFTER_MS",
            fault == Fault::crash ? std::optional(std::to_string(crashAfterMs)) : std::nullopt);
        m_delay = std::make_unique<host::test::ScopedEnvironment>(
            "ZARN_STUB_START_DELAY_MS", fault == Fault::neverOpens ? std::optional<std::string>("600000") : std::nullopt);
        m_stall = std::make_unique<host::test::ScopedEnvironment>(
            "ZARN_STUB_STALL", fault == Fault::stall ? std::optional<std::string>("1") : std::nullopt);
        m_fail = std::make_unique<host::test::ScopedEnvironment>(
            "ZARN_STUB_FAIL",
            fault == Fault::startFails
                ? std::optional<std::string>("configure tun interface: Cannot create a file when that file already exists.")
                : std::nullopt);
    }

private:
    std::unique_ptr<host::test::ScopedEnvironment> m_crash, m_delay, m_stall, m_fail;
};

struct Chain {
    Chain()
        : messengers(channel::makeMessengerPair(
              [](std::function<void()> task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); })),
          supervisor(folders.paths()), check([](const ControllerRequest &) { return ControllerResponse{204, {}}; })
    {
        folders.installStubCore();
        channels = host::RegisterTunnelChannels(*messengers.host, supervisor, [](std::function<void()> task) {
            QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
        });
        SingBoxEngine::Settings settings = SingBoxEngine::defaultSettings();
        settings.controller.port = host::test::freeLoopbackPort();
        settings.controller.checkUrl = QStringLiteral("https://127.0.0.1:%1/generate_204").arg(check.port());
        // Short limits keep a run to seconds; the faults still reach every one of them.
        settings.startLimit = 8s;
        settings.stopLimit = 2s;
        settings.proxyDeadline = 2s;
        settings.proxyStep = 100ms;
        engine = std::make_unique<SingBoxEngine>(*messengers.app, settings);
        engine->listenStatus(&context, [this](const VpnStatus &s) { last = s; });
        RelayServer relay;
        relay.id = "jp-tokyo";
        relay.endpoint.host = "127.0.0.1";
        relay.endpoint.port = 40001;
        RelayServer second = relay;
        second.id = "sg-1";
        second.endpoint.port = 40002;
        engine->setCatalogue(VpnConfig{{relay, second}});
    }
    ~Chain() { quit(); }
    void quit()
    {
        engine.reset();
        channels.reset();
    }

    host::test::CoreFolders folders;
    channel::MessengerPair messengers;
    host::CoreSupervisor supervisor;
    std::unique_ptr<host::TunnelChannels> channels;
    FakeController check;
    QObject context;
    std::unique_ptr<SingBoxEngine> engine;
    VpnStatus last;
};

// User actions not finished yet. Shared with the actions themselves: an action a quit left behind
// may still end after its run is over.
struct Pending {
    int actions = 0;
    int connects = 0;
};

QCoro::Task<> counted(QCoro::Task<> task, std::shared_ptr<Pending> pending, bool isConnect)
{
    ++pending->actions;
    pending->connects += isConnect;
    try {
        co_await std::move(task);
    } catch (...) {
        // a failed connect is published as the engine's status; the invariants look there
    }
    --pending->actions;
    pending->connects -= isConnect;
}

// One run; an empty text when every invariant held, else what broke.
std::string runOnce(std::uint32_t seed, int socketsAllowed)
{
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
    CoreFault fault;
    fault.set(Fault::none, 0);
    std::string story;
    std::string broken;
    const auto pending = std::make_shared<Pending>();
    bool wantUp = false;
    bool quit = false;
    Fault lastFault = Fault::none;
    {
        Chain chain;
        CoreCounter cores(chain.folders.core());
        const ConnectMode modes[] = {ConnectMode::smart, ConnectMode::fixed, ConnectMode::ghost};
        ConnectMode mode = ConnectMode::smart;
        const int steps = 2 + pick(6);
        for (int step = 0; step < steps && !quit; ++step) {
            const int action = pick(10);
            if (action < 5 || (action < 7 && !wantUp)) {
                const int f = pick(10);
                lastFault = f < 4 ? Fault::none
                                  : static_cast<Fault>(1 + (f - 4) % 4);
                fault.set(lastFault, 150 + pick(1500));
                ServerNode node;
                node.id = pick(2) ? "jp-tokyo" : "sg-1";
                story += std::string(" connect(") + faultName(lastFault) + ")";
                wantUp = true;
                counted(chain.engine->connect(node, pick(2), false, mode, {}), pending, true);
            } else if (action < 7) {
                mode = modes[(static_cast<int>(mode) + 1 + pick(2)) % 3];
                story += " switch-mode";
                ServerNode node;
                node.id = "jp-tokyo";
                fault.set(Fault::none, 0);
                lastFault = Fault::none;
                counted(chain.engine->connect(node, pick(2), false, mode, {}), pending, true);
            } else if (action < 9) {
                story += " disconnect";
                wantUp = false;
                counted(chain.engine->disconnect(), pending, false);
            } else {
                story += " quit";
                wantUp = false;
                quit = true;
            }
            runEventsFor(std::chrono::milliseconds(pick(4) == 0 ? 0 : pick(1500)));
        }
        if (quit) {
            const auto stopping = std::make_shared<Pending>();
            counted(chain.engine->disconnect(), stopping, false);
            if (!pollUntil([&] { return stopping->actions == 0; }, 4s))
                broken = "quit: the disconnect did not finish within 4 s";
        } else if (!pollUntil([&] { return pending->actions == 0; }, 30s)) {
            broken = std::to_string(pending->connects) + " connect(s) and " +
                     std::to_string(pending->actions - pending->connects) +
                     " disconnect(s) never finished";
        } else {
            // Settled: what the user last asked for, or the error it met.
            pollUntil([&] { const VpnPhase p = chain.engine->lastStatus().phase; return p != VpnPhase::connecting && p != VpnPhase::disconnecting; }, 10s);
            const VpnPhase phase = chain.engine->lastStatus().phase;
            if (!wantUp && phase != VpnPhase::disconnected)
                broken = "asked down, ended " + std::to_string(static_cast<int>(phase));
            if (wantUp && phase != VpnPhase::connected && phase != VpnPhase::error)
                broken = "asked up, ended " + std::to_string(static_cast<int>(phase));
            if (wantUp && lastFault == Fault::none && phase != VpnPhase::connected)
                broken = "asked up with a sound core, ended " + std::to_string(static_cast<int>(phase)) + " " +
                         chain.engine->lastStatus().code.value_or("");
            if (wantUp && (lastFault == Fault::neverOpens || lastFault == Fault::stall || lastFault == Fault::startFails) &&
                phase == VpnPhase::connected)
                broken = std::string("connected with a core whose ") + faultName(lastFault);
            // A core that has just crashed is reported a moment later: connected must then turn to error.
            if (broken.empty() && phase == VpnPhase::connected &&
                !pollUntil([&] { return chain.engine->lastStatus().phase != VpnPhase::connected || cores.count() == 1; }, 3s))
                broken = "connected with " + std::to_string(cores.count()) + " cores";
            counted(chain.engine->disconnect(), pending, false);
            if (!pollUntil([&] { return pending->actions == 0; }, 10s) && broken.empty())
                broken = "the closing disconnect never finished";
            if (broken.empty() && !pollUntil([&] { return chain.engine->idle(); }, 5s))
                broken = "the engine kept a timer or controller client after disconnecting";
        }
        chain.quit();
        if (broken.empty() && !pollUntil([&] { return cores.count() == 0; }, 5s))
            broken = "a core outlived the run";
        if (broken.empty() && cores.most() > 1)
            broken = std::to_string(cores.most()) + " cores were alive at once";
    }
    if (broken.empty() && !pollUntil([&] { return openSockets() <= socketsAllowed; }, 5s))
        broken = "sockets left open: " + std::to_string(openSockets() - socketsAllowed) + describeSockets();
    return broken.empty() ? std::string() : broken + " after" + story;
}

} // namespace
} // namespace zarn::test

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    long runs = 20;
    double minutes = 0;
    std::uint32_t seed = std::random_device{}();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--runs")
            runs = std::strtol(argv[i + 1], nullptr, 10);
        else if (flag == "--minutes")
            minutes = std::strtod(argv[i + 1], nullptr);
        else if (flag == "--seed")
            seed = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    }
    if (!zarn::platform::isElevated()) {
        std::printf("storm: skipped: starting a core needs root or CAP_NET_ADMIN\n");
        return 77;
    }
    const auto end = zarn::test::Clock::now() + std::chrono::duration<double, std::ratio<60>>(minutes);
    // Qt and the C library open a few sockets for the whole process the first time a path needs them
    // (seen: a socket pair and one more). Up to three such are allowed over the whole storm; a socket
    // left by every run, or by many, still breaks the invariant.
    const int socketsAllowed = zarn::test::openSockets() + 3;
    long done = 0;
    long kept = 0;
    for (std::uint32_t run = 0; minutes > 0 ? zarn::test::Clock::now() < end : done < runs; ++run) {
        const std::uint32_t runSeed = seed + run;
        const std::string broken = zarn::test::runOnce(runSeed, socketsAllowed);
        ++done;
        if (broken.empty())
            ++kept;
        else
            std::printf("storm: seed %u broke an invariant: %s\n", runSeed, broken.c_str());
        std::fflush(stdout);
    }
    std::printf("storm: %ld/%ld runs kept every invariant (first seed %u)\n", kept, done, seed);
    return kept == done ? 0 : 1;
}
