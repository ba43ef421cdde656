#include "round_trip.h"

#include <httplib.h>

#include <algorithm>
#include <future>
#include <memory>

namespace zarn::corestub {
namespace {

struct SplitUrl {
    std::string origin; // http://host:port, the port given or the scheme's own
    std::string target; // path and query, at least "/"
};

// The stand-in speaks no TLS: an https:// address is asked in plain HTTP at the same host and port.
// What it measures is the trip to that host, which is what the delay stands for; any answer counts,
// as with the real core, so a real HTTPS server's refusal of plain HTTP counts too.
std::optional<SplitUrl> splitUrl(const std::string &url)
{
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return std::nullopt;
    const std::string scheme = url.substr(0, schemeEnd);
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    const auto pathStart = url.find_first_of("/?#", schemeEnd + 3);
    std::string authority = url.substr(schemeEnd + 3, pathStart == std::string::npos ? std::string::npos
                                                                                   : pathStart - schemeEnd - 3);
    if (authority.empty())
        return std::nullopt; // no host
    // A port after the host (after the brackets of an IPv6 literal); else the scheme's.
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    const bool hasPort = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
    if (!hasPort)
        authority += scheme == "https" ? ":443" : ":80";
    SplitUrl split{"http://" + authority, pathStart == std::string::npos ? "/" : url.substr(pathStart)};
    if (const auto fragment = split.target.find('#'); fragment != std::string::npos)
        split.target.erase(fragment);
    if (split.target.empty() || split.target.front() != '/')
        split.target.insert(0, "/");
    return split;
}

} // namespace

RoundTrip measureRoundTrip(const std::string &url, Lifetime::Clock::time_point deadline,
                           const Lifetime &lifetime)
{
    using namespace std::chrono;
    const auto split = splitUrl(url);
    if (!split)
        return {RoundTripStatus::Failed, {}};
    const auto budget = deadline - Lifetime::Clock::now();
    if (budget <= Lifetime::Clock::duration::zero())
        return {RoundTripStatus::TimedOut, {}};

    // Shared with the request thread, which may still be closing the socket after we gave up.
    auto client = std::make_shared<httplib::Client>(split->origin);
    if (!client->is_valid())
        return {RoundTripStatus::Failed, {}};
    client->set_keep_alive(false);
    // The loop below owns the deadline and stops a read or write in progress when it passes. The
    // library's own timeouts (whole milliseconds, rounded down) would otherwise end a silent peer
    // a moment early and report it as a failure instead of a timeout. A connect cannot be stopped,
    // so it keeps the budget and its timeout counts as one.
    client->set_connection_timeout(budget);
    client->set_read_timeout(budget + 1s);
    client->set_write_timeout(budget + 1s);

    const auto start = Lifetime::Clock::now();
    auto answer = std::async(std::launch::async, [client, target = split->target] {
        const auto result = client->Head(target);
        return result ? RoundTripStatus::Answered
                      : result.error() == httplib::Error::ConnectionTimeout ? RoundTripStatus::TimedOut
                                                                            : RoundTripStatus::Failed;
    });
    // The library's timeouts apply per step; this loop holds the whole trip to the deadline.
    while (answer.wait_for(std::min<Lifetime::Clock::duration>(deadline - Lifetime::Clock::now(), 20ms)) !=
           std::future_status::ready) {
        if (Lifetime::Clock::now() >= deadline || lifetime.stopping()) {
            client->stop(); // unblocks a read in progress; a connect ends by its own timeout
            answer.wait();
            return {lifetime.stopping() ? RoundTripStatus::Failed : RoundTripStatus::TimedOut, {}};
        }
    }
    const auto elapsed = duration_cast<milliseconds>(Lifetime::Clock::now() - start);
    if (const RoundTripStatus status = answer.get(); status != RoundTripStatus::Answered)
        return {Lifetime::Clock::now() >= deadline ? RoundTripStatus::TimedOut : status, {}};
    return {RoundTripStatus::Answered, std::max(elapsed, milliseconds{1})};
}

} // namespace zarn::corestub
