#pragma once

#include <string>
#include <utility>
#include <vector>

#include "value.h"

namespace zelm::controls {

// A control's persisted properties: named, typed entries in the order the
// control exchanged them. Its text form is one line per entry,
// "<type> <name> <value>", which reads back to the same bag and the same bytes.
class PropertyBag {
public:
    using Entry = std::pair<std::string, Value>;

    const std::vector<Entry> &entries() const { return entries_; }
    const Value *Find(const std::string &name) const;
    // Adds the entry at the end, or replaces the value of an entry of that name.
    void Set(const std::string &name, Value value);

    std::string ToText() const;
    // The bag of a text; on a line that is not an entry, nothing, and `error`
    // names the line and what is wrong with it.
    static std::optional<PropertyBag> FromText(const std::string &text, std::string &error);

    bool operator==(const PropertyBag &other) const { return entries_ == other.entries_; }

private:
    std::vector<Entry> entries_;
};

}  // namespace zelm::controls
