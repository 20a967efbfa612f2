// The login throttle's record of one partner ID: until when further attempts are refused, how
// often the partner was blocked and how many passwords it got wrong since. The service keeps one
// per partner ID for the whole machine for its lifetime, and one per address of a LAN caller,
// which the caller cannot choose as it chooses the ID it claims. Each login reads it at its start and counts its attempts
// in it as they happen, so that the logins of a partner that run at once share one budget.
#pragma once

#include <cstdint>

namespace rdclientbase {

// The block-information command between the login processes and the service: IPC control
// (class 1) type 46. A query (action 1) names the partner; the answer carries the record's values.
// An attempt (action 2) counts one failed attempt before a challenge goes out and is answered as
// a query, with the values after the count; a return (action 3) gives one back for an attempt
// that ended without a guess, naming the level it was counted at. An update (action 0) carries
// the growth of the blocked-until time and of the level since the login read them, the failed
// attempts when the login set them, whether to drop the record and the level the growth starts
// from: a record whose level another login's update raised meanwhile grows only by what this one
// adds beyond it, so logins that fail at once block as one. A success (action 4) tells
// the service that a login of the partner got in: only after one may a GUI of the same user drop
// the record. The key names what the ID is: absent or 0 a partner ID of a routed login, 1 a LAN
// caller's IPv4 address, 2 the partner ID a LAN caller claims (kept apart, so a LAN caller cannot
// block a routed ID). The records are the machine's, shared by every user's login processes, and
// the service takes the command only from those; a query or an attempt it does not take, or an
// attempt it has no room to count, is answered with the refusal flag and no values.
struct BlockInformationCommand {
    static constexpr uint8_t Type = 46;
    static constexpr uint8_t ParamPartnerId = 1;    // 4 bytes
    static constexpr uint8_t ParamBlockedUntil = 2; // 4 bytes
    static constexpr uint8_t ParamBlockLevel = 3;   // 4 bytes
    static constexpr uint8_t ParamAction = 4;       // 1 byte
    static constexpr uint8_t ParamRemove = 5;       // 1 byte
    static constexpr uint8_t ParamFailedAttempts = 6; // 4 bytes
    static constexpr uint8_t ParamKey = 7;          // 1 byte
    static constexpr uint8_t ParamRefused = 8;      // 1 byte, in an answer
    static constexpr uint8_t ParamGrownFromLevel = 9; // 4 bytes, in an update
    static constexpr uint8_t ActionUpdate = 0;
    static constexpr uint8_t ActionQuery = 1;
    static constexpr uint8_t ActionAttempt = 2;
    static constexpr uint8_t ActionReturn = 3;
    static constexpr uint8_t ActionSucceeded = 4;
    static constexpr uint8_t KeyPartnerId = 0;
    static constexpr uint8_t KeyCallerAddress = 1;
    static constexpr uint8_t KeyClaimedId = 2;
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

    // How a store applies the logins' changes, the service's and a process's own copies alike.
    // An attempt counts as failed from before its challenge until it is given back.
    void CountAttempt();
    // Only at the level the attempt was counted at: a block since then has started the count
    // afresh, and a return must not take back an attempt of the new count.
    void ReturnAttempt(uint32_t levelCounted);
    // The later time and the higher level win: logins that block the partner at once each
    // block it for the one duration, not for the sum of theirs.
    void MergeBlock(uint32_t blockedUntil, uint32_t level);
    // What the service's record does with a login's report: both values grow by what the login
    // added, saturated. Two logins that blocked from the same start would add up their times to
    // far past any block, so the time stays within the longest block the new level stands for,
    // counted from `now`; a time it already held stays.
    void GrowBlock(uint32_t timeGrowth, uint32_t levelGrowth, uint32_t now);

protected:
    uint32_t m_partnerId;
    uint32_t m_blockedUntil = 0;
    uint32_t m_blockLevel = 0;
    int32_t m_failedAttempts = 0;
};

} // namespace rdclientbase
