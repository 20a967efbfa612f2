// Reading and writing fixed-width integers in little-endian byte order, the order of every
// integer in our wire formats and parameters, independent of the machine's own order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace rdhelper {

template <class T>
inline void WriteLittleEndian(uint8_t* out, T value)
{
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    U v = static_cast<U>(value);
    // One store on a little-endian machine; the compiler does not always merge the byte stores.
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &v, sizeof v);
    } else {
        for (unsigned i = 0; i < sizeof(T); ++i)
            out[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

template <class T>
inline T ReadLittleEndian(const uint8_t* in)
{
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    U v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, in, sizeof v);
    } else {
        for (unsigned i = 0; i < sizeof(T); ++i)
            v |= static_cast<U>(static_cast<U>(in[i]) << (8 * i));
    }
    return static_cast<T>(v);
}

} // namespace rdhelper
