/*
 * Keeps named values in insertion order and turns them into lines of text and back. Set and
 * FromText both look for a name before adding it, so a name occurs only once.
 */
#include "property_bag.h"

#include <sstream>

namespace zelm::controls {

// The pointer refers into the entry vector, so a Set that adds an entry may invalidate it.
const Value *PropertyBag::Find(const std::string &name) const {
    for (const auto &[entry_name, value] : entries_)
        if (entry_name == name) return &value;
    return nullptr;
}

void PropertyBag::Set(const std::string &name, Value value) {
    for (auto &[entry_name, entry_value] : entries_)
        if (entry_name == name) {
            entry_value = std::move(value);
            return;
        }
    entries_.emplace_back(name, std::move(value));
}

std::string PropertyBag::ToText() const {
    std::string text;
    for (const auto &[name, value] : entries_)
        text += std::string(TypeName(value.type())) + " " + name + " " + value.ToText() + "\n";
    return text;
}

std::optional<PropertyBag> PropertyBag::FromText(const std::string &text, std::string &error) {
    PropertyBag bag;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        auto fail = [&](const std::string &what) {
            error = "property line " + std::to_string(number) + ": " + what;
            return std::nullopt;
        };
        size_t type_end = line.find(' ');
        // Carries npos through when the first space is missing, so one check covers both
        // separators.
        size_t name_end = type_end == std::string::npos ? type_end : line.find(' ', type_end + 1);
        if (name_end == std::string::npos) return fail("not \"<type> <name> <value>\"");
        auto type = TypeFromName(line.substr(0, type_end));
        if (!type) return fail("unknown type \"" + line.substr(0, type_end) + "\"");
        std::string name = line.substr(type_end + 1, name_end - type_end - 1);
        if (name.empty()) return fail("no name");
        if (bag.Find(name)) return fail("\"" + name + "\" given twice");
        // The value is the whole rest of the line, which lets a quoted string contain spaces.
        auto value = Value::FromText(*type, line.substr(name_end + 1));
        if (!value) return fail("\"" + name + "\" has no " + TypeName(*type) + " value");
        bag.entries_.emplace_back(name, std::move(*value));
    }
    // getline does not tell whether the last line was ended. A text cut off inside a number could
    // still parse, 12 for 123, so the final line feed is required; an empty text is an empty bag.
    if (!text.empty() && text.back() != '\n') {
        error = "property text does not end with a line feed";
        return std::nullopt;
    }
    return bag;
}

}  // namespace zelm::controls
