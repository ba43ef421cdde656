// The leak guard's transaction on Windows, against an engine of the test's own that keeps filters as
// the system's does (what a transaction changes shows only once it commits): what is deleted and
// added, in which order, what the added filters say, and that a failure anywhere leaves the policy
// that was in place. Under Wine the system's engine is missing (see the last test).
#include "platform/win32/text.h"
#include "platform/win32/wfp_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zarn::platform::win32 {
namespace {

constexpr DWORD kInjected = 0x80320011; // any error of the engine's
// Has to stay the printed form of kInjected, since the tests search the reported reason for it.
const std::string kInjectedText = "0x80320011";
const std::filesystem::path kCore = L"C:\\Program Files\\Zarn VPN\\sing-box.exe";
constexpr const char *kTunnel = "ZarnTun";
// The only interface identifier the fake engine gives out. Both the expected and the decoded text
// print this number, which is how they come to agree.
constexpr UINT64 kTunnelLuid = 0x0006'0000'0000'0017;
// Keys for other programs' objects. They have to differ from the guard's own sublayer and provider
// keys, or the foreign filters would count as ours.
constexpr GUID kOtherSubLayer = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};
constexpr GUID kOtherProvider = {
    0x88888888, 0x9999, 0xaaaa, {0xbb, 0xbb, 0xcc, 0xcc, 0xdd, 0xdd, 0xee, 0xee}};

GuardPolicy policyIn(GuardState state)
{
    GuardPolicy policy;
    policy.state = state;
    // One endpoint with a single port and one with a range, so that both ways of writing a port
    // come up in the comparison.
    policy.endpoints = {{"203.0.113.5", true, 443, 443}, {"2001:db8::5", false, 20000, 20010}};
    policy.tunnelInterface = kTunnel;
    policy.coreExecutable = kCore;
    return policy;
}

const char *layerName(WfpLayer layer)
{
    switch (layer) {
    case WfpLayer::connectV4:
        return "connect4";
    case WfpLayer::connectV6:
        return "connect6";
    case WfpLayer::acceptV4:
        return "accept4";
    case WfpLayer::acceptV6:
        return "accept6";
    }
    return "?";
}

// Equal ends collapse to one number: 443 and 443 give "443", 20000 and 20010 give "20000-20010". A
// range of one port thus reads the same as an exact match.
std::string rangeText(std::uint16_t first, std::uint16_t last)
{
    return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

// Takes the conditions by value, so sorting them does not touch the caller's list. The head stays
// in front and is not sorted.
std::string joined(const std::string &head, std::vector<std::string> conditions)
{
    std::sort(conditions.begin(), conditions.end()); // their order means nothing to the engine
    std::string text = head;
    for (const std::string &condition : conditions)
        text += " " + condition;
    return text;
}

// What a filter description asks for, in the words `decoded` below reads back from the engine's
// structure. At the ALE layers the ICMP type is matched as the local port.
std::string described(const WfpFilter &filter)
{
    std::vector<std::string> conditions;
    if (filter.loopback)
        conditions.push_back("loopback");
    if (filter.application)
        conditions.push_back("app=" + toUtf8(filter.application->wstring()));
    if (filter.remote)
        conditions.push_back("remote=" + filter.remote->address + "/" +
                             std::to_string(filter.remote->length));
    if (filter.protocol)
        conditions.push_back("protocol=" + std::to_string(*filter.protocol));
    if (filter.localPort)
        conditions.push_back("lport=" + rangeText(filter.localPort->first, filter.localPort->last));
    if (filter.remotePort)
        conditions.push_back("rport=" + rangeText(filter.remotePort->first, filter.remotePort->last));
    if (filter.icmpType)
        conditions.push_back("lport=" + rangeText(filter.icmpType->first, filter.icmpType->last));
    // Any other interface name becomes 0. The fake engine resolves no name to that number, so a
    // filter for the wrong interface cannot agree with its decoded form.
    if (filter.localInterface)
        conditions.push_back("luid=" + std::to_string(*filter.localInterface == kTunnel ? kTunnelLuid : 0));
    return joined(std::string(layerName(filter.layer)) +
                      (filter.action == WfpAction::permit ? " permit " : " block ") +
                      std::to_string(filter.weight),
                  conditions);
}

// Accepts an exact 16-bit match or a range whose two ends are both 16-bit. Anything else turns
// into words that `described` never produces, so the comparison fails and shows which field was at
// fault.
std::string portDecoded(const char *name, const FWPM_FILTER_CONDITION0 &condition)
{
    const FWP_CONDITION_VALUE0 &value = condition.conditionValue;
    if (condition.matchType == FWP_MATCH_EQUAL && value.type == FWP_UINT16)
        return std::string(name) + "=" + std::to_string(value.uint16);
    if (condition.matchType == FWP_MATCH_RANGE && value.type == FWP_RANGE_TYPE &&
        value.rangeValue->valueLow.type == FWP_UINT16 && value.rangeValue->valueHigh.type == FWP_UINT16)
        return std::string(name) + "=" +
               rangeText(value.rangeValue->valueLow.uint16, value.rangeValue->valueHigh.uint16);
    return std::string(name) + " of an unexpected form";
}

// Turns the address back into "remote=address/length". The text comes from inet_ntop, so it agrees
// with `described` only when the filter's address is written in the same canonical form, such as
// 2001:db8::5.
std::string addressDecoded(const FWPM_FILTER_CONDITION0 &condition)
{
    const FWP_CONDITION_VALUE0 &value = condition.conditionValue;
    char text[INET6_ADDRSTRLEN] = {};
    if (condition.matchType == FWP_MATCH_EQUAL && value.type == FWP_V4_ADDR_MASK) {
        const UINT32 mask = value.v4AddrMask->mask;
        int length = 0;
        // Counts the leading ones: a mask of 0xFFF00000 stops at 12. The bound comes first because
        // a shift by 32 is undefined for a 32-bit value.
        while (length < 32 && (mask & (0x80000000u >> length)) != 0)
            ++length;
        // Bits left after the leading ones mean that the mask is no prefix. 0xFF00FF00 stops at 8,
        // and shifted by 8 it leaves 0x00FF0000.
        if (length < 32 && (mask << length) != 0)
            return "remote with a broken mask";
        IN_ADDR address{};
        // The engine keeps IPv4 addresses and masks in host byte order while inet_ntop expects
        // network order. The IPv6 address below is a plain byte array and needs no conversion.
        address.S_un.S_addr = ::htonl(value.v4AddrMask->addr);
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        return "remote=" + std::string(text) + "/" + std::to_string(length);
    }
    if (condition.matchType == FWP_MATCH_EQUAL && value.type == FWP_V6_ADDR_MASK) {
        ::inet_ntop(AF_INET6, value.v6AddrMask->addr, text, sizeof text);
        return "remote=" + std::string(text) + "/" + std::to_string(value.v6AddrMask->prefixLength);
    }
    return "remote of an unexpected form";
}

// Reads a filter back from the engine's structure into the same line that `described` builds from
// the description. Layer, action, weight and conditions each have a fallback text, so an unknown
// form shows up as a difference instead of being skipped.
std::string decoded(const FWPM_FILTER0 &filter)
{
    std::string head = filter.layerKey == wfp::layerAleAuthConnectV4      ? "connect4"
                       : filter.layerKey == wfp::layerAleAuthConnectV6    ? "connect6"
                       : filter.layerKey == wfp::layerAleAuthRecvAcceptV4 ? "accept4"
                       : filter.layerKey == wfp::layerAleAuthRecvAcceptV6 ? "accept6"
                                                                          : "unknown-layer";
    head += filter.action.type == FWP_ACTION_PERMIT  ? " permit "
            : filter.action.type == FWP_ACTION_BLOCK ? " block "
                                                     : " other-action ";
    head += filter.weight.type == FWP_UINT8 ? std::to_string(filter.weight.uint8) : "unweighted";
    std::vector<std::string> conditions;
    for (UINT32 i = 0; i < filter.numFilterConditions; ++i) {
        const FWPM_FILTER_CONDITION0 &condition = filter.filterCondition[i];
        const FWP_CONDITION_VALUE0 &value = condition.conditionValue;
        // The loopback condition counts only in this exact form: all given flags must be set, and
        // the loopback flag is the only one given.
        if (condition.fieldKey == wfp::conditionFlags && condition.matchType == FWP_MATCH_FLAGS_ALL_SET &&
            value.type == FWP_UINT32 && value.uint32 == FWP_CONDITION_FLAG_IS_LOOPBACK) {
            conditions.push_back("loopback");
        } else if (condition.fieldKey == wfp::conditionAleAppId && condition.matchType == FWP_MATCH_EQUAL &&
                   value.type == FWP_BYTE_BLOB_TYPE) {
            // The blob's size is in bytes and the name has no terminator, so the length in
            // characters comes from dividing the size.
            const std::wstring name(reinterpret_cast<const wchar_t *>(value.byteBlob->data),
                                    value.byteBlob->size / sizeof(wchar_t));
            conditions.push_back("app=" + toUtf8(name));
        } else if (condition.fieldKey == wfp::conditionIpRemoteAddress) {
            conditions.push_back(addressDecoded(condition));
        } else if (condition.fieldKey == wfp::conditionIpProtocol && condition.matchType == FWP_MATCH_EQUAL &&
                   value.type == FWP_UINT8) {
            conditions.push_back("protocol=" + std::to_string(value.uint8));
        } else if (condition.fieldKey == wfp::conditionIpLocalPort) {
            conditions.push_back(portDecoded("lport", condition));
        } else if (condition.fieldKey == wfp::conditionIpRemotePort) {
            conditions.push_back(portDecoded("rport", condition));
        } else if (condition.fieldKey == wfp::conditionIpLocalInterface &&
                   condition.matchType == FWP_MATCH_EQUAL && value.type == FWP_UINT64) {
            // A 64-bit value does not fit into the engine's value union on all platforms, so the
            // structure holds a pointer to it.
            conditions.push_back("luid=" + std::to_string(*value.uint64));
        } else {
            conditions.push_back("a condition of an unexpected form");
        }
    }
    return joined(head, conditions);
}

// Keeps the order of guardFilters. As the engine's filters are compared as a list, the filters
// must also be added in that order.
std::vector<std::string> described(const GuardPolicy &policy)
{
    std::vector<std::string> lines;
    for (const WfpFilter &filter : guardFilters(policy))
        lines.push_back(described(filter));
    return lines;
}

// A filter as the fake engine keeps it; `text` is empty for other programs' filters.
struct Held {
    UINT64 id = 0;
    GUID subLayer{};
    // A filter need not name a provider, and the replacement has to cope with ours and others'
    // both with and without one.
    std::optional<GUID> provider;
    std::string text;
};

// Everything a transaction can change, as a plain value: beginning one copies it, the changes go
// to the copy, and a commit assigns the copy back.
struct EngineState {
    std::vector<Held> filters;
    bool provider = false;
    bool subLayer = false;
};

// The engine: programs and interfaces it knows, filters it holds, every call in `log`, and one call
// (the `failingAt`-th of its name) that fails.
class FakeEngine {
public:
    // The committed state, the only one that tests look at. Uncommitted changes live in m_staged.
    EngineState state;
    std::vector<std::string> log;
    // Together with failingAt, names the call to refuse. Calls are counted only while their name
    // is the one set here, so the count begins when a test sets it.
    std::string failing;
    int failingAt = 1;
    // These fields record what the latest open, provider and sublayer calls passed in. They keep
    // their values through an apply that does not make the call.
    UINT32 sessionFlags = 0;
    UINT32 providerFlags = 0;
    UINT16 subLayerFlags = 0;
    bool subLayerOfOurProvider = false;

    // Every second filter names a provider and the others name none, so code that reads the
    // provider key without checking for null would be caught here.
    void holdForeign(int count)
    {
        for (int i = 0; i < count; ++i)
            state.filters.push_back(
                {m_nextId++, kOtherSubLayer, i % 2 == 0 ? std::optional<GUID>() : kOtherProvider, ""});
    }
    void hold(Held filter) { state.filters.push_back(std::move(filter)); }
    // Ours are recognised by having a text, whether they came through filterAdd or were put in
    // place by a test with `hold`.
    std::vector<std::string> ours() const
    {
        std::vector<std::string> lines;
        for (const Held &filter : state.filters) {
            if (!filter.text.empty())
                lines.push_back(filter.text);
        }
        return lines;
    }
    std::vector<UINT64> ids() const
    {
        std::vector<UINT64> ids;
        for (const Held &filter : state.filters)
            ids.push_back(filter.id);
        return ids;
    }
    // Allocations given out and not yet freed; the tests expect 0 after every apply, including the
    // refused ones.
    std::size_t outstanding() const { return m_handedOut.size(); }
    // Compares whole entries. A delete that was carried out is logged with its id, as in "delete
    // 7001", so counting "delete" would not find it.
    int count(const std::string &call) const
    {
        return static_cast<int>(std::count(log.begin(), log.end(), call));
    }

    // The returned functions capture this object, so the engine must stay in place while they are
    // in use. Each apply can take a new set, because all state lives in the engine itself.
    WfpCalls calls()
    {
        WfpCalls c;
        c.appIdFromFileName = [this](const wchar_t *file, FWP_BYTE_BLOB **blob) -> DWORD {
            // Compares the characters, not the pointers. Any other program is unknown, which is
            // how the tests get an app id lookup to fail.
            if (file != kCore.wstring())
                return ERROR_FILE_NOT_FOUND;
            // The system's app id is the program's device path; the path itself does for the test.
            std::vector<UINT8> &data = m_blobData.emplace_back(
                reinterpret_cast<const UINT8 *>(file), reinterpret_cast<const UINT8 *>(file + wcslen(file)));
            FWP_BYTE_BLOB &made = m_blobs.emplace_back();
            made.size = static_cast<UINT32>(data.size());
            made.data = data.data();
            // The blob's address is what comes back to freeMemory, so that is what is remembered,
            // not the address of its bytes.
            m_handedOut.insert(&made);
            *blob = &made;
            return ERROR_SUCCESS;
        };
        c.interfaceAliasToLuid = [](const wchar_t *alias, NET_LUID *luid) -> NETIO_STATUS {
            if (toUtf8(alias) != kTunnel)
                return ERROR_INVALID_PARAMETER;
            luid->Value = kTunnelLuid;
            return NO_ERROR;
        };
        c.freeMemory = [this](void **memory) {
            // Erasing succeeds once for each allocation, so a second free, a foreign pointer or a
            // null pointer fails the test.
            EXPECT_EQ(m_handedOut.erase(*memory), 1u) << "freed memory the engine did not hand out";
            *memory = nullptr;
        };
        c.engineOpen = [this](const wchar_t *, UINT32, SEC_WINNT_AUTH_IDENTITY_W *,
                              const FWPM_SESSION0 *session, HANDLE *engine) -> DWORD {
            if (fails("open"))
                return kInjected;
            // A call without a session is recorded with all bits set, so the later check that the
            // dynamic flag is clear would fail for it.
            sessionFlags = session != nullptr ? session->flags : ~0u;
            *engine = kEngine;
            return ERROR_SUCCESS;
        };
        c.engineClose = [this](HANDLE engine) -> DWORD {
            EXPECT_EQ(engine, kEngine);
            // Logged directly and not through `fails`, so closing cannot be made to fail; the same
            // holds for aborting and for ending the list.
            log.push_back("close");
            m_staged.reset(); // closing the session ends its transaction
            return ERROR_SUCCESS;
        };
        c.transactionBegin = [this](HANDLE, UINT32) -> DWORD {
            if (fails("begin"))
                return kInjected;
            EXPECT_FALSE(m_staged) << "a transaction inside a transaction";
            // From here on changes go to this copy, and reads inside the transaction see them as
            // well.
            m_staged = state;
            return ERROR_SUCCESS;
        };
        c.transactionCommit = [this](HANDLE) -> DWORD {
            // A refused commit leaves the staged copy in place, so the transaction is still open
            // and the caller has to abort it.
            if (fails("commit"))
                return kInjected;
            if (!m_staged)
                return static_cast<DWORD>(FWP_E_NO_TXN_IN_PROGRESS);
            // The one place where changes become visible, all at the same moment.
            state = *m_staged;
            m_staged.reset();
            return ERROR_SUCCESS;
        };
        c.transactionAbort = [this](HANDLE) -> DWORD {
            log.push_back("abort");
            if (!m_staged)
                return static_cast<DWORD>(FWP_E_NO_TXN_IN_PROGRESS);
            m_staged.reset();
            return ERROR_SUCCESS;
        };
        c.providerAdd = [this](HANDLE, const FWPM_PROVIDER0 *provider, PSECURITY_DESCRIPTOR) -> DWORD {
            if (fails("provider"))
                return kInjected;
            EngineState &staged = inTransaction();
            EXPECT_EQ(provider->providerKey, kGuardProviderKey);
            providerFlags = provider->flags;
            // A provider from an earlier run is answered with an error code that the caller must
            // accept and go on from. The flags are recorded before this, so they are known in
            // either case.
            if (staged.provider)
                return static_cast<DWORD>(FWP_E_ALREADY_EXISTS);
            staged.provider = true;
            return ERROR_SUCCESS;
        };
        c.subLayerAdd = [this](HANDLE, const FWPM_SUBLAYER0 *subLayer, PSECURITY_DESCRIPTOR) -> DWORD {
            if (fails("sublayer"))
                return kInjected;
            EngineState &staged = inTransaction();
            EXPECT_EQ(subLayer->subLayerKey, kGuardSubLayerKey);
            subLayerFlags = subLayer->flags;
            subLayerOfOurProvider =
                subLayer->providerKey != nullptr && *subLayer->providerKey == kGuardProviderKey;
            // The sublayer names the provider, so the provider has to be added first, within the
            // same transaction or before it.
            if (!staged.provider)
                return static_cast<DWORD>(FWP_E_PROVIDER_NOT_FOUND);
            if (staged.subLayer)
                return static_cast<DWORD>(FWP_E_ALREADY_EXISTS);
            staged.subLayer = true;
            return ERROR_SUCCESS;
        };
        c.filterEnumOpen = [this](HANDLE, const FWPM_FILTER_ENUM_TEMPLATE0 *, HANDLE *enumeration) -> DWORD {
            if (fails("list"))
                return kInjected;
            // The listing works on a snapshot, so deleting filters while it is open does not move
            // the cursor. The template argument is not looked at and all filters are listed, which
            // leaves it to the caller to pick out its own.
            m_listed = inTransaction().filters;
            m_cursor = 0;
            *enumeration = kEnumeration;
            return ERROR_SUCCESS;
        };
        c.filterEnum = [this](HANDLE, HANDLE enumeration, UINT32 wanted, FWPM_FILTER0 ***entries,
                              UINT32 *returned) -> DWORD {
            EXPECT_EQ(enumeration, kEnumeration);
            if (fails("enum"))
                return kInjected;
            std::vector<FWPM_FILTER0 *> &array = m_arrays.emplace_back();
            // The cursor carries over between calls: with 303 filters and batches of 100, the
            // calls return 100, 100, 100 and 3.
            for (; m_cursor < m_listed.size() && array.size() < wanted; ++m_cursor) {
                const Held &held = m_listed[m_cursor];
                FWPM_FILTER0 &entry = m_entries.emplace_back();
                entry.filterId = held.id;
                entry.subLayerKey = held.subLayer;
                // The structure holds a pointer, so the key is first copied to storage that stays
                // put for the engine's lifetime.
                entry.providerKey = held.provider ? &m_providerKeys.emplace_back(*held.provider) : nullptr;
                array.push_back(&entry);
            }
            *returned = static_cast<UINT32>(array.size());
            *entries = array.empty() ? nullptr : array.data(); // an empty batch hands out nothing
            // One allocation per batch: the array's address stands for the entries too, and a
            // single free releases them all.
            if (!array.empty())
                m_handedOut.insert(array.data());
            return ERROR_SUCCESS;
        };
        c.filterEnumClose = [this](HANDLE, HANDLE enumeration) -> DWORD {
            EXPECT_EQ(enumeration, kEnumeration);
            log.push_back("end of list");
            return ERROR_SUCCESS;
        };
        c.filterDelete = [this](HANDLE, UINT64 id) -> DWORD {
            if (fails("delete"))
                return kInjected;
            // Added only once the call has been let through, so a refused delete stays in the log
            // as plain "delete" and a carried-out one shows its id.
            log.back() += " " + std::to_string(id);
            std::vector<Held> &filters = inTransaction().filters;
            const auto found = std::find_if(filters.begin(), filters.end(),
                                            [id](const Held &held) { return held.id == id; });
            if (found == filters.end())
                return static_cast<DWORD>(FWP_E_FILTER_NOT_FOUND);
            filters.erase(found);
            return ERROR_SUCCESS;
        };
        c.filterAdd = [this](HANDLE, const FWPM_FILTER0 *filter, PSECURITY_DESCRIPTOR, UINT64 *id) -> DWORD {
            if (fails("add"))
                return kInjected;
            EngineState &staged = inTransaction();
            EXPECT_EQ(filter->flags & wfp::filterFlagPersistent, wfp::filterFlagPersistent)
                << "not persistent";
            EXPECT_EQ(filter->subLayerKey, kGuardSubLayerKey);
            EXPECT_TRUE(filter->providerKey != nullptr && *filter->providerKey == kGuardProviderKey);
            EXPECT_NE(filter->displayData.name, nullptr);
            // Filters need the sublayer to exist, so the order within a transaction is provider,
            // sublayer, filters.
            if (!staged.subLayer)
                return static_cast<DWORD>(FWP_E_SUBLAYER_NOT_FOUND);
            const UINT64 added = m_nextId++;
            // Decoded at once and stored as text, because the conditions the filter points to
            // belong to the caller and need not outlive the call.
            staged.filters.push_back({added, filter->subLayerKey, *filter->providerKey, decoded(*filter)});
            if (id != nullptr)
                *id = added;
            return ERROR_SUCCESS;
        };
        return c;
    }

private:
    // Logs the call, then says whether it is the one to refuse. The count goes up only for the
    // chosen name and matches once: with "delete" and 20, nineteen deletes pass, the twentieth is
    // refused and later ones would pass again.
    bool fails(const std::string &call)
    {
        log.push_back(call);
        return call == failing && ++m_calls[call] == failingAt;
    }
    EngineState &inTransaction()
    {
        if (!m_staged) {
            ADD_FAILURE() << "a change outside a transaction: " << log.back();
            m_staged = state; // carry on; the failure is recorded
        }
        return *m_staged;
    }

    // Arbitrary marks that are compared and never dereferenced; they show that the caller hands
    // back the handle it was given.
    HANDLE const kEngine = reinterpret_cast<HANDLE>(0x5150);
    HANDLE const kEnumeration = reinterpret_cast<HANDLE>(0x5151);
    // Has a value exactly while a transaction is open.
    std::optional<EngineState> m_staged;
    std::vector<Held> m_listed;
    std::size_t m_cursor = 0;
    // Deques, because adding at the end leaves existing elements where they are; in a vector,
    // growth would move them and break the pointers already handed out. Nothing is released before
    // the engine goes: freeing only strikes the address from m_handedOut.
    std::deque<FWPM_FILTER0> m_entries;
    std::deque<GUID> m_providerKeys;
    std::deque<std::vector<FWPM_FILTER0 *>> m_arrays;
    std::deque<std::vector<UINT8>> m_blobData;
    std::deque<FWP_BYTE_BLOB> m_blobs;
    std::set<void *> m_handedOut;
    std::map<std::string, int> m_calls;
    // Counts up from 100 for foreign and added filters alike. The 300 foreign ones of the first
    // test end at 399, well clear of the ids 7001 to 7003 that it sets by hand.
    UINT64 m_nextId = 100;
};

// Where the first entry of `call` (or of any name starting with it) stands in the log.
std::ptrdiff_t firstOf(const std::vector<std::string> &log, const std::string &call)
{
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix:
    // "delete" finds "delete 7001". A call that is not in the log gives the log's size.
    const auto found = std::find_if(log.begin(), log.end(),
                                    [&](const std::string &entry) { return entry.rfind(call, 0) == 0; });
    return found - log.begin();
}

// The counterpart for the last entry, with the same prefix match; a call that is not in the log
// gives -1.
std::ptrdiff_t lastOf(const std::vector<std::string> &log, const std::string &call)
{
    std::ptrdiff_t last = -1;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind(call, 0) == 0)
            last = static_cast<std::ptrdiff_t>(i);
    }
    return last;
}

std::string shown(const std::vector<std::string> &log)
{
    std::ostringstream text;
    for (const std::string &entry : log)
        text << entry << "; ";
    return text.str();
}

// Ours among many of other programs, across more than one batch of the listing: each of ours goes, by
// sublayer or by provider, then the new set comes, all in one transaction.
TEST(WfpGuard, ReplacesEveryFilterOfOursInOneTransaction)
{
    for (const GuardState state : {GuardState::blocked, GuardState::connecting, GuardState::connected}) {
        SCOPED_TRACE(std::string(guardStateName(state)));
        FakeEngine engine;
        engine.state.provider = true; // left by an earlier run: adding them again is no error
        engine.state.subLayer = true;
        engine.holdForeign(150);
        // The three old filters differ in what marks them as ours: sublayer and provider, sublayer
        // only, provider only. They stand at places 151, 202 and 293 of the listing, so stopping
        // after an early batch would leave some behind.
        engine.hold({7001, kGuardSubLayerKey, kGuardProviderKey, "old"});
        engine.holdForeign(50);
        engine.hold({7002, kGuardSubLayerKey, std::nullopt, "old, no provider"});
        engine.holdForeign(90);
        engine.hold({7003, kOtherSubLayer, kGuardProviderKey, "old, another sublayer"});
        engine.holdForeign(10);
        std::vector<UINT64> foreign = engine.ids();
        std::erase_if(foreign, [](UINT64 id) { return id >= 7001 && id <= 7003; });

        std::string why;
        ASSERT_TRUE(applyLeakGuard(policyIn(state), &why, engine.calls())) << why;

        const std::vector<std::string> &log = engine.log;
        SCOPED_TRACE(shown(log));
        // Looking up the app id and the interface is not logged, so the first entry is the opening
        // of the engine.
        EXPECT_EQ(log.front(), "open");
        EXPECT_EQ(log.back(), "close");
        EXPECT_EQ(engine.count("begin"), 1);
        EXPECT_EQ(engine.count("commit"), 1);
        EXPECT_EQ(engine.count("abort"), 0);
        EXPECT_EQ(engine.count("close"), 1);
        std::vector<std::string> deletes;
        std::copy_if(log.begin(), log.end(), std::back_inserter(deletes),
                     [](const std::string &entry) { return entry.rfind("delete", 0) == 0; });
        // Exactly these three, in listing order; a deleted foreign filter would add an entry here.
        EXPECT_EQ(deletes, (std::vector<std::string>{"delete 7001", "delete 7002", "delete 7003"}));
        EXPECT_LT(firstOf(log, "begin"), firstOf(log, "delete"));
        EXPECT_LT(lastOf(log, "delete"), firstOf(log, "add"));
        EXPECT_LT(lastOf(log, "add"), firstOf(log, "commit"));

        EXPECT_EQ(engine.ours(), described(policyIn(state)));
        std::vector<UINT64> kept = engine.ids();
        // New filters are appended, so the foreign ones must still fill the front of the list, in
        // their old order. Cutting the list to their number leaves just them to compare.
        kept.resize(foreign.size());
        EXPECT_EQ(kept, foreign) << "another program's filters changed";
        EXPECT_EQ(engine.sessionFlags & 0x1u, 0u) << "a dynamic session takes its filters with it";
        EXPECT_EQ(engine.outstanding(), 0u) << "memory of the engine left unfreed";
    }
}

// From nothing through every state and back: each apply leaves exactly its own set; the first makes
// the persistent provider and sublayer, `off` leaves them (empty) and adds nothing.
TEST(WfpGuard, SuccessiveStatesReplaceEachOther)
{
    // One engine for all the states, so each apply has to clear what the one before it left.
    FakeEngine engine;
    std::string why;
    for (const GuardState state : {GuardState::blocked, GuardState::connecting, GuardState::connected,
                                   GuardState::connecting, GuardState::off}) {
        SCOPED_TRACE(std::string(guardStateName(state)));
        // Cleared on every round, so the counts after the loop speak of the last state, `off`,
        // alone.
        engine.log.clear();
        ASSERT_TRUE(applyLeakGuard(policyIn(state), &why, engine.calls())) << why;
        EXPECT_EQ(engine.ours(), described(policyIn(state)));
        EXPECT_TRUE(engine.state.provider);
        EXPECT_TRUE(engine.state.subLayer);
        // In the `off` round nothing is added, so the flags checked here are still those recorded
        // by an earlier apply.
        EXPECT_EQ(engine.providerFlags & wfp::providerFlagPersistent, wfp::providerFlagPersistent);
        EXPECT_EQ(engine.subLayerFlags & wfp::subLayerFlagPersistent, wfp::subLayerFlagPersistent);
        EXPECT_TRUE(engine.subLayerOfOurProvider);
        EXPECT_EQ(engine.outstanding(), 0u);
    }
    EXPECT_EQ(engine.count("provider") + engine.count("sublayer") + engine.count("add"), 0)
        << shown(engine.log);
    // Clearing is a change too: the deletions take effect only through a commit.
    EXPECT_EQ(engine.count("commit"), 1);
}

// A failure at any step aborts the transaction: the engine keeps the policy that was in place, and the
// reason carries the engine's error.
TEST(WfpGuard, AFailureAnywhereLeavesThePolicyInPlace)
{
    // The size of the new set, used to refuse the very last add, when all the others are already
    // staged.
    const int adds = static_cast<int>(guardFilters(policyIn(GuardState::connected)).size());
    struct Case {
        const char *call;
        int at;
    };
    // Each step is refused at its first call, and the repeated ones also further on: the second
    // batch of the listing, a delete with nineteen already done, and the last add.
    const std::vector<Case> cases = {
        {"open", 1}, {"begin", 1},  {"provider", 1}, {"sublayer", 1}, {"list", 1},   {"enum", 1},
        {"enum", 2}, {"delete", 1}, {"delete", 20},  {"add", 1},      {"add", adds}, {"commit", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.at));
        FakeEngine engine;
        engine.holdForeign(200); // the listing comes in two batches
        std::string why;
        // This first apply succeeds and puts the policy in place that has to survive the refused
        // one.
        ASSERT_TRUE(applyLeakGuard(policyIn(GuardState::connecting), &why, engine.calls())) << why;
        const EngineState before = engine.state;
        const std::vector<std::string> oursBefore = engine.ours();
        // The case that refuses the twentieth delete needs at least that many filters of ours, or
        // the refusal would never happen.
        ASSERT_GE(oursBefore.size(), 20u);
        engine.log.clear();
        // Set only after the first apply, so that its calls do not count towards failingAt.
        engine.failing = c.call;
        engine.failingAt = c.at;

        why.clear();
        EXPECT_FALSE(applyLeakGuard(policyIn(GuardState::connected), &why, engine.calls()));
        SCOPED_TRACE(shown(engine.log));
        EXPECT_NE(why.find(kInjectedText), std::string::npos) << why;
        EXPECT_EQ(engine.ours(), oursBefore);
        EXPECT_EQ(engine.ids().size(), before.filters.size());
        // What has to be undone depends on how far the apply got. A refused open leaves nothing to
        // close; a refused begin leaves a session to close but no transaction to abort; anything
        // later needs both.
        const bool opened = std::string(c.call) != "open";
        const bool begun = opened && std::string(c.call) != "begin";
        EXPECT_EQ(engine.count("abort"), begun ? 1 : 0);
        EXPECT_EQ(engine.count("close"), opened ? 1 : 0);
        if (opened) {
            EXPECT_EQ(engine.log.back(), "close");
        }
        // Nothing was tried after the failing call but ending the transaction and the session.
        const std::ptrdiff_t failed = lastOf(engine.log, c.call);
        for (std::size_t i = static_cast<std::size_t>(failed) + 1; i < engine.log.size(); ++i)
            EXPECT_TRUE(engine.log[i] == "abort" || engine.log[i] == "close" ||
                        engine.log[i] == "end of list")
                << engine.log[i];
        EXPECT_EQ(engine.outstanding(), 0u);
    }
}

// A program, interface, address or port range that cannot be turned into a condition fails the apply
// before the engine is opened, so the policy in place is not touched.
TEST(WfpGuard, WhatCannotBeResolvedIsRefusedBeforeTheEngine)
{
    struct Case {
        const char *what;
        GuardPolicy policy;
        const char *reason; // part of why
    };
    // Starts from the valid policy and changes one thing, so the refusal can have no other cause.
    const auto with = [](GuardState state, auto change) {
        GuardPolicy policy = policyIn(state);
        change(policy);
        return policy;
    };
    // The state is chosen so that the broken part is really used: the tunnel interface matters
    // once connected, the endpoints already while connecting. Each reason must quote the value at
    // fault, such as "443-80" for the reversed range.
    const std::vector<Case> cases = {
        {"unknown interface",
         with(GuardState::connected, [](GuardPolicy &p) { p.tunnelInterface = "NoSuchTun"; }), "NoSuchTun"},
        {"no interface", with(GuardState::connected, [](GuardPolicy &p) { p.tunnelInterface.clear(); }),
         "no tunnel interface"},
        {"no program", with(GuardState::connected, [](GuardPolicy &p) { p.coreExecutable.clear(); }),
         "no program"},
        {"unknown program",
         with(GuardState::connecting,
              [](GuardPolicy &p) { p.coreExecutable = L"C:\\missing\\sing-box.exe"; }),
         "C:\\missing\\sing-box.exe"},
        {"bad IPv4 endpoint",
         with(GuardState::connecting,
              [](GuardPolicy &p) { p.endpoints.push_back({"203.0.113.500", true, 1, 1}); }),
         "203.0.113.500"},
        {"bad IPv6 endpoint",
         with(GuardState::connecting,
              [](GuardPolicy &p) { p.endpoints.push_back({"2001:db8::g", true, 1, 1}); }),
         "2001:db8::g"},
        {"host name endpoint",
         with(GuardState::connecting,
              [](GuardPolicy &p) { p.endpoints.push_back({"relay.example", true, 1, 1}); }),
         "relay.example"},
        {"reversed port range",
         with(GuardState::connecting,
              [](GuardPolicy &p) { p.endpoints.push_back({"192.0.2.9", false, 443, 80}); }),
         "443-80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeEngine engine;
        std::string why;
        EXPECT_FALSE(applyLeakGuard(c.policy, &why, engine.calls()));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        // Not even an open was tried. The app id and interface lookups are outside the log, as
        // they need no engine session.
        EXPECT_TRUE(engine.log.empty()) << shown(engine.log);
        // An app id obtained before the refusal has to be given back as well.
        EXPECT_EQ(engine.outstanding(), 0u);
    }
}

// The system's own engine, asked only to clear our filters (harmless on any machine). Wine has no
// filtering engine: the refusal must come back as a reason, not as a call into one of the functions
// Wine lacks (which would end the process).
TEST(LeakGuardOnThisSystem, ClearingIsDoneOrRefusedWithAReason)
{
    std::string why;
    // Called without a set of functions, so the system's own are used. Both outcomes are accepted,
    // but a refusal has to say that the filtering engine was the reason.
    if (!platform::applyLeakGuard(GuardPolicy{}, &why)) {
        EXPECT_NE(why.find("filtering engine"), std::string::npos) << why;
    }
    // On Windows there is no routing mark for the core, so the function has to answer with no
    // value.
    EXPECT_EQ(platform::coreRoutingMark(), std::nullopt);
}

} // namespace
} // namespace zarn::platform::win32
