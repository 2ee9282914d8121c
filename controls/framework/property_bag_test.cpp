/*
 * Checks that a bag's text reads back unchanged and that damaged text is refused with a fitting
 * message.
 */
#include "property_bag.h"

#include <gtest/gtest.h>

namespace {

using namespace zelm::controls;

TEST(PropertyBag, TextKeepsOrderTypesAndBytes) {
    PropertyBag bag;
    bag.Set("_Version", Value::Long(65536));
    bag.Set("Zeta", Value::Double(2.5));
    bag.Set("Alpha", Value::String("two words"));
    // Replaces 2.5 in place, so Zeta stays ahead of Alpha in the text.
    bag.Set("Zeta", Value::Double(3.25));
    const std::string text = bag.ToText();
    EXPECT_EQ(text, "long _Version 65536\ndouble Zeta 3.25\nstring Alpha \"two words\"\n");
    std::string error;
    auto back = PropertyBag::FromText(text, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, bag);
    EXPECT_EQ(back->ToText(), text);
}

TEST(PropertyBag, DamagedTextIsRefusedWithTheLine) {
    // The cases are a missing field, an unknown type, an unreadable value, a repeated name and a
    // missing final line feed. The last concerns the text as a whole, so its message names no
    // line.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"long A 1\nlong B\n", "property line 2: not \"<type> <name> <value>\""},
        {"float A 1\n", "property line 1: unknown type \"float\""},
        {"long A x\n", "property line 1: \"A\" has no long value"},
        {"long A 1\nbool A 1\n", "property line 2: \"A\" given twice"},
        {"long A 1", "property text does not end with a line feed"},
    };
    for (const auto &[text, message] : table) {
        std::string error;
        EXPECT_FALSE(PropertyBag::FromText(text, error)) << text;
        EXPECT_EQ(error, message);
    }
}

}  // namespace
