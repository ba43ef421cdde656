/*
 * Runs the command line tool inside the test process through runZarnConfig and checks its exit
 * status and what it wrote to the two streams it was given. A test writes a catalogue into its own
 * directory, passes the path with --envelope and reads the result back as text or JSON. The
 * success test takes one catalogue through order, tunnel and probe. The failure test covers status
 * 1 for data that cannot be used and status 2 for a bad command line, with the output stream left
 * empty.
 */
#include "zarn_config_cli.h"

#include "app/core/json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zarn {
namespace {

class ZarnConfigCli : public testing::Test {
protected:
    void SetUp() override
    {
        // Named after the running test, so the tests of this fixture do not share files even when
        // run side by side.
        m_dir = std::filesystem::temp_directory_path() /
                ("zarn-config-test-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // There is one envelope.json per test: a second call overwrites the first, and both returned
    // paths then lead to the new text.
    std::string writeEnvelope(const std::string &text)
    {
        const auto path = m_dir / "envelope.json";
        std::ofstream(path) << text;
        return path.string();
    }

    // Empties both streams first, so the checks after a run see only what that run wrote.
    int run(std::vector<std::string> args)
    {
        out.str("");
        err.str("");
        return runZarnConfig(args, m_dir, out, err);
    }

    std::filesystem::path m_dir;
    std::ostringstream out;
    std::ostringstream err;
};

// Four entries, of which the last has no id and refers to jp-tokyo through baseId: it is Tokyo's
// TCP twin. Singapore is given by host name, the others by IP address.
constexpr const char *kEnvelope = R"({"config":{"servers":[
  {"id":"uk-london","city":"London","cc":"GB","endpoint":{"host":"203.0.113.1","port":443,"password":"p1"}},
  {"id":"jp-tokyo","city":"Tokyo","cc":"JP","endpoint":{"host":"203.0.113.2","port":443}},
  {"id":"sg-singapore","city":"Singapore","cc":"SG","endpoint":{"host":"sg.example","port":443}},
  {"baseId":"jp-tokyo","endpoint":{"host":"203.0.113.9","port":8443,"protocol":"reality","uuid":"u"}}
]},"signature":"s"})";

TEST_F(ZarnConfigCli, OrderTunnelAndProbe)
{
    const std::string file = writeEnvelope(kEnvelope);
    ASSERT_EQ(run({"order", "--envelope", file, "--server", "jp-tokyo", "--mode", "fixed"}), 0) << err.str();
    // The twin's id is made from its baseId plus "-tcp", and it follows the server it belongs to.
    EXPECT_EQ(out.str(), "[\"jp-tokyo\",\"jp-tokyo-tcp\"]\n");

    ASSERT_EQ(run({"tunnel", "--envelope", file, "--mode", "ghost", "--server", "jp-tokyo", "--china-direct",
                   "--kill-switch", "--up-mbps", "30", "--down-mbps", "60", "--stack", "mixed", "--secret", "abc"}), 0)
        << err.str();
    const Json ghost = Json::parse(out.str());
    EXPECT_EQ(ghost["outbounds"][0]["server"], "sg.example") << "Singapore is the preferred entry";
    EXPECT_EQ(ghost["outbounds"][1]["server"], "203.0.113.2") << "the requested server is the exit";
    EXPECT_EQ(ghost["outbounds"][1]["up_mbps"], 30);
    EXPECT_EQ(ghost["inbounds"][0]["strict_route"], true);
    EXPECT_EQ(ghost["inbounds"][0]["stack"], "mixed");
    EXPECT_EQ(ghost["route"]["rules"].size(), 9u);
    EXPECT_EQ(ghost["inbounds"][0]["route_exclude_address"].size(), 3u) << "the whole order is the fleet";
    const Json bothFamilies = Json::parse(R"(["172.19.88.1/30","fdfe:dcba:9876::1/126"])");
    EXPECT_EQ(ghost["inbounds"][0]["address"], bothFamilies);
    EXPECT_EQ(ghost["experimental"]["clash_api"]["secret"], "abc");

    ASSERT_EQ(run({"tunnel", "--envelope", file}), 0);
    const Json smart = Json::parse(out.str());
    EXPECT_EQ(smart["outbounds"][0]["server"], "203.0.113.1") << "no requested server: catalogue order";
    // Options left out on the command line are absent from the document, not written as zero or as
    // an empty string.
    EXPECT_FALSE(smart["outbounds"][0].contains("up_mbps"));
    EXPECT_FALSE(smart["experimental"]["clash_api"].contains("secret"));
    EXPECT_EQ(smart["inbounds"][0]["address"], bothFamilies);

    // A later attempt's document: what the engine sends when the candidates before it failed.
    ASSERT_EQ(run({"tunnel", "--envelope", file, "--server", "jp-tokyo", "--mode", "fixed", "--attempt", "2"}), 0)
        << err.str();
    // Attempts count from 1. The order for this request is jp-tokyo, then jp-tokyo-tcp, so attempt
    // 2 is built on the twin.
    const Json twin = Json::parse(out.str());
    EXPECT_EQ(twin["outbounds"][0]["type"], "vless") << "the second candidate is Tokyo's TCP twin";
    EXPECT_EQ(twin["outbounds"][0]["server"], "203.0.113.9");
    EXPECT_EQ(twin["inbounds"][0]["route_exclude_address"].size(), 2u);

    ASSERT_EQ(run({"probe", "--envelope", file, "--port", "41000", "--secret", "0011223344556677"}), 0);
    const Json probe = Json::parse(out.str());
    EXPECT_EQ(probe["outbounds"].size(), 4u);
    EXPECT_EQ(probe["experimental"]["clash_api"]["external_controller"], "127.0.0.1:41000");
}

TEST_F(ZarnConfigCli, ErrorsGoToStderrOnly)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::string malformed = writeEnvelope(R"({"servers":[{"id":"a","endpoint":{"host":"h","port":"443"}}]})");
    // Beyond the range of a double: the JSON reader refuses these numbers itself.
    const auto overflowing = [&](const std::string &name, const std::string &text) {
        const auto path = m_dir / name;
        std::ofstream(path) << text;
        return path.string();
    };
    // 1e400 exceeds the largest double, about 1.8e308. The message must still give the path to the
    // value, which starts with "config" only when the file has that outer object.
    const std::string hugePort =
        overflowing("port.json", R"({"servers":[{"id":"a","endpoint":{"host":"h","port":1e400}}]})");
    const std::string hugeWrapped = overflowing(
        "wrapped.json", R"({"config":{"servers":[{"id":"a","endpoint":{"host":"h","port":1}},{"id":"b","city":"B","endpoint":{"host":"h","port":-1e999}}]}})");
    const std::string hugeIssued = overflowing("issued.json", R"({"config":{"issuedAt":1E+400,"servers":[]}})");
    // A key of the file's own making is named in the message, its control characters escaped.
    const std::string hugeOddKey =
        overflowing("odd-key.json", R"({"bad\nkey\u0007":{"x":1e400}})");
    // The rows with status 2 mostly point at the malformed file, which alone gives status 1, so
    // they also show that the command line is judged before the content.
    const std::vector<Case> cases = {
        {{"order", "--envelope", malformed}, 1, "\"servers[0].endpoint.port\""},
        {{"order", "--envelope", hugePort}, 1, "\"servers[0].endpoint.port\""},
        {{"tunnel", "--envelope", hugeWrapped}, 1, "\"config.servers[1].endpoint.port\""},
        {{"probe", "--envelope", hugeIssued}, 1, "\"config.issuedAt\""},
        {{"order", "--envelope", hugeOddKey}, 1, "\"bad\\nkey\\u0007.x\""},
        {{"order", "--envelope", (m_dir / "missing.json").string()}, 1, "cannot read"},
        {{"order"}, 2, "--envelope FILE is required"},
        {{"route", "--envelope", malformed}, 2, "unknown command"},
        {{"order", "--envelope", malformed, "--mode", "fast"}, 2, "--mode"},
        {{"order", "--envelope", malformed, "--port", "70000"}, 2, "--port"},
        {{"tunnel", "--envelope", malformed, "--attempt", "0"}, 2, "--attempt"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.says;
        EXPECT_EQ(out.str(), "") << c.says;
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
        const std::string message = err.str();
        // A data error takes exactly one line, which is why a line break inside a key has to be
        // escaped. Usage errors are not held to this.
        if (c.status == 1) {
            EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        }
    }
    // Replaces the malformed text under the same path, so this must stay after the loop that reads
    // it.
    const std::string file = writeEnvelope(kEnvelope);
    // Fixed mode with Tokyo has two candidates, the server and its twin, so a third attempt does
    // not exist. Ghost mode makes a single one, and the message then uses the singular.
    EXPECT_EQ(run({"tunnel", "--envelope", file, "--server", "jp-tokyo", "--mode", "fixed", "--attempt", "3"}), 1);
    EXPECT_NE(err.str().find("this connect makes 2 attempts, not 3"), std::string::npos) << err.str();
    EXPECT_EQ(run({"tunnel", "--envelope", file, "--mode", "ghost", "--attempt", "2"}), 1);
    EXPECT_NE(err.str().find("this connect makes 1 attempt, not 2"), std::string::npos) << err.str();
    const std::string empty = writeEnvelope(R"({"servers":[]})");
    EXPECT_EQ(run({"tunnel", "--envelope", empty}), 1);
    // An empty server list is valid JSON and passes the reader; it fails only when the tunnel
    // finds nothing to connect to.
    EXPECT_NE(err.str().find("no_endpoint"), std::string::npos);
    const std::string broken = writeEnvelope("{\"servers\": [");
    EXPECT_EQ(run({"order", "--envelope", broken}), 1);
    // Even for JSON that breaks off in the middle, the parser's complaint has to fit on one line.
    const std::string message = err.str();
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
}

} // namespace
} // namespace zarn
