#pragma once

#include "app/core/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace zarn {

// One device paired with the account, as the backend lists it.
struct DeviceRecord {
    QString id;
    QString platform; // "windows", "macos", "linux", "android", "ios" or other
    QString name;     // as sent at pairing
    std::optional<QDateTime> lastSeen;

    // From one device object of the backend. Absent or null members give "" (or no lastSeen);
    // other values are taken as text. `lastSeen` may be milliseconds since the epoch (shown in local
    // time) or an ISO-8601 text; anything else, or a time out of range, gives none.
    static DeviceRecord fromJson(const Json &object);

    bool operator==(const DeviceRecord &) const = default;
};

} // namespace zarn
