/*
 * Holds one typed value and converts it between the kinds a property can have. The To conversions
 * are lenient: they round doubles and parse strings as numbers. FromText instead demands text that
 * fits the named type, so that what ToText wrote for a stored kind reads back as the same kind. A
 * conversion that cannot be made returns an empty optional.
 */
#include "value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace zelm::controls {

namespace {

// TypeName indexes this by the enum's number, so the order has to follow ValueType, with the
// stored kinds first.
constexpr const char *kTypeNames[] = {"long", "bool", "double", "string", "double*"};
// Only these kinds are read from a text: a reference is never stored.
constexpr int kStoredTypes = 4;

// The number must take up the entire text: "12" parses, while "12 ", "+12", an empty text and an
// out-of-range number do not.
template <class T>
std::optional<T> WholeParse(const std::string &text) {
    T value{};
    const char *end = text.data() + text.size();
    auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

std::string Quote(const std::string &text) {
    std::string quoted = "\"";
    // Unsigned, so that bytes from 0x80 up do not compare as negative and get escaped as control
    // characters; they pass through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Room for the backslash, the x, two digits and the terminating zero.
                char escape[5];
                std::snprintf(escape, sizeof escape, "\\x%02X", c);
                quoted += escape;
            } else {
                quoted += static_cast<char>(c);
            }
        }
    }
    return quoted + "\"";
}

// Takes upper case only, which is what Quote writes; a lower-case digit makes Unquote refuse the
// text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> Unquote(const std::string &text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
    std::string plain;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        char c = text[i];
        // A quote inside the text must be escaped, so a bare one means damage.
        if (c == '"') return std::nullopt;
        if (c != '\\') {
            plain += c;
            continue;
        }
        // Steps onto the escaped character and refuses when that is the closing quote, which
        // leaves the backslash nothing to escape.
        if (++i + 1 >= text.size()) return std::nullopt;
        switch (text[i]) {
        case '"': plain += '"'; break;
        case '\\': plain += '\\'; break;
        case 'n': plain += '\n'; break;
        case 'r': plain += '\r'; break;
        case 't': plain += '\t'; break;
        case 'x': {
            // Both digits must lie before the closing quote, which can stand at i + 3 at the
            // earliest.
            if (i + 3 >= text.size()) return std::nullopt;
            int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            plain += static_cast<char>(high * 16 + low);
            // Lands on the second digit; the loop's own increment then moves past it.
            i += 2;
            break;
        }
        default: return std::nullopt;
        }
    }
    return plain;
}

}  // namespace

const char *TypeName(ValueType type) { return kTypeNames[static_cast<int>(type)]; }

std::optional<ValueType> TypeFromName(const std::string &name) {
    for (int i = 0; i < kStoredTypes; ++i)
        if (name == kTypeNames[i]) return static_cast<ValueType>(i);
    return std::nullopt;
}

// Ties go to the even neighbour: 2.5 gives 2 and 7.5 gives 8. For -2.5 the floor is -3 and the
// rest 0.5, and as -3 is odd the result is -2.
std::optional<int32_t> RoundHalfEven(double value) {
    if (std::isnan(value)) return std::nullopt;
    double floor = std::floor(value);
    double rest = value - floor;
    double rounded = rest < 0.5 ? floor : rest > 0.5 ? floor + 1 : (std::fmod(floor, 2.0) == 0 ? floor : floor + 1);
    // Checked after rounding, since 2147483647.5 rounds up to 2147483648 and no longer fits.
    // Infinities stay infinite through the steps above and are refused here.
    if (rounded < std::numeric_limits<int32_t>::min() || rounded > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(rounded);
}

Value Value::Long(int32_t value) {
    Value v;
    v.type_ = ValueType::Long;
    v.long_ = value;
    return v;
}

Value Value::Bool(bool value) {
    Value v;
    v.type_ = ValueType::Bool;
    // A bool shares long_ with the long kind, which is why the two are handled together in the
    // conversions.
    v.long_ = value ? 1 : 0;
    return v;
}

Value Value::Double(double value) {
    Value v;
    v.type_ = ValueType::Double;
    v.double_ = value;
    return v;
}

Value Value::String(std::string value) {
    Value v;
    v.type_ = ValueType::String;
    v.string_ = std::move(value);
    return v;
}

// Keeps the pointer and not the number. Conversions read through it when they are called, so the
// double must outlive this value and its copies.
Value Value::DoubleRef(double *first) {
    Value v;
    v.type_ = ValueType::DoubleRef;
    v.ref_ = first;
    return v;
}

std::optional<int32_t> Value::ToLong() const {
    switch (type_) {
    case ValueType::DoubleRef: return RoundHalfEven(*ref_);
    case ValueType::Long:
    case ValueType::Bool: return long_;
    case ValueType::Double: return RoundHalfEven(double_);
    case ValueType::String: {
        // Whole numbers are tried first; "2.5" then goes through a double and rounds to 2.
        if (auto whole = WholeParse<int32_t>(string_)) return whole;
        if (auto real = WholeParse<double>(string_)) return RoundHalfEven(*real);
        return std::nullopt;
    }
    }
    return std::nullopt;
}

std::optional<bool> Value::ToBool() const {
    // Doubles are compared without rounding, so 0.4 is true. The string "0.4" goes through ToLong
    // instead, rounds to 0 and is false.
    if (type_ == ValueType::Double || type_ == ValueType::DoubleRef) return *ToDouble() != 0;
    auto whole = ToLong();
    if (!whole) return std::nullopt;
    return *whole != 0;
}

std::optional<double> Value::ToDouble() const {
    switch (type_) {
    case ValueType::Long:
    case ValueType::Bool: return long_;
    case ValueType::Double: return double_;
    case ValueType::String: return WholeParse<double>(string_);
    case ValueType::DoubleRef: return *ref_;
    }
    return std::nullopt;
}

// Gives a string bare, where ToText quotes and escapes it.
std::string Value::ToString() const {
    if (type_ == ValueType::String) return string_;
    return ToText();
}

std::optional<Value> Value::To(ValueType type) const {
    switch (type) {
    case ValueType::Long:
        if (auto v = ToLong()) return Long(*v);
        return std::nullopt;
    case ValueType::Bool:
        if (auto v = ToBool()) return Bool(*v);
        return std::nullopt;
    case ValueType::Double:
        if (auto v = ToDouble()) return Double(*v);
        return std::nullopt;
    case ValueType::String: return String(ToString());
    case ValueType::DoubleRef:
        // No other kind has a double to point at, so only a reference converts to a reference.
        if (type_ == ValueType::DoubleRef) return *this;
        return std::nullopt;
    }
    return std::nullopt;
}

std::string Value::ToText() const {
    switch (type_) {
    case ValueType::Long:
    case ValueType::Bool: return std::to_string(long_);
    case ValueType::Double: {
        char text[64];
        auto result = std::to_chars(text, text + sizeof text, double_);
        return std::string(text, result.ptr);
    }
    case ValueType::String: return Quote(string_);
    // Writes the number referred to at this moment, in the form of a plain double.
    case ValueType::DoubleRef: return Double(*ref_).ToText();
    }
    return {};
}

std::optional<Value> Value::FromText(ValueType type, const std::string &text) {
    switch (type) {
    case ValueType::Long:
        if (auto v = WholeParse<int32_t>(text)) return Long(*v);
        return std::nullopt;
    case ValueType::Bool:
        // Stricter than ToBool: only the digits ToText writes are taken, so "true" and "2" are
        // refused.
        if (text == "0" || text == "1") return Bool(text == "1");
        return std::nullopt;
    case ValueType::Double:
        if (auto v = WholeParse<double>(text)) return Double(*v);
        return std::nullopt;
    case ValueType::String:
        if (auto v = Unquote(text)) return String(*v);
        return std::nullopt;
    case ValueType::DoubleRef: return std::nullopt;
    }
    return std::nullopt;
}

// Kinds must match first, so a long 1 differs from a bool 1. References are equal when they point
// at the same double, whatever it holds.
bool Value::operator==(const Value &other) const {
    if (type_ != other.type_) return false;
    switch (type_) {
    case ValueType::Double: return double_ == other.double_;
    case ValueType::String: return string_ == other.string_;
    case ValueType::DoubleRef: return ref_ == other.ref_;
    default: return long_ == other.long_;
    }
}

}  // namespace zelm::controls
