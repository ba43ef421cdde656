// The leak guard over the Windows Filtering Platform, with the engine's calls handed in, so that tests
// can put in an engine of their own and see what is deleted and added, and in which transaction.
#pragma once

// Winsock first: the IP Helper headers need its types.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <fwpmu.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include "platform/leak_guard.h"
#include "wfp_filters.h"

#include <functional>
#include <string>

namespace zarn::platform::win32 {

// Our provider and sublayer, fixed for good: every version finds and replaces what an earlier one left.
inline constexpr GUID kGuardProviderKey = {
    0x3d4c0092, 0x33f8, 0x4e9d, {0xb9, 0x21, 0x1e, 0x28, 0x82, 0xa8, 0x04, 0xc8}};
inline constexpr GUID kGuardSubLayerKey = {
    0xacf9f816, 0x6c26, 0x46b9, {0xbc, 0x70, 0xeb, 0xe6, 0xd5, 0x56, 0xc1, 0xbf}};

// The system's identifiers of the layers and filter conditions we use, which MinGW's headers lack.
namespace wfp {
inline constexpr GUID layerAleAuthConnectV4 = {
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
inline constexpr GUID layerAleAuthConnectV6 = {
    0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
inline constexpr GUID layerAleAuthRecvAcceptV4 = {
    0xe1cd9fe7, 0xf4b5, 0x4273, {0x96, 0xc0, 0x59, 0x2e, 0x48, 0x7b, 0x86, 0x50}};
inline constexpr GUID layerAleAuthRecvAcceptV6 = {
    0xa3b42c97, 0x9f04, 0x4672, {0xb8, 0x7e, 0xce, 0xe9, 0xc4, 0x83, 0x25, 0x7f}};
inline constexpr GUID conditionAleAppId = {
    0xd78e1e87, 0x8644, 0x4ea5, {0x94, 0x37, 0xd8, 0x09, 0xec, 0xef, 0xc9, 0x71}};
inline constexpr GUID conditionFlags = {
    0x632ce23b, 0x5167, 0x435c, {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c}};
inline constexpr GUID conditionIpLocalInterface = {
    0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};
inline constexpr GUID conditionIpRemoteAddress = {
    0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
inline constexpr GUID conditionIpProtocol = {
    0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
// At the ALE layers an ICMP message's type is matched where a port would be: the local port.
inline constexpr GUID conditionIpLocalPort = {
    0x0c1ba1af, 0x5765, 0x453f, {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
inline constexpr GUID conditionIpRemotePort = {
    0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};

inline constexpr UINT32 providerFlagPersistent = 0x1; // FWPM_PROVIDER_FLAG_PERSISTENT
inline constexpr UINT16 subLayerFlagPersistent = 0x1; // FWPM_SUBLAYER_FLAG_PERSISTENT
inline constexpr UINT32 filterFlagPersistent = 0x1;   // FWPM_FILTER_FLAG_PERSISTENT
} // namespace wfp

GUID layerKey(WfpLayer layer);

// The engine's calls (and the two that turn a program and an interface into what its filters match).
struct WfpCalls {
    std::function<DWORD(const wchar_t *, FWP_BYTE_BLOB **)> appIdFromFileName = ::FwpmGetAppIdFromFileName0;
    std::function<NETIO_STATUS(const wchar_t *, NET_LUID *)> interfaceAliasToLuid =
        ::ConvertInterfaceAliasToLuid;
    std::function<void(void **)> freeMemory = ::FwpmFreeMemory0;
    std::function<DWORD(const wchar_t *, UINT32, SEC_WINNT_AUTH_IDENTITY_W *, const FWPM_SESSION0 *,
                        HANDLE *)>
        engineOpen = ::FwpmEngineOpen0;
    std::function<DWORD(HANDLE)> engineClose = ::FwpmEngineClose0;
    std::function<DWORD(HANDLE, UINT32)> transactionBegin = ::FwpmTransactionBegin0;
    std::function<DWORD(HANDLE)> transactionCommit = ::FwpmTransactionCommit0;
    std::function<DWORD(HANDLE)> transactionAbort = ::FwpmTransactionAbort0;
    std::function<DWORD(HANDLE, const FWPM_PROVIDER0 *, PSECURITY_DESCRIPTOR)> providerAdd =
        ::FwpmProviderAdd0;
    std::function<DWORD(HANDLE, const FWPM_SUBLAYER0 *, PSECURITY_DESCRIPTOR)> subLayerAdd =
        ::FwpmSubLayerAdd0;
    std::function<DWORD(HANDLE, const FWPM_FILTER_ENUM_TEMPLATE0 *, HANDLE *)> filterEnumOpen =
        ::FwpmFilterCreateEnumHandle0;
    std::function<DWORD(HANDLE, HANDLE, UINT32, FWPM_FILTER0 ***, UINT32 *)> filterEnum = ::FwpmFilterEnum0;
    std::function<DWORD(HANDLE, HANDLE)> filterEnumClose = ::FwpmFilterDestroyEnumHandle0;
    std::function<DWORD(HANDLE, UINT64)> filterDelete = ::FwpmFilterDeleteById0;
    std::function<DWORD(HANDLE, const FWPM_FILTER0 *, PSECURITY_DESCRIPTOR, UINT64 *)> filterAdd =
        ::FwpmFilterAdd0;
};

// Resolves the program and interface of `policy`'s filters, then, in one transaction of the engine,
// deletes every filter of our sublayer or provider and adds the new ones. Nothing changes unless all of
// it succeeds. `off` deletes our filters and leaves the (then empty) provider and sublayer in place.
bool applyLeakGuard(const GuardPolicy &policy, std::string *why, const WfpCalls &calls);

} // namespace zarn::platform::win32
