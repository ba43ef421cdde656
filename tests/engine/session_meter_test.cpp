/*
 * Checks the totals and recent rates a SessionMeter gathers, the text made from byte counts, and
 * the decoding of tunnel status and traffic events. Samples enter through add() and are read
 * through snapshot(), which is handed the latency by its caller. The meter test uses one meter
 * throughout, so its later expectations depend on the earlier samples until reset() clears them.
 */
#include "app/core/tunnel/session_meter.h"
#include "app/core/tunnel/tunnel_events.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

using channel::EncodableMap;
using channel::EncodableValue;

TEST(SessionMeter, SumsRoundedPositiveSamplesAndKeepsTheLast24)
{
    SessionMeter meter;
    meter.add(2048, 100);
    meter.add(1000.6, 0);
    meter.add(-5, -1);
    // The down total is 2048 + 1000.6, rounded to 3049, while the rate list keeps 1000.6 as it
    // came. The negative sample adds nothing to the totals but still takes a place in the lists,
    // as 0.
    TrafficStats s = meter.snapshot(70);
    EXPECT_EQ(s.downBytes, 3049);
    EXPECT_EQ(s.upBytes, 100);
    EXPECT_EQ(s.downRates, (std::vector<double>{2048, 1000.6, 0}));
    EXPECT_EQ(s.upRates, (std::vector<double>{100, 0, 0}));
    EXPECT_EQ(s.latencyMs, 70);

    // With the three samples above this makes 33, of which the last 24 are kept: i from 6 to 29,
    // hence 29 for down and 2 * 29 = 58 for up.
    for (int i = 0; i < 30; ++i)
        meter.add(i, 2 * i);
    s = meter.snapshot(-1);
    ASSERT_EQ(s.downRates.size(), 24u);
    EXPECT_EQ(s.downRates.front(), 6);
    EXPECT_EQ(s.downRates.back(), 29);
    EXPECT_EQ(s.upRates.back(), 58);

    meter.reset();
    EXPECT_EQ(meter.snapshot(-1), TrafficStats{});
}

TEST(SessionMeter, FormatsByteCounts)
{
    // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays in
    // KB and rounds up to 1024. Megabytes show one decimal (104858 / 1048576 is about 0.1, giving
    // 5.1), gigabytes two, and whole amounts none.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0 B"},           {-3, "0 B"},           {512, "512 B"},          {1023, "1023 B"},
        {1536, "1.5 KB"},     {2048, "2 KB"},        {100 * 1024, "100 KB"},  {1048575, "1024 KB"},
        {1048576, "1 MB"},    {5 * 1048576 + 104858, "5.1 MB"}, {1610612736, "1.50 GB"}, {1073741824, "1 GB"},
        {1073741824LL * 250, "250 GB"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(formatSessionBytes(bytes), text) << bytes;
}

TEST(TunnelEvents, DecodesStatusMapsAndJsonText)
{
    struct Case {
        EncodableValue event;
        std::optional<VpnStatus> status;
    };
    const auto map = [](std::initializer_list<std::pair<const char *, EncodableValue>> entries) {
        EncodableMap m;
        for (const auto &[k, v] : entries)
            m[EncodableValue(k)] = v;
        return EncodableValue(m);
    };
    // An unknown or missing phase in a map gives the default status, whereas input that is not a
    // map or a JSON object gives nothing. Connecting without a stage falls back to handshake, and
    // a stage sent with disconnecting is dropped.
    const std::vector<Case> cases = {
        {map({{"phase", "connecting"}, {"stage", "encrypting"}}), VpnStatus{VpnPhase::connecting, VpnStage::encrypting, {}}},
        {map({{"phase", "connecting"}}), VpnStatus{VpnPhase::connecting, VpnStage::handshake, {}}},
        {map({{"phase", "error"}, {"code", "tun_busy"}}), VpnStatus{VpnPhase::error, {}, "tun_busy"}},
        {map({{"phase", "error"}, {"code", 42}}), VpnStatus{VpnPhase::error, {}, "42"}},
        {map({{"phase", "error"}}), VpnStatus{VpnPhase::error, {}, {}}},
        {map({{"phase", "warp"}}), VpnStatus{}},
        {map({{"stage", "handshake"}}), VpnStatus{}},
        {EncodableValue(R"({"phase":"disconnecting","stage":"x"})"), VpnStatus{VpnPhase::disconnecting, {}, {}}},
        {EncodableValue("[1,2]"), std::nullopt},
        {EncodableValue("not json"), std::nullopt},
        {EncodableValue(3), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeStatus(c.event), c.status);
}

TEST(TunnelEvents, DecodesHostTrafficFigures)
{
    // The latency fraction is cut off, not rounded: 88.9 becomes 88.
    EXPECT_EQ(decodeTraffic(EncodableValue(R"({"down":5,"up":1,"latencyMs":88.9})"))->latencyMs, 88);
    EXPECT_EQ(decodeTraffic(EncodableValue(R"({})"))->latencyMs, -1);
    EXPECT_FALSE(decodeTraffic(EncodableValue(R"({"down":"lots"})")));
    EXPECT_FALSE(decodeTraffic(EncodableValue("[]")));
    EXPECT_EQ(decodeTraffic(EncodableValue(R"({"down":5})"))->downBytes, 0) << "totals come from the controller";
}

} // namespace
} // namespace zarn
