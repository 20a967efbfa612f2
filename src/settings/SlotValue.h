// The change slots of settings keys, and the choice of slot by a callable's value parameter, so
// that a callable passed to ConnectChanged joins the signal of that type. Used by the property
// handler and the settings interface.
#pragma once

#include "core/PropertyValue.h"

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

namespace rdhelper {

// Change slots receive the key and the value the key had before the change.
using ChangedSlot = std::function<void(const std::wstring&, const PropertyValue&)>;
using IntChangedSlot = std::function<void(const std::wstring&, int32_t)>;
using BoolChangedSlot = std::function<void(const std::wstring&, bool)>;
using StringChangedSlot = std::function<void(const std::wstring&, std::wstring)>;
using EnforcedChangedSlot = std::function<void(const std::wstring&, bool)>;

namespace detail {

template <class F>
struct SlotValue : SlotValue<decltype(&F::operator())> {};
template <class C, class R, class K, class V>
struct SlotValue<R (C::*)(K, V) const> { using type = std::decay_t<V>; };
template <class C, class R, class K, class V>
struct SlotValue<R (C::*)(K, V)> { using type = std::decay_t<V>; };
template <class R, class K, class V>
struct SlotValue<R (*)(K, V)> { using type = std::decay_t<V>; };

// The slot type for a callable taking (key, PropertyValue | int32_t | bool | std::wstring).
template <class F>
struct SlotFor {
    using V = typename SlotValue<std::decay_t<F>>::type;
    static_assert(std::is_same_v<V, PropertyValue> || std::is_same_v<V, int32_t> || std::is_same_v<V, bool> ||
                      std::is_same_v<V, std::wstring>,
                  "a change slot takes (key, PropertyValue | int32_t | bool | std::wstring)");
    using type = std::conditional_t<
        std::is_same_v<V, PropertyValue>, ChangedSlot,
        std::conditional_t<std::is_same_v<V, int32_t>, IntChangedSlot,
                           std::conditional_t<std::is_same_v<V, bool>, BoolChangedSlot, StringChangedSlot>>>;
};

} // namespace detail
} // namespace rdhelper
