// The latency texts and the value held for the connected server.
#include "app/core/probe/ping_display.h"

#include <gtest/gtest.h>

#include <optional>

namespace zarn {
namespace {

// The limit lies between 34 and 35: 35 ms is printed whether or not a measurement runs, while 34
// and -1 count as no value and give the ellipsis during a measurement and the dash otherwise.
TEST(FormatPingMs, ShowsOnlyMeasuredLatencies)
{
    struct Case {
        int ms;
        bool measuring;
        const char *text;
    };
    for (const Case &c :
         {Case{35, false, "35 ms"}, Case{35, true, "35 ms"}, Case{412, false, "412 ms"}, Case{34, false, "—"},
          Case{34, true, "…"}, Case{-1, true, "…"}, Case{-1, false, "—"}, Case{0, false, "—"}})
        EXPECT_EQ(formatPingMs(c.ms, c.measuring).toStdString(), c.text)
            << c.ms << " measuring " << c.measuring;
}

TEST(HeldPing, FollowsThePinOfTheSameServerOnly)
{
    const PinnedPing measuring{"jp", -1, true};
    const PinnedPing locked{"jp", 88, false};
    // 20 lies under the 35 ms limit that formatPingMs applies, so this pin counts as empty and
    // heldPing returns the caller's 120.
    const PinnedPing lockedEmpty{"jp", 20, false};
    struct Case {
        std::optional<PinnedPing> pinned;
        const char *server;
        int ms;
        int held;
        bool isMeasuring;
    };
    for (const Case &c : {
             Case{std::nullopt, "jp", 120, 120, false},
             Case{measuring, "de", 120, 120, false}, // another server's pin changes nothing
             Case{measuring, "jp", 120, -1, true}, Case{locked, "jp", 120, 88, false},
             Case{lockedEmpty, "jp", 120, 120, false}, // a lock without a measurement keeps the value
         }) {
        EXPECT_EQ(heldPing(c.ms, c.server, c.pinned), c.held) << c.server;
        // The measuring pin must give -1 and true together, the pair that formatPingMs turns into
        // the ellipsis.
        EXPECT_EQ(pingMeasuring(c.pinned, c.server), c.isMeasuring) << c.server;
    }
}

} // namespace
} // namespace zarn
