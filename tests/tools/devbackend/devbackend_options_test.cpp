// The local backend's command line.
#include "options.h"

#include <gtest/gtest.h>

using namespace zarn::devbackend;

// Gives each flag a value of its own, so a value stored in the wrong field shows up.
// --answer-delay appears twice because repeated uses add up instead of replacing one another.
TEST(DevbackendOptions, ParsesEveryFlag)
{
    Options options;
    const auto error = parseOptions({"--state",
                                     "s.json",
                                     "--port",
                                     "0",
                                     "--bind",
                                     "127.0.0.2",
                                     "--cert",
                                     "c.pem",
                                     "--key",
                                     "k.pem",
                                     "--mail-outage",
                                     "--relay-host",
                                     "10.1.2.3",
                                     "--pbkdf2-iterations",
                                     "1000",
                                     "--latest-build",
                                     "60",
                                     "--latest-version",
                                     "0.2.0",
                                     "--public-url",
                                     "https://backend.test/",
                                     "--answer-delay",
                                     "/v1/config=3000",
                                     "--answer-delay",
                                     "/v1/devices/register=0"},
                                    options);
    // The error is dereferenced only when the assertion fails, and then it holds a message.
    ASSERT_FALSE(error) << *error;
    EXPECT_EQ(options.statePath, "s.json");
    // Port 0 is valid on the command line: binding to it lets the system choose a free port.
    EXPECT_EQ(options.port, 0);
    EXPECT_EQ(options.bindAddress, "127.0.0.2");
    EXPECT_EQ(options.certPath, "c.pem");
    EXPECT_EQ(options.keyPath, "k.pem");
    EXPECT_TRUE(options.mailOutage);
    EXPECT_EQ(options.relayHost, "10.1.2.3");
    EXPECT_EQ(options.pbkdf2Iterations, 1000);
    EXPECT_EQ(options.latestBuild, 60);
    EXPECT_EQ(options.latestVersion, "0.2.0");
    // The trailing slash is cut off, so a path such as /v1/config can be appended without doubling
    // it.
    EXPECT_EQ(options.publicUrl, "https://backend.test");
    // The number after the equals sign is in milliseconds, and zero is a legal delay, kept as an
    // entry of its own.
    EXPECT_EQ(options.answerDelays,
              (decltype(options.answerDelays){{"/v1/config", std::chrono::milliseconds(3000)},
                                              {"/v1/devices/register", std::chrono::milliseconds(0)}}));
}

TEST(DevbackendOptions, RefusesWhatCannotWork)
{
    // All rows but the first and last name a state file, so what follows it must cause the
    // refusal. 65536 is one past the highest port, "80x" has trailing text, and a delay needs a
    // path with a leading slash, an equals sign and a number not below zero.
    const std::vector<std::vector<std::string>> cases = {
        {},                                       // no state file
        {"--state", "s.json", "--cert", "c.pem"}, // a certificate without its key
        {"--state", "s.json", "--key", "k.pem"},  // a key without its certificate
        {"--state", "s.json", "--port", "65536"},
        {"--state", "s.json", "--port", "80x"},
        {"--state", "s.json", "--pbkdf2-iterations", "0"},
        {"--state", "s.json", "--relay-host", ""},
        {"--state", "s.json", "--verbose"},
        {"--state", "s.json", "--answer-delay", "/v1/config"},
        {"--state", "s.json", "--answer-delay", "v1/config=10"},
        {"--state", "s.json", "--answer-delay", "/v1/config=-1"},
        {"--state"},
    };
    for (const auto &args : cases) {
        Options options;
        EXPECT_TRUE(parseOptions(args, options)) << ::testing::PrintToString(args);
    }
}
