/*
 * Pins down which C++ types become which kind of EncodableValue, how values compare and how they
 * behave as map keys. Static assertions rule out some conversions at compile time, and the tests
 * read values back through typed accessors that yield null or an empty optional when another type
 * is held. A table in ascending order checks the comparison operators, and the lookups at the end
 * depend on the type being part of a key.
 */
#include "channel/encodable_value.h"

#include "printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zarn::channel {
namespace {

// With a 64-bit std::size_t, large values do not fit into int64, so an implicit choice of a signed
// type could turn them negative.
static_assert(!std::is_constructible_v<EncodableValue, std::size_t>,
              "unsigned sizes must be converted on purpose");
// In C++ a non-null pointer converts to true, so without this rule the address would be lost and a
// bare true stored.
static_assert(!std::is_constructible_v<EncodableValue, const int *>, "a pointer must not become a bool");

TEST(EncodableValueTest, LiteralsKeepTheirType)
{
    // A writable array decays to char *, not const char *, and must become a string too.
    char mutableText[] = "abc";
    const std::string_view view = "view";
    // Overload resolution prefers the built-in pointer-to-bool conversion to the user-defined one
    // to std::string; equal indexes show the literal is held as a string all the same.
    EXPECT_EQ(EncodableValue("abc").variant().index(), EncodableValue(std::string("abc")).variant().index());
    ASSERT_NE(EncodableValue("abc").asString(), nullptr);
    EXPECT_EQ(*EncodableValue("abc").asString(), "abc");
    ASSERT_NE(EncodableValue(mutableText).asString(), nullptr);
    ASSERT_NE(EncodableValue(view).asString(), nullptr);
    EXPECT_NE(EncodableValue(true).asBool(), nullptr);
    EXPECT_NE(EncodableValue(-1).asInt32(), nullptr);
    EXPECT_NE(EncodableValue(std::int16_t{7}).asInt32(), nullptr);
    EXPECT_NE(EncodableValue(std::int64_t{-1}).asInt64(), nullptr);
    // Where std::int64_t is long, long long is a distinct type of the same width, so it is checked
    // separately.
    EXPECT_NE(EncodableValue(-1LL).asInt64(), nullptr);
    EXPECT_NE(EncodableValue(1.5).asDouble(), nullptr);
    EXPECT_NE(EncodableValue(1.5f).asDouble(), nullptr);
    EXPECT_TRUE(EncodableValue(nullptr).isNull());
    EXPECT_TRUE(EncodableValue().isNull());
    EXPECT_EQ(EncodableValue("x").asBool(), nullptr);
}

TEST(EncodableValueTest, IntegerOfEitherWidth)
{
    EXPECT_EQ(EncodableValue(-5).asInteger(), -5);
    EXPECT_EQ(EncodableValue(std::numeric_limits<std::int64_t>::min()).asInteger(),
              std::numeric_limits<std::int64_t>::min());
    // No coercion: a double with a whole value and a string of digits both give an empty optional.
    EXPECT_EQ(EncodableValue(5.0).asInteger(), std::nullopt);
    EXPECT_EQ(EncodableValue("5").asInteger(), std::nullopt);
}

// Each value is strictly smaller than the next, which checks that the order is total and consistent
// with equality, also for the doubles that the built-in comparison leaves unordered.
TEST(EncodableValueTest, TotalOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The held type decides first, then the value. A NaN with its sign bit set sorts below minus
    // infinity, -0.0 below 0.0, and lists compare element by element, so {1} < {1, {}} < {2}.
    const std::vector<EncodableValue> ascending = {
        EncodableValue(),
        EncodableValue(false),
        EncodableValue(true),
        EncodableValue(std::numeric_limits<std::int32_t>::min()),
        EncodableValue(1),
        EncodableValue(std::int64_t{0}), // another type: after every int32
        EncodableValue(std::int64_t{1}),
        EncodableValue(-nan),
        EncodableValue(-inf),
        EncodableValue(-1.0),
        EncodableValue(-0.0),
        EncodableValue(0.0),
        EncodableValue(inf),
        EncodableValue(nan),
        EncodableValue(""),
        EncodableValue("a"),
        EncodableValue("ab"),
        EncodableValue("b"),
        EncodableValue(std::vector<std::uint8_t>{}),
        EncodableValue(std::vector<std::uint8_t>{0}),
        EncodableValue(EncodableList{}),
        EncodableValue(EncodableList{1}),
        EncodableValue(EncodableList{1, EncodableList{}}),
        EncodableValue(EncodableList{2}),
        EncodableValue(EncodableMap{}),
        EncodableValue(EncodableMap{{"a", 1}}),
        EncodableValue(EncodableMap{{"a", 2}}),
        EncodableValue(EncodableMap{{"b", 0}}),
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        EXPECT_EQ(ascending[i], ascending[i]) << i;
        // Comparing with every later value, not just the neighbour, also tests transitivity: 28
        // values give 378 pairs.
        for (std::size_t j = i + 1; j < ascending.size(); ++j) {
            EXPECT_LT(ascending[i], ascending[j]) << i << " < " << j;
            EXPECT_NE(ascending[i], ascending[j]) << i << " != " << j;
        }
    }
}

TEST(EncodableValueTest, AnyValueIsAMapKey)
{
    const EncodableMap map = {
        {EncodableValue(), "null"},   {1, "int32"},
        {std::int64_t{1}, "int64"},   {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {EncodableList{"x"}, "list"}, {"config", "text"},
    };
    const EncodableValue value(map);
    // Six entries remain because int32 1 and int64 1 are different keys.
    EXPECT_EQ(map.size(), 6u);
    // A NaN key can be found again only because the value order treats it as equal to itself,
    // unlike the built-in ==.
    ASSERT_NE(value.find(std::numeric_limits<double>::quiet_NaN()), nullptr);
    EXPECT_EQ(*value.find(std::numeric_limits<double>::quiet_NaN()), EncodableValue("nan"));
    EXPECT_EQ(*value.find(std::int64_t{1}), EncodableValue("int64"));
    EXPECT_EQ(*value.find("config"), EncodableValue("text"));
    EXPECT_EQ(value.find("missing"), nullptr);
    EXPECT_EQ(EncodableValue("not a map").find("config"), nullptr);
}

} // namespace
} // namespace zarn::channel
