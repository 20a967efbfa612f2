#include "media/audio/JitterBufferB.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>

#include <algorithm>
#include <bit>
#include <climits>
#include <utility>

namespace rdmultimedia {

namespace S = JitterBufferStatus;

namespace {

constexpr size_t kMaxNameLength = 120;

int32_t ClampToInt(int64_t value) { return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// One limiter for the buffers' discard lines: a partner decides how often they come.
rdhelper::LogRepeatLimiter& DiscardLimiter()
{
    static rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"JitterBuffer"); });
    return limiter;
}

} // namespace

JitterBufferB::JitterBufferB(double frameDurationMs, uint32_t targetFrames)
    : m_FrameDuration(frameDurationMs), m_Target(std::max(targetFrames, 1u)), m_Capacity(m_Target + kExtraFrames),
      m_SlotMask(std::bit_ceil(uint64_t(m_Capacity)) - 1), m_Slots(size_t(m_SlotMask) + 1)
{
}

void JitterBufferB::ClearSlots()
{
    for (Slot& slot : m_Slots) {
        slot.used = false;
        slot.packet = JitterBufferPacket{};
    }
    m_Buffered = 0;
}

bool JitterBufferB::Holds(int64_t number)
{
    const Slot& slot = SlotOf(number);
    return slot.used && slot.number == number;
}

JitterBufferPacket JitterBufferB::Take(int64_t number)
{
    Slot& slot = SlotOf(number);
    slot.used = false;
    --m_Buffered;
    return std::move(slot.packet);
}

std::optional<int64_t> JitterBufferB::OldestBuffered() const
{
    std::optional<int64_t> oldest;
    for (const Slot& slot : m_Slots)
        if (slot.used && (!oldest || slot.number < *oldest))
            oldest = slot.number;
    return oldest;
}

bool JitterBufferB::Drained() const { return m_ClosedAfter && (m_Buffered == 0 || m_Next > *m_ClosedAfter); }

int JitterBufferB::Count(int status, int boxResult)
{
    ++m_Results[status];
    m_Box.OnGet(boxResult, std::exchange(m_DeletedSinceGet, 0), m_Target, m_Buffered);
    return status;
}

void JitterBufferB::Reset()
{
    std::lock_guard lock(m_Lock);
    ClearSlots();
    m_Playing = false;
    m_Next = 0;
    m_ClosedAfter.reset();
    m_DiscardedWhileClosed = 0;
    m_Shut = false;
    m_Arrivals.SetEnabled(false);
}

void JitterBufferB::PutPacket(JitterBufferPacket packet)
{
    std::lock_guard lock(m_Lock);
    const int64_t number = packet.packetNumber;
    if (m_ClosedAfter) {
        if (number <= *m_ClosedAfter) {
            ++m_DiscardedWhileClosed;
            return;
        }
        if (m_DiscardedWhileClosed > 0)
            RD_LOG_LIMITED(DiscardLimiter(), L"SenderStatusSwitcher: Discard", rdhelper::LogLevel::Warning,
                           boost::wformat(L"%sSenderStatusSwitcher: Discard %d packets in state closed with last "
                                          L"packetID before close = %d. Expected %d packets.") %
                               m_Prefix % m_DiscardedWhileClosed % ClampToInt(*m_ClosedAfter) %
                               ClampToInt(number - *m_ClosedAfter - 1));
        m_DiscardedWhileClosed = 0;
        m_ClosedAfter.reset();
        m_Shut = false;
    }
    ++m_Puts;
    if (m_Playing)
        m_Arrivals.OnArrival(packet.packetNumber);

    const int64_t capacity = m_Capacity;
    if (m_Buffered == 0 && !m_Playing) {
        m_Next = number;
    } else if (number < m_Next && m_Playing) {
        if (m_Next - number <= capacity) {
            ++m_Late;
            return;
        }
        // Further back than the ring reaches: the sender started a new count.
        Restart(number);
    } else if (number < m_Next) {
        // Before play-out the window may still move back, as far as the newest packet allows;
        // beyond that the older count is taken as the sender's new one.
        int64_t newest = number;
        for (const Slot& slot : m_Slots)
            if (slot.used)
                newest = std::max(newest, slot.number);
        if (newest - number >= capacity)
            Restart(number);
        else
            m_Next = number;
    } else if (number - m_Next >= capacity) {
        // Further ahead than the ring reaches. Not far: more came than the ring holds, and the
        // oldest give way. Far: the stream jumped, and what is queued is history.
        if (m_Playing && number - m_Next >= 2 * capacity)
            Restart(number);
        else
            Slide(number);
    }

    Slot& slot = SlotOf(number);
    if (slot.used) {
        ++m_Duplicates;
        return;
    }
    slot.used = true;
    slot.number = number;
    slot.packet = std::move(packet);
    ++m_Buffered;
}

void JitterBufferB::Restart(int64_t number)
{
    ++m_Jumps;
    m_DeletedSinceGet += m_Buffered;
    ClearSlots();
    m_Next = number;
}

void JitterBufferB::Slide(int64_t number)
{
    const int64_t start = number - int64_t(m_Capacity) + 1;
    for (Slot& slot : m_Slots) {
        if (slot.used && slot.number < start) {
            slot.used = false;
            slot.packet = JitterBufferPacket{};
            --m_Buffered;
            ++m_Overflows;
            ++m_DeletedSinceGet;
        }
    }
    m_Next = m_Playing ? std::max(m_Next, start) : OldestBuffered().value_or(number);
}

void JitterBufferB::CloseSender(int32_t packetNumber)
{
    std::lock_guard lock(m_Lock);
    m_ClosedAfter = packetNumber;
    m_DiscardedWhileClosed = 0;
}

int JitterBufferB::GetFrame(JitterBufferPacket& packet, int64_t /*playOutTime*/)
{
    std::lock_guard lock(m_Lock);
    packet = JitterBufferPacket{};
    ++m_GetsSincePrint;
    if (m_Playing)
        m_Arrivals.OnGet();
    if (!m_Playing) {
        if (m_Buffered >= m_Target || (m_Buffered > 0 && m_ClosedAfter)) {
            m_Playing = true;
            m_Next = OldestBuffered().value_or(m_Next);
            m_Arrivals.SetEnabled(true);
        } else {
            ++m_ShutGetsSincePrint;
            return Count(S::NotPlaying, m_Shut ? JitterBufferGetResult::ResultEmptyReasonStatusShut
                                               : JitterBufferGetResult::ResultEmptyReasonStatusRampingUp);
        }
    }
    if (Drained()) {
        m_Playing = false;
        m_Arrivals.SetEnabled(false);
        // What is left came after the stop: a new stream, which starts when its target is there.
        if (m_Buffered > 0) {
            m_ClosedAfter.reset();
            m_Next = OldestBuffered().value_or(m_Next);
        }
        m_Shut = m_Buffered == 0;
        ++m_ShutGetsSincePrint;
        return Count(S::NotPlaying, m_Shut ? JitterBufferGetResult::ResultEmptyReasonStatusShut
                                           : JitterBufferGetResult::ResultEmptyReasonStatusRampingUp);
    }
    if (Holds(m_Next)) {
        packet = Take(m_Next);
        packet.packetNumber = ClampToInt(m_Next);
        ++m_Next;
        return Count(S::Delivered, JitterBufferGetResult::ResultSourcePacket);
    }
    if (Holds(m_Next + 1)) {
        // The following packet stands in for this one and stays for its own slot.
        packet = SlotOf(m_Next + 1).packet;
        packet.packetNumber = ClampToInt(m_Next);
        ++m_Next;
        return Count(S::DeliveredInPlace, JitterBufferGetResult::ResultNextSourcePacketReasonMissingSourcePacket);
    }
    ++m_Next;
    return Count(S::Missing, m_Buffered == 0 ? JitterBufferGetResult::ResultEmptyReasonEmptyBuffer
                                             : JitterBufferGetResult::ResultEmptyReasonMissingSourcePacket);
}

void JitterBufferB::SetName(const std::wstring& prefix, const std::wstring& name)
{
    std::lock_guard lock(m_Lock);
    m_Prefix = prefix;
    // The label names a participant, whose display name is a partner's text.
    m_Name = rdclientbase::HelperFuncs::LogField(name, kMaxNameLength);
}

void JitterBufferB::SetTraceName(const std::wstring& name)
{
    std::lock_guard lock(m_Lock);
    m_TraceName = name;
}

void JitterBufferB::SetBehaviourFlags(bool first, bool second)
{
    std::lock_guard lock(m_Lock);
    m_FirstFlag = first;
    m_SecondFlag = second;
}

uint32_t JitterBufferB::GetBufferedCount() const
{
    std::lock_guard lock(m_Lock);
    return m_Buffered;
}

bool JitterBufferB::IsPlaying() const
{
    std::lock_guard lock(m_Lock);
    return m_Playing;
}

JitterBufferBoxStatistics JitterBufferB::GetBoxStatistics() const
{
    std::lock_guard lock(m_Lock);
    return m_Box;
}

uint64_t JitterBufferB::GetResultCount(int status) const
{
    std::lock_guard lock(m_Lock);
    return status >= 0 && status < S::Count ? m_Results[status] : 0;
}

void JitterBufferB::PrintStatistics()
{
    std::lock_guard lock(m_Lock);
    if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Info) {
        const std::wstring block = m_Prefix + (boost::wformat(L"JBS (%s): ") % m_Name).str();
        rdhelper::Log(boost::wformat(L"%sJitterBuffer statistics block ( JBS ): -------------------") % m_Prefix,
                      rdhelper::LogLevel::Info);
        if (m_GetsSincePrint > 0 && m_ShutGetsSincePrint == m_GetsSincePrint) {
            rdhelper::Log(boost::wformat(L"%sJitterBuffer shut permanently!") % block, rdhelper::LogLevel::Info);
        } else {
            rdhelper::Log(boost::wformat(L"%sFrame length: %f ms") % block % m_FrameDuration, rdhelper::LogLevel::Info);
            rdhelper::Log(boost::wformat(L"%sGets: delivered %d, in place %d, missing %d, not playing %d; puts %d, "
                                         L"late %d, duplicates %d, jumps %d, overflows %d; target %d frames, buffered %d") %
                              block % m_Results[S::Delivered] % m_Results[S::DeliveredInPlace] %
                              m_Results[S::Missing] % m_Results[S::NotPlaying] % m_Puts % m_Late % m_Duplicates %
                              m_Jumps % m_Overflows % m_Target % m_Buffered,
                          rdhelper::LogLevel::Info);
            m_Arrivals.Report(block);
            m_Box.Report(block, rdhelper::GetLogLevel() <= rdhelper::LogLevel::Verbose);
        }
    }
    m_Box.Reset();
    m_GetsSincePrint = 0;
    m_ShutGetsSincePrint = 0;
}

} // namespace rdmultimedia
