// The local backend's fleet file: relays that really listen somewhere (the network lab), served in place
// of the demo fleet, and refused at start when the client could not use them.
#include "fleet.h"
#include "options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace zarn::devbackend;

namespace {

// Keeps the fleet files in a temporary directory per test. The fleet being served is state of the
// whole process, not of the fixture, so it has to be put back after each test.
class FleetFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "devbackend-fleet-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        // A null Json brings the demo fleet back. Without this, later tests in the same process
        // would still be served the lab's relays, also when a test stopped at a failed assertion.
        serveFleet(Json());
        std::filesystem::remove_all(m_dir);
    }

    // Reuses one file name, so each call replaces the text behind a path returned earlier. The
    // stream is a temporary that closes at the end of its statement, so the text is written out
    // before the path is returned.
    std::string write(const std::string &text)
    {
        const std::filesystem::path path = m_dir / "fleet.json";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path.string();
    }

    std::filesystem::path m_dir;
};

// Two relays as the lab writes them: a Hysteria2 relay with obfuscation and hop ports, its REALITY
// twin as a separate element, and a second relay carrying its fallback inline.
const char *const kLabFleet = R"([
  {"id": "jp-tokyo", "city": "Tokyo", "cc": "JP", "speed": "fast", "premium": false,
   "protocols": ["hysteria2"],
   "endpoint": {"host": "192.0.2.2", "port": 443, "protocol": "hysteria2", "password": "pw",
                "obfs": "salamander", "obfsPassword": "op", "hopPorts": "40000:40040",
                "insecure": true, "sni": "relay.zarn.test"}},
  {"baseId": "jp-tokyo",
   "endpoint": {"host": "192.0.2.2", "port": 443, "protocol": "reality", "uuid": "u",
                "publicKey": "k", "shortId": "0123", "flow": "xtls-rprx-vision", "sni": "www.zarn.test"}},
  {"id": "uk-london", "cc": "GB",
   "endpoint": {"host": "192.0.2.14", "port": 443, "password": null},
   "tcpFallback": {"host": "192.0.2.14", "port": 8443, "protocol": "reality", "uuid": "v"}}
])";

} // namespace

TEST_F(FleetFileTest, ServesTheFileAsItIsInPlaceOfTheDemoFleet)
{
    // Taken before serveFleet changes the answer, to compare with once the demo fleet is back.
    const Json demo = demoServers("127.0.0.1");
    const Json fleet = readFleetFile(write(kLabFleet));
    // The reader checks but does not tidy up: the null password, the twin without an id and the
    // inline fallback all come back as written.
    EXPECT_EQ(fleet, Json::parse(kLabFleet));

    serveFleet(fleet);
    // Host and count are the demo fleet's knobs; the file's relays stay as written.
    EXPECT_EQ(demoServers("10.0.0.1", 5), fleet);
    // The envelope takes the served list as it is and puts it under config.servers.
    const Json envelope = catalogueEnvelope(demoServers("127.0.0.1"), 1700000000, "key");
    EXPECT_EQ(envelope["config"]["servers"], fleet);

    // Switching back must work at run time, not only in a new process.
    serveFleet(Json());
    EXPECT_EQ(demoServers("127.0.0.1"), demo);
}

// Every row is one bad file with a part of the message it must cause. The list is refused as a
// whole, even when only its second relay is at fault.
TEST_F(FleetFileTest, RefusesWhatTheClientCouldNotUse)
{
    struct Case {
        const char *text;
        const char *fault; // part of the message
    };
    // Messages count relays from 1, so "[1]", a list holding a number, is faulted as relay 1.
    // Ports 0 and 65536 lie just outside 1 to 65535; "443" and 443.5 fail for not being whole
    // numbers. A baseId must match an id in the same file.
    const Case cases[] = {
        {"", "not valid JSON"},
        {R"({"servers":[]})", "non-empty JSON list"},
        {"[]", "non-empty JSON list"},
        {"[1]", "relay 1 must be an object"},
        {R"([{"endpoint":{"host":"h","port":1}}])", "relay 1 needs an \"id\""},
        {R"([{"id":"","endpoint":{"host":"h","port":1}}])", "relay 1 needs an \"id\""},
        {R"([{"id":"a","endpoint":{"host":"h","port":1}},{"id":"a","endpoint":{"host":"h","port":2}}])",
         "relay 2: the id \"a\" is already taken"},
        {R"([{"id":"a"}])", "relay 1: endpoint must be an object"},
        {R"([{"id":"a","endpoint":{"port":1}}])", "endpoint.host must be a non-empty string"},
        {R"([{"id":"a","endpoint":{"host":"h","port":0}}])", "endpoint.port must be a whole number"},
        {R"([{"id":"a","endpoint":{"host":"h","port":65536}}])", "endpoint.port must be a whole number"},
        {R"([{"id":"a","endpoint":{"host":"h","port":"443"}}])", "endpoint.port must be a whole number"},
        {R"([{"id":"a","endpoint":{"host":"h","port":443.5}}])", "endpoint.port must be a whole number"},
        {R"([{"id":"a","endpoint":{"host":"h","port":1,"hopPorts":40000}}])",
         "endpoint.hopPorts must be a string"},
        {R"([{"id":"a","endpoint":{"host":"h","port":1,"insecure":"true"}}])",
         "endpoint.insecure must be true or false"},
        {R"([{"id":"a","endpoint":{"host":"h","port":1},"tcpFallback":{"host":"h"}}])",
         "relay 1: tcpFallback.port"},
        {R"([{"id":"a","endpoint":{"host":"h","port":1}},{"baseId":"b","endpoint":{"host":"h","port":2}}])",
         "relay 2: baseId must name the id of a relay in the file"},
        {R"([{"id":"a","endpoint":{"host":"h","port":1}},)"
         R"({"baseId":"a","endpoint":{"host":"h","port":2,"uuid":7}}])",
         "relay 2: endpoint.uuid must be a string"},
    };
    for (const Case &c : cases) {
        const std::string path = write(c.text);
        try {
            readFleetFile(path);
            // Records the failure and goes on, so one wrongly accepted row does not hide the rows
            // after it.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error &e) {
            const std::string message = e.what();
            // The message has to name the file as well as the fault, so that whoever starts the
            // backend knows which file to mend.
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_NE(message.find(c.fault), std::string::npos) << c.text << "\n  gave: " << message;
        }
    }
    // A file that cannot be read ends in the same exception type as a bad one, so a caller needs
    // one handler for both.
    EXPECT_THROW(readFleetFile((m_dir / "missing.json").string()), std::runtime_error);
}

TEST(DevbackendFleetFileOption, TakesAFileAndNothingThatWouldBeIgnored)
{
    Options options;
    // parseOptions returns an error or nothing, so false means the arguments were accepted.
    ASSERT_FALSE(parseOptions({"--state", "s.json", "--fleet-file", "lab/fleet.json"}, options));
    EXPECT_EQ(options.fleetFile, "lab/fleet.json");

    // A fleet file excludes --fleet-size and --relay-host, whichever flag comes first. An empty or
    // absent path is refused too.
    const std::vector<std::vector<std::string>> refused = {
        {"--state", "s.json", "--fleet-file", ""},
        {"--state", "s.json", "--fleet-file"},
        {"--state", "s.json", "--fleet-file", "f.json", "--fleet-size", "3"},
        {"--state", "s.json", "--relay-host", "10.0.0.1", "--fleet-file", "f.json"},
        // The default host, named: still a flag the file would silently override.
        {"--state", "s.json", "--fleet-file", "f.json", "--relay-host", "127.0.0.1"},
    };
    for (const auto &args : refused) {
        // Fresh options for each row, so a value set by one command line cannot affect the next.
        Options refusedOptions;
        EXPECT_TRUE(parseOptions(args, refusedOptions)) << ::testing::PrintToString(args);
    }
}
