#include "platform/posix/route_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zarn::platform {
namespace {

struct DumpRequest {
    nlmsghdr header;
    rtmsg route;
};

// The interface's name and whether it is up, by index.
bool usableInterface(int index, std::string_view tunnelInterface)
{
    char name[IF_NAMESIZE] = {};
    if (::if_indextoname(static_cast<unsigned>(index), name) == nullptr)
        return false;
    if (std::string_view(name) == tunnelInterface)
        return false;
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true; // cannot ask; the route says enough
    ifreq request{};
    std::strncpy(request.ifr_name, name, IF_NAMESIZE - 1);
    const bool up = ::ioctl(probe, SIOCGIFFLAGS, &request) != 0 || (request.ifr_flags & IFF_UP) != 0;
    ::close(probe);
    return up;
}

// One family's main table: a default route with a usable output interface.
bool familyHasUplink(int family, std::string_view tunnelInterface)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    DumpRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = static_cast<unsigned char>(family);
    bool found = false;
    if (::send(fd, &request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)) {
        std::array<char, 16384> buffer{};
        for (bool done = false; !done && !found;) {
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
                if (route->rtm_table != RT_TABLE_MAIN || route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST)
                    continue;
                int attributesLength = static_cast<int>(RTM_PAYLOAD(header));
                for (auto *attribute = RTM_RTA(route); RTA_OK(attribute, attributesLength);
                     attribute = RTA_NEXT(attribute, attributesLength)) {
                    if (attribute->rta_type == RTA_OIF &&
                        usableInterface(*static_cast<const int *>(RTA_DATA(attribute)), tunnelInterface))
                        found = true;
                }
            }
        }
    }
    ::close(fd);
    return found;
}

} // namespace

std::optional<int> openRouteEvents()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return std::nullopt;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

void drainRouteEvents(int fd)
{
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
    return familyHasUplink(AF_INET, tunnelInterface) || familyHasUplink(AF_INET6, tunnelInterface);
}

} // namespace zarn::platform
