/*
 * Keeps two JSON caches: the server catalogue in the protected store and the per-server latencies
 * in the plain preference store. Both readers parse with exceptions turned off and give an empty
 * result for text that is not a JSON object, so callers handle a damaged cache just like a missing
 * one.
 */
#include "app/core/state/config_cache.h"

#include "app/core/prefs/preference_store.h"
#include "app/core/prefs/protected_store.h"
#include "app/core/prefs/secret_migration.h"

#include <cmath>

namespace zarn {

QCoro::Task<> writeCachedConfig(ProtectedStore &secrets, const Json &envelope)
{
    co_await secrets.write(QString::fromLatin1(kConfigEnvelopeKey), QString::fromStdString(envelope.dump()));
}

QCoro::Task<std::optional<VpnConfig>> readCachedConfig(PreferenceStore &preferences, ProtectedStore &secrets)
{
    std::optional<QString> text;
    try {
        co_await moveToProtectedStore(preferences, secrets, QString::fromLatin1(kConfigEnvelopeKey));
        text = co_await secrets.read(QString::fromLatin1(kConfigEnvelopeKey));
    } catch (const std::exception &) {
        // A failed move or read ends here as a missing cache, so the caller has no exception to
        // handle.
        co_return std::nullopt;
    }
    if (!text || text->isEmpty())
        co_return std::nullopt;
    const Json envelope = Json::parse(text->toStdString(), nullptr, false);
    if (envelope.is_discarded() || !envelope.is_object())
        co_return std::nullopt;
    try {
        co_return VpnConfig::fromEnvelope(envelope);
    } catch (const EnvelopeError &) {
        co_return std::nullopt;
    }
}

QCoro::Task<> writeCachedPings(PreferenceStore &preferences, const PingMap &pings)
{
    Json object = Json::object();
    for (const auto &[id, ms] : pings) {
        // Values under the minimum stay out of the stored map, so those servers count as
        // unmeasured after a restart.
        if (ms >= kMinMeasuredPingMs)
            object[id] = ms;
    }
    co_await preferences.setString(QString::fromLatin1(kPingMapKey), QString::fromStdString(object.dump()));
}

PingMap readCachedPings(const PreferenceStore &preferences)
{
    const std::optional<QString> text = preferences.getString(QString::fromLatin1(kPingMapKey));
    if (!text || text->isEmpty())
        return {};
    const Json object = Json::parse(text->toStdString(), nullptr, false);
    if (object.is_discarded() || !object.is_object())
        return {};
    PingMap pings;
    for (const auto &[id, value] : object.items()) {
        if (!value.is_number())
            continue;
        const double ms = value.get<double>();
        // The negated comparison would also reject NaN, and the 1e9 cap keeps the cast below
        // within int. With a minimum of 35, 34.9 is dropped and 35.9 becomes 35.
        if (!(ms >= kMinMeasuredPingMs) || ms > 1e9)
            continue;
        pings[id] = static_cast<int>(std::trunc(ms));
    }
    return pings;
}

} // namespace zarn
