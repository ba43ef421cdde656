/*
 * Pins down how traffic, delay and status data become figures and text for a session. Some tests
 * feed samples to a SessionMeter and compare snapshots; others give raw JSON or host events to the
 * reading and decoding functions. Bad input ends as a zero, a default value or an empty optional,
 * depending on the reader, and the tables spell out which. Two formatting tests share kByteTexts,
 * one of them under a comma locale that is undone afterwards.
 */
#include "app/core/tunnel/controller_answers.h"
#include "app/core/tunnel/session_meter.h"
#include "app/core/tunnel/tunnel_events.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

namespace zarn {
namespace {

using channel::EncodableMap;
using channel::EncodableValue;

// A negative sample adds nothing to the totals but still takes a slot in the rates as 0. Down is
// 2048 + 1000.6, which gives 3049 whole bytes, while the rate keeps its fraction.
TEST(SessionMeter, SumsRoundedPositiveSamplesAndKeepsTheLast24)
{
    SessionMeter meter;
    meter.add(2048, 100);
    meter.add(1000.6, 0);
    meter.add(-5, -1);
    TrafficStats s = meter.snapshot(70);
    EXPECT_EQ(s.downBytes, 3049);
    EXPECT_EQ(s.upBytes, 100);
    EXPECT_EQ(s.downRates, (std::vector<double>{2048, 1000.6, 0}));
    EXPECT_EQ(s.upRates, (std::vector<double>{100, 0, 0}));
    EXPECT_EQ(s.latencyMs, 70);

    // Thirty more samples push out the three above and the first six of these, leaving 6 to 29,
    // with 2 * 29 = 58 as the last upload rate.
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

// A broken or hostile feed can send numbers far beyond any real rate: the totals stop at the
// largest count instead of wrapping to a negative one.
TEST(SessionMeter, HugeSamplesSaturateTheTotals)
{
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // The limit is about 9.22e18: 9.3e18 passes it in one sample, 5e18 only with the second
    // (1e19). The final add of 1 shows that a full total stays full.
    for (const double huge : {1e300, 9.3e18, 5e18, std::numeric_limits<double>::max()}) {
        SessionMeter meter;
        meter.add(huge, huge);
        meter.add(huge, huge);
        meter.add(1, 1);
        const TrafficStats s = meter.snapshot(-1);
        EXPECT_EQ(s.downBytes, kMax) << huge;
        EXPECT_EQ(s.upBytes, kMax) << huge;
    }
    SessionMeter meter;
    meter.add(4e18, 0);
    meter.add(4e18, 0);
    EXPECT_EQ(meter.snapshot(-1).downBytes, 8000000000000000000);
    meter.add(2e18, 0);
    EXPECT_EQ(meter.snapshot(-1).downBytes, kMax);
}

// A parsed object gives a sample even when a field is missing or not a number, which then counts
// as 0. Other JSON, broken text and an empty line give none.
TEST(ControllerAnswers, TrafficLines)
{
    const struct {
        const char *line;
        std::optional<std::pair<double, double>> sample;
    } cases[] = {
        {R"({"up":12,"down":3400})", std::pair{3400.0, 12.0}},
        {R"({"down":1.5})", std::pair{1.5, 0.0}},
        {R"({"up":"7","down":null})", std::pair{0.0, 0.0}},
        {"{}", std::pair{0.0, 0.0}},
        {"[1,2]", std::nullopt},
        {"42", std::nullopt},
        {R"({"up":1,)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<TrafficSample> sample = readTrafficLine(c.line);
        // ASSERT ends the test on a mismatch, so c.sample is dereferenced below only when it holds
        // a value.
        ASSERT_EQ(sample.has_value(), c.sample.has_value()) << c.line;
        if (sample) {
            EXPECT_EQ(sample->down, c.sample->first) << c.line;
            EXPECT_EQ(sample->up, c.sample->second) << c.line;
        }
    }
}

// Unlike a traffic field, a delay that is not a number gives no answer. 119.5 rounds to 120, 1e9
// fits an int, 1e10 does not.
TEST(ControllerAnswers, DelayAnswers)
{
    const struct {
        const char *body;
        std::optional<int> delay;
    } cases[] = {
        {R"({"delay":120})", 120},   {R"({"delay":119.5})", 120}, {R"({"delay":-3})", -3},
        {R"({"delay":1e9})", 1000000000}, {R"({"delay":1e10})", std::nullopt}, {R"({"delay":1e400})", std::nullopt},
        {R"({"delay":"120"})", std::nullopt}, {R"({"message":"timeout"})", std::nullopt},
        {"[120]", std::nullopt},      {"", std::nullopt},          {R"({"delay":12)", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(readDelayAnswer(c.body), c.delay) << c.body;
}

// Units step by 1024, and the unit is chosen before rounding, so 1048575 bytes read 1024 KB. KB
// and MB keep one decimal, GB two, and a whole value drops them. 99 KB plus 972 bytes is 99.949,
// hence 99.9 KB.
const std::vector<std::pair<std::int64_t, std::string>> kByteTexts = {
    {0, "0 B"},           {-3, "0 B"},           {512, "512 B"},          {1023, "1023 B"},
    {1536, "1.5 KB"},     {2048, "2 KB"},        {100 * 1024, "100 KB"},  {1048575, "1024 KB"},
    {1048576, "1 MB"},    {5 * 1048576 + 104858, "5.1 MB"}, {1610612736, "1.50 GB"}, {1073741824, "1 GB"},
    {1073741824LL * 250, "250 GB"}, {1073741824LL + 10737418, "1.01 GB"}, {1024 * 99 + 972, "99.9 KB"},
};

TEST(SessionMeter, FormatsByteCounts)
{
    for (const auto &[bytes, text] : kByteTexts)
        EXPECT_EQ(formatSessionBytes(bytes), text) << bytes;
}

// The process switched to a locale that writes decimals with a comma, for as long as it lives. When
// the system has no such locale installed, one is compiled from the system's locale sources into a
// folder of its own.
class CommaLocale {
public:
    // The name from setlocale is copied at once, since a later call may overwrite that buffer.
    // m_missing stays empty when a comma locale is active.
    CommaLocale() : m_previous(std::setlocale(LC_ALL, nullptr))
    {
        if (use())
            return;
        std::string folder = (std::filesystem::temp_directory_path() / "zarn-locale-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so folder must be writable. m_folder is set only
        // after success, and the destructor relies on that.
        if (!::mkdtemp(folder.data())) {
            m_missing = "no temporary folder for the locale";
            return;
        }
        m_folder = folder;
        const std::string command = "localedef -i fr_FR -f UTF-8 " + folder + "/fr_FR.UTF-8 >/dev/null 2>&1";
        // localedef warns (and exits non-zero) about details of the sources that do not matter here.
        (void)std::system(command.c_str());
        ::setenv("LOCPATH", folder.c_str(), 1);
        if (!use())
            m_missing = "fr_FR.UTF-8 is not installed and localedef could not build it (Debian: package locales)";
    }
    // The variable and folder are cleared only if the constructor made them. The error_code
    // overload keeps a failed delete from throwing out of a destructor.
    ~CommaLocale()
    {
        std::setlocale(LC_ALL, m_previous.c_str());
        if (!m_folder.empty()) {
            ::unsetenv("LOCPATH");
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
        }
    }
    const std::string &missing() const { return m_missing; }

private:
    // setlocale returns null for an unknown locale and changes nothing. The second test confirms
    // the comma, without which the formatting test would prove nothing.
    bool use()
    {
        return std::setlocale(LC_ALL, "fr_FR.UTF-8") && std::string(std::localeconv()->decimal_point) == ",";
    }

    std::string m_previous;
    std::string m_folder;
    std::string m_missing;
};

TEST(SessionMeter, FormatsByteCountsWhateverTheProcessLocale)
{
    const CommaLocale locale;
    if (!locale.missing().empty())
        GTEST_SKIP() << locale.missing();
    for (const auto &[bytes, text] : kByteTexts)
        EXPECT_EQ(formatSessionBytes(bytes), text) << bytes;
}

// An unknown or missing phase gives a default VpnStatus, while text that is not a JSON object, or
// a bare number, gives none. Connecting without a stage falls back to handshake, and a numeric
// code becomes text.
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

// Latency is cut, not rounded, and -1 marks a missing one. A non-numeric rate rejects the whole
// event, where readTrafficLine would count it as 0.
TEST(TunnelEvents, DecodesHostTrafficFigures)
{
    EXPECT_EQ(decodeTraffic(EncodableValue(R"({"down":5,"up":1,"latencyMs":88.9})"))->latencyMs, 88);
    EXPECT_EQ(decodeTraffic(EncodableValue(R"({})"))->latencyMs, -1);
    EXPECT_FALSE(decodeTraffic(EncodableValue(R"({"down":"lots"})")));
    EXPECT_FALSE(decodeTraffic(EncodableValue("[]")));
    EXPECT_EQ(decodeTraffic(EncodableValue(R"({"down":5})"))->downBytes, 0) << "totals come from the controller";
}

} // namespace
} // namespace zarn
