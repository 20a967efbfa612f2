// The 32-byte record that link-quality probes and their replies carry as the payload of a
// CMD_BANDWIDTH_TEST transport command. Only differences of the far end's clock travel in it.
#pragma once

#include <cstdint>

namespace rdhelper {

class CCommand;

struct BandwidthProbeRecord {
    static constexpr uint32_t Size = 32;

    static constexpr uint32_t OffsetLength = 0;
    static constexpr uint32_t OffsetTestId = 2;
    static constexpr uint32_t OffsetReply = 4;
    static constexpr uint32_t OffsetPhase = 8;
    static constexpr uint32_t OffsetSequence = 12;
    static constexpr uint32_t OffsetElapsed = 24;

    static constexpr uint16_t TestIdCapacity = 1;
    static constexpr uint16_t TestIdRoundTrip = 2;

    // Phases of the probes of a capacity burst.
    static constexpr uint32_t PhaseMiddle = 0;
    static constexpr uint32_t PhaseFirst = 1;
    static constexpr uint32_t PhaseLast = 2;

    uint16_t length = Size;
    uint16_t testId = 0;
    uint8_t reply = 0;
    uint32_t phase = 0;
    uint32_t sequence = 0;
    // Capacity replies: microseconds between the first and the last probe of the burst.
    uint64_t elapsedMicroseconds = 0;

    // From at least Size bytes.
    static BandwidthProbeRecord Read(const uint8_t* bytes);
    // Size bytes, those of no field zero.
    void Write(uint8_t* bytes) const;
    // A CMD_BANDWIDTH_TEST command: this record, then zeros up to payloadLength (at least Size).
    CCommand ToCommand(uint32_t payloadLength = Size) const;
};

} // namespace rdhelper
