// The IP Helper's change notifications and the power manager's suspend/resume callback.
#include "network_notifications.h"

#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>

// The callback form of the suspend/resume registration (powerbase.h) is missing from this MinGW's
// headers; its powrprof import library has both functions.
extern "C" {
DWORD WINAPI PowerRegisterSuspendResumeNotification(DWORD flags, HANDLE recipient,
                                                    PHPOWERNOTIFY registration);
DWORD WINAPI PowerUnregisterSuspendResumeNotification(HPOWERNOTIFY registration);
}

namespace zarn::platform::win32 {
namespace {

constexpr DWORD kDeviceNotifyCallback = 2; // DEVICE_NOTIFY_CALLBACK

// DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS
struct PowerSubscription {
    ULONG(CALLBACK *callback)(PVOID context, ULONG type, PVOID setting);
    PVOID context;
};

} // namespace

struct NetworkNotifications::State {
    std::function<void()> changed;
    std::function<void()> resumed;
    Registrations registrations;
    HANDLE interfaces = nullptr;
    HANDLE routes = nullptr;
    HANDLE addresses = nullptr;
    HPOWERNOTIFY power = nullptr;
    PowerSubscription subscription{};
};

namespace {

using State = NetworkNotifications::State;

// Which row changed does not matter: the watch reads the whole table when things settle.
VOID WINAPI interfaceChanged(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE)
{
    static_cast<State *>(context)->changed();
}

VOID WINAPI routeChanged(PVOID context, PMIB_IPFORWARD_ROW2, MIB_NOTIFICATION_TYPE)
{
    static_cast<State *>(context)->changed();
}

VOID WINAPI addressChanged(PVOID context, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE)
{
    static_cast<State *>(context)->changed();
}

// PBT_APMRESUMEAUTOMATIC comes after every resume; PBT_APMRESUMESUSPEND only once a user is back.
ULONG CALLBACK powerChanged(PVOID context, ULONG type, PVOID)
{
    if (type == PBT_APMRESUMEAUTOMATIC)
        static_cast<State *>(context)->resumed();
    return ERROR_SUCCESS;
}

void cancel(DWORD registered, HANDLE notification)
{
    if (registered == NO_ERROR && notification != nullptr)
        ::CancelMibChangeNotify2(notification);
}

} // namespace

NetworkNotifications::NetworkNotifications(std::function<void()> changed, std::function<void()> resumed)
    : m_state(std::make_unique<State>())
{
    State &state = *m_state;
    state.changed = std::move(changed);
    state.resumed = std::move(resumed);
    // No first call at registration: the owner looks at the table itself when it starts.
    state.registrations.interfaces =
        ::NotifyIpInterfaceChange(AF_UNSPEC, interfaceChanged, &state, FALSE, &state.interfaces);
    state.registrations.routes = ::NotifyRouteChange2(AF_UNSPEC, routeChanged, &state, FALSE, &state.routes);
    state.registrations.addresses =
        ::NotifyUnicastIpAddressChange(AF_UNSPEC, addressChanged, &state, FALSE, &state.addresses);
    state.subscription = {powerChanged, &state};
    state.registrations.power =
        ::PowerRegisterSuspendResumeNotification(kDeviceNotifyCallback, &state.subscription, &state.power);
}

NetworkNotifications::~NetworkNotifications()
{
    const Registrations &registered = m_state->registrations;
    cancel(registered.interfaces, m_state->interfaces);
    cancel(registered.routes, m_state->routes);
    cancel(registered.addresses, m_state->addresses);
    if (registered.power == ERROR_SUCCESS && m_state->power != nullptr)
        ::PowerUnregisterSuspendResumeNotification(m_state->power);
}

const NetworkNotifications::Registrations &NetworkNotifications::registrations() const
{
    return m_state->registrations;
}

} // namespace zarn::platform::win32
