// A participant's identifier in the interface's lists and bindings: one signed 64-bit number, the
// low word in bits 0 to 31 and the high word in bits 32 to 63, as the identifier's own 64-bit form.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstdint>

namespace rdgui {

constexpr int64_t NumberWithParticipantIdentifier(const rdhelper::ParticipantIdentifier& id)
{
    return static_cast<int64_t>(id.ToUInt64());
}

constexpr rdhelper::ParticipantIdentifier ParticipantIdentifierValue(int64_t number)
{
    const auto bits = static_cast<uint64_t>(number);
    return {static_cast<uint32_t>(bits), static_cast<int32_t>(static_cast<uint32_t>(bits >> 32))};
}

} // namespace rdgui
