// The stand-in core as its users meet it: a real child process, its controller on loopback, and a
// real connectivity-check server answering 204.
#include "sample_documents.h"
#include "stub_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace zarn::corestub::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::ordered_json;

// The controller secret that the tests write into their documents and bearer() sends. One test
// also searches the stub's output for it, so it should not be text the stub would print anyway.
constexpr const char *kSecret = "ctl-secret-91d2";

long long millisSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The connectivity check the delay tests fetch: 204 at /generate_204, counting its visitors. It speaks
// plain HTTP, and is named by an https:// address, as the client names its check: the stand-in asks
// such an address in plain HTTP.
class CheckServer {
public:
    // The port is bound here, before the thread starts, so url() is right as soon as the
    // constructor returns. The loop at the end waits up to 5 s for the server to run, so that
    // requests and the destructor's stop() meet a running server.
    CheckServer()
    {
        // httplib passes HEAD requests to Get handlers too, which is how lastMethod() can report
        // HEAD. Handlers run on the server's threads, hence the mutex for the string and the
        // atomic counter.
        m_server.Get("/generate_204", [this](const httplib::Request &request, httplib::Response &response) {
            {
                std::lock_guard lock(m_mutex);
                m_lastMethod = request.method;
            }
            ++m_hits;
            response.status = 204;
        });
        // Counts a visit like the other path but takes 120 ms to answer, a known minimum that the
        // round-trip test adds to a relay's simulated delay. It leaves m_lastMethod alone.
        m_server.Get("/slow_204", [this](const httplib::Request &, httplib::Response &response) {
            ++m_hits;
            std::this_thread::sleep_for(120ms); // a far-away check host
            response.status = 204;
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        const auto deadline = Clock::now() + 5s;
        while (!m_server.is_running() && Clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
    }
    ~CheckServer()
    {
        // stop() makes listen_after_bind() return; without it the join would not end.
        m_server.stop();
        m_thread.join();
    }
    std::string url(const std::string &path = "/generate_204") const
    {
        return "https://127.0.0.1:" + std::to_string(m_port) + path;
    }
    std::string plainUrl(const std::string &path = "/generate_204") const
    {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int hits() const { return m_hits; }
    std::string lastMethod() const
    {
        std::lock_guard lock(m_mutex);
        return m_lastMethod;
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<int> m_hits{0};
    mutable std::mutex m_mutex;
    std::string m_lastMethod;
};

// What a request came to. A status of -1 means that no HTTP answer arrived; elapsedMs is filled in
// either way.
struct Reply {
    int status = 0;
    std::string body;
    long long elapsedMs = 0;
};

class CoreStubTest : public ::testing::Test {
protected:
    using DocumentFor = std::function<ordered_json(int controllerPort)>;

    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "corestub-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the string itself, so pattern holds the path of the
        // created folder afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        // The stub goes first because it works in this folder. The error code keeps a failed
        // removal from throwing out of TearDown.
        m_stub.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // Starts the stub on a free controller port and waits until the controller answers. A port
    // taken between choosing and binding makes the stub exit; then another port is tried.
    void launch(const DocumentFor &document, const std::map<std::string, std::string> &environment = {})
    {
        // The document is built anew on each attempt because it names the port. The ASSERT_ and
        // FAIL macros of gtest return from the function at once, which is why launch() has to
        // return void.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = freeLoopbackPort();
            writeConfig(document(m_port).dump());
            m_stub = StubProcess::start({"run", "-c", "tun.json", "-D", m_dir.string()}, environment, m_dir);
            if (waitForPort(m_port, *m_stub, 5s))
                return;
            // waitForPort() can fail in two ways. A stub that still runs was too slow, which fails
            // the test. One that exited is excused only by a port already in use, and then the
            // loop tries another.
            ASSERT_TRUE(m_stub->hasExited()) << "controller did not open within 5 s";
            ASSERT_NE(m_stub->standardError().find("address already in use"), std::string::npos)
                << m_stub->standardError();
        }
        FAIL() << "no free controller port";
    }

    // Runs the stub on a document that must be refused; returns its stderr.
    std::string runRefused(const std::string &configText)
    {
        writeConfig(configText);
        m_stub = StubProcess::start({"run", "-c", "tun.json", "-D", m_dir.string()}, {}, m_dir);
        // A refused document gives exit status 1, unlike a wrong command line, which gives 2. A
        // stub still running after 5 s yields no status and fails the expectation too.
        const auto status = m_stub->waitForExit(5s);
        EXPECT_EQ(status, std::optional<int>(1)) << m_stub->standardError();
        return m_stub->standardError();
    }

    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before a stub is started on it.
    void writeConfig(const std::string &text) { std::ofstream(m_dir / "tun.json", std::ios::binary) << text; }

    httplib::Headers bearer(const std::string &secret = kSecret) const
    {
        return {{"Authorization", "Bearer " + secret}};
    }

    // Makes a fresh client per call, so calls from several threads share no connection.
    Reply get(const std::string &target, const httplib::Headers &headers) const
    {
        httplib::Client client("127.0.0.1", m_port);
        // Longer than the largest timeout the controller accepts, 32767 ms, so a late answer is
        // not cut off on this side.
        client.set_read_timeout(40s);
        const auto start = Clock::now();
        const auto result = client.Get(target, headers);
        if (!result)
            return {-1, "", millisSince(start)};
        return {result->status, result->body, millisSince(start)};
    }

    // The query is passed on as written, so a test can leave out the timeout or spoil it.
    // Addresses in it need encoded() first.
    Reply delay(const std::string &tag, const std::string &query) const
    {
        return get("/proxies/" + tag + "/delay?" + query, bearer());
    }

    // Escapes the characters that have a meaning in a query, so the whole address arrives as the
    // one value of url=.
    static std::string encoded(const std::string &url) { return httplib::detail::encode_query_param(url); }

    std::filesystem::path m_dir;
    int m_port = 0;
    std::unique_ptr<StubProcess> m_stub;
    CheckServer m_check;
};

// Each document is launched in turn and judged by a delay request through the direct outbound,
// which involves no relay. The table holds functions rather than documents because launch()
// chooses the port.
TEST_F(CoreStubTest, tunnelAndProbeDocumentsAreAcceptedAndTheControllerAnswers)
{
    const std::map<std::string, CoreStubTest::DocumentFor> documents = {
        {"tunnel",
         [this](int port) {
             return tunnelDocument(port, kSecret, m_dir);
         }},
        {"probe",
         [](int port) {
             return probeDocument(port, kSecret, {"127.0.0.2", "relay.example.net"});
         }},
        {"empty probe",
         [](int port) {
             return probeDocument(port, kSecret, {});
         }},
        // The real core takes any listening address; the stand-in takes the document too but stays on
        // loopback.
        {"controller named off loopback",
         [this](int port) {
             // Just the host part changes. The port stays the one launch() chose, and get() still
             // connects to 127.0.0.1.
             ordered_json document = tunnelDocument(port, kSecret, m_dir);
             document["experimental"]["clash_api"]["external_controller"] = "0.0.0.0:" + std::to_string(port);
             return document;
         }},
    };
    for (const auto &[name, document] : documents) {
        SCOPED_TRACE(name);
        launch(document);
        const Reply reply = delay("direct", "timeout=2000&url=" + encoded(m_check.url()));
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_NE(m_stub->standardOutput().find("INFO[0000] sing-box started"), std::string::npos);
        m_stub.reset();
    }
}

// Each case breaks one thing in a tunnel document that is otherwise accepted. The start of the
// message tells the stage that refused it: decoding the config, creating the service or starting
// it.
TEST_F(CoreStubTest, aDocumentWithAFaultIsRefusedBeforeTheControllerOpens)
{
    struct Case {
        const char *name;
        std::function<void(ordered_json &)> spoil;
        std::string expected;
    };
    // The stub repeats the path as it was given to -c, so the bare file name appears here and not
    // the folder.
    const std::string at = "decode config at tun.json: ";
    // The expected texts are searched for, not compared whole, so some stop early, for example at
    // ParseAddr( where the rest is left unchecked. Numbers in brackets are positions counted from
    // 0: outbounds[1] is the outbound tagged proxy.
    const std::vector<Case> cases = {
        {"unknown key deep inside tls.reality",
         [](ordered_json &d) { d["outbounds"][0]["tls"]["reality"]["publickey"] = "pk"; },
         at + "json: unknown field \"publickey\""},
        {"unknown top-level key", [](ordered_json &d) { d["ntp"] = ordered_json::object(); },
         at + "json: unknown field \"ntp\""},
        {"unknown key in a nested logical rule",
         [](ordered_json &d) { d["route"]["rules"][2]["rules"][1]["ports"] = 53; },
         at + "json: unknown field \"ports\""},
        {"unknown key in a dns server",
         [](ordered_json &d) { d["dns"]["servers"][1]["address"] = "223.5.5.5"; },
         at + "json: unknown field \"address\""},
        {"unknown key in a rule-set entry", [](ordered_json &d) { d["route"]["rule_set"][0]["url"] = "x"; },
         at + "json: unknown field \"url\""},
        {"key of another protocol", [](ordered_json &d) { d["outbounds"][1]["uuid"] = "u"; },
         at + "json: unknown field \"uuid\""},
        {"key of another object", [](ordered_json &d) { d["log"]["password"] = "p"; },
         at + "json: unknown field \"password\""},
        {"value of the wrong kind", [](ordered_json &d) { d["outbounds"][1]["server_port"] = "8443"; },
         at + "json: cannot unmarshal string into outbounds[1].server_port"},
        {"unknown outbound type", [](ordered_json &d) { d["outbounds"][1]["type"] = "hysteria3"; },
         at + "unknown outbound type: \"hysteria3\""},
        {"interface address without its prefix length",
         [](ordered_json &d) { d["inbounds"][0]["address"][1] = "fdfe:dcba:9876::1"; },
         at + "inbounds[0].address: netip.ParsePrefix(\"fdfe:dcba:9876::1\"): no '/'"},
        {"malformed IPv6 interface address",
         [](ordered_json &d) { d["inbounds"][0]["address"][1] = "fdfe:dcba:9876:::1/126"; },
         at + "inbounds[0].address: netip.ParsePrefix(\"fdfe:dcba:9876:::1/126\"): ParseAddr("},
        {"IPv6 prefix longer than the address",
         [](ordered_json &d) { d["inbounds"][0]["address"][1] = "fdfe:dcba:9876::1/129"; },
         at + "inbounds[0].address: netip.ParsePrefix(\"fdfe:dcba:9876::1/129\"): prefix length out of range"},
        {"IPv4 prefix longer than the address", [](ordered_json &d) { d["inbounds"][0]["address"] = "172.19.88.1/33"; },
         at + "inbounds[0].address: netip.ParsePrefix(\"172.19.88.1/33\"): prefix length out of range"},
        {"excluded route that is a host name",
         [](ordered_json &d) { d["inbounds"][0]["route_exclude_address"][0] = "relay.example/32"; },
         at + "inbounds[0].route_exclude_address: netip.ParsePrefix(\"relay.example/32\"): ParseAddr("},
        {"excluded route with a signed length",
         [](ordered_json &d) { d["inbounds"][0]["route_exclude_address"][1] = "127.0.0.7/+32"; },
         at + "inbounds[0].route_exclude_address: netip.ParsePrefix(\"127.0.0.7/+32\"): bad bits after slash"},
        {"no controller address",
         [](ordered_json &d) { d["experimental"]["clash_api"].erase("external_controller"); },
         at + "experimental.clash_api.external_controller is missing"},
        {"no experimental section", [](ordered_json &d) { d.erase("experimental"); },
         at + "experimental.clash_api.external_controller is missing"},
        // The real core's own words for each (sing-box 1.14.1).
        {"detour to a missing outbound", [](ordered_json &d) { d["outbounds"][1]["detour"] = "entri"; },
         "start service: dependency[entri] not found for outbound[proxy]"},
        {"route to a missing outbound", [](ordered_json &d) { d["route"]["final"] = "proxi"; },
         "start service: default outbound not found: proxi"},
        {"two outbounds with one tag", [](ordered_json &d) { d["outbounds"][2]["tag"] = "proxy"; },
         at + "duplicate outbound/endpoint tag: proxy"},
        {"DNS through a missing outbound", [](ordered_json &d) { d["dns"]["servers"][0]["detour"] = "proxi"; },
         "start service: start dns/tcp[remote]: outbound detour not found: proxi"},
        {"DNS to a missing server", [](ordered_json &d) { d["dns"]["final"] = "remot"; },
         "start service: default DNS server not found: remot"},
        {"rule-set file missing",
         [this](ordered_json &d) { d["route"]["rule_set"][1]["path"] = (m_dir / "no.srs").string(); },
         "create service: initialize router: parse rule-set[1]: open "},
        {"a DNS rule naming a missing rule set", [](ordered_json &d) { d["dns"]["rules"][0]["rule_set"] = {"geo"}; },
         "create service: initialize dns router: dns rule[0]: rule-set not found: geo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh document per case keeps one fault from reaching the next. The controller is not
        // meant to open, so the port merely fills its field.
        ordered_json document = tunnelDocument(freeLoopbackPort(), kSecret, m_dir);
        c.spoil(document);
        const std::string stderrText = runRefused(document.dump());
        EXPECT_NE(stderrText.find("FATAL[0000] " + c.expected), std::string::npos) << stderrText;
    }
}

TEST_F(CoreStubTest, textThatIsNotJsonIsRefusedWithTheDecodeMessage)
{
    // The comma before the closing brace is not valid JSON, and the outer object is not closed
    // either. The prefix alone is checked, not the parser's own words.
    const std::string stderrText = runRefused(R"({"log": {"level": "warn",})");
    EXPECT_NE(stderrText.find("FATAL[0000] decode config at tun.json: "), std::string::npos) << stderrText;
}

TEST_F(CoreStubTest, aNumberBeyondTheRangeOfADoubleIsRefusedNamingItsValue)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1e400", "outbounds[1].server_port"},
        {"-1E+999", "outbounds[1].server_port"},
    };
    for (const auto &[number, path] : cases) {
        SCOPED_TRACE(number);
        ordered_json document = tunnelDocument(freeLoopbackPort(), kSecret, m_dir);
        // A double cannot hold 1e400, so the number cannot be set through the JSON library. A
        // placeholder of nine digits is written first and its 9 characters are replaced in the
        // dumped text, so that 987654321 becomes 1e400. The message must then repeat the number
        // exactly as spelled.
        document["outbounds"][1]["server_port"] = 987654321;
        std::string text = document.dump();
        text.replace(text.find("987654321"), 9, number);
        const std::string stderrText = runRefused(text);
        EXPECT_NE(stderrText.find("FATAL[0000] decode config at tun.json: json: cannot unmarshal number " + number +
                                  " into " + path),
                  std::string::npos)
            << stderrText;
    }
}

TEST_F(CoreStubTest, aCommandLineOtherThanRunIsAUsageError)
{
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {"no arguments", {}, {}, "Usage"},
        {"another command", {"check", "-c", "tun.json"}, {}, "Usage"},
        {"no config", {"run", "-D", "."}, {}, "Usage"},
        {"flag without value", {"run", "-c"}, {}, "Usage"},
        {"unknown flag", {"run", "-c", "tun.json", "--disable-color"}, {}, "Usage"},
        {"malformed switch",
         {"run", "-c", "tun.json"},
         {{"ZARN_STUB_DELAY_MS", "127.0.0.7:150"}},
         "ZARN_STUB_DELAY_MS"},
        {"malformed flag",
         {"run", "-c", "tun.json"},
         {{"ZARN_STUB_IGNORE_SIGTERM", "yes"}},
         "ZARN_STUB_IGNORE_SIGTERM"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_stub = StubProcess::start(c.args, c.environment, m_dir);
        EXPECT_EQ(m_stub->waitForExit(5s), std::optional<int>(2));
        EXPECT_NE(m_stub->standardError().find(c.expected), std::string::npos) << m_stub->standardError();
    }
}

TEST_F(CoreStubTest, everyRequestNeedsTheDocumentsSecret)
{
    launch([](int port) { return probeDocument(port, kSecret, {"127.0.0.2"}); });
    const std::string delayTarget = "/proxies/direct/delay?timeout=2000&url=" + encoded(m_check.url());
    struct Case {
        const char *name;
        httplib::Headers headers;
        int status;
    };
    // The near misses matter: the wrong secret differs in its last character alone, and the longer
    // one begins with the right secret, so comparing a prefix would accept it. The last row holds
    // because HTTP header names ignore case.
    const std::vector<Case> cases = {
        {"no header", {}, 401},
        {"wrong secret", bearer("ctl-secret-91d3"), 401},
        {"secret with a suffix", bearer(std::string(kSecret) + "x"), 401},
        {"another scheme", {{"Authorization", std::string("Basic ") + kSecret}}, 401},
        {"the secret", bearer(), 200},
        {"header name in lower case", {{"authorization", std::string("Bearer ") + kSecret}}, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = get(delayTarget, c.headers);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 401) {
            EXPECT_EQ(reply.body, R"({"message":"Unauthorized"})");
        }
    }
    EXPECT_EQ(get("/traffic", {}).status, 401);
}

TEST_F(CoreStubTest, aDocumentWithoutSecretAsksForNoAuthorization)
{
    launch([](int port) { return probeDocument(port, "", {"127.0.0.2"}); });
    // Calls get() with no headers, since delay() would add the bearer header.
    EXPECT_EQ(get("/proxies/direct/delay?timeout=2000&url=" + encoded(m_check.url()), {}).status, 200);
}

TEST_F(CoreStubTest, delayIsTheRealRoundTripPlusTheRelaysSimulatedDelay)
{
    launch([](int port) { return probeDocument(port, kSecret, {"127.0.0.2"}); },
           {{"ZARN_STUB_DELAY_MS", "127.0.0.2=150"}});
    const int hitsBefore = m_check.hits();
    const Reply reply = delay("p0", "timeout=3000&url=" + encoded(m_check.url("/slow_204")));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const int measured = nlohmann::json::parse(reply.body).at("delay").get<int>();
    // The bound is 150 + 120 = 270 ms. A stub that returned just the simulated delay would give
    // 150, and one that just timed the fetch would give about 120.
    EXPECT_GE(measured, 150 + 120); // simulated relay + the check host's own answer time
    EXPECT_LT(measured, 3000);
    // The figure cannot exceed what the client itself waited; the extra 1 ms allows for rounding
    // on the two sides.
    EXPECT_LE(measured, reply.elapsedMs + 1);
    EXPECT_EQ(m_check.hits(), hitsBefore + 1); // the check host was really asked

    const Reply direct = delay("direct", "timeout=3000&url=" + encoded(m_check.url()));
    ASSERT_EQ(direct.status, 200) << direct.body;
    // A fetch over loopback can take less than 1 ms, yet the reported delay must not be 0.
    EXPECT_GE(nlohmann::json::parse(direct.body).at("delay").get<int>(), 1);
}

TEST_F(CoreStubTest, delayAnswersEachFailureLikeTheRealController)
{
    // p0 is quick, p1's relay is unreachable, p2's relay is slow (by host:port).
    launch(
        [](int port) {
            return probeDocument(port, kSecret, {"127.0.0.2", "127.0.0.3", "127.0.0.4"});
        },
        {{"ZARN_STUB_UNREACHABLE", "127.0.0.3"}, {"ZARN_STUB_DELAY_MS", "127.0.0.4:443=400"}});
    // Has to live until the loop ends: the stalled case needs its port open but silent.
    const SilentListener silent;
    const std::string ok = "&url=" + encoded(m_check.url());
    const std::string refused =
        "&url=" + encoded("https://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/");
    const std::string stalled = "&url=" + encoded("https://127.0.0.1:" + std::to_string(silent.port()) + "/");
    const std::string timeout = R"({"message":"Timeout"})";
    const std::string failed = R"({"message":"An error occurred in the delay test"})";
    const std::string invalid = R"({"message":"Body invalid"})";
    const std::string missing = R"({"message":"Resource not found"})";
    struct Case {
        const char *name;
        std::string tag;
        std::string query;
        int status;
        std::string body;     // empty: not checked
        long long maxElapsed; // the answer comes no later than this (ms)
    };
    // The time limits are the expected wait plus some slack: p2 needs 400 ms against a timeout of
    // 200, so its 504 must arrive by 200 + 300 = 500 ms. 32767 and 32768 stand on either side of
    // the end of the accepted range. An unknown tag with a bad timeout gives 404, which shows that
    // the tag is looked at first. ok.substr(1) drops the leading & and leaves url= as the whole
    // query.
    const std::vector<Case> cases = {
        {"largest timeout", "p0", "timeout=32767" + ok, 200, "", 2000},
        {"relay slower than the timeout", "p2", "timeout=200" + ok, 504, timeout, 200 + 300},
        {"check host never answers", "direct", "timeout=300" + stalled, 504, timeout, 300 + 300},
        {"unreachable relay", "p1", "timeout=3000" + ok, 503, failed, 1000},
        {"check host refuses", "direct", "timeout=3000" + refused, 503, failed, 1000},
        {"a name that does not resolve", "direct", "timeout=3000&url=" + encoded("https://nowhere.invalid/"), 503,
         failed, 1000},
        {"timeout missing", "p0", ok.substr(1), 400, invalid, 1000},
        {"timeout not a number", "p0", "timeout=abc" + ok, 400, invalid, 1000},
        {"timeout above 32767", "p0", "timeout=40000" + ok, 400, invalid, 1000},
        {"timeout just above the range", "p0", "timeout=32768" + ok, 400, invalid, 1000},
        {"unknown tag", "p9", "timeout=1000" + ok, 404, missing, 1000},
        {"unknown tag wins over a bad timeout", "p9", "timeout=abc" + ok, 404, missing, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = delay(c.tag, c.query);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body);
        }
        EXPECT_LE(reply.elapsedMs, c.maxElapsed);
    }
}

TEST_F(CoreStubTest, delayMeasuresOnlyHttpsAddressesAndAsksWithHead)
{
    launch([](int port) { return probeDocument(port, kSecret, {"127.0.0.2"}); });
    const int before = m_check.hits();
    const Reply named = delay("p0", "timeout=3000&url=" + encoded(m_check.url()));
    ASSERT_EQ(named.status, 200) << named.body;
    EXPECT_EQ(m_check.hits(), before + 1);
    EXPECT_EQ(m_check.lastMethod(), "HEAD");

    // Like the real core, an empty or plain-http:// address is replaced by the core's default one
    // (which may or may not be reachable from here): the check host named that way is never asked.
    for (const std::string &query : {"timeout=1500&url=" + encoded(m_check.plainUrl()), std::string("timeout=1500")}) {
        SCOPED_TRACE(query);
        const Reply replaced = delay("p0", query);
        // The outcome depends on whether the default address can be reached, so a success, a
        // failed fetch and a timeout are equally accepted. The proof is the visit counter after
        // the loop, which must not have moved.
        EXPECT_TRUE(replaced.status == 200 || replaced.status == 503 || replaced.status == 504) << replaced.body;
    }
    EXPECT_EQ(m_check.hits(), before + 1);
}

TEST_F(CoreStubTest, aDetourChainAddsTheDelaysOfBothRelays)
{
    // entry: 127.0.0.6:443, proxy: 127.0.0.7:8443 dialled through entry.
    const auto tunnel = [this](int port) {
        return tunnelDocument(port, kSecret, m_dir);
    };
    const std::string query = "timeout=3000&url=" + encoded(m_check.url());
    // A relay can be named by host alone or by host and port. A request through proxy pays for
    // both hops, 100 + 150 = 250 ms, and one through entry for its own 100. The bounds are lower
    // ones because the real fetch time comes on top.
    launch(tunnel, {{"ZARN_STUB_DELAY_MS", "127.0.0.6=100,127.0.0.7:8443=150"}});
    const Reply proxy = delay("proxy", query);
    ASSERT_EQ(proxy.status, 200) << proxy.body;
    EXPECT_GE(nlohmann::json::parse(proxy.body).at("delay").get<int>(), 250);
    const Reply entry = delay("entry", query);
    ASSERT_EQ(entry.status, 200) << entry.body;
    EXPECT_GE(nlohmann::json::parse(entry.body).at("delay").get<int>(), 100);

    m_stub.reset();
    launch(tunnel, {{"ZARN_STUB_UNREACHABLE", "127.0.0.6"}});
    EXPECT_EQ(delay("proxy", query).status, 503); // its entry relay is down
    EXPECT_EQ(delay("direct", query).status, 200);
}

TEST_F(CoreStubTest, aSilentRelayHoldsTheDelayTestUntilItsTimeoutOrUntilTheCoreGivesUp)
{
    // entry: 127.0.0.6:443 over TCP (vless), proxy: 127.0.0.7:8443 over UDP (hysteria2) through entry.
    const std::string url = "&url=" + encoded(m_check.url());
    launch([this](int port) { return tunnelDocument(port, kSecret, m_dir); }, {{"ZARN_STUB_SILENT", "127.0.0.6"}});
    struct Case {
        const char *name;
        std::string tag;
        int timeout;
        int status;
        long long atLeast;
        long long atMost;
    };
    // The windows open 100 ms before the expected moment, 1500 ms for the timeout or 5000 ms for
    // the dial, and close later with more slack. The status tells which came first: 504 for the
    // timeout, 503 for the dial. proxy waits as long as entry does because it is dialled through
    // entry.
    const std::vector<Case> cases = {
        {"the timeout comes first", "entry", 1500, 504, 1400, 2200},
        // As the real core: a TCP dial gives up after 5 s, before a longer timeout.
        {"the dial gives up first", "entry", 8000, 503, 4900, 6500},
        {"through the silent relay", "proxy", 8000, 503, 4900, 6500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = delay(c.tag, "timeout=" + std::to_string(c.timeout) + url);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_GE(reply.elapsedMs, c.atLeast);
        EXPECT_LE(reply.elapsedMs, c.atMost);
    }
    EXPECT_EQ(delay("direct", "timeout=2000" + url).status, 200);

    // A silent UDP relay: the core waits for the whole timeout (its own limit is 15 s).
    m_stub.reset();
    launch([this](int port) { return tunnelDocument(port, kSecret, m_dir); },
           {{"ZARN_STUB_SILENT", "127.0.0.7:8443"}});
    const Reply udp = delay("proxy", "timeout=1500" + url);
    EXPECT_EQ(udp.status, 504) << udp.body;
    EXPECT_GE(udp.elapsedMs, 1400);
    EXPECT_EQ(delay("entry", "timeout=2000" + url).status, 200);
}

TEST_F(CoreStubTest, concurrentDelayTestsRunSideBySide)
{
    launch(
        [](int port) {
            return probeDocument(port, kSecret, {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"});
        },
        {{"ZARN_STUB_DELAY_MS", "127.0.0.2=300,127.0.0.3=300,127.0.0.4=300,127.0.0.5=300"}});
    const auto start = Clock::now();
    std::vector<std::future<Reply>> replies;
    // std::launch::async gives every request its own thread. With the default policy the calls
    // could be put off until get() and run one by one.
    for (int i = 0; i < 4; ++i)
        replies.push_back(std::async(std::launch::async, [this, i] {
            return delay("p" + std::to_string(i), "timeout=5000&url=" + encoded(m_check.url()));
        }));
    for (auto &reply : replies)
        EXPECT_EQ(reply.get().status, 200);
    EXPECT_LT(millisSince(start), 4 * 300); // one after another would take 1200 ms at least
}

TEST_F(CoreStubTest, trafficStreamsOneLineOfTheConfiguredFiguresPerSecond)
{
    launch([](int port) { return probeDocument(port, kSecret, {"127.0.0.2"}); },
           {{"ZARN_STUB_TRAFFIC", "1234:5678"}});
    httplib::Client client("127.0.0.1", m_port);
    client.set_read_timeout(5s);
    std::string buffer;
    std::vector<std::string> lines;
    std::vector<Clock::time_point> arrivals;
    std::string contentType;
    std::string transfer;
    Clock::time_point headersAt;
    const auto start = Clock::now();
    // The result is not looked at: hanging up from the receiver makes httplib report a cancelled
    // request, although the test has what it needs.
    client.Get(
        "/traffic", bearer(),
        [&](const httplib::Response &response) {
            // This handler runs once the headers are complete and before the body is delivered, so
            // the time taken here is that of the headers alone.
            headersAt = Clock::now();
            contentType = response.get_header_value("Content-Type");
            transfer = response.get_header_value("Transfer-Encoding");
            return true;
        },
        [&](const char *data, std::size_t length) {
            // A chunk need not match a line, so bytes are gathered and cut at each newline. A
            // piece such as {"up":12 stays in the buffer until the rest arrives.
            buffer.append(data, length);
            for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
                lines.push_back(buffer.substr(0, end));
                arrivals.push_back(Clock::now());
                buffer.erase(0, end + 1);
            }
            return lines.size() < 2; // enough: hang up
        });
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 asks whether the text begins with application/json, so a charset after
    // it is allowed.
    EXPECT_EQ(contentType.rfind("application/json", 0), 0u) << contentType;
    EXPECT_EQ(transfer, "chunked");
    for (const std::string &line : lines)
        EXPECT_EQ(line, R"({"up":1234,"down":5678})");
    // The first line comes after a full interval and not at once. The bound of 900 ms leaves 100
    // ms for inexact timing.
    EXPECT_GE(arrivals[0] - start, 900ms);
    // The headers come with the first line, as the real controller sends them.
    EXPECT_GE(headersAt - start, 900ms);
    EXPECT_GE(arrivals[1] - arrivals[0], 900ms);
    EXPECT_LE(arrivals[1] - arrivals[0], 1500ms);

    // The feed stopped when we hung up; the controller still serves.
    EXPECT_EQ(delay("direct", "timeout=2000&url=" + encoded(m_check.url())).status, 200);
}

TEST_F(CoreStubTest, sigtermStopsCleanlyWhileTheTrafficFeedIsOpenAndNoSecretIsPrinted)
{
    launch([this](int port) { return tunnelDocument(port, kSecret, m_dir); });
    // Set by the reader thread once the response headers are in, so the signal is sent while the
    // feed is open and not before the request has arrived.
    std::promise<void> headersSeen;
    std::thread reader([&] {
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(10s);
        client.Get(
            "/traffic", bearer(),
            [&](const httplib::Response &) {
                headersSeen.set_value();
                return true;
            },
            [](const char *, std::size_t) { return true; });
    });
    ASSERT_EQ(headersSeen.get_future().wait_for(5s), std::future_status::ready);
    m_stub->sendSignal(SIGTERM);
    EXPECT_EQ(m_stub->waitForExit(3s), std::optional<int>(0));
    // The stub's exit closes the connection, which ends the Get call and lets the thread finish.
    reader.join();

    // Gathered after the exit, so that what the stub prints while stopping is searched as well.
    const std::string output = m_stub->standardOutput() + m_stub->standardError();
    EXPECT_NE(output.find("sing-box started"), std::string::npos);
    for (const char *secret : {kSecret, "relay-password-7f3a", "obfs-secret"})
        EXPECT_EQ(output.find(secret), std::string::npos) << secret;
}

TEST_F(CoreStubTest, aFailPhraseIsLoggedAndTheStubExitsBeforeReadingTheDocument)
{
    for (const std::string phrase :
         {"Access is denied.",
          "configure tun interface: Cannot create a file when that file already exists."}) {
        SCOPED_TRACE(phrase);
        // No document at all: the failure comes first, as a start failure of the real core does.
        m_stub = StubProcess::start({"run", "-c", "missing.json", "-D", m_dir.string()},
                                    {{"ZARN_STUB_FAIL", phrase}}, m_dir);
        // A missing document would be a reason to fail too, so the status alone proves little. The
        // phrase in the error output shows which failure came first.
        EXPECT_EQ(m_stub->waitForExit(5s), std::optional<int>(1));
        EXPECT_NE(m_stub->standardError().find(phrase), std::string::npos) << m_stub->standardError();
    }
}

TEST_F(CoreStubTest, exitAfterEndsARunningStubByItself)
{
    launch([](int port) { return probeDocument(port, kSecret, {"127.0.0.2"}); },
           {{"ZARN_STUB_EXIT_AFTER_MS", "300"}});
    EXPECT_EQ(m_stub->waitForExit(5s), std::optional<int>(0));
    // Measured from the start of the process and not from the return of launch(), which has
    // already used up part of the 300 ms.
    EXPECT_GE(Clock::now() - m_stub->startedAt(), 300ms);
}

TEST_F(CoreStubTest, ignoreSigtermLeavesOnlySigintToStopIt)
{
    launch([](int port) { return probeDocument(port, kSecret, {"127.0.0.2"}); },
           {{"ZARN_STUB_IGNORE_SIGTERM", "1"}});
    m_stub->sendSignal(SIGTERM);
    // The watcher sees a signal within 100 ms; a stub that honoured it would be gone well before this.
    EXPECT_EQ(m_stub->waitForExit(600ms), std::nullopt);
    // Still running is not enough: the controller must also answer after the ignored signal.
    EXPECT_EQ(delay("direct", "timeout=2000&url=" + encoded(m_check.url())).status, 200);
    m_stub->sendSignal(SIGINT);
    EXPECT_EQ(m_stub->waitForExit(3s), std::optional<int>(0));
}

TEST_F(CoreStubTest, startDelayHoldsTheControllerBack)
{
    launch([](int port) { return probeDocument(port, kSecret, {"127.0.0.2"}); },
           {{"ZARN_STUB_START_DELAY_MS", "400"}});
    // launch() returns once the port is open, so the time since the process started includes the
    // whole delay. The 5 s that launch() waits are the upper limit.
    EXPECT_GE(Clock::now() - m_stub->startedAt(), 400ms);
    EXPECT_FALSE(m_stub->hasExited());
}

TEST_F(CoreStubTest, stallTakesRequestsButAnswersNoneUntilStopped)
{
    launch([](int port) { return probeDocument(port, kSecret, {"127.0.0.2"}); }, {{"ZARN_STUB_STALL", "1"}});
    httplib::Client client("127.0.0.1", m_port);
    // The request asks for a delay timeout of 200 ms, so a working controller would have answered
    // well within these 800 ms. launch() still succeeds because the port takes connections.
    client.set_read_timeout(800ms);
    const auto result = client.Get("/proxies/direct/delay?timeout=200&url=" + encoded(m_check.url()), bearer());
    EXPECT_FALSE(result) << "a stalled controller answered " << result->status;
    // Read and not Connection: the connection was made, but the answer stayed away.
    EXPECT_EQ(result.error(), httplib::Error::Read);
    m_stub->sendSignal(SIGTERM);
    EXPECT_EQ(m_stub->waitForExit(3s), std::optional<int>(0));
}

TEST_F(CoreStubTest, aSecondCoreOnABusyControllerPortFailsToStart)
{
    launch([](int port) { return probeDocument(port, kSecret, {"127.0.0.2"}); });
    const auto second = m_dir / "second";
    std::filesystem::create_directory(second);
    // The copy names the same controller port, so the second stub must collide with the one
    // already running. A folder of its own keeps the two from sharing a working directory.
    std::filesystem::copy_file(m_dir / "tun.json", second / "tun.json");
    const auto other = StubProcess::start({"run", "-c", "tun.json", "-D", second.string()}, {}, second);
    EXPECT_EQ(other->waitForExit(5s), std::optional<int>(1));
    EXPECT_NE(other->standardError().find("bind: address already in use"), std::string::npos)
        << other->standardError();
    EXPECT_FALSE(m_stub->hasExited());
}

} // namespace
} // namespace zarn::corestub::test
