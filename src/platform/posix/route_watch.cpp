/*
 * Asks the kernel over rtnetlink whether default routes exist and listens for changes that could
 * alter the answer. hasUplink dumps the IPv4 and then the IPv6 routes, turns each match into a
 * RouteSeen with its interface's name and state, and leaves the verdict to hasWayOut. The event
 * socket is separate from the sockets used for the dumps: its messages are dropped unparsed and
 * serve only as a wake-up. Nothing is kept between calls, so every answer comes from a fresh read.
 */
#include "platform/posix/route_watch.h"

#include "platform/uplink.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zarn::platform {
namespace {

// Sent as one block: a 16-byte header directly followed by the 12-byte rtmsg, so sizeof gives the
// 28 bytes that nlmsg_len must state.
struct DumpRequest {
    nlmsghdr header;
    rtmsg route;
};

// The route's output interface as the decision sees it: its name (empty when it is gone) and
// whether it is up.
RouteSeen routeOn(int index, int prefixLength)
{
    RouteSeen route{prefixLength, {}, false};
    char name[IF_NAMESIZE] = {};
    // The interface can vanish between the dump and this lookup; the route is then still listed,
    // nameless and down.
    if (::if_indextoname(static_cast<unsigned>(index), name) == nullptr)
        return route;
    route.interfaceName = name;
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        route.interfaceUp = true; // cannot ask; the route says enough
        return route;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, name, IF_NAMESIZE - 1);
    // A failed ioctl counts as up, like the missing socket above; only a clear answer without
    // IFF_UP marks the interface as down.
    route.interfaceUp = ::ioctl(probe, SIOCGIFFLAGS, &request) != 0 || (request.ifr_flags & IFF_UP) != 0;
    ::close(probe);
    return route;
}

bool unspecified(const rtattr *destination)
{
    const auto *bytes = static_cast<const unsigned char *>(RTA_DATA(destination));
    return std::all_of(bytes, bytes + RTA_PAYLOAD(destination), [](unsigned char byte) { return byte == 0; });
}

// One family's main table: its unicast routes towards the unspecified address that name an output
// interface, added to `routes`; none when the table cannot be read.
void readRoutes(int family, std::vector<RouteSeen> &routes)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return;
    DumpRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = static_cast<unsigned char>(family);
    if (::send(fd, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)) {
        std::array<char, 16384> buffer{};
        // A dump can span several datagrams: the outer loop receives them, the inner one walks the
        // messages in each, and only NLMSG_DONE or NLMSG_ERROR ends both.
        for (bool done = false; !done;) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                break;
            auto length = static_cast<unsigned>(got);
            for (auto *header = reinterpret_cast<nlmsghdr *>(buffer.data()); NLMSG_OK(header, length);
                 header = NLMSG_NEXT(header, length)) {
                if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                if (header->nlmsg_type != RTM_NEWROUTE)
                    continue;
                const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(header));
                // The dump is not limited to one table, so other tables are dropped here, as are
                // local, broadcast and unreachable entries, which are not unicast.
                if (route->rtm_table != RT_TABLE_MAIN || route->rtm_type != RTN_UNICAST)
                    continue;
                std::optional<int> outputInterface;
                bool towardsEverywhere = true; // a default route carries no destination at all
                int attributesLength = static_cast<int>(RTM_PAYLOAD(header));
                for (auto *attribute = RTM_RTA(route); RTA_OK(attribute, attributesLength);
                     attribute = RTA_NEXT(attribute, attributesLength)) {
                    if (attribute->rta_type == RTA_OIF)
                        outputInterface = *static_cast<const int *>(RTA_DATA(attribute));
                    else if (attribute->rta_type == RTA_DST)
                        towardsEverywhere = unspecified(attribute);
                }
                if (outputInterface && towardsEverywhere)
                    routes.push_back(routeOn(*outputInterface, route->rtm_dst_len));
            }
        }
    }
    ::close(fd);
}

} // namespace

std::optional<int> openRouteEvents()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return std::nullopt;
    // The port id stays zero, which lets the kernel pick a unique one for this socket.
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups =
        RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

void drainRouteEvents(int fd)
{
    // A message longer than the buffer is cut off, which costs nothing as the contents are never
    // looked at.
    std::array<char, 8192> buffer{};
    while (true) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // ENOBUFS: more came than the socket holds; we look at the table anyway.
        if (got < 0 && errno == ENOBUFS)
            continue;
        if (got <= 0)
            return;
    }
}

bool hasUplink(std::string_view tunnelInterface)
{
    // Both families share one list. A table that cannot be read adds nothing, so the answer then
    // rests on the other family alone.
    std::vector<RouteSeen> routes;
    readRoutes(AF_INET, routes);
    readRoutes(AF_INET6, routes);
    return hasWayOut(routes, tunnelInterface);
}

} // namespace zarn::platform
