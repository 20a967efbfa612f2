// The receive cache of one ordering key of a UDP connection: commands that carry a sequence number
// of their own come out in that order. A command that is next goes on at once, a later one waits
// until the gap is closed, an old one is dropped. Its behaviour (ICCmdSpecificBehavior) reads the
// numbers and runs the side effects; its CReceiveCacheManager says when waiting caches of a
// higher class hold it back. Used on the connection's strand only.
#pragma once

#include "transport/CmdSpecificBehavior.h"
#include "transport/UdpPacketNumber.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdasiolib {

class CReceiveCacheManager;
class IUdpCmdBuffer;

class CUDPReceiveCache : public std::enable_shared_from_this<CUDPReceiveCache> {
public:
    using Buffer = std::shared_ptr<IUdpCmdBuffer>;
    // Above this many stored bytes every store is logged.
    static constexpr uint32_t kReportSize = 0x200000;

    explicit CUDPReceiveCache(std::weak_ptr<CReceiveCacheManager> manager) : m_Manager(std::move(manager)) {}
    // Stored commands go without any behaviour operation.
    virtual ~CUDPReceiveCache() = default;
    CUDPReceiveCache(const CUDPReceiveCache&) = delete;
    CUDPReceiveCache& operator=(const CUDPReceiveCache&) = delete;

    // Set once, right after construction.
    void SetBehavior(std::shared_ptr<ICCmdSpecificBehavior> behavior) { m_Behavior = std::move(behavior); }
    // The connection's limiter for lines a partner can repeat; none logs them all.
    void SetLogLimiter(std::shared_ptr<rdhelper::LogRepeatLimiter> limiter) { m_LogLimiter = std::move(limiter); }
    const std::shared_ptr<rdhelper::LogRepeatLimiter>& GetLogLimiter() const { return m_LogLimiter; }
    const std::shared_ptr<ICCmdSpecificBehavior>& GetBehavior() const { return m_Behavior; }

    virtual bool HasDeliverable() const;
    // Only when an entry is stored.
    virtual Buffer DeliverNext();
    // The command to hand on now (this one or, when it closed a gap, the first stored), or none.
    // `inOrder`: the loss control found the packet in order, which lets a cache that has
    // delivered nothing yet start at it. A cache without a behaviour orders nothing: every
    // command goes straight through.
    virtual Buffer DeliverOrCache(const Buffer& command, bool inOrder);

    // False, and nothing stored, when the number would stretch the stored ones over more than
    // half the number space, where serial order stops being an order, or when the manager's
    // limit for all caches refuses it. A command with more room than content (a receive buffer
    // has room for the largest datagram) is stored as a copy of its own size, so that the limit
    // counts what is held and the receive buffer goes back to its pool.
    bool Add(uint32_t number, const Buffer& command);
    // Drops the stored commands that come before the number, as if delivered; how many.
    uint32_t EraseBefore(uint32_t number);
    void EraseUpTo(uint32_t number) { EraseBefore(number + 1); }
    void SetLastDelivered(UdpPacketNumber lastDelivered);
    // A cache that has delivered nothing starts at its lowest stored command, once the loss
    // control has everything up to that command's packet.
    void StartAtFirstStored();

    UdpPacketNumber GetLastDelivered() const { return m_LastDelivered; }
    uint32_t GetCachedBytes() const { return m_CachedBytes; }
    bool IsEmpty() const { return m_Entries.empty(); }
    std::vector<uint32_t> GetStoredNumbers() const;

protected:
    // The size is kept as stored: a side effect may strip bytes before the entry leaves.
    struct Entry {
        Buffer command;
        uint32_t size;
    };
    using Entries = std::map<uint32_t, Entry, SerialLess>;

    // HasDeliverable but for the manager's consent.
    virtual bool HasNextStored() const;
    // Whether a cache that has delivered nothing may start at its lowest stored command.
    virtual bool StartsAtFirstStored() const { return true; }
    // Tells the manager whether this cache can deliver next and whether it waits to start; every
    // operation that changes the entries, the last delivered number or the current message ends
    // with it.
    void ReportState();

    int DeliveryLevel() const { return m_Behavior ? m_Behavior->GetDeliveryLevel() : 0; }
    UdpPacketNumber LocalNumberOf(const IUdpCmdBuffer& command) const;
    void RunSideEffects(IUdpCmdBuffer& command);
    bool IsDeliveryAllowed() const;
    bool FitsStoredRange(uint32_t number) const;
    void Erase(Entries::iterator entry);

    // Declared so that destruction releases the commands, then the manager, then the behaviour.
    std::shared_ptr<ICCmdSpecificBehavior> m_Behavior;
    std::weak_ptr<CReceiveCacheManager> m_Manager;
    Entries m_Entries;
    uint32_t m_CachedBytes = 0;
    UdpPacketNumber m_LastDelivered{0, true};
    std::shared_ptr<rdhelper::LogRepeatLimiter> m_LogLimiter;

private:
    // What the manager was last told.
    bool m_ReportedReady = false;
    std::optional<uint32_t> m_ReportedStart;
};

} // namespace rdasiolib
