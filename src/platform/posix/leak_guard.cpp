/*
 * Puts the leak guard in place through nftables. The policy's addresses, ports and interface name
 * are checked first, then nftGuardScript turns it into one script that libnftables runs in a
 * context made for this call. The script gets the same mark that coreRoutingMark reports, so rules
 * and core sockets agree.
 */
#include "platform/leak_guard.h"
#include "platform/posix/nft_guard_script.h"

#include <arpa/inet.h>
#include <nftables/libnftables.h>

#include <memory>

namespace zarn::platform {
namespace {

// "za": a mark of our own, far from the ones the core uses for its own routing rules.
constexpr std::uint32_t kCoreMark = 0x7a61;

bool isAddressLiteral(const std::string &text)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// An interface name as the kernel takes it, and nothing that could end a quoted word in the script.
bool isInterfaceName(const std::string &name)
{
    // Linux allows 16 bytes for an interface name, including the closing zero.
    if (name.empty() || name.size() > 15)
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.'))
            return false;
    return true;
}

struct ContextDeleter {
    void operator()(nft_ctx *context) const { nft_ctx_free(context); }
};

} // namespace

std::optional<std::uint32_t> coreRoutingMark()
{
    return kCoreMark;
}

bool applyLeakGuard(const GuardPolicy &policy, std::string *why)
{
    auto fail = [why](std::string reason) {
        if (why)
            *why = std::move(reason);
        return false;
    };
    // Checked in every state, not just connecting. A single port such as 443 to 443 passes; port 0
    // or a range of 500 to 400 does not.
    for (const GuardEndpoint &endpoint : policy.endpoints)
        if (!isAddressLiteral(endpoint.address) || endpoint.firstPort == 0 || endpoint.lastPort < endpoint.firstPort)
            return fail("the leak guard got an endpoint it cannot name: " + endpoint.address);
    for (const std::string &address : policy.webOpenings)
        if (!isAddressLiteral(address))
            return fail("the leak guard got an opening it cannot name: " + address);
    if (policy.state == GuardState::connected && !isInterfaceName(policy.tunnelInterface))
        return fail("the leak guard got no usable tunnel interface name");

    const std::unique_ptr<nft_ctx, ContextDeleter> context(nft_ctx_new(NFT_CTX_DEFAULT));
    if (!context)
        return fail("nftables could not be opened");
    // Buffering keeps nftables from printing to the process's own output and makes its error text
    // readable below.
    nft_ctx_buffer_output(context.get());
    nft_ctx_buffer_error(context.get());
    const std::string script = nftGuardScript(policy, kCoreMark);
    if (nft_run_cmd_from_buffer(context.get(), script.c_str()) != 0) {
        const char *error = nft_ctx_get_error_buffer(context.get());
        std::string reason = error != nullptr ? error : "";
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
            reason.pop_back();
        return fail("nftables refused the leak guard (" + std::string(guardStateName(policy.state)) +
                    "): " + (reason.empty() ? "no reason given" : reason));
    }
    return true;
}

} // namespace zarn::platform
