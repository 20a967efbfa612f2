// What a UDP receive cache must know of the commands it orders: where a command's own sequence
// number is, how urgent its cache is, and what happens when a command is stored or delivered.
// One behaviour per cache, chosen by the first command of its ordering key; the receive cache
// manager makes caches with their behaviour through MakeReceiveCache.
#pragma once

#include "transport/UdpPacketNumber.h"

#include <cstdint>
#include <memory>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdasiolib {

class CReceiveCacheManager;
class CUDPReceiveCache;
class IUdpCmdBuffer;

class ICCmdSpecificBehavior {
public:
    virtual ~ICCmdSpecificBehavior() = default;

    // The class the manager files a waiting cache under; a cache delivers only while no cache of
    // a higher class waits.
    virtual int GetDeliveryLevel() const = 0;
    // Just before the command leaves its cache.
    virtual void ExecuteCCmdSideEffects(IUdpCmdBuffer& command) = 0;
    // The command's own number; `none` set means the count may start anew at this command.
    virtual UdpPacketNumber GetLocalNumber(const IUdpCmdBuffer& command) const = 0;
    // Right after the command was stored in its cache.
    virtual void OnCached(const IUdpCmdBuffer& command) = 0;
    // Whether storing the command starts its count anew, so that a number behind the last
    // delivered one is not old.
    virtual bool RestartsCount(const IUdpCmdBuffer&) const { return false; }
};

// Data-stream packets, one cache per stream. A packet may tell the receiver to give up on the
// older packets of its stream that have not arrived: the cache then drops what it holds before it.
class CSpecificBehaviorDataStream final : public ICCmdSpecificBehavior {
public:
    static constexpr int kDeliveryLevel = 0;
    // Flags byte of the data-stream header: drop older packets when delivered (and when stored)...
    static constexpr uint8_t kFlagDropOlder = 0x01;
    // ...and, when stored, make this packet the next one to deliver.
    static constexpr uint8_t kFlagRestartHere = 0x04;
    static constexpr uint32_t kFlagsOffset = 2;
    static constexpr uint32_t kSequenceOffset = 4;
    static constexpr uint32_t kStreamIdOffset = 8;

    explicit CSpecificBehaviorDataStream(std::weak_ptr<CUDPReceiveCache> cache) : m_Cache(std::move(cache)) {}

    int GetDeliveryLevel() const override { return kDeliveryLevel; }
    // These three throw rdhelper::CCmdDataStreamException for a packet too short for its header.
    void ExecuteCCmdSideEffects(IUdpCmdBuffer& command) override;
    UdpPacketNumber GetLocalNumber(const IUdpCmdBuffer& command) const override;
    void OnCached(const IUdpCmdBuffer& command) override;
    bool RestartsCount(const IUdpCmdBuffer& command) const override;

    // Throws like the operations above.
    static uint32_t GetStreamId(const IUdpCmdBuffer& command);

private:
    std::weak_ptr<CUDPReceiveCache> m_Cache;
};

// Commands the sender wrapped so that they arrive in order: a version 1 header of type 112 and a
// u32 sequence number in front of the wrapped command, which delivery uncovers.
class CSpecificBehaviorProtected final : public ICCmdSpecificBehavior {
public:
    static constexpr int kDeliveryLevel = 1;
    static constexpr uint32_t kWrapperSize = 9;
    static constexpr uint32_t kSequenceOffset = 5;

    // The limiter takes the line of a command too short for its wrapper, which a partner can repeat.
    explicit CSpecificBehaviorProtected(std::shared_ptr<rdhelper::LogRepeatLimiter> limiter = {})
        : m_LogLimiter(std::move(limiter))
    {
    }

    int GetDeliveryLevel() const override { return kDeliveryLevel; }
    void ExecuteCCmdSideEffects(IUdpCmdBuffer& command) override;
    UdpPacketNumber GetLocalNumber(const IUdpCmdBuffer& command) const override;
    void OnCached(const IUdpCmdBuffer&) override {}

private:
    std::shared_ptr<rdhelper::LogRepeatLimiter> m_LogLimiter;
};

// Ordering keys, signed so that the protected commands' cache sorts first: every protected
// command shares one cache, each data stream has its own (its identifier read as signed).
constexpr int32_t kProtectedCacheKey = -1;
constexpr int32_t kOtherCacheKey = 0;

// Throws rdhelper::CCmdDataStreamException for a data-stream packet too short for its header.
int32_t GetReceiveCacheKey(const IUdpCmdBuffer& command);
// None for a type that has no behaviour.
std::shared_ptr<ICCmdSpecificBehavior> CreateSpecificBehavior(const IUdpCmdBuffer& command,
                                                              std::weak_ptr<CUDPReceiveCache> cache,
                                                              std::shared_ptr<rdhelper::LogRepeatLimiter> limiter = {});

struct ReceiveCacheEntry {
    int32_t key;
    std::shared_ptr<CUDPReceiveCache> cache;
};
// A new cache (the tolerant kind for a tolerant command) with the behaviour for the command's
// type and the manager's log limiter, and the key to keep it under. Throws as GetReceiveCacheKey.
ReceiveCacheEntry MakeReceiveCache(const IUdpCmdBuffer& command, std::weak_ptr<CReceiveCacheManager> manager);

} // namespace rdasiolib
