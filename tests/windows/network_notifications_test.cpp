// The Windows watch's registrations with the system: each is accepted, and the object cancels them
// and lets go of its callbacks when it goes. Wine 8 accepts all four but never calls back (its
// interface, route and power registrations are stubs, its address one calls back only at
// registration), so what the callbacks hear is not tested here.
#include "platform/win32/network_notifications.h"

#include <gtest/gtest.h>

#include <memory>

namespace zarn::platform::win32 {
namespace {

TEST(NetworkNotifications, RegistersAndLetsGoOfItsCallbacksWhenItGoes)
{
    const auto held = std::make_shared<int>(0); // held by both callbacks while they are registered
    {
        const NetworkNotifications notifications([held] {}, [held] {});
        const NetworkNotifications::Registrations &registered = notifications.registrations();
        EXPECT_EQ(registered.interfaces, DWORD{NO_ERROR});
        EXPECT_EQ(registered.routes, DWORD{NO_ERROR});
        EXPECT_EQ(registered.addresses, DWORD{NO_ERROR});
        EXPECT_EQ(registered.power, DWORD{ERROR_SUCCESS});
        EXPECT_EQ(held.use_count(), 3);
    }
    EXPECT_EQ(held.use_count(), 1);
}

} // namespace
} // namespace zarn::platform::win32
