// The identification a peer sends in CMD_IDENTIFY: its client ID, its version and what it can do.
// The command handler reads the partner's and stores it with the session; the keep-alive and
// routing handlers send this process's own.
#pragma once

#include <array>
#include <cstdint>

namespace rdasiolib {

struct IdentifyRecord {
    static constexpr uint32_t kSize = 32;
    // Shorter identifications are refused; those below kSize carry no client kind and no flags.
    static constexpr uint32_t kMinSize = 20;
    static constexpr uint32_t kConstant = 2;
    static constexpr uint32_t kOwnVersion = 41;
    // The flags word is read from this version on.
    static constexpr uint32_t kFlagsVersion = 41;
    // From this version on an incoming session sends its session ID.
    static constexpr uint32_t kSessionIdVersion = 37;
    static constexpr uint32_t kOwnFlags = 0x000161D7;
    // Flags that announce the feature masks at offsets 24 and 28.
    static constexpr uint32_t kFlagFeatureFlags = 0x100;
    static constexpr uint32_t kFlagExtendedFeatureFlags = 0x4000;

    uint32_t clientId = 0;
    // Passed through from the sender's client settings.
    uint32_t settingsValue = 0;
    // Computed by the sender's settings layer; passed through.
    uint32_t clientKind = 0;
    uint32_t constant = 0;
    uint32_t version = 0;
    uint32_t flags = 0;
    uint32_t featureFlags = 0;
    uint32_t extendedFeatureFlags = 0;

    bool operator==(const IdentifyRecord&) const = default;

    // This process's own identification.
    static void Fill(IdentifyRecord& record);
    // Reads a received payload into a cleared record; false (record all zero) below kMinSize.
    static bool Parse(const uint8_t* bytes, uint32_t length, IdentifyRecord& record);
    // The 32 little-endian bytes as sent.
    std::array<uint8_t, kSize> ToBytes() const;
};

} // namespace rdasiolib
