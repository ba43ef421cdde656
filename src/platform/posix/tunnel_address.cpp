// Removal of a stale tunnel address (IPv4 or IPv6) over rtnetlink: dump the addresses of its family,
// then delete each match.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarn::platform {
namespace {

// Each recv takes one datagram, and whatever does not fit the buffer is lost, so it has to hold a
// whole batch of dumped entries.
constexpr std::size_t kReceiveBuffer = 64 * 1024;

// An address of either family as rtnetlink carries it: the raw bytes, 4 or 16 of them used.
struct RawAddress {
    std::array<unsigned char, sizeof(in6_addr)> bytes{};
    std::size_t size = 0;

    bool operator==(const RawAddress &other) const
    {
        // The size is compared first, so a 4-byte address never equals a 16-byte one, and only the
        // used bytes are looked at.
        return size == other.size && std::memcmp(bytes.data(), other.bytes.data(), size) == 0;
    }
};

// One address entry as the kernel reported it: enough to name it in a delete request.
struct AddressEntry {
    ifaddrmsg header{};
    std::optional<RawAddress> local;
    std::optional<RawAddress> address;
};

std::optional<std::pair<int, RawAddress>> parseTarget(std::string_view text)
{
    // inet_pton needs a terminating null, which a string_view does not promise.
    const std::string address(text);
    RawAddress raw;
    if (::inet_pton(AF_INET, address.c_str(), raw.bytes.data()) == 1) {
        raw.size = sizeof(in_addr);
        return std::pair{AF_INET, raw};
    }
    if (::inet_pton(AF_INET6, address.c_str(), raw.bytes.data()) == 1) {
        raw.size = sizeof(in6_addr);
        return std::pair{AF_INET6, raw};
    }
    return std::nullopt;
}

class NetlinkSocket {
public:
    NetlinkSocket() : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE))
    {
        if (m_fd < 0)
            return;
        // A kernel that never answers must not hold up the start of the core.
        timeval limit{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        // The port id stays 0, which lets the kernel pick a unique one at bind.
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
            ::close(m_fd);
            // Marks the socket as unusable for valid() and keeps the destructor from closing the
            // descriptor twice.
            m_fd = -1;
        }
    }
    ~NetlinkSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;

    bool valid() const { return m_fd >= 0; }

    bool send(const std::vector<char> &message) const
    {
        // Port id 0 as the destination is the kernel itself.
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        return ::sendto(m_fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr *>(&kernel),
                        sizeof kernel) == static_cast<ssize_t>(message.size());
    }

    // Calls visit for every message answering `sequence` until the answer is complete: the end of a
    // dump, or an error/acknowledgement message. False when the socket failed or timed out first.
    template <typename Visit> bool receive(std::uint32_t sequence, Visit visit) const
    {
        std::vector<char> buffer(kReceiveBuffer);
        for (;;) {
            const ssize_t size = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            if (size < 0 && errno == EINTR)
                continue;
            // A receive timeout also arrives here, as -1 with EAGAIN.
            if (size <= 0)
                return false;
            std::size_t offset = 0;
            const auto total = static_cast<std::size_t>(size);
            // One datagram can carry several messages, so it is walked header by header.
            while (offset + sizeof(nlmsghdr) <= total) {
                nlmsghdr header;
                std::memcpy(&header, buffer.data() + offset, sizeof header);
                // Checked before the length is used: a value below the header size would make
                // payloadSize wrap around, and one past the end would let visit read beyond the
                // received bytes.
                if (header.nlmsg_len < sizeof header || offset + header.nlmsg_len > total)
                    return false;
                const char *payload = buffer.data() + offset + NLMSG_HDRLEN;
                const std::size_t payloadSize = header.nlmsg_len - NLMSG_HDRLEN;
                // Advanced before the sequence check, so that its continue moves on to the next
                // message instead of looping on this one.
                offset += NLMSG_ALIGN(header.nlmsg_len);
                // Drops late answers to an earlier request, such as an acknowledgement that came
                // after its wait had timed out.
                if (header.nlmsg_seq != sequence)
                    continue;
                // An acknowledgement is an NLMSG_ERROR with code 0 and the code is not read here,
                // so true means the answer ended, not that the kernel accepted the request.
                if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR)
                    return true;
                visit(header, payload, payloadSize);
            }
        }
    }

private:
    int m_fd;
};

// Builds header and body without attributes: 16 + 8 = 24 bytes. appendAttribute extends the
// result.
std::vector<char> request(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence,
                          const ifaddrmsg &body)
{
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(sizeof body);
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = sequence;
    std::vector<char> message(NLMSG_SPACE(sizeof body), 0);
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + NLMSG_HDRLEN, &body, sizeof body);
    return message;
}

// Adds one attribute at the aligned end of the message. An IPv4 value takes 4 + 4 = 8 bytes, so a
// 24-byte request grows to 32 and, with a second one, to 40.
void appendAttribute(std::vector<char> &message, std::uint16_t type, const RawAddress &value)
{
    rtattr attribute{};
    attribute.rta_type = type;
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(value.size));
    const std::size_t at = NLMSG_ALIGN(message.size());
    message.resize(at + RTA_SPACE(value.size), 0);
    std::memcpy(message.data() + at, &attribute, sizeof attribute);
    std::memcpy(message.data() + at + RTA_LENGTH(0), value.bytes.data(), value.size);
    // The header's length must follow the growth, since the kernel reads attributes only up to
    // nlmsg_len.
    nlmsghdr header;
    std::memcpy(&header, message.data(), sizeof header);
    header.nlmsg_len = static_cast<std::uint32_t>(message.size());
    std::memcpy(message.data(), &header, sizeof header);
}

std::optional<AddressEntry> parseAddress(const char *payload, std::size_t size, int family)
{
    if (size < sizeof(ifaddrmsg))
        return std::nullopt;
    AddressEntry entry;
    std::memcpy(&entry.header, payload, sizeof entry.header);
    if (entry.header.ifa_family != family)
        return std::nullopt;
    const std::size_t addressSize = family == AF_INET ? sizeof(in_addr) : sizeof(in6_addr);
    std::size_t offset = NLMSG_ALIGN(sizeof(ifaddrmsg));
    while (offset + sizeof(rtattr) <= size) {
        rtattr attribute;
        std::memcpy(&attribute, payload + offset, sizeof attribute);
        // A length below the attribute header could keep the walk from advancing; what was
        // gathered so far is still returned.
        if (attribute.rta_len < sizeof attribute || offset + attribute.rta_len > size)
            break;
        const std::size_t valueSize = attribute.rta_len - RTA_LENGTH(0);
        // The size test keeps the copy within the array and skips values that cannot belong to
        // this family.
        if (valueSize == addressSize &&
            (attribute.rta_type == IFA_LOCAL || attribute.rta_type == IFA_ADDRESS)) {
            RawAddress value;
            value.size = addressSize;
            std::memcpy(value.bytes.data(), payload + offset + RTA_LENGTH(0), addressSize);
            (attribute.rta_type == IFA_LOCAL ? entry.local : entry.address) = value;
        }
        offset += RTA_ALIGN(attribute.rta_len);
    }
    return entry;
}

} // namespace

void removeInterfaceAddress(std::string_view address)
{
    const auto target = parseTarget(address);
    if (!target)
        return;
    const int family = target->first;
    const RawAddress wanted = target->second;
    NetlinkSocket socket;
    if (!socket.valid())
        return;

    // The dump is number 1 and the deletes count on from 2, which is how receive tells their
    // answers apart.
    std::uint32_t sequence = 1;
    ifaddrmsg query{};
    query.ifa_family = static_cast<unsigned char>(family);
    if (!socket.send(request(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, sequence, query)))
        return;
    std::vector<AddressEntry> matches;
    socket.receive(sequence, [&](const nlmsghdr &header, const char *payload, std::size_t size) {
        if (header.nlmsg_type != RTM_NEWADDR)
            return;
        const auto entry = parseAddress(payload, size, family);
        if (!entry)
            return;
        // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer on point-to-point links.
        // IPv6 entries usually carry IFA_ADDRESS alone, and then it is the interface's own.
        const auto own = entry->local ? entry->local : entry->address;
        if (own && *own == wanted)
            matches.push_back(*entry);
    });

    // The dump is complete before anything changes, so the deletes cannot disturb it.
    for (const AddressEntry &entry : matches) {
        ++sequence;
        // The reported header carries the interface index and prefix length, so an address present
        // on two interfaces gives two matches and two separate deletes. NLM_F_ACK makes the kernel
        // answer even on success; without it receive would wait for its timeout.
        auto message = request(RTM_DELADDR, NLM_F_REQUEST | NLM_F_ACK, sequence, entry.header);
        if (entry.local)
            appendAttribute(message, IFA_LOCAL, *entry.local);
        if (entry.address)
            appendAttribute(message, IFA_ADDRESS, *entry.address);
        // Waits for each answer before the next delete; a refused one does not stop the rest.
        if (socket.send(message))
            socket.receive(sequence, [](const nlmsghdr &, const char *, std::size_t) {});
    }
}

} // namespace zarn::platform
