// The documents the client writes must pass the core's strict decoding: a misspelt or misplaced key in
// the builder fails here before it fails on a user's machine.
#include "stub_process.h"

#include "app/core/tunnel/sing_box_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zarn {
namespace {

using namespace std::chrono_literals;
using corestub::test::StubProcess;

// Fills in the credentials of both protocols at once, the Hysteria2 password and obfs as well as
// the REALITY uuid, key and short id, so one helper serves either kind of relay and only
// `protocol` tells them apart. The hop range 40000 to 40010 includes the base port.
RelayServer relay(const std::string &id, const std::string &protocol)
{
    RelayServer s;
    s.id = id;
    s.city = id;
    s.endpoint.host = "127.0.0.1";
    s.endpoint.port = 40000;
    s.endpoint.protocol = protocol;
    s.endpoint.password = "pw";
    s.endpoint.obfs = "salamander";
    s.endpoint.obfsPassword = "op";
    s.endpoint.hopPorts = "40000:40010";
    s.endpoint.uuid = "0b5e1f4c-0000-4000-8000-000000000001";
    s.endpoint.publicKey = "pk";
    s.endpoint.shortId = "0a";
    s.endpoint.sni = "www.example.com";
    return s;
}

class DocumentsAccepted : public testing::Test {
protected:
    void SetUp() override
    {
        // Named after the running test, so the two tests never share a directory. The removal
        // first clears what an aborted run left behind, since TearDown did not get to run then.
        m_dir = std::filesystem::temp_directory_path() /
                ("zarn-docs-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir / "bin");
        std::ofstream(m_dir / "bin" / "geoip-cn.srs") << "x";
        std::ofstream(m_dir / "bin" / "geosite-cn.srs") << "x";
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Runs the core on the document with its controller moved to a free port; true once it listens.
    void expectAccepted(Json document)
    {
        // The port is picked at the last moment and replaces whatever controller address the
        // document carried. `document` is a copy, so the caller's stays as it was built.
        const int port = corestub::test::freeLoopbackPort();
        document["experimental"]["clash_api"]["external_controller"] = "127.0.0.1:" + std::to_string(port);
        const auto file = m_dir / "doc.json";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the core opens it.
        std::ofstream(file) << document.dump();
        auto core = StubProcess::start({"run", "-c", file.string(), "-D", m_dir.string()}, {}, m_dir);
        // The wait ends as soon as the process exits, so a rejected document fails at once with
        // the core's own error text instead of after five seconds.
        EXPECT_TRUE(corestub::test::waitForPort(port, *core, 5s)) << core->standardError();
    }

    std::filesystem::path m_dir;
};

TEST_F(DocumentsAccepted, TunnelDocumentInEveryShape)
{
    // Three modes by two flags by two flags gives twelve documents, each started in a fresh
    // process.
    for (ConnectMode mode : {ConnectMode::smart, ConnectMode::fixed, ConnectMode::ghost}) {
        for (bool chinaDirect : {false, true}) {
            for (bool killSwitch : {false, true}) {
                SCOPED_TRACE(std::string(toString(mode)) + (chinaDirect ? " china-direct" : "") +
                             (killSwitch ? " kill-switch" : ""));
                TunnelDocumentRequest r;
                r.server = relay("exit", "hysteria2");
                r.fleet = {r.server, relay("entry", "reality")};
                r.ghostEntry = relay("entry", "reality");
                r.mode = mode;
                r.chinaDirect = chinaDirect;
                r.strictRoute = killSwitch;
                r.options = TunnelOptions{30, 100, false, "mixed"};
                r.executableDirectory = m_dir / "bin";
                Json document = SingBoxConfig::build(r);
                ASSERT_EQ(document["route"].contains("rule_set"), chinaDirect);
                ASSERT_EQ(document["inbounds"][0]["address"].size(), 2u) << "both address families";
                // Sealing comes before the port is moved: expectAccepted rewrites only the
                // controller's address, so the core still reads everything else the sealing left
                // in the document.
                SingBoxConfig::sealController(document, "0123456789abcdef0123456789abcdef0123");
                expectAccepted(document);
            }
        }
    }
}

TEST_F(DocumentsAccepted, ProbeDocument)
{
    expectAccepted(SingBoxConfig::delayProbeFleet(TunnelOptions{}, 1, "0123456789abcdef",
                                                  {relay("a", "hysteria2"), relay("b", "reality")}));
    // An empty fleet must give a document that still starts.
    expectAccepted(SingBoxConfig::delayProbeFleet(TunnelOptions{}, 1, "s", {}));
}

} // namespace
} // namespace zarn
