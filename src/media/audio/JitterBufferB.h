// The jitter buffer of a receive channel in its least form: a reorder buffer of fixed target.
// Packets are stored by packet number in a window of target + 50, allocated once; play-out
// starts once the target is buffered (or a sender stop leaves fewer), then every get releases the
// packet due for its slot, the following one in its place when only that one is there (to be
// decoded from its error-correction data), or reports the slot missing. A sender stop lets the
// queue drain and then stops the play-out; packets of the stopped stream that still arrive are
// counted and dropped. Every operation takes the buffer's own lock: puts and gets come from
// different threads.
#pragma once

#include "media/audio/PipelineJitterBufferPacketData.h"
#include "media/stats/ArrivalFrequencyStatistics.h"
#include "media/stats/JitterBufferBoxStatistics.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdmultimedia {

struct JitterBufferPacket {
    int32_t packetNumber = 0;
    std::shared_ptr<IJitterBufferPacketData> data;
    // Frames the packet covers, and a value the buffer keeps for its owner.
    int32_t span = 0;
    int32_t userData = 0;
    bool valid = true;
    int64_t timeStamp = 0;
};

namespace JitterBufferStatus {
constexpr int Delivered = 0;
constexpr int Missing = 1;
constexpr int DeliveredInPlace = 2; // the following packet, under the missing one's number
constexpr int Late = 3;
constexpr int Dropped = 4;
constexpr int Inserted = 5;
constexpr int NotPlaying = 6;
constexpr int Count = 7;
} // namespace JitterBufferStatus

class IJitterBuffer {
public:
    virtual ~IJitterBuffer() = default;
    virtual void Reset() = 0;
    // By value: a caller that hands its record over moves it in.
    virtual void PutPacket(JitterBufferPacket packet) = 0;
    virtual void CloseSender(int32_t packetNumber) = 0;
    virtual int GetFrame(JitterBufferPacket& packet, int64_t playOutTime) = 0;
    virtual void SetName(const std::wstring& prefix, const std::wstring& name) = 0;
    virtual void SetTraceName(const std::wstring& name) = 0;
    virtual void SetBehaviourFlags(bool first, bool second) = 0;
    virtual void PrintStatistics() = 0;
};

class JitterBufferB : public IJitterBuffer {
public:
    static constexpr uint32_t kDefaultTargetFrames = 3;
    static constexpr uint32_t kExtraFrames = 50;

    explicit JitterBufferB(double frameDurationMs, uint32_t targetFrames = kDefaultTargetFrames);
    JitterBufferB(const JitterBufferB&) = delete;
    JitterBufferB& operator=(const JitterBufferB&) = delete;

    void Reset() override;
    void PutPacket(JitterBufferPacket packet) override;
    void CloseSender(int32_t packetNumber) override;
    int GetFrame(JitterBufferPacket& packet, int64_t playOutTime) override;
    void SetName(const std::wstring& prefix, const std::wstring& name) override;
    void SetTraceName(const std::wstring& name) override;
    void SetBehaviourFlags(bool first, bool second) override;
    void PrintStatistics() override;

    uint32_t GetTargetFrames() const { return m_Target; }
    uint32_t GetCapacity() const { return m_Capacity; }
    uint32_t GetBufferedCount() const;
    bool IsPlaying() const;
    uint64_t GetResultCount(int status) const;
    // The box statistics of the period since the last print.
    JitterBufferBoxStatistics GetBoxStatistics() const;

private:
    struct Slot {
        bool used = false;
        int64_t number = 0;
        JitterBufferPacket packet;
    };

    // The ring is the capacity rounded up to a power of two, so that a slot is found with a mask,
    // not a division, and consecutive numbers, negative ones too, fall into consecutive slots.
    // What is held never spans more than the capacity: no two held numbers share a slot.
    Slot& SlotOf(int64_t number) { return m_Slots[size_t(uint64_t(number) & m_SlotMask)]; }
    bool Holds(int64_t number);
    JitterBufferPacket Take(int64_t number);
    void ClearSlots();
    // Gives up the queue for a stream that goes on from `number`.
    void Restart(int64_t number);
    // Moves the window so that it ends at `number`, dropping what falls out of it.
    void Slide(int64_t number);
    std::optional<int64_t> OldestBuffered() const;
    // Whether the sender stopped and everything it sent before has been played.
    bool Drained() const;
    // Counts the answer and hands the box statistics its get result.
    int Count(int status, int boxResult);

    mutable std::mutex m_Lock;
    const double m_FrameDuration;
    const uint32_t m_Target;
    const uint32_t m_Capacity;
    const uint64_t m_SlotMask;
    std::vector<Slot> m_Slots;
    uint32_t m_Buffered = 0;
    bool m_Playing = false;
    int64_t m_Next = 0;
    // The last packet number of a stopped sender, while its stream is closed.
    std::optional<int64_t> m_ClosedAfter;
    uint32_t m_DiscardedWhileClosed = 0;
    bool m_FirstFlag = false;
    bool m_SecondFlag = false;
    std::wstring m_Prefix;
    std::wstring m_Name;
    std::wstring m_TraceName;
    uint64_t m_Results[JitterBufferStatus::Count] = {};
    uint64_t m_Puts = 0;
    uint64_t m_Late = 0;
    uint64_t m_Duplicates = 0;
    uint64_t m_Jumps = 0;
    uint64_t m_Overflows = 0;
    uint64_t m_GetsSincePrint = 0;
    uint64_t m_ShutGetsSincePrint = 0;
    ArrivalFrequencyStatistics m_Arrivals;
    JitterBufferBoxStatistics m_Box;
    // Packets dropped from the queue since the last get.
    uint32_t m_DeletedSinceGet = 0;
    // Play-out ran since the last reset: a stop then is a shut buffer, not one ramping up.
    bool m_Shut = false;
};

} // namespace rdmultimedia
