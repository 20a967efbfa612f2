// Equality of two settings values, by alternative: doubles within the machine epsilon, everything
// else exactly. The settings layer asks whether a new value differs before it changes a property.
#pragma once

#include "core/PropertyValue.h"

namespace rdhelper {

// Values of different alternatives are never equal.
bool PropertyValuesEqual(const PropertyValue& a, const PropertyValue& b);
inline bool PropertyValuesDiffer(const PropertyValue& a, const PropertyValue& b)
{
    return !PropertyValuesEqual(a, b);
}

} // namespace rdhelper
