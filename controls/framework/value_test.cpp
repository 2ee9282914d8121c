/*
 * Runs tables of inputs and expected results against the conversions of Value, its whole-number
 * rounding and its persisted text, including inputs that have to be refused.
 */
#include "value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace zelm::controls;

TEST(Value, DoublesBecomeLongsByRoundingHalfToEven) {
    const std::vector<std::pair<double, int32_t>> table = {
        {7.5, 8}, {6.5, 6}, {-2.5, -2}, {-3.5, -4}, {0.5, 0}, {1.5, 2}, {2.4999, 2}, {-0.6, -1}, {2147483647.0, 2147483647},
    };
    for (auto [in, out] : table) {
        EXPECT_EQ(RoundHalfEven(in), out) << in;
        EXPECT_EQ(Value::Double(in).ToLong(), out) << in;
    }
    // The two finite entries lie one past either end of the 32-bit range; 2147483647.0 in the
    // table above is the last that fits.
    for (double bad : {std::nan(""), 2147483648.0, -2147483649.0}) EXPECT_FALSE(RoundHalfEven(bad)) << bad;
}

TEST(Value, ConversionsBetweenKinds) {
    EXPECT_EQ(Value::String("42").ToLong(), 42);
    // Converting accepts a text with a fraction for a long, whereas FromText below refuses "1.5"
    // for one.
    EXPECT_EQ(Value::String("2.5").ToLong(), 2);
    EXPECT_FALSE(Value::String("4x").ToLong());
    EXPECT_EQ(Value::Long(5).ToBool(), true);
    EXPECT_EQ(Value::Long(0).To(ValueType::Bool), Value::Bool(false));
    EXPECT_EQ(Value::Bool(true).ToDouble(), 1.0);
    EXPECT_EQ(Value::Double(0.1).ToString(), "0.1");
}

TEST(Value, TextFormReadsBackExactly) {
    // The smallest long is written as a subtraction because 2147483648 does not fit an int before
    // the minus sign applies.
    const std::vector<Value> values = {
        Value::Long(-2147483647 - 1), Value::Bool(true), Value::Double(0.1), Value::Double(-1e300),
        Value::Double(32767.0), Value::String("a \"b\" \\ c\n\t\x01 é"), Value::String(""),
    };
    for (const Value &v : values) {
        auto back = Value::FromText(v.type(), v.ToText());
        ASSERT_TRUE(back) << v.ToText();
        EXPECT_EQ(*back, v) << v.ToText();
        EXPECT_EQ(back->ToText(), v.ToText());
    }
    // The refused texts include an unclosed quote, a bare quote inside the text and an unknown
    // escape.
    for (auto [type, text] : std::vector<std::pair<ValueType, const char *>>{
             {ValueType::Long, "1.5"}, {ValueType::Long, "99999999999"}, {ValueType::Bool, "2"},
             {ValueType::Double, "x"}, {ValueType::String, "\"open"}, {ValueType::String, "\"a\"b\""},
             {ValueType::String, "\"\\q\""}, {ValueType::Long, ""}})
        EXPECT_FALSE(Value::FromText(type, text)) << text;
}

}  // namespace
