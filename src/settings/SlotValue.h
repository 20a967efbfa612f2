// The value type of a change slot's second parameter, so that a callable passed to ConnectChanged
// joins the signal of that type. Used by the property handler and the settings interface.
#pragma once

#include <type_traits>

namespace rdhelper::detail {

template <class F>
struct SlotValue : SlotValue<decltype(&F::operator())> {};
template <class C, class R, class K, class V>
struct SlotValue<R (C::*)(K, V) const> { using type = std::decay_t<V>; };
template <class C, class R, class K, class V>
struct SlotValue<R (C::*)(K, V)> { using type = std::decay_t<V>; };
template <class R, class K, class V>
struct SlotValue<R (*)(K, V)> { using type = std::decay_t<V>; };

} // namespace rdhelper::detail
