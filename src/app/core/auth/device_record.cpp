/*
 * Builds a device record from one backend object. The text members go through jsonMemberText,
 * while the last-seen time has a stricter reader that gives nothing rather than a doubtful time.
 */
#include "app/core/auth/device_record.h"

#include "app/core/auth/json_text.h"

#include <cmath>

namespace zarn {

namespace {

// The widest span of time the platforms agree on: ±100 000 000 days around the epoch.
constexpr double kMaxEpochMs = 8.64e15;

std::optional<QDateTime> lastSeenOf(const Json &object)
{
    const auto found = object.find("lastSeen");
    if (found == object.end())
        return std::nullopt;
    if (found->is_number()) {
        const double ms = found->get<double>();
        if (!std::isfinite(ms) || std::abs(ms) > kMaxEpochMs)
            return std::nullopt;
        // The range was checked on the double, so this cast cannot overflow. Fractions are cut
        // toward zero: 1500.9 becomes 1500.
        const qint64 whole =
            found->is_number_float() ? static_cast<qint64>(std::trunc(ms)) : found->get<qint64>();
        QDateTime time = QDateTime::fromMSecsSinceEpoch(whole, Qt::LocalTime);
        if (!time.isValid())
            return std::nullopt;
        return time;
    }
    if (found->is_string()) {
        // A text ending in "Z" stays in UTC, unlike the number form above, which is given in local
        // time.
        const QDateTime time =
            QDateTime::fromString(QString::fromStdString(found->get<std::string>()), Qt::ISODateWithMs);
        if (!time.isValid())
            return std::nullopt;
        return time;
    }
    return std::nullopt;
}

} // namespace

DeviceRecord DeviceRecord::fromJson(const Json &object)
{
    DeviceRecord record;
    record.id = jsonMemberText(object, "id").value_or(QString());
    record.platform = jsonMemberText(object, "platform").value_or(QString());
    record.name = jsonMemberText(object, "name").value_or(QString());
    // lastSeenOf expects an object; jsonMemberText makes this check itself.
    if (object.is_object())
        record.lastSeen = lastSeenOf(object);
    return record;
}

} // namespace zarn
