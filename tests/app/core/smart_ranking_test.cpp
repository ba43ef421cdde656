/*
 * Checks smart server ranking on two levels: the score of a single node, then the order of whole
 * lists run through a table of cases. Nodes come from one helper, and results are reduced to their
 * ids before they are compared.
 */
#include "app/core/smart_ranking.h"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// The defaults describe three samples without a failure, which add no penalty, so the score equals
// the ping.
ServerNode node(const std::string &id, int pingMs, int samples = 3, int failed = 0)
{
    ServerNode n;
    n.id = id;
    n.pingMs = pingMs;
    n.samples = samples;
    n.failed = failed;
    return n;
}

std::vector<std::string> ids(const std::vector<ServerNode> &nodes)
{
    std::vector<std::string> out;
    for (const auto &n : nodes)
        out.push_back(n.id);
    return out;
}

TEST(SmartRanking, Scores)
{
    EXPECT_DOUBLE_EQ(smartScore(node("a", 80)), 80);
    // One failure in three samples adds a third of 400: 60 + 133.333. The sum has no exact binary
    // form, hence the tolerance.
    EXPECT_NEAR(smartScore(node("b", 60, 3, 1)), 193.333, 0.001);
    EXPECT_DOUBLE_EQ(smartScore(node("c", 50, 0, 2)), 450) << "samples count as 1, failures clamped to it";
    // Zero counts as unmeasured just like a negative ping; otherwise it would rank as the fastest.
    EXPECT_DOUBLE_EQ(smartScore(node("d", 0)), kUnmeasuredScore);
    EXPECT_DOUBLE_EQ(smartScore(node("e", -1)), kUnmeasuredScore);
}

TEST(SmartRanking, Orders)
{
    struct Case {
        const char *name;
        std::vector<ServerNode> input;
        // May be shorter than the input, because repeated ids are dropped.
        std::vector<std::string> expected;
    };
    // The 30 % limit applies to scores, penalties included: 60 ms with one failure in three scores
    // 193.333, so the limit is 251.333; 118 ms with the same failures just meets it, 119 ms does
    // not.
    const std::vector<Case> cases = {
        {"failures outweigh a lower ping", {node("b", 60, 3, 1), node("a", 80)}, {"a", "b"}},
        {"hong kong within 30 % goes first", {node("a", 80), node("x", 90), node("hk-hongkong", 100)}, {"hk-hongkong", "a", "x"}},
        {"hong kong beyond 30 % stays", {node("a", 80), node("hk-hongkong", 110)}, {"a", "hk-hongkong"}},
        {"hong kong at exactly 1.3 times the best goes first", {node("a", 80), node("hk-hongkong", 104)}, {"hk-hongkong", "a"}},
        {"hong kong a millisecond beyond stays", {node("a", 80), node("hk-hongkong", 105)}, {"a", "hk-hongkong"}},
        {"exactly 1.3 times a penalised best", {node("a", 60, 3, 1), node("hk-hongkong", 118, 3, 1)}, {"hk-hongkong", "a"}},
        {"just beyond a penalised best", {node("a", 60, 3, 1), node("hk-hongkong", 119, 3, 1)}, {"a", "hk-hongkong"}},
        {"the first hong kong entry moves, its duplicates go",
         {node("a", 100), node("hk-hongkong", 120), node("b", 125), node("hk-hongkong", 129)},
         {"hk-hongkong", "a", "b"}},
        {"unmeasured hong kong is not promoted", {node("a", 80), node("hk-hongkong", -1)}, {"a", "hk-hongkong"}},
        {"nothing measured keeps catalogue order", {node("c", -1), node("a", 0), node("hk-hongkong", -1)}, {"c", "a", "hk-hongkong"}},
        {"equal scores keep their order", {node("b", 70), node("a", 70), node("u", -1), node("c", 40)}, {"c", "b", "a", "u"}},
        {"empty", {}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ids(rankServersForSmart(c.input)), c.expected) << c.name;
}

} // namespace
} // namespace zarn
