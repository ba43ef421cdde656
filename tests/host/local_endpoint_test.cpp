// The client's per-user endpoint on Linux (the cases of every OS are in contract/): a crash that leaves
// its socket behind, where the socket lies and its mode, and the peer check.
#include "platform/local_endpoint.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

namespace zarn::platform {
namespace {

using namespace std::chrono_literals;

// Checks the per-user endpoint over real sockets and, where a second party is needed, a forked
// child process. SetUp gives each test a fresh temporary folder as its runtime folder and derives
// m_endpoint from it, so claim and connectStatus work on a path that no other test or running
// client shares. claim takes the listening side and connectStatus the client side. TearDown
// deletes the folder with whatever socket a test left in it.
class LocalEndpointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array. It
        // creates the folder with mode 0700, which matters because a runtime folder open to others
        // is passed over.
        char pattern[] = "/tmp/zarn-endpoint-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        ::setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
        std::string why;
        const std::optional<LocalEndpoint> endpoint = userEndpoint("zarn-test", &why);
        ASSERT_TRUE(endpoint) << why;
        m_endpoint = *endpoint;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    LocalListenerHandle claim()
    {
        // Starts as true, so the check below passes only if claimEndpoint really cleared it.
        bool taken = true;
        std::string why;
        LocalListenerHandle listener = claimEndpoint(m_endpoint, &taken, &why);
        EXPECT_TRUE(listener) << why;
        EXPECT_FALSE(taken);
        return listener;
    }

    ConnectStatus connectStatus()
    {
        ConnectStatus status = ConnectStatus::failed;
        std::string why;
        connectTo(m_endpoint, 1s, &status, &why);
        return status;
    }

    std::filesystem::path m_folder;
    LocalEndpoint m_endpoint;
};

TEST_F(LocalEndpointTest, AnInstanceKilledHardBlocksNeitherTheNextClaimNorTheNextConnect)
{
    EXPECT_EQ(std::filesystem::path(m_endpoint.address).parent_path(), m_folder);
    // The child reports through this pipe once it has tried to claim; without it the parent could
    // connect before the socket exists.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bool taken = false;
        // The claim happens in the child so that SIGKILL ends its owner without running
        // destructors, which leaves the socket file behind.
        LocalListenerHandle listener = claimEndpoint(m_endpoint, &taken, nullptr);
        const char byte = listener ? 1 : 0;
        [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
        ::pause();
        std::_Exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so a child that dies early gives 0 here instead of
    // a read that blocks forever.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 1);
    EXPECT_EQ(connectStatus(), ConnectStatus::connected);
    EXPECT_EQ(std::filesystem::status(m_endpoint.address).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Its socket is still on disk, and nobody listens on it.
    EXPECT_TRUE(std::filesystem::exists(m_endpoint.address));
    // A leftover socket file must read as notRunning, not as failed, which is the value
    // connectStatus starts from.
    EXPECT_EQ(connectStatus(), ConnectStatus::notRunning);
    EXPECT_TRUE(claim());
}

TEST_F(LocalEndpointTest, WithoutARuntimeFolderTheSocketLivesInAPrivateFolderOfTheUsers)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_STATE_HOME", (m_folder / "state").c_str(), 1);
    std::string why;
    const std::optional<LocalEndpoint> endpoint = userEndpoint("zarn-test", &why);
    ASSERT_TRUE(endpoint) << why;
    const std::filesystem::path folder = std::filesystem::path(endpoint->address).parent_path();
    EXPECT_EQ(folder, m_folder / "state" / "ZarnVPN");
    // The test never creates this folder, so userEndpoint must have made it, with mode 0700.
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);

    // A runtime folder that others may enter is not used.
    ::chmod(m_folder.c_str(), 0755);
    ::setenv("XDG_RUNTIME_DIR", m_folder.c_str(), 1);
    EXPECT_EQ(std::filesystem::path(userEndpoint("zarn-test", &why)->address).parent_path(), folder);
}

// The mode of the socket is the first wall; the peer's credentials are the second. Opened to all
// here, so that only the second one stands between another user and the client.
TEST_F(LocalEndpointTest, APeerOfAnotherUserIsTurnedAway)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    const passwd *nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    LocalListenerHandle listener = claim();
    ASSERT_TRUE(listener);
    ::chmod(m_folder.c_str(), 0755);
    ::chmod(m_endpoint.address.c_str(), 0666);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user ID is no longer root, the process may not change its
        // group.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            std::_Exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Bounds the read to three seconds, so a connection left open ends as exit code 12 instead
        // of hanging the parent in waitpid.
        const timeval limit{3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_endpoint.address.c_str(), sizeof(address.sun_path) - 1);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
            std::_Exit(11);
        char byte = 0;
        // The server closes the connection without a word.
        std::_Exit(::read(fd, &byte, 1) == 0 ? 0 : 12);
    }
    // acceptNext blocks, so it runs in its own thread while this one waits for the child.
    auto accepted = std::async(std::launch::async, [&] { return acceptNext(*listener, nullptr) != nullptr; });
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    // Turning a peer away must not end the wait: acceptNext is still pending until stopAccepting
    // makes it return null.
    EXPECT_EQ(accepted.wait_for(100ms), std::future_status::timeout);
    stopAccepting(*listener);
    EXPECT_FALSE(accepted.get());
}

} // namespace
} // namespace zarn::platform
