// Takes the legacy data receiver's payloads in packet order: decrypts an encrypted one with the
// session's incoming cipher, which runs in packet order, and keeps per-class byte counts. The
// BCommands of the class streams are not rebuilt yet; the last few payloads are kept so that
// their order and contents can be checked. Not locked: its receiver calls it under the lock of
// its reorder queue.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace rdnetwork {

class RDSessionInformation;

class LegacyDataAccumulator {
public:
    static constexpr std::size_t kRecentLimit = 32;

    struct Payload {
        uint32_t sendClass = 0;
        // Decrypted.
        std::vector<uint8_t> bytes;
        bool operator==(const Payload&) const = default;
    };

    explicit LegacyDataAccumulator(RDSessionInformation& session) : m_Session(session) {}

    // False when the payload was dropped: encrypted while the session has no key.
    bool AddData(const uint8_t* data, uint32_t length, bool encrypted, uint32_t sendClass);

    uint64_t BytesOfClass(uint32_t sendClass) const;
    uint64_t DroppedCount() const;
    // Oldest first, at most kRecentLimit.
    std::vector<Payload> RecentPayloads() const;

private:
    RDSessionInformation& m_Session;
    std::vector<uint8_t> m_Scratch;
    // Classes are bytes on the wire; a map keeps any other value.
    std::array<uint64_t, 256> m_BytesByByteClass{};
    std::map<uint32_t, uint64_t> m_BytesByClass;
    uint64_t m_Dropped = 0;
    // A ring whose buffers are reused, so that a steady stream allocates nothing.
    std::vector<Payload> m_Recent;
    std::size_t m_NextRecent = 0;
};

} // namespace rdnetwork
