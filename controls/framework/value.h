#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelm::controls {

// The four kinds of value a control's properties, methods and persisted bags
// carry. A long is 32 bits wide, as the controls' automation interfaces say.
// DoubleRef is a method's argument only, never a property's or a bag's: a
// double passed by reference, the first of as many consecutive doubles of
// the caller's memory as the method's count says; the method reads or
// writes through it.
enum class ValueType { Long, Bool, Double, String, DoubleRef };

const char *TypeName(ValueType type);
std::optional<ValueType> TypeFromName(const std::string &name);

// Whole-number conversion of automation: halves go to the even neighbour
// (7.5 gives 8, -2.5 gives -2); nothing outside 32 bits, nor a NaN.
std::optional<int32_t> RoundHalfEven(double value);

class Value {
public:
    static Value Long(int32_t value);
    static Value Bool(bool value);
    static Value Double(double value);
    static Value String(std::string value);
    static Value DoubleRef(double *first);

    ValueType type() const { return type_; }
    // The caller's doubles of a by-reference argument; null for any other value.
    double *double_ref() const { return type_ == ValueType::DoubleRef ? ref_ : nullptr; }
    // Conversions between the kinds, as a variant conversion makes them;
    // nothing when the value has no such form (a text that is no number).
    std::optional<int32_t> ToLong() const;
    std::optional<bool> ToBool() const;
    std::optional<double> ToDouble() const;
    std::string ToString() const;
    std::optional<Value> To(ValueType type) const;

    // The persisted text of the value: a whole number, 0 or 1, the shortest
    // double that reads back to the same bits, or a quoted and escaped text.
    std::string ToText() const;
    static std::optional<Value> FromText(ValueType type, const std::string &text);

    bool operator==(const Value &other) const;

private:
    ValueType type_ = ValueType::Long;
    int32_t long_ = 0;
    double double_ = 0;
    std::string string_;
    double *ref_ = nullptr;
};

}  // namespace zelm::controls
