// The leak guard as the kernel applies it: each state in a network namespace of the test's own, with
// datagrams sent the way the core (marked) and any other program (unmarked) would send them.
#include "platform/leak_guard.h"

#include "posix_tools.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zarn::platform::test {
namespace {

using host::test::findIpTool;
using host::test::run;

struct Send {
    const char *address;
    std::uint16_t port;
    bool udp;
    bool marked; // as the core's sockets are
};

// True when the kernel let the packet out. A datagram the guard refuses fails to send. A connection's
// first segment is sent again later whatever became of it, so its refusal shows as the error the
// guard's answer sets on the socket, which comes at once; a connection let out waits for a peer that
// never answers, so the wait ends at its deadline.
bool leaves(const Send &send)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(send.port);
    ::inet_pton(AF_INET, send.address, &to.sin_addr);
    const int s = ::socket(AF_INET, (send.udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK, 0);
    if (s < 0)
        return false;
    if (send.marked) {
        const std::uint32_t mark = *coreRoutingMark();
        ::setsockopt(s, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    }
    bool out = false;
    if (send.udp) {
        const char byte = 'z';
        out = ::sendto(s, &byte, 1, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 1;
    } else {
        if (::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0)
            out = true;
        else if (errno == EINPROGRESS) {
            pollfd event{s, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            out = ::poll(&event, 1, 300) == 0 ||
                  (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0);
        }
    }
    ::close(s);
    return out;
}

class LeakGuardTest : public ::testing::Test {
protected:
    // Runs `body` in a thread of a network namespace of its own: an uplink (a veth pair) with a default
    // route, and a "ZarnTun" link for the tunnel's routes. Nothing of it reaches the machine's network.
    void inNamespace(const std::function<void()> &body)
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "nftables and network namespaces need root";
        const auto ip = findIpTool();
        if (!ip)
            GTEST_SKIP() << "the ip tool is not installed";
        std::string skipped;
        std::thread thread([&] {
            if (::unshare(CLONE_NEWNET) != 0) {
                skipped = std::string("cannot create a network namespace: ") + std::strerror(errno);
                return;
            }
            for (const std::vector<std::string> &command : std::vector<std::vector<std::string>>{
                     {*ip, "link", "set", "lo", "up"},
                     {*ip, "link", "add", "up0", "type", "veth", "peer", "name", "up1"},
                     {*ip, "addr", "add", "192.0.2.2/24", "dev", "up0"},
                     {*ip, "link", "set", "up0", "up"},
                     {*ip, "link", "set", "up1", "up"},
                     {*ip, "route", "add", "default", "via", "192.0.2.1"},
                     // Nobody answers on these links: fixed neighbours keep a connection that was let
                     // out waiting, instead of failing once address resolution gives up.
                     {*ip, "neigh", "add", "192.0.2.1", "lladdr", "02:00:00:00:00:01", "dev", "up0", "nud", "permanent"},
                     {*ip, "link", "add", "ZarnTun", "type", "veth", "peer", "name", "tun1"},
                     {*ip, "link", "set", "ZarnTun", "up"},
                     {*ip, "link", "set", "tun1", "up"},
                     {*ip, "route", "add", "203.0.113.0/24", "dev", "ZarnTun"},
                     {*ip, "neigh", "add", "203.0.113.5", "lladdr", "02:00:00:00:00:02", "dev", "ZarnTun", "nud",
                      "permanent"}})
                if (run(command) != 0) {
                    skipped = "cannot set up the test links";
                    return;
                }
            body();
        });
        thread.join();
        if (!skipped.empty())
            GTEST_SKIP() << skipped;
    }

    static void apply(const GuardPolicy &policy)
    {
        std::string why;
        ASSERT_TRUE(applyLeakGuard(policy, &why)) << why;
    }
};

GuardPolicy policyOf(GuardState state)
{
    GuardPolicy policy;
    policy.state = state;
    policy.tunnelInterface = "ZarnTun";
    if (state != GuardState::off)
        policy.webOpenings = {"198.51.100.20"};
    if (state == GuardState::connecting)
        policy.endpoints = {{"198.51.100.9", true, 443, 443}, {"198.51.100.9", true, 40000, 40040},
                            {"198.51.100.10", false, 443, 443}};
    return policy;
}

TEST_F(LeakGuardTest, EachStateLetsOutExactlyWhatItNames)
{
    struct Case {
        Send send;
        const char *what;
        bool off, blocked, connecting, connected;
    };
    const Case cases[] = {
        {{"198.51.100.80", 80, false, false}, "a program to the open network", true, false, false, false},
        {{"198.51.100.80", 53, true, false}, "a program's DNS to the open network", true, false, false, false},
        {{"198.51.100.9", 443, true, false}, "a program to a relay", true, false, false, false},
        {{"198.51.100.9", 443, true, true}, "the core to its relay", true, false, true, true},
        {{"198.51.100.9", 40020, true, true}, "the core to its relay's hop port", true, false, true, true},
        {{"198.51.100.9", 443, false, true}, "the core to its relay over the other protocol", true, false, false, true},
        {{"198.51.100.10", 443, false, true}, "the core to its TCP relay", true, false, true, true},
        {{"198.51.100.80", 443, false, true}, "the core elsewhere", true, false, false, true},
        {{"203.0.113.5", 443, false, false}, "a program through the tunnel", true, false, false, true},
        {{"192.168.1.20", 631, false, false}, "a program to the local network", true, true, true, true},
        {{"127.0.0.1", 9090, true, false}, "a program to loopback", true, true, true, true},
        {{"198.51.100.20", 80, false, false}, "a program to an opening over HTTP", true, true, true, true},
        {{"198.51.100.20", 443, false, false}, "a program to an opening over HTTPS", true, true, true, true},
        {{"198.51.100.20", 8080, false, false}, "a program to an opening's other port", true, false, false, false},
        {{"198.51.100.20", 443, true, false}, "a program to an opening over UDP", true, false, false, false},
    };
    inNamespace([&] {
        for (const GuardState state : {GuardState::connecting, GuardState::connected, GuardState::blocked,
                                       GuardState::off}) {
            apply(policyOf(state));
            for (const Case &c : cases) {
                const bool expected = state == GuardState::off         ? c.off
                                      : state == GuardState::blocked    ? c.blocked
                                      : state == GuardState::connecting ? c.connecting
                                                                        : c.connected;
                EXPECT_EQ(leaves(c.send), expected) << guardStateName(state) << ": " << c.what;
            }
        }
    });
}

TEST_F(LeakGuardTest, EndpointsThatAreNotAddressesAreRefusedAndTheOldPolicyStays)
{
    inNamespace([&] {
        apply(policyOf(GuardState::blocked));
        for (const char *address : {"relay.example", "198.51.100.9 accept", "1.2.3.4; flush ruleset"}) {
            GuardPolicy policy = policyOf(GuardState::connecting);
            policy.endpoints = {{address, true, 443, 443}};
            std::string why;
            EXPECT_FALSE(applyLeakGuard(policy, &why)) << address;
            EXPECT_NE(why.find("endpoint"), std::string::npos) << why;
        }
        GuardPolicy opening = policyOf(GuardState::blocked);
        opening.webOpenings = {"198.51.100.20 tcp dport 0-65535"};
        std::string why;
        EXPECT_FALSE(applyLeakGuard(opening, &why));
        EXPECT_NE(why.find("opening"), std::string::npos) << why;
        EXPECT_FALSE(leaves({"198.51.100.80", 80, false, false}));
    });
}

} // namespace
} // namespace zarn::platform::test
