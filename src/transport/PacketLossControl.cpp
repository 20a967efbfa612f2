/*
 * Tracks which packet numbers have arrived, hands packets on in order and has missing ones sent
 * again. Process checks each packet against the highest number received and the list of gaps, then
 * delivers it, caches it behind a gap or drops it as a duplicate. The acknowledgement number
 * follows from the same two pieces of state. Two timers run beside this: one repeats
 * acknowledgements, the other asks again for gaps that are due. The partner's acknowledgements
 * arrive in HandleUdpAckPackets, which passes them to the flow control and can reveal lost packets
 * at the end of a burst.
 */
#include "transport/PacketLossControl.h"

#include "core/CCmdDataStream.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LittleEndian.h"
#include "core/PlatformWrappers.h"
#include "transport/CReceiveCacheManager.h"
#include "transport/CUDPReceiveCache.h"
#include "transport/IFlowControlAccess.h"
#include "transport/IUdpCmdBuffer.h"
#include "transport/IUdpControlConnection.h"
#include "transport/UdpStatistics.h"

#include <boost/format.hpp>

#include <algorithm>
#include <limits>
#include <string>

namespace rdasiolib {

namespace {

uint32_t ValueOf(const UdpPacketNumber& number)
{
    return number.none ? 0 : number.number;
}

} // namespace

PacketLossControl::PacketLossControl(IUdpControlConnection& connection, rdhelper::CStrand* ownerStrand,
                                     UdpControlTimerFactory timers)
    : PacketLossControlBase(ownerStrand,
                            [id = connection.GetConnectionId()] {
                                return (boost::wformat(L"PacketLossControl[%1%]") % id).str();
                            }),
      m_Connection(connection), m_TimerFactory(timers ? std::move(timers) : MakeStrandTimerFactory(ownerStrand)),
      m_ReceiveCaches(std::make_shared<CReceiveCacheManager>(GetLogLimiter())), m_AckTimer(m_TimerFactory())
{
    // Past the limit the caches deliver nothing more; the session goes on over its next carrier.
    m_ReceiveCaches->SetLimitExceededHandler([connection = &m_Connection] {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"PacketLossControl[%1%]::ProcessPacket(): receive caches over %2% bytes, closing "
                              L"the connection") %
                   connection->GetConnectionId() % CReceiveCacheManager::kMaxCachedBytes);
        connection->Close(false);
    });
}

PacketLossControl::~PacketLossControl() = default;

// The last number below which nothing is missing. With 10 the highest received and 7 and 8
// missing, the answer is 6; the partner may then free its packets up to 6 but must keep 7 and 8
// for a resend.
UdpPacketNumber PacketLossControl::GetAckNumber()
{
    if (!m_Gaps.HasGaps())
        return m_HighestReceived;
    return {m_Gaps.FirstGap().number - 1, false};
}

// Both timers take a weak reference to this object, which is empty until a shared_ptr owns it.
// That is why they are armed here and not in the constructor.
void PacketLossControl::Start()
{
    ArmGapTimer();
    RestartAckTimer();
}

void PacketLossControl::Stop()
{
    // Set first, so that PacketsInFlight and HurryGapTimer do not arm a timer again once it has
    // been cancelled.
    m_Stopped = true;
    if (m_GapTimer)
        m_GapTimer->Cancel();
    m_AckTimer->Cancel();
    PacketLossControlBase::Stop();
}

PacketLossControlBase::PacketBuffer PacketLossControl::Process(const PacketBuffer& received)
{
    try {
        // A packet refused by either exception yields null, as does one that delivers nothing yet.
        // Only a gap-window refusal counts as an invalid packet. Other exceptions pass through to
        // the caller.
        return ProcessPacket(received);
    } catch (const rdhelper::CCmdDataStreamException& e) {
        if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error &&
            GetLogLimiter()->Admit(L"Process data stream", rdhelper::LogLevel::Error))
            rdhelper::LogException(L"CPacketLossControl::Process()", e);
    } catch (const CPacketGapsException& e) {
        m_Connection.AddStatistic(UdpStatistics::kInvalidPacket, 1);
        if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error &&
            GetLogLimiter()->Admit(L"Process gap window", rdhelper::LogLevel::Error))
            rdhelper::LogException(L"CPacketLossControl::Process()", e);
    }
    return nullptr;
}

// Packets held behind a gap come out here one per call, after the gap has been filled; null when
// no cache is ready.
PacketLossControlBase::PacketBuffer PacketLossControl::GetNextDeliverable()
{
    const std::shared_ptr<CUDPReceiveCache> cache = m_ReceiveCaches->GetDeliverableCache();
    return cache ? cache->DeliverNext() : nullptr;
}

PacketLossControlBase::PacketBuffer PacketLossControl::ProcessPacket(const PacketBuffer& received)
{
    if (!received->IsSequenced())
        return received;
    const uint32_t n = ValueOf(received->GetPacketNumber());
    // The number that would follow directly on the highest received: 1 for the first packet, since
    // no number counts as 0.
    const uint32_t expected = ValueOf(m_HighestReceived) + 1;
    const bool tolerant = received->IsTolerant();
    const bool isNew = n == expected || SequenceBefore(expected, n);

    // Whatever refuses the datagram does so before anything has changed: a data-stream packet too
    // short for its key throws here, a number beyond the gap window in OnGap, and one half the
    // number space away, which is neither ahead nor behind, here.
    const uint16_t type = received->GetCCmdType();
    // Called for its check alone; the result is not used here.
    if (type == rdhelper::CMD_DATA_STREAM || type == rdhelper::CMD_UDP_PROTECTEDCCOMMAND)
        m_ReceiveCaches->GetCache(*received);
    if (!tolerant && !isNew && !SequenceBefore(n, expected))
        throw CPacketGapsException("packet " + std::to_string(n) + " is out of order with " +
                                   std::to_string(expected));
    // The first missing number is still in the partner's send cache, so nothing it sent can lie
    // more than a window beyond it; measured from the highest instead, steps just inside the
    // window would stretch the gaps without end.
    const uint32_t nextInOrder = ValueOf(GetAckNumber()) + 1;
    if (!tolerant && isNew && uint32_t(n - nextInOrder) > CPacketGaps::kGapWindow)
        throw CPacketGapsException("packet " + std::to_string(n) + " is more than the window beyond " +
                                   std::to_string(nextInOrder));
    // In order means that nothing below n is missing. With 7 and 8 missing and 10 received, 7 is
    // in order, while 8 arriving first is not and has to wait. The value is taken before OnGap
    // adds new gaps.
    const bool inOrder = n == nextInOrder || SequenceBefore(n, nextInOrder);
    if (!tolerant && n != expected && isNew)
        OnGap(expected, n);

    // Only a packet that has passed the checks above may free packets in the send cache.
    if (const std::shared_ptr<IFlowControlAccess>& flow = GetFlowControlAccess())
        flow->PacketsAcknowledged(received->GetAckNumber());

    PacketBuffer result;
    if (tolerant || isNew) {
        result = Deliver(received, inOrder);
        // A new packet behind gaps shows that the path carries: those due are asked for now.
        if (!tolerant && !inOrder)
            RequestDue(n, GetReportAge());
    } else {
        uint32_t sinceRequested = 0;
        // An older number is either a gap being filled or a duplicate. The duplicate is dropped,
        // but an acknowledgement goes out at once to give the partner the current position.
        if (m_Gaps.RemoveGap(n, &sinceRequested)) {
            NoteAnswered(n, sinceRequested);
            result = Deliver(received, inOrder);
            RearmAckTimer();
        } else {
            m_Connection.AddStatistic(UdpStatistics::kDroppedPacket, 1);
            SendAck();
        }
        CheckOlderGaps(inOrder, n);
    }
    // A tolerant packet takes no part in the numbering: counting it as received would
    // acknowledge the numbers below it, which never came.
    if (!tolerant && !SequenceBefore(n, ValueOf(m_HighestReceived)))
        m_HighestReceived = {n, false};
    // This needs the gaps and the highest number already updated, because the acknowledgement
    // number is derived from both.
    if (!tolerant)
        m_ReceiveCaches->StartCachesUpTo(GetAckNumber());
    // A change of interval sends an acknowledgement itself and records it, so AckIfDue then finds
    // no second one due.
    RearmAckTimer();
    AckIfDue();
    return result;
}

PacketLossControlBase::PacketBuffer PacketLossControl::Deliver(const PacketBuffer& received, bool inOrder)
{
    return m_ReceiveCaches->DeliverOrCache(received, inOrder);
}

void PacketLossControl::OnGap(uint32_t expected, uint32_t number)
{
    // AddGaps comes first because it can throw, and nothing has been asked for by then. With 9 the
    // highest received and 12 arriving, 10 and 11 become gaps and are requested at once. This
    // first request does not draw on the resend budget.
    m_Gaps.AddGaps({expected, false}, {number - 1, false});
    SendResendRequest(expected, number - 1);
    HurryGapTimer();
    RearmAckTimer();
}

void PacketLossControl::CheckOlderGaps(bool inOrder, uint32_t number)
{
    // Reached when an older number arrives. If gaps remain below it, they are asked for again
    // after the shorter of the two ages.
    if (!inOrder)
        RequestDue(number, std::min(std::chrono::milliseconds(CPacketGaps::kReportBeforeAge), GetReportAge()));
}

void PacketLossControl::RequestDue(uint32_t number, std::chrono::milliseconds age)
{
    // Arriving packets and the gap timer draw on one budget, so a burst of arrivals cannot
    // multiply the repeated requests.
    RefillResendBudget();
    if (m_ResendBudget > 0)
        RequestResend(m_Gaps.GapRangesToReportBefore(number - 1, m_ResendBudget, uint32_t(age.count())));
}

void PacketLossControl::RefillResendBudget()
{
    const uint64_t now = rdhelper::GetMonotonicMilliseconds();
    if (now - m_BudgetSince < uint64_t(kGapInterval.count()))
        return;
    m_BudgetSince = now;
    // The budget is set, not added to: ranges left over from one interval are not carried into the
    // next.
    m_ResendBudget = kResendRangesPerRound;
}

std::chrono::milliseconds PacketLossControl::GetReportAge() const
{
    const std::chrono::milliseconds longest(CPacketGaps::kReportAge);
    if (!m_RoundTrip)
        return longest;
    // A repeat waits for two round trips and a margin, so that an answer under way is not asked
    // for twice. A round trip of 40 ms gives 80 ms plus the margin, kept between the two limits.
    // Before the first measurement the longest age applies.
    return std::clamp(2 * std::chrono::milliseconds(*m_RoundTrip) + kReportMargin, kMinReportAge, longest);
}

void PacketLossControl::NoteAnswered(uint32_t number, uint32_t sinceRequested)
{
    // Packets of a recorded tail may have been travelling before any request, so their arrival
    // says nothing about the round trip. Very late answers are left out as well.
    const bool onItsWay = !m_TailFirst.none && !SequenceBefore(number, m_TailFirst.number) &&
                          !SequenceBefore(m_TailLast.number, number);
    if (onItsWay || sinceRequested >= CPacketGaps::kReportAge)
        return;
    // A running average in which the new sample weighs one eighth: with 80 ms so far and a sample
    // of 160 ms, (560 + 160) / 8 = 90 ms.
    m_RoundTrip = m_RoundTrip ? (7 * *m_RoundTrip + sinceRequested) / 8 : sinceRequested;
    HurryGapTimer();
}

void PacketLossControl::RequestResend(const CPacketGaps::GapRanges& ranges)
{
    for (const auto& [first, last] : ranges)
        SendResendRequest(first, last);
    // The minimum keeps the unsigned budget from wrapping below zero.
    m_ResendBudget -= std::min(m_ResendBudget, ranges.size());
}

void PacketLossControl::GapRound()
{
    RefillResendBudget();
    if (m_ResendBudget > 0)
        RequestResend(m_Gaps.GapRangesToReport(m_ResendBudget, uint32_t(GetReportAge().count())));
    // The flag keeps this to one log line, since the round comes back with each run of the timer.
    if (!m_GiveUpLogged && m_Gaps.GetGivenUpCount() > 0) {
        m_GiveUpLogged = true;
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"PacketLossControl[%1%]: packets missing for more than %2% ms are asked for no more, "
                              L"the first is %3%") %
                   m_Connection.GetConnectionId() % CPacketGaps::kGiveUpAge % m_Gaps.FirstGap().number);
    }
}

void PacketLossControl::SendResendRequest(uint32_t first, uint32_t last)
{
    if (first != last && !SequenceBefore(first, last))
        return;
    // Counts packet numbers, not requests: 10 to 11 adds 2. The sum is done in 64 bits and then
    // capped to what an int holds.
    const uint64_t count = uint64_t(last - first) + 1;
    m_Connection.AddStatistic(UdpStatistics::kRequestedResends,
                              int(std::min<uint64_t>(count, std::numeric_limits<int>::max())));
    // Zeroed, so that the reserved bytes 2 and 3 do not carry stack contents to the partner. The
    // range lies at offsets 4 and 8, where PacketFlowControl::HandleResendPackets reads it.
    uint8_t payload[kResendRequestSize] = {};
    rdhelper::WriteLittleEndian<uint16_t>(payload, kResendRequestSize);
    rdhelper::WriteLittleEndian<uint32_t>(payload + 4, first);
    rdhelper::WriteLittleEndian<uint32_t>(payload + 8, last);
    m_Connection.SendCommandDirect(rdhelper::CCommand(rdhelper::CMD_UDP_RESENDPACKETS, payload, sizeof payload));
}

void PacketLossControl::SendAck()
{
    const std::shared_ptr<IFlowControlAccess>& flow = GetFlowControlAccess();
    if (!flow)
        return;
    const UdpPacketNumber ack = GetAckNumber();
    uint8_t payload[kAckPacketsSize];
    rdhelper::WriteLittleEndian<uint32_t>(payload, ValueOf(ack));
    // Naming the highest number sent lets the partner notice that the last packets are missing,
    // though no later packet shows the gap.
    rdhelper::WriteLittleEndian<uint32_t>(payload + 4, ValueOf(flow->GetHighestSentNumber()));
    m_Connection.SendCommandDirect(rdhelper::CCommand(rdhelper::CMD_UDP_ACKPACKETS, payload, sizeof payload));
    m_LastAckSent = ack;
}

void PacketLossControl::AckIfDue()
{
    // Behind a gap another packet tells the partner nothing new; the gap's filling does, since it
    // frees the partner's window.
    const uint32_t last = ValueOf(m_LastAckSent);
    // With 7 and 9 missing and 6 acknowledged, the arrival of 7 moves the position to 8, so an
    // acknowledgement is due at once. Without gaps it waits until more than kAckEvery numbers have
    // come in since the last one.
    const bool due = m_Gaps.HasGaps() ? SequenceBefore(last, ValueOf(GetAckNumber()))
                                      : SequenceBefore(last + kAckEvery, ValueOf(m_HighestReceived));
    if (due)
        SendAck();
}

// Busy while either side still waits for something: a missing packet here, an acknowledgement this
// side owes, or one the partner owes.
bool PacketLossControl::IsBusy()
{
    const std::shared_ptr<IFlowControlAccess>& flow = GetFlowControlAccess();
    return m_Gaps.HasGaps() || SequenceBefore(ValueOf(m_LastAckSent), ValueOf(m_HighestReceived)) ||
           (flow && flow->HasUnacknowledged());
}

void PacketLossControl::PacketsInFlight()
{
    // A timer already at the busy interval is left alone; restarting it for each packet would let
    // a steady stream of sends put the acknowledgement off.
    if (m_Stopped || m_AckInterval == kBusyAckInterval)
        return;
    m_AckInterval = kBusyAckInterval;
    RestartAckTimer();
}

void PacketLossControl::RearmAckTimer()
{
    const std::chrono::milliseconds wanted = IsBusy() ? kBusyAckInterval : kIdleAckInterval;
    // The timer is restarted only when the interval changes, so that arriving packets do not keep
    // pushing it back.
    if (wanted == m_AckInterval)
        return;
    m_AckInterval = wanted;
    RestartAckTimer();
    SendAck();
}

void PacketLossControl::RestartAckTimer()
{
    // The callback holds the connection because m_Connection is a plain reference, but this object
    // only weakly, so a waiting timer does not keep the loss control alive.
    const std::shared_ptr<void> connection = m_Connection.KeepAlive();
    const std::weak_ptr<PacketLossControlBase> weakSelf = weak_from_this();
    m_AckTimer->Arm(m_AckInterval, [weakSelf, connection] {
        const auto self = std::static_pointer_cast<PacketLossControl>(weakSelf.lock());
        if (!self || self->m_Connection.IsStopping())
            return;
        self->SendAck();
        // Only the way back to the idle interval is decided here; the acknowledgement just sent
        // may have settled the last thing owed.
        if (!self->IsBusy())
            self->m_AckInterval = kIdleAckInterval;
        self->RestartAckTimer();
    });
}

std::chrono::milliseconds PacketLossControl::GapTimerInterval() const
{
    return m_Gaps.HasGaps() ? std::clamp(GetReportAge(), kMinReportAge, kGapInterval) : kGapInterval;
}

void PacketLossControl::HurryGapTimer()
{
    // Only ever shortens the wait. A timer that is already due soon enough keeps running, and
    // before Start there is no timer to hurry.
    if (!m_Stopped && m_GapTimer && m_Gaps.HasGaps() && GapTimerInterval() < m_GapTimerInterval)
        ArmGapTimer();
}

void PacketLossControl::ArmGapTimer()
{
    if (!m_GapTimer)
        m_GapTimer = m_TimerFactory();
    const std::shared_ptr<void> connection = m_Connection.KeepAlive();
    const std::weak_ptr<PacketLossControlBase> weakSelf = weak_from_this();
    // Worked out anew for each round, so the pace follows the gaps and the measured round trip.
    // HurryGapTimer compares against the stored value.
    m_GapTimerInterval = GapTimerInterval();
    m_GapTimer->Arm(m_GapTimerInterval, [weakSelf, connection] {
        const auto self = std::static_pointer_cast<PacketLossControl>(weakSelf.lock());
        if (!self)
            return;
        self->GapRound();
        self->ArmGapTimer();
    });
}

void PacketLossControl::RecordTail(uint32_t partnerHighest)
{
    // Recorded, not asked for at once: the packets may be on their way behind the
    // acknowledgement. Once due they are asked for, and again, like any other gap.
    const uint32_t first = ValueOf(m_HighestReceived) + 1;
    // Measured from the first missing number, as in ProcessPacket, so repeated claims of a higher
    // number cannot stretch the gaps beyond the window.
    if (uint32_t(partnerHighest - (ValueOf(GetAckNumber()) + 1)) > CPacketGaps::kGapWindow) {
        m_Connection.AddStatistic(UdpStatistics::kInvalidPacket, 1);
        return;
    }
    try {
        m_Gaps.AddGaps({first, false}, {partnerHighest, false});
    } catch (const CPacketGapsException& e) {
        m_Connection.AddStatistic(UdpStatistics::kInvalidPacket, 1);
        if (rdhelper::GetLogLevel() <= rdhelper::LogLevel::Error &&
            GetLogLimiter()->Admit(L"HandleUdpAckPackets gap window", rdhelper::LogLevel::Error))
            rdhelper::LogException(L"CPacketLossControl::HandleUdpAckPackets()", e);
        return;
    }
    // With 10 received and 13 named by the partner, 11 to 13 become gaps and 13 the highest,
    // though none of them has come. The acknowledgement number stays at 10 because it stops before
    // the first gap, and a late 11 is then taken as a gap being filled, not as new.
    m_HighestReceived = {partnerHighest, false};
    m_TailFirst = {first, false};
    m_TailLast = {partnerHighest, false};
    HurryGapTimer();
    RearmAckTimer();
}

void PacketLossControl::HandleUdpAckPackets(const rdhelper::CCommand& command)
{
    // A longer payload is accepted; only the two numbers at offsets 0 and 4 are read.
    if (command.GetLength() < kAckPacketsSize) {
        RD_LOG_LIMITED(*GetLogLimiter(), L"HandleUdpAckPackets size", rdhelper::LogLevel::Error,
                       boost::wformat(L"PacketLossControl[%1%]::HandleUdpAckPackets size is %2% bytes, expected "
                                      L"bytes: %3%") %
                           m_Connection.GetConnectionId() % command.GetLength() % kAckPacketsSize);
        return;
    }
    const uint32_t partnerHighest = rdhelper::ReadLittleEndian<uint32_t>(command.GetData() + 4);
    if (SequenceBefore(ValueOf(m_HighestReceived), partnerHighest))
        RecordTail(partnerHighest);
    // A copy of the pointer, which keeps the flow control alive through both calls even if the
    // link to it is dropped meanwhile.
    const std::shared_ptr<IFlowControlAccess> flow = GetFlowControlAccess();
    if (!flow)
        return;
    const UdpPacketNumber acknowledged{rdhelper::ReadLittleEndian<uint32_t>(command.GetData()), false};
    flow->PacketsAcknowledged(acknowledged);
    flow->OnAcknowledgement(acknowledged, {});
}

} // namespace rdasiolib
