#pragma once

#include <cstdint>
#include <string>

#include "property_bag.h"

namespace zelm::controls {

// One pass of a control's property exchange, either way: loading takes each
// property from the bag (a missing or unreadable entry takes its default) and
// writes the control's member directly, so no change hook runs; saving
// appends each property to the bag in the order of the calls. Loading from an
// empty bag resets every property to its default.
class PropExchange {
public:
    static PropExchange Loading(const PropertyBag &bag) { return PropExchange(&bag, nullptr); }
    static PropExchange Saving(PropertyBag &bag) { return PropExchange(nullptr, &bag); }

    bool IsLoading() const { return source_ != nullptr; }

    // The exchange's version: saved first; on loading, the stored one.
    uint32_t Version(uint32_t version);
    void Long(const char *name, int32_t &value, int32_t default_value);
    void Bool(const char *name, int32_t &value, bool default_value);
    void Double(const char *name, double &value, double default_value);
    void String(const char *name, std::string &value, const std::string &default_value);

private:
    PropExchange(const PropertyBag *source, PropertyBag *target) : source_(source), target_(target) {}
    std::optional<Value> Stored(const char *name, ValueType type) const;

    const PropertyBag *source_;
    PropertyBag *target_;
};

}  // namespace zelm::controls
