// A parameter that packs u32 values back to back, as the account server sends ID lists: the
// bytes read as little-endian 4-byte elements, a remainder short of four bytes ignored.
#pragma once

#include "core/BCommand.h"

#include <cstdint>
#include <vector>

namespace rdencrypt {

inline std::vector<uint32_t> ReadU32ListParam(const rdhelper::BCommand& command, uint8_t id)
{
    const rdhelper::ByteArrayTuple bytes = command.GetParam(id);
    std::vector<uint32_t> values(bytes.length / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const uint8_t* p = bytes.data.get() + 4 * i;
        values[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    return values;
}

} // namespace rdencrypt
