// The leak guard on Windows: our persistent filters in the Windows Filtering Platform, replaced as a
// whole in one transaction of the engine.
#include "wfp_guard.h"

#include "text.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn::platform::win32 {
namespace {

// The highest weight: our sublayer is consulted first, so no hard permit of a sublayer above it can lift
// our block.
constexpr UINT16 kSubLayerWeight = 0xFFFF;
// Another program's transaction is waited for this long, not for ever: the worker that applies the
// guard also starts and stops the core.
constexpr UINT32 kTransactionWaitMs = 5000;
// The number of filters asked for in one filterEnum call. findOurFilters takes a page with fewer
// entries than this as the last one.
constexpr UINT32 kEnumBatch = 128;
// The FWP_E_ codes are signed values while the engine's calls return DWORD; the cast lets the two
// be compared without mixing signs.
constexpr DWORD kAlreadyExists = static_cast<DWORD>(FWP_E_ALREADY_EXISTS);
// Names the provider, the sublayer and the session, and begins the name of each filter.
constexpr std::wstring_view kDisplayName = L"Zarn VPN leak guard";

// Writes the code as eight hex digits: 5 gives " (error 0x00000005)". That is 20 bytes with the
// terminator, so it fits the buffer.
std::string errorText(DWORD code)
{
    char text[32];
    std::snprintf(text, sizeof text, " (error 0x%08lX)", static_cast<unsigned long>(code));
    return text;
}

// Always returns false, so that a caller can give its reason and fail in one statement. The reason
// replaces what `*why` held; with a null `why` it is dropped.
bool fail(std::string *why, std::string reason)
{
    if (why != nullptr)
        *why = std::move(reason);
    return false;
}

// A filter with every value that the engine's structures point to, ready to be added. Not moved once
// its conditions have been taken.
struct ResolvedFilter {
    // Points into the list of filters that applyLeakGuard holds. That list has to stay alive and
    // unchanged for as long as this object is used.
    const WfpFilter *source = nullptr;
    std::wstring name;
    FWP_BYTE_BLOB *appId = nullptr; // owned by the resolver
    // Only the member of the layer's family is filled in; conditionsOf picks between the two with
    // the same isIpv6 test.
    FWP_V4_ADDR_AND_MASK remoteV4{};
    FWP_V6_ADDR_AND_MASK remoteV6{};
    FWP_RANGE0 localPort{};
    FWP_RANGE0 remotePort{};
    FWP_RANGE0 icmpType{};
    UINT64 interfaceLuid = 0;
};

// Turns programs, interfaces and addresses into what the engine matches, before the engine is opened:
// a program or interface that cannot be found fails the apply while the old policy is still in place.
class Resolver {
public:
    // Only a reference is kept, so `calls` has to outlive the resolver, whose destructor still
    // uses it.
    explicit Resolver(const WfpCalls &calls) : m_calls(calls) {}
    // A copy would hold the same blobs and free them a second time.
    Resolver(const Resolver &) = delete;
    Resolver &operator=(const Resolver &) = delete;
    // The blobs are freed here and not filter by filter, because filters of the same program share
    // one. The resolver therefore has to live until the last filterAdd has returned.
    ~Resolver()
    {
        for (auto &entry : m_appIds)
            m_calls.freeMemory(reinterpret_cast<void **>(&entry.second));
    }

    std::optional<ResolvedFilter> resolve(const WfpFilter &filter, std::string *why)
    {
        ResolvedFilter resolved;
        resolved.source = &filter;
        resolved.name = std::wstring(kDisplayName) + L": " + toUtf16(filter.name);
        // Each step runs only for a field that is set and writes into `resolved`. The first one to
        // fail has already put its reason in `why`, so nothing is added to it here.
        if (filter.application && !appId(*filter.application, resolved.appId, why))
            return std::nullopt;
        if (filter.remote && !address(*filter.remote, isIpv6(filter.layer), resolved, why))
            return std::nullopt;
        if (!range(filter.localPort, resolved.localPort, why) ||
            !range(filter.remotePort, resolved.remotePort, why) ||
            !range(filter.icmpType, resolved.icmpType, why))
            return std::nullopt;
        if (filter.localInterface && !interfaceLuid(*filter.localInterface, resolved.interfaceLuid, why))
            return std::nullopt;
        return resolved;
    }

private:
    // Asks the system once per path and then answers from m_appIds, so that several filters of one
    // program share a blob. The caller gets a pointer to use, not to free.
    bool appId(const std::filesystem::path &program, FWP_BYTE_BLOB *&blob, std::string *why)
    {
        if (program.empty())
            return fail(why, "no program is given for the core");
        if (const auto known = m_appIds.find(program); known != m_appIds.end()) {
            blob = known->second;
            return true;
        }
        FWP_BYTE_BLOB *found = nullptr;
        const DWORD result = m_calls.appIdFromFileName(program.c_str(), &found);
        // Success without a blob counts as a failure too, so a null pointer gets neither into the
        // map nor into a condition.
        if (result != ERROR_SUCCESS || found == nullptr)
            return fail(why, "cannot identify the program " + toUtf8(program.wstring()) + errorText(result));
        // From here on the map owns the blob. A failed lookup is not remembered.
        m_appIds.emplace(program, found);
        blob = found;
        return true;
    }

    // Works like appId, but the result is a plain number with nothing to free. The alias is looked
    // up when the guard is applied, so the filter is tied to the interface that has the name at
    // that moment.
    bool interfaceLuid(const std::string &alias, UINT64 &luid, std::string *why)
    {
        if (alias.empty())
            return fail(why, "no tunnel interface is given");
        if (const auto known = m_luids.find(alias); known != m_luids.end()) {
            luid = known->second;
            return true;
        }
        NET_LUID found{};
        const NETIO_STATUS result = m_calls.interfaceAliasToLuid(toUtf16(alias).c_str(), &found);
        if (result != NO_ERROR)
            return fail(why, "no network interface is named " + alias + errorText(result));
        m_luids.emplace(alias, found.Value);
        luid = found.Value;
        return true;
    }

    // The layer decides the family, not the text: an IPv4 literal on an IPv6 layer does not parse
    // and fails the apply. inet_pton takes numeric addresses only, so a host name is refused and
    // never looked up.
    static bool address(const WfpPrefix &prefix, bool ipv6, ResolvedFilter &resolved, std::string *why)
    {
        if (ipv6) {
            IN6_ADDR parsed{};
            if (::inet_pton(AF_INET6, prefix.address.c_str(), &parsed) != 1 || prefix.length > 128)
                return fail(why, prefix.address + " is not an IPv6 address");
            // The 16 bytes stay in network order, and the prefix is handed on as a number of bits,
            // where IPv4 needs a mask.
            std::memcpy(resolved.remoteV6.addr, &parsed, sizeof resolved.remoteV6.addr);
            resolved.remoteV6.prefixLength = prefix.length;
            return true;
        }
        IN_ADDR parsed{};
        if (::inet_pton(AF_INET, prefix.address.c_str(), &parsed) != 1 || prefix.length > 32)
            return fail(why, prefix.address + " is not an IPv4 address");
        // The engine takes IPv4 addresses and masks in host order.
        resolved.remoteV4.addr = ::ntohl(parsed.S_un.S_addr);
        // A length of 24 shifts by 8 and gives 0xFFFFFF00; 32 shifts by 0 and keeps all bits.
        // Length 0 needs its own case, since shifting a 32-bit value by 32 is undefined.
        resolved.remoteV4.mask = prefix.length == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix.length);
        return true;
    }

    // Both ends belong to the range, so 53-53 is a valid range of one value, while 54-53 fails the
    // apply.
    static bool range(const std::optional<WfpRange> &wanted, FWP_RANGE0 &storage, std::string *why)
    {
        // `storage` stays as it was; conditionsOf tests the same optional and does not read it
        // then.
        if (!wanted)
            return true;
        if (wanted->last < wanted->first)
            return fail(why, "the range " + std::to_string(wanted->first) + "-" +
                                 std::to_string(wanted->last) + " is empty");
        storage.valueLow.type = FWP_UINT16;
        storage.valueLow.uint16 = wanted->first;
        storage.valueHigh.type = FWP_UINT16;
        storage.valueHigh.uint16 = wanted->last;
        return true;
    }

    const WfpCalls &m_calls;
    // Keyed by the path as it was given, so two spellings of one program are looked up separately
    // and have a blob each.
    std::map<std::filesystem::path, FWP_BYTE_BLOB *> m_appIds;
    std::map<std::string, UINT64> m_luids;
};

// A range of one value, such as 443-443, becomes a plain equality test. A wider one, such as
// 133-136, is passed as a pointer to `range`, which must therefore stay in place until the filter
// has been added.
void addRange(std::vector<FWPM_FILTER_CONDITION0> &conditions, const GUID &field, FWP_RANGE0 &range)
{
    FWPM_FILTER_CONDITION0 condition{};
    condition.fieldKey = field;
    if (range.valueLow.uint16 == range.valueHigh.uint16) {
        condition.matchType = FWP_MATCH_EQUAL;
        condition.conditionValue.type = FWP_UINT16;
        condition.conditionValue.uint16 = range.valueLow.uint16;
    } else {
        condition.matchType = FWP_MATCH_RANGE;
        condition.conditionValue.type = FWP_RANGE_TYPE;
        condition.conditionValue.rangeValue = &range;
    }
    conditions.push_back(condition);
}

// The conditions of `resolved`, pointing into it.
std::vector<FWPM_FILTER_CONDITION0> conditionsOf(ResolvedFilter &resolved)
{
    const WfpFilter &filter = *resolved.source;
    std::vector<FWPM_FILTER_CONDITION0> conditions;
    // One variable serves for several conditions: push_back copies it, and the later blocks reset
    // it first, so that no value of the condition before is carried over.
    FWPM_FILTER_CONDITION0 condition{};
    if (filter.loopback) {
        condition.fieldKey = wfp::conditionFlags;
        // Holds when the loopback flag is among the flags of the traffic, whatever other flags are
        // set.
        condition.matchType = FWP_MATCH_FLAGS_ALL_SET;
        condition.conditionValue.type = FWP_UINT32;
        condition.conditionValue.uint32 = FWP_CONDITION_FLAG_IS_LOOPBACK;
        conditions.push_back(condition);
    }
    if (filter.application) {
        condition = {};
        condition.fieldKey = wfp::conditionAleAppId;
        condition.matchType = FWP_MATCH_EQUAL;
        condition.conditionValue.type = FWP_BYTE_BLOB_TYPE;
        condition.conditionValue.byteBlob = resolved.appId;
        conditions.push_back(condition);
    }
    if (filter.remote) {
        condition = {};
        condition.fieldKey = wfp::conditionIpRemoteAddress;
        condition.matchType = FWP_MATCH_EQUAL;
        if (isIpv6(filter.layer)) {
            condition.conditionValue.type = FWP_V6_ADDR_MASK;
            condition.conditionValue.v6AddrMask = &resolved.remoteV6;
        } else {
            condition.conditionValue.type = FWP_V4_ADDR_MASK;
            condition.conditionValue.v4AddrMask = &resolved.remoteV4;
        }
        conditions.push_back(condition);
    }
    if (filter.protocol) {
        condition = {};
        condition.fieldKey = wfp::conditionIpProtocol;
        condition.matchType = FWP_MATCH_EQUAL;
        condition.conditionValue.type = FWP_UINT8;
        condition.conditionValue.uint8 = *filter.protocol;
        conditions.push_back(condition);
    }
    if (filter.localPort)
        addRange(conditions, wfp::conditionIpLocalPort, resolved.localPort);
    if (filter.remotePort)
        addRange(conditions, wfp::conditionIpRemotePort, resolved.remotePort);
    if (filter.icmpType)
        addRange(conditions, wfp::conditionIpLocalPort, resolved.icmpType);
    if (filter.localInterface) {
        condition = {};
        condition.fieldKey = wfp::conditionIpLocalInterface;
        condition.matchType = FWP_MATCH_EQUAL;
        condition.conditionValue.type = FWP_UINT64;
        // The engine's value structure holds a 64-bit number by pointer, unlike the smaller ones,
        // which is why the LUID is kept in `resolved`.
        condition.conditionValue.uint64 = &resolved.interfaceLuid;
        conditions.push_back(condition);
    }
    return conditions;
}

// Adds the provider first, because the sublayer refers to it by key. One that already exists is no
// failure: it is kept with the values it was first added with, so a new name or weight here does
// not change it.
bool addProviderAndSubLayer(HANDLE engine, const WfpCalls &calls, std::string *why)
{
    std::wstring name(kDisplayName);
    GUID providerKey = kGuardProviderKey;
    FWPM_PROVIDER0 provider{};
    provider.providerKey = providerKey;
    provider.displayData.name = name.data();
    provider.flags = wfp::providerFlagPersistent;
    DWORD result = calls.providerAdd(engine, &provider, nullptr);
    if (result != ERROR_SUCCESS && result != kAlreadyExists)
        return fail(why, "cannot add our provider to the filtering engine" + errorText(result));
    FWPM_SUBLAYER0 subLayer{};
    subLayer.subLayerKey = kGuardSubLayerKey;
    subLayer.displayData.name = name.data();
    subLayer.flags = wfp::subLayerFlagPersistent;
    subLayer.providerKey = &providerKey;
    subLayer.weight = kSubLayerWeight;
    result = calls.subLayerAdd(engine, &subLayer, nullptr);
    if (result != ERROR_SUCCESS && result != kAlreadyExists)
        return fail(why, "cannot add our sublayer to the filtering engine" + errorText(result));
    return true;
}

// Every filter in our sublayer or of our provider, whichever version of the program added it.
bool findOurFilters(HANDLE engine, const WfpCalls &calls, std::vector<UINT64> &ids, std::string *why)
{
    HANDLE enumeration = nullptr;
    // No template is given, so the listing covers the filters of other programs as well, and the
    // loop has to pick out ours by their keys.
    DWORD result = calls.filterEnumOpen(engine, nullptr, &enumeration);
    if (result != ERROR_SUCCESS)
        return fail(why, "cannot list the filters of the filtering engine" + errorText(result));
    // A failure inside the loop is kept here instead of returned at once, so that the enumeration
    // handle is closed on that path too.
    bool ok = true;
    for (;;) {
        FWPM_FILTER0 **entries = nullptr;
        UINT32 count = 0;
        result = calls.filterEnum(engine, enumeration, kEnumBatch, &entries, &count);
        if (result != ERROR_SUCCESS) {
            ok = fail(why, "cannot list the filters of the filtering engine" + errorText(result));
            break;
        }
        for (UINT32 i = 0; i < count; ++i) {
            const FWPM_FILTER0 &filter = *entries[i];
            // Either key is enough. A filter need not have a provider, so that pointer is tested
            // before it is read.
            if (filter.subLayerKey == kGuardSubLayerKey ||
                (filter.providerKey != nullptr && *filter.providerKey == kGuardProviderKey))
                ids.push_back(filter.filterId);
        }
        // The page belongs to the engine's allocator. Only the ids are needed later, and they have
        // been copied by now.
        if (entries != nullptr)
            calls.freeMemory(reinterpret_cast<void **>(&entries));
        // With 300 filters the pages hold 128, 128 and 44, and the third ends the loop. With
        // exactly 256 it takes a third, empty page to end it.
        if (count < kEnumBatch)
            break;
    }
    calls.filterEnumClose(engine, enumeration);
    return ok;
}

// Builds the engine's structure just before the call, because it points into `resolved`, the local
// conditions and the local key. All of them have to stay in place until filterAdd returns.
bool addFilter(HANDLE engine, const WfpCalls &calls, ResolvedFilter &resolved, std::string *why)
{
    const WfpFilter &source = *resolved.source;
    std::vector<FWPM_FILTER_CONDITION0> conditions = conditionsOf(resolved);
    GUID providerKey = kGuardProviderKey;
    FWPM_FILTER0 filter{};
    filter.displayData.name = resolved.name.data();
    filter.flags = wfp::filterFlagPersistent;
    filter.providerKey = &providerKey;
    filter.layerKey = layerKey(source.layer);
    filter.subLayerKey = kGuardSubLayerKey;
    filter.weight.type = FWP_UINT8;
    filter.weight.uint8 = source.weight;
    filter.numFilterConditions = static_cast<UINT32>(conditions.size());
    // A filter without conditions matches all traffic of its layer, which is how a filter that
    // blocks everything is expressed.
    filter.filterCondition = conditions.empty() ? nullptr : conditions.data();
    filter.action.type = source.action == WfpAction::permit ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
    UINT64 id = 0;
    const DWORD result = calls.filterAdd(engine, &filter, nullptr, &id);
    if (result != ERROR_SUCCESS)
        return fail(why, "cannot add the filter \"" + source.name + "\"" + errorText(result));
    return true;
}

// What one transaction does; false leaves it to be aborted.
bool replaceFilters(HANDLE engine, const WfpCalls &calls, GuardState state,
                    std::vector<ResolvedFilter> &filters, std::string *why)
{
    // For `off` neither is created, so switching off a guard that was never on leaves nothing
    // behind. In the other states both have to exist before a filter can name them.
    if (state != GuardState::off && !addProviderAndSubLayer(engine, calls, why))
        return false;
    std::vector<UINT64> old;
    if (!findOurFilters(engine, calls, old, why))
        return false;
    // The ids were gathered beforehand, so no filter is deleted while the enumeration is still
    // open. One failed deletion gives up the whole replacement.
    for (const UINT64 id : old) {
        const DWORD result = calls.filterDelete(engine, id);
        if (result != ERROR_SUCCESS)
            return fail(why, "cannot delete our filter " + std::to_string(id) + errorText(result));
    }
    for (ResolvedFilter &filter : filters) {
        if (!addFilter(engine, calls, filter, why))
            return false;
    }
    return true;
}

} // namespace

GUID layerKey(WfpLayer layer)
{
    switch (layer) {
    case WfpLayer::connectV4:
        return wfp::layerAleAuthConnectV4;
    case WfpLayer::connectV6:
        return wfp::layerAleAuthConnectV6;
    case WfpLayer::acceptV4:
        return wfp::layerAleAuthRecvAcceptV4;
    case WfpLayer::acceptV6:
        return wfp::layerAleAuthRecvAcceptV6;
    }
    // Reached only with a value that is none of the enumerators.
    return wfp::layerAleAuthConnectV4;
}

bool applyLeakGuard(const GuardPolicy &policy, std::string *why, const WfpCalls &calls)
{
    const std::vector<WfpFilter> filters = guardFilters(policy);
    Resolver resolver(calls);
    std::vector<ResolvedFilter> resolved;
    resolved.reserve(filters.size());
    // Everything is looked up before the engine is opened, so a missing program or interface ends
    // the apply here with no session to close and no filter touched.
    for (const WfpFilter &filter : filters) {
        std::optional<ResolvedFilter> one = resolver.resolve(filter, why);
        if (!one)
            return false;
        // Moving is still allowed here, since the pointers into a ResolvedFilter are taken only
        // later, in addFilter.
        resolved.push_back(std::move(*one));
    }

    std::wstring sessionName(kDisplayName);
    FWPM_SESSION0 session{};
    session.displayData.name = sessionName.data();
    session.flags = 0; // not dynamic: what this session adds stays when the session and the program end
    session.txnWaitTimeoutInMSec = kTransactionWaitMs;
    HANDLE engine = nullptr;
    // The null server name means the engine of this machine, and the null identity means the
    // caller's own credentials.
    DWORD result = calls.engineOpen(nullptr, RPC_C_AUTHN_DEFAULT, nullptr, &session, &engine);
    if (result != ERROR_SUCCESS)
        return fail(why, "cannot open the filtering engine" + errorText(result));

    // From here on there is no early return, so every path reaches engineClose. Only a successful
    // commit sets this to true.
    bool ok = false;
    result = calls.transactionBegin(engine, 0);
    if (result != ERROR_SUCCESS) {
        // No transaction was opened, so there is none to abort.
        fail(why, "cannot begin a transaction of the filtering engine" + errorText(result));
    } else if (!replaceFilters(engine, calls, policy.state, resolved, why)) {
        // Takes back the deletions and additions made so far, which leaves the old filters in
        // force. The failing step has already set `why`.
        calls.transactionAbort(engine);
    } else if (result = calls.transactionCommit(engine); result != ERROR_SUCCESS) {
        fail(why, "cannot commit the transaction of the filtering engine" + errorText(result));
        calls.transactionAbort(engine); // in case the engine kept it open
    } else {
        ok = true;
    }
    calls.engineClose(engine);
    return ok;
}

} // namespace zarn::platform::win32

namespace zarn::platform {

std::optional<std::uint32_t> coreRoutingMark()
{
    return std::nullopt; // the core's own traffic is told by its program
}

bool applyLeakGuard(const GuardPolicy &policy, std::string *why)
{
    // The default members of WfpCalls are the system's own functions. The temporary lives until
    // the call returns, so the resolver's reference to it stays valid.
    return win32::applyLeakGuard(policy, why, win32::WfpCalls{});
}

} // namespace zarn::platform
