// The payloads of the reconnect exchange: the request that asks the serving side to attach a new
// connection to a running session (named by its session ID), and the answer with the result.
// The TCP carrier writes and reads them; both readers take bytes straight from the peer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace rdasiolib {

struct ReconnectToSessionRecord {
    static constexpr uint32_t kSize = 8;
    static constexpr uint16_t kTag = 8;

    uint16_t randomPart = 0;
    uint32_t number = 0;

    // Empty for a payload shorter than kSize; the leading tag is not checked.
    static std::optional<ReconnectToSessionRecord> Read(const uint8_t* data, uint32_t length);
    std::array<uint8_t, kSize> ToBytes() const;
    bool operator==(const ReconnectToSessionRecord&) const = default;
};

struct ReconnectToSessionAnswerRecord {
    static constexpr uint32_t kSize = 4;
    static constexpr uint16_t kTag = 4;
    static constexpr uint16_t kResultReattached = 1;
    static constexpr uint16_t kResultRefused = 2;

    // The result; empty for a payload too short to hold one.
    static std::optional<uint16_t> ReadResult(const uint8_t* data, uint32_t length);
    static std::array<uint8_t, kSize> ToBytes(uint16_t result);
};

} // namespace rdasiolib
