// Every document the builder can make, judged three ways: by the real core (`sing-box check`, the
// judge), by the stand-in core's strict reading (its schema and its decoder) and by the check of the
// side that runs the core with root's rights. A refusal by the real core fails with its own message;
// where the stand-in and the real core disagree, the stand-in is wrong and the case fails with both
// messages. A few broken documents keep the stand-in's refusals honest the same way.
#include "core_document.h"

#include "app/core/tunnel/sing_box_config.h"
#include "coredoc/document_schema.h"
#include "host/document_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

extern char **environ;

namespace zarn {
namespace {

namespace fs = std::filesystem;

struct Ran {
    int status = -1; // exit status; -1 when it did not start or ended by a signal
    std::string output; // stdout and stderr together
};

// Runs argv with `input` on its standard input and collects what it prints.
Ran run(const std::vector<std::string> &argv, const std::string &input = {})
{
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    Ran ran;
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        ran.output = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return ran;
    }
    // Write and read together: neither side may fill its pipe while the other waits.
    std::size_t written = 0;
    bool writing = !input.empty();
    if (!writing)
        close(in[1]);
    std::array<char, 4096> buffer{};
    while (true) {
        std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{writing ? in[1] : -1, POLLOUT, 0}};
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            break;
        if (writing && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in[1], input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) {
                close(in[1]);
                writing = false;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(out[0], buffer.data(), buffer.size());
            if (n <= 0)
                break;
            ran.output.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
    if (writing)
        close(in[1]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    while (!ran.output.empty() && (ran.output.back() == '\n' || ran.output.back() == '\r'))
        ran.output.pop_back();
    return ran;
}

// The real core: $ZARN_SING_BOX, else the build of scripts/build-sing-box.sh that matches the lock.
// Empty, with the reason, when it is not built.
fs::path realCore(std::string &why)
{
    if (const char *given = std::getenv("ZARN_SING_BOX"); given != nullptr && *given != '\0') {
        if (access(given, X_OK) == 0)
            return given;
        why = std::string("ZARN_SING_BOX names ") + given + ", which is not an executable";
        return {};
    }
    const Ran looked = run({"/bin/bash", ZARN_SOURCE_DIR "/scripts/build-sing-box.sh", "--path"});
    if (looked.status != 0) {
        why = looked.output;
        return {};
    }
    return looked.output.substr(looked.output.rfind('\n') + 1);
}

struct Verdict {
    bool accepted = false;
    std::string message;
};

Verdict realVerdict(const fs::path &core, const std::string &document)
{
    const Ran ran = run({core.string(), "check", "-c", "stdin"}, document);
    return {ran.status == 0, ran.output};
}

// The stand-in reads a document's text in two steps: the schema it shares with the privileged side,
// then its own decoder (references between parts, files that must exist).
Verdict standInVerdict(const std::string &text)
{
    if (const auto fault = coredoc::findSchemaFault(Json::parse(text)))
        return {false, "schema: " + *fault};
    std::string error;
    if (!corestub::decodeCoreDocument(text, "stdin", error))
        return {false, "decoder: " + error};
    return {true, {}};
}

enum class Expect { accepted, refused };

struct Row {
    std::string name;
    Json document;
    bool tunnel = true; // the privileged side sees only tunnel documents; the probe's runs as the user
    Expect expect = Expect::accepted;
    // The privileged check reads keys and kinds, files and listeners, not references between parts:
    // a dangling one reaches the core, which refuses it itself.
    bool privilegedRefuses = false;
};

// The settings' five bandwidth profiles, as tunnelOptions() turns them into hints.
const std::vector<std::pair<std::string, TunnelOptions>> &bandwidthProfiles()
{
    static const std::vector<std::pair<std::string, TunnelOptions>> profiles{
        {"auto", TunnelOptions{std::nullopt, std::nullopt, true, "gvisor"}},
        {"30", TunnelOptions{15, 30, false, "gvisor"}},
        {"60", TunnelOptions{20, 60, false, "gvisor"}},
        {"100", TunnelOptions{40, 100, false, "gvisor"}},
        {"200", TunnelOptions{60, 200, false, "gvisor"}},
    };
    return profiles;
}

class DocumentTable : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string why;
        s_core = realCore(why);
        if (s_core.empty()) {
            s_skip = "the real core is not built (" + why + ")";
            return;
        }
        s_dir = fs::temp_directory_path() / ("zarn-document-table-" + std::to_string(getpid()));
        fs::create_directories(s_dir / "program");
        // The rule sets the core is handed are compiled by the real core from the lab's sources.
        for (const char *name : {"geoip-cn", "geosite-cn"}) {
            const Ran compiled = run({s_core.string(), "rule-set", "compile", "--output",
                                      (s_dir / "program" / (std::string(name) + ".srs")).string(),
                                      ZARN_SOURCE_DIR "/tools/rule-sets/" + std::string(name) + ".json"});
            ASSERT_EQ(compiled.status, 0) << compiled.output;
        }
        fs::create_directories(s_dir / "bare");
        // A REALITY relay's key as the relays publish it: from the core's own generator.
        const Ran keys = run({s_core.string(), "generate", "reality-keypair"});
        ASSERT_EQ(keys.status, 0) << keys.output;
        const auto at = keys.output.find("PublicKey: ");
        ASSERT_NE(at, std::string::npos) << keys.output;
        s_publicKey = keys.output.substr(at + 11, keys.output.find_first_of("\r\n", at) - at - 11);
    }
    static void TearDownTestSuite()
    {
        if (!s_dir.empty())
            fs::remove_all(s_dir);
    }
    void SetUp() override
    {
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
    }

    static fs::path program() { return s_dir / "program"; }

    // The relay shapes a catalogue can hold: Hysteria2 plain, obfuscated, with a port-hopping range,
    // both, and a REALITY endpoint (a relay's TCP twin).
    static std::vector<std::pair<std::string, RelayServer>> relayShapes()
    {
        auto hysteria2 = [](std::string id, std::string host, bool obfs, bool hop) {
            RelayServer s;
            s.id = std::move(id);
            s.city = s.id;
            s.cc = "JP";
            s.endpoint.host = std::move(host);
            s.endpoint.port = 443;
            s.endpoint.password = "relay-password";
            s.endpoint.sni = "relay.zarn.test";
            s.endpoint.insecure = true;
            if (obfs) {
                s.endpoint.obfs = "salamander";
                s.endpoint.obfsPassword = "obfs-password";
            }
            if (hop)
                s.endpoint.hopPorts = "40000:40040";
            return s;
        };
        RelayServer reality;
        reality.id = "jp-tokyo-tcp";
        reality.city = "Tokyo";
        reality.cc = "JP";
        reality.endpoint.host = "100.64.2.2";
        reality.endpoint.port = 443;
        reality.endpoint.protocol = "reality";
        reality.endpoint.uuid = "0b5e1f4c-6a2d-4c1e-9f3a-2d4b6c8e0a12";
        reality.endpoint.publicKey = s_publicKey;
        reality.endpoint.shortId = "0123abcd";
        reality.endpoint.flow = "xtls-rprx-vision";
        reality.endpoint.sni = "www.zarn.test";
        return {
            {"hysteria2", hysteria2("jp-tokyo", "100.64.2.2", false, false)},
            {"hysteria2+obfs", hysteria2("sg-singapore", "100.64.1.2", true, false)},
            {"hysteria2+hop", hysteria2("hk-hongkong", "100.64.3.2", false, true)},
            {"hysteria2+obfs+hop", hysteria2("kr-seoul", "100.64.5.2", true, true)},
            {"reality", reality},
        };
    }

    // A relay named by its host name: not excluded from the tunnel by address.
    static RelayServer namedRelay()
    {
        RelayServer s = relayShapes().front().second;
        s.id = "uk-london";
        s.city = "London";
        s.cc = "GB";
        s.endpoint.host = "london.relay.zarn.test";
        return s;
    }

    static Json sealed(Json document)
    {
        SingBoxConfig::sealController(document, "0123456789abcdef0123456789abcdef0123");
        return document;
    }

    static std::vector<Row> builderRows();
    static std::vector<Row> brokenRows(const Json &good);

    // Judges every row; the real core's checks run a few at a time.
    static void judge(const std::vector<Row> &rows)
    {
        const unsigned width = std::max(2u, std::thread::hardware_concurrency());
        std::vector<Verdict> real(rows.size());
        for (std::size_t first = 0; first < rows.size(); first += width) {
            std::vector<std::future<Verdict>> running;
            for (std::size_t i = first; i < std::min(rows.size(), first + width); ++i)
                running.push_back(std::async(std::launch::async, realVerdict, s_core, rows[i].document.dump()));
            for (std::size_t i = 0; i < running.size(); ++i)
                real[first + i] = running[i].get();
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row &row = rows[i];
            SCOPED_TRACE(row.name);
            // Every side reads the text the window sends, never the builder's tree.
            const std::string text = row.document.dump();
            const Verdict standIn = standInVerdict(text);
            const bool wanted = row.expect == Expect::accepted;
            if (wanted)
                EXPECT_TRUE(real[i].accepted) << "the real core refuses it: " << real[i].message;
            else
                EXPECT_FALSE(real[i].accepted) << "the real core accepts this broken document";
            EXPECT_EQ(standIn.accepted, real[i].accepted)
                << "the stand-in and the real core disagree. Real core: "
                << (real[i].accepted ? "accepts" : real[i].message)
                << ". Stand-in: " << (standIn.accepted ? "accepts" : standIn.message);
            if (row.tunnel) {
                const host::CheckedDocument checked = host::CheckCoreDocument(text, program());
                EXPECT_EQ(checked.fault.has_value(), row.privilegedRefuses)
                    << "the privileged check " << (checked.fault ? "refuses it: " + *checked.fault : "accepts it");
            }
        }
    }

    static inline fs::path s_core;
    static inline fs::path s_dir;
    static inline std::string s_skip;
    static inline std::string s_publicKey;
};

std::vector<Row> DocumentTable::builderRows()
{
    const auto shapes = relayShapes();
    const auto &profiles = bandwidthProfiles();
    std::vector<Row> rows;
    std::size_t n = 0;

    // The whole document: every mode, routing choice, kill switch and stack, with every relay shape
    // as the relay (in ghost mode the exit); bandwidth profiles and ghost entries take turns so that
    // each meets every relay shape.
    const std::vector<std::pair<std::string, ConnectMode>> modes{
        {"smart", ConnectMode::smart}, {"fixed", ConnectMode::fixed}, {"ghost", ConnectMode::ghost}};
    // China-direct with the rule sets beside the program, and without them (split by lists only).
    const std::vector<std::pair<std::string, std::optional<fs::path>>> routings{
        {"global", std::nullopt}, {"china-direct", program()}, {"china-direct without rule sets", s_dir / "bare"}};
    for (const auto &[modeName, mode] : modes) {
        for (const auto &[routingName, folder] : routings) {
            for (bool killSwitch : {false, true}) {
                for (const char *stack : {"gvisor", "mixed"}) {
                    for (const auto &[shapeName, relay] : shapes) {
                        const auto &[profileName, profile] = profiles[(n / shapes.size()) % profiles.size()];
                        TunnelDocumentRequest r;
                        r.server = relay;
                        r.mode = mode;
                        r.chinaDirect = folder.has_value();
                        r.executableDirectory = folder.value_or(program());
                        r.strictRoute = killSwitch;
                        r.options = profile;
                        r.options.stack = stack;
                        std::string entryName;
                        if (mode == ConnectMode::ghost) {
                            const auto &entry = shapes[(n / shapes.size() + 1) % shapes.size()];
                            r.ghostEntry = entry.second;
                            entryName = " entry " + entry.first;
                        }
                        r.fleet = {relay, namedRelay()};
                        if (r.ghostEntry)
                            r.fleet.push_back(*r.ghostEntry);
                        rows.push_back({modeName + ", " + routingName + (killSwitch ? ", kill switch" : "") + ", " +
                                            stack + ", bandwidth " + profileName + ", " + shapeName + entryName,
                                        sealed(SingBoxConfig::build(r))});
                        ++n;
                    }
                }
            }
        }
    }

    // Ghost chains: every entry shape before every exit shape, and the one-hop ghost (entry = exit).
    for (const auto &[exitName, exit] : shapes) {
        for (const auto &[entryName, entryShape] : shapes) {
            RelayServer entry = entryShape;
            const bool sameRelay = exitName == entryName;
            TunnelDocumentRequest r;
            r.server = exit;
            r.mode = ConnectMode::ghost;
            r.ghostEntry = entry;
            r.fleet = {exit, entry};
            r.chinaDirect = true;
            r.executableDirectory = program();
            r.options = profiles[n++ % profiles.size()].second;
            rows.push_back({"ghost chain " + entryName + " -> " + exitName + (sameRelay ? " (one hop)" : ""),
                            sealed(SingBoxConfig::build(r))});
        }
    }

    // Hosts that look like IPv4 addresses but are names to the core: in the fleet, as the relay and as
    // a ghost entry, they are dialled by name and kept out of the tunnel's excluded addresses.
    for (const std::string host : {"999.1.1.1", "01.2.3.4", "1.2.3.04", "256.0.0.1"}) {
        RelayServer lookalike = namedRelay();
        lookalike.id = "xx-" + host;
        lookalike.endpoint.host = host;
        TunnelDocumentRequest r;
        r.server = lookalike;
        r.mode = ConnectMode::ghost;
        r.ghostEntry = lookalike;
        r.ghostEntry->id = "xx-entry";
        r.fleet = {lookalike, shapes.front().second, namedRelay()};
        r.executableDirectory = program();
        rows.push_back({"host " + host + " is a name", sealed(SingBoxConfig::build(r))});
    }

    // The probe document: the whole fleet (every shape and a named host) under every bandwidth
    // profile, and an empty fleet.
    std::vector<RelayServer> fleet;
    for (const auto &shape : shapes)
        fleet.push_back(shape.second);
    fleet.push_back(namedRelay());
    for (const auto &[profileName, profile] : profiles)
        rows.push_back({"probe, bandwidth " + profileName,
                        SingBoxConfig::delayProbeFleet(profile, 41000, "0123456789abcdef", fleet), false});
    rows.push_back({"probe, no relays", SingBoxConfig::delayProbeFleet(TunnelOptions{}, 41000, "0123456789abcdef", {}),
                    false});
    return rows;
}

// Faults the stand-in must refuse where the real core's check does: a key nobody knows, a value of the
// wrong kind, an outbound type or an address the core cannot read, references it resolves before it
// runs. (Those it resolves only when it starts, a dangling detour say, pass `check`; the stand-in's
// own tests hold its words for them.)
std::vector<Row> DocumentTable::brokenRows(const Json &good)
{
    std::vector<Row> rows;
    auto broken = [&](std::string name, auto change, bool schemaFault = true) {
        Json document = good;
        change(document);
        rows.push_back({"broken: " + std::move(name), std::move(document), true, Expect::refused, schemaFault});
    };
    broken("unknown key in the TUN inbound", [](Json &d) { d["inbounds"][0]["mtu_size"] = 1280; });
    broken("unknown top-level key", [](Json &d) { d["experiment"] = Json::object(); });
    broken("port given as text", [](Json &d) { d["outbounds"][0]["server_port"] = "443"; });
    broken("unknown outbound type", [](Json &d) { d["outbounds"][0]["type"] = "hysteria3"; });
    broken("interface address without a prefix", [](Json &d) { d["inbounds"][0]["address"][0] = "172.19.88.1"; });
    broken("unknown key in REALITY", [](Json &d) {
        for (Json &out : d["outbounds"])
            if (out["type"] == "vless")
                out["tls"]["reality"]["publickey"] = "x";
    });
    broken("a list where a text goes", [](Json &d) { d["route"]["final"] = Json::array({"proxy"}); });
    broken("two outbounds with one tag", [](Json &d) { d["outbounds"][2]["tag"] = "proxy"; }, false);
    broken("a DNS rule naming a missing rule set", [](Json &d) { d["dns"]["rules"][0]["rule_set"] = {"geo"}; },
           false);
    broken("a domain resolver that is not there", [](Json &d) { d["route"]["default_domain_resolver"] = "nowhere"; },
           false);
    return rows;
}

TEST_F(DocumentTable, EveryBuilderDocumentIsAcceptedByTheRealCoreTheStandInAndThePrivilegedCheck)
{
    const std::vector<Row> rows = builderRows();
    // 180 whole documents, 25 ghost chains, 4 look-alike hosts, 6 probe documents.
    ASSERT_EQ(rows.size(), 215u);
    judge(rows);
}

TEST_F(DocumentTable, BrokenDocumentsAreRefusedByTheRealCoreAndTheStandInAlike)
{
    const auto shapes = relayShapes();
    TunnelDocumentRequest r;
    r.server = shapes.front().second;
    r.ghostEntry = shapes.back().second;
    r.mode = ConnectMode::ghost;
    r.chinaDirect = true;
    r.executableDirectory = program();
    judge(brokenRows(sealed(SingBoxConfig::build(r))));
}

} // namespace
} // namespace zarn
