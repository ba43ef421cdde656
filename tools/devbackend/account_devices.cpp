// Devices of an account: pairing (or renaming) one, unpairing it, and noting when it was last seen.
#include "accounts.h"

#include "account_fields.h"
#include "crypto.h"

#include <algorithm>

namespace zarn::devbackend {

using namespace fields;

void Accounts::touchDevice(const User &user, const std::optional<std::string> &deviceKey)
{
    if (!deviceKey)
        return;
    for (Device &device : m_state.devices) {
        if (device.userId == user.id && device.key == *deviceKey) {
            const std::int64_t t = now();
            const bool worthSaving = t - device.lastSeenMs >= kMinute;
            device.lastSeenMs = t;
            // Within a minute the file keeps the older time: one write per request would be waste.
            if (worthSaving)
                persist();
            return;
        }
    }
}

Json Accounts::registerDevice(const Credentials &credentials, const Json &body)
{
    const std::lock_guard lock(m_mutex);
    User &user = authenticate(credentials);
    const std::string key = requiredString(body, "key", "The device key is missing.");
    if (key.size() > kMaxDeviceKey)
        throw invalidInput("The device key is too long.");
    const std::string platform =
        cutCodePoints(trim(optionalString(body, "platform").value_or("")), kMaxPlatform);
    const std::string name = cutCodePoints(trim(optionalString(body, "name").value_or("")), kMaxDeviceName);

    // Pairing is idempotent per account and key: the same installation keeps its id.
    auto device = std::find_if(m_state.devices.begin(), m_state.devices.end(),
                               [&](const Device &d) { return d.userId == user.id && d.key == key; });
    if (device == m_state.devices.end()) {
        m_state.devices.push_back(Device{"dev_" + randomHex(6), user.id, key, platform, name, now()});
        device = std::prev(m_state.devices.end());
    } else {
        device->platform = platform;
        device->name = name;
        device->lastSeenMs = now();
    }
    const Json answer = {{"device", deviceJson(*device)}};
    persist();
    return answer;
}

void Accounts::removeDevice(const Credentials &credentials, const std::string &deviceId)
{
    const std::lock_guard lock(m_mutex);
    const User &user = authenticate(credentials);
    const auto removed = std::erase_if(
        m_state.devices, [&](const Device &d) { return d.userId == user.id && d.id == deviceId; });
    if (removed == 0)
        throw HttpError(404, "not_found", "No such device.");
    persist();
}

} // namespace zarn::devbackend
