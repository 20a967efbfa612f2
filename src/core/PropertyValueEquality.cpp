#include "core/PropertyValueEquality.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace rdhelper {

bool PropertyValuesEqual(const PropertyValue& a, const PropertyValue& b)
{
    if (a.index() != b.index())
        return false;
    return std::visit(
        [&b](const auto& left) {
            using T = std::decay_t<decltype(left)>;
            const T& right = std::get<T>(b);
            if constexpr (std::is_same_v<T, double>)
                // A NaN difference compares false, so it counts as unequal.
                return std::fabs(left - right) < std::numeric_limits<double>::epsilon();
            else
                return left == right;
        },
        a);
}

} // namespace rdhelper
