/*
 * Moves properties one at a time between a control's members and a bag, in the direction fixed by
 * which bag pointer is set. Each typed method either writes an entry or reads one through Stored
 * with a default to fall back on, so one sequence of calls serves both ways.
 */
#include "prop_exchange.h"

namespace zelm::controls {

namespace {
constexpr const char *kVersionName = "_Version";
}

// Valid only while loading, since source_ is null when saving. An absent entry and one that does
// not convert both come back empty.
std::optional<Value> PropExchange::Stored(const char *name, ValueType type) const {
    const Value *stored = source_->Find(name);
    if (!stored) return std::nullopt;
    return stored->To(type);
}

uint32_t PropExchange::Version(uint32_t version) {
    if (!IsLoading()) {
        target_->Set(kVersionName, Value::Long(static_cast<int32_t>(version)));
        return version;
    }
    auto stored = Stored(kVersionName, ValueType::Long);
    return stored ? static_cast<uint32_t>(*stored->ToLong()) : version;
}

void PropExchange::Long(const char *name, int32_t &value, int32_t default_value) {
    if (!IsLoading()) {
        target_->Set(name, Value::Long(value));
        return;
    }
    auto stored = Stored(name, ValueType::Long);
    // Stored has already converted the entry to a long, so the inner optional holds a value.
    value = stored ? *stored->ToLong() : default_value;
}

void PropExchange::Bool(const char *name, int32_t &value, bool default_value) {
    if (!IsLoading()) {
        target_->Set(name, Value::Bool(value != 0));
        return;
    }
    auto stored = Stored(name, ValueType::Bool);
    // Normalized to 1 or 0: a stored long 7 loads as 1.
    value = (stored ? *stored->ToBool() : default_value) ? 1 : 0;
}

void PropExchange::Double(const char *name, double &value, double default_value) {
    if (!IsLoading()) {
        target_->Set(name, Value::Double(value));
        return;
    }
    auto stored = Stored(name, ValueType::Double);
    value = stored ? *stored->ToDouble() : default_value;
}

void PropExchange::String(const char *name, std::string &value, const std::string &default_value) {
    if (!IsLoading()) {
        target_->Set(name, Value::String(value));
        return;
    }
    auto stored = Stored(name, ValueType::String);
    value = stored ? stored->ToString() : default_value;
}

}  // namespace zelm::controls
