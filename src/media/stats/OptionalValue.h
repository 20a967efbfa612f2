// A statistics sample that may hold no value: a jitter reading that could not be taken, the rate
// of a period without ticks. Histograms count the empty ones apart from the values.
#pragma once

namespace rdmultimedia {

template <class T>
struct OptionalValue {
    bool defined = false;
    T value{};

    OptionalValue() = default;
    OptionalValue(T v) : defined(true), value(v) {}

    bool HasValue() const { return defined; }
    T Get() const { return value; }
    bool operator==(const OptionalValue& other) const
    {
        return defined == other.defined && (!defined || value == other.value);
    }
};

} // namespace rdmultimedia
