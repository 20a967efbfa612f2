// The login throttle's record of one partner ID: until when further attempts are refused, how
// often the partner was blocked and how many passwords it got wrong since. The service keeps one
// per partner ID for its lifetime; each login works on a copy fetched at its start.
#pragma once

#include <cstdint>

namespace rdclientbase {

// The block-information command between the interface process and the service: IPC control
// (class 1) type 46. A query (action 1) names the partner; the answer carries the record's values;
// an update (action 0) carries the increases of the time and level, the failed attempts as they
// now are and whether to drop the record.
struct BlockInformationCommand {
    static constexpr uint8_t Type = 46;
    static constexpr uint8_t ParamPartnerId = 1;    // 4 bytes
    static constexpr uint8_t ParamBlockedUntil = 2; // 4 bytes
    static constexpr uint8_t ParamBlockLevel = 3;   // 4 bytes
    static constexpr uint8_t ParamAction = 4;       // 1 byte
    static constexpr uint8_t ParamRemove = 5;       // 1 byte
    static constexpr uint8_t ParamFailedAttempts = 6; // 4 bytes
    static constexpr uint8_t ActionUpdate = 0;
    static constexpr uint8_t ActionQuery = 1;
};

class BlockInformation {
public:
    // The longest block: 30 s doubled per level up to this level, so a duration stays in 32 bits.
    static constexpr uint32_t kBaseBlockSeconds = 30;
    static constexpr uint32_t kMaxDurationLevel = 27;

    explicit BlockInformation(uint32_t partnerId) : m_partnerId(partnerId) {}
    virtual ~BlockInformation() = default;
    BlockInformation(const BlockInformation&) = default;
    BlockInformation& operator=(const BlockInformation&) = default;

    // Seconds of the monotonic clock (since boot); 0 is not blocked.
    virtual void SetBlockedUntil(uint32_t value) { m_blockedUntil = value; }
    virtual uint32_t GetBlockedUntil() const { return m_blockedUntil; }
    virtual void SetBlockLevel(uint32_t value) { m_blockLevel = value; }
    virtual uint32_t GetBlockLevel() const { return m_blockLevel; }
    virtual void SetFailedAttempts(int32_t value) { m_failedAttempts = value; }
    virtual int32_t GetFailedAttempts() const { return m_failedAttempts; }

    bool IsForPartner(uint32_t partnerId) const { return m_partnerId == partnerId; }
    uint32_t GetPartnerId() const { return m_partnerId; }

    // 30 × 2^level seconds, the level capped at kMaxDurationLevel: a shift past 31 bits would
    // wrap and un-block the partner.
    static uint32_t BlockDuration(uint32_t level);
    // now + BlockDuration(level), saturated at the largest time instead of wrapping to the past.
    static uint32_t BlockedUntilAfter(uint32_t now, uint32_t level);
    // a + b without wrapping.
    static uint32_t SaturatedAdd(uint32_t a, uint32_t b);

protected:
    uint32_t m_partnerId;
    uint32_t m_blockedUntil = 0;
    uint32_t m_blockLevel = 0;
    int32_t m_failedAttempts = 0;
};

} // namespace rdclientbase
