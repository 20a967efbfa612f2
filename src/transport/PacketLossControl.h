// The packet-loss control of a UDP connection in PLC mode, the receiving half of its
// transmission control: for every received numbered datagram it decides whether the command goes
// on now, waits in a receive cache or is a duplicate; it keeps the missing numbers and asks the
// partner to resend them, acknowledges how far it has received (on a timer, after a gap, and
// every 11th packet), and hands the partner's acknowledgements to its flow control. Runs on the
// connection's strand; its two timers dispatch through it.
//
// A missing number is asked for again once a request has had time to be answered: twice the
// round trip that answered requests took, plus a margin (kReportAge until one was answered). Any
// datagram that arrives while gaps wait asks for those that are due, so a lost resend costs a
// round trip, not a timer round; while gaps wait, the gap timer runs at that age too, for a path
// on which nothing else arrives. While this side has packets the partner has not acknowledged,
// its acknowledgements (which name the highest number sent) go at the busy interval, so that a
// lost last packet is found; the partner's numbers beyond what arrived are recorded as gaps, and
// asked for as those are.
//
// What a partner's datagrams can make it ask for is bounded: the requests for recorded gaps share
// a budget per kGapInterval, and a gap that stays unfilled longer than a path that carries
// nothing would last is asked for no more.
#pragma once

#include "transport/CPacketGaps.h"
#include "transport/PacketLossControlBase.h"
#include "transport/UdpControlTimer.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace rdasiolib {

class CReceiveCacheManager;
class IUdpControlConnection;

class PacketLossControl : public PacketLossControlBase {
public:
    // CMD_UDP_ACKPACKETS payload: this side's cumulative acknowledgement, then the highest number
    // it has sent (u32 each, 0 for none).
    static constexpr uint32_t kAckPacketsSize = 8;
    static constexpr uint32_t kResendRequestSize = 12;
    static constexpr std::chrono::milliseconds kIdleAckInterval{8000};
    static constexpr std::chrono::milliseconds kBusyAckInterval{150};
    static constexpr std::chrono::milliseconds kGapInterval{150};
    // More received numbers than this since the last acknowledgement send one at once.
    static constexpr uint32_t kAckEvery = 10;
    // Ranges of recorded gaps requested per round of the gap timer, both reports together: a
    // partner's send cache holds some forty full-sized packets, half as many runs of gaps.
    static constexpr std::size_t kResendRangesPerRound = 32;
    // Bounds of the age at which a missing number is asked for again.
    static constexpr std::chrono::milliseconds kMinReportAge{4};
    static constexpr std::chrono::milliseconds kReportMargin{3};

    // The connection outlives its controls. Without a factory the timers run on the strand.
    PacketLossControl(IUdpControlConnection& connection, rdhelper::CStrand* ownerStrand,
                      UdpControlTimerFactory timers = {});
    ~PacketLossControl() override;

    UdpPacketNumber GetAckNumber() override;
    // Throws std::bad_weak_ptr when the connection has no shared owner any more.
    void Start() override;
    void Stop() override;
    // A data-stream packet that cannot be read, or a number beyond the gap window, is logged and
    // dropped (the latter counted as invalid); the connection goes on.
    PacketBuffer Process(const PacketBuffer& received) override;
    PacketBuffer GetNextDeliverable() override;
    void HandleUdpAckPackets(const rdhelper::CCommand& command) override;
    void PacketsInFlight() override;

    virtual PacketBuffer ProcessPacket(const PacketBuffer& received);
    virtual void SendAck();
    virtual void RequestResend(const CPacketGaps::GapRanges& ranges);
    virtual void RearmAckTimer();
    virtual void AckIfDue();
    virtual void OnGap(uint32_t expected, uint32_t number);
    virtual void CheckOlderGaps(bool inOrder, uint32_t number);

    void SendResendRequest(uint32_t first, uint32_t last);

    std::chrono::milliseconds GetAckInterval() const { return m_AckInterval; }
    // The age at which a recorded gap is asked for again.
    std::chrono::milliseconds GetReportAge() const;
    UdpPacketNumber GetHighestReceived() const { return m_HighestReceived; }
    const CPacketGaps& GetGaps() const { return m_Gaps; }
    const std::shared_ptr<CReceiveCacheManager>& GetReceiveCaches() const { return m_ReceiveCaches; }

protected:
    // Receiving goes on after this number, as if everything up to it had come and been
    // acknowledged.
    void ContinueReceivingAfter(UdpPacketNumber number)
    {
        m_HighestReceived = number;
        m_LastAckSent = number;
    }

private:
    void RestartAckTimer();
    void ArmGapTimer();
    // Armed anew when gaps wait and it runs at the longer interval.
    void HurryGapTimer();
    std::chrono::milliseconds GapTimerInterval() const;
    void GapRound();
    void RefillResendBudget();
    // Asks for the gaps before `number` last asked for at least `age` ago, within the budget.
    void RequestDue(uint32_t number, std::chrono::milliseconds age);
    // The partner has sent up to this number, beyond what arrived.
    void RecordTail(uint32_t partnerHighest);
    void NoteAnswered(uint32_t number, uint32_t sinceRequested);
    // Whether anything waits for an acknowledgement, either way.
    bool IsBusy();
    PacketBuffer Deliver(const PacketBuffer& received, bool inOrder);

    CPacketGaps m_Gaps;
    IUdpControlConnection& m_Connection;
    UdpPacketNumber m_LastAckSent{0, true};
    std::chrono::milliseconds m_AckInterval = kIdleAckInterval;
    UdpControlTimerFactory m_TimerFactory;
    std::unique_ptr<IUdpControlTimer> m_GapTimer;
    UdpPacketNumber m_HighestReceived{0, true};
    std::shared_ptr<CReceiveCacheManager> m_ReceiveCaches;
    std::unique_ptr<IUdpControlTimer> m_AckTimer;
    std::size_t m_ResendBudget = kResendRangesPerRound;
    uint64_t m_BudgetSince = 0;
    std::chrono::milliseconds m_GapTimerInterval{0};
    // Smoothed milliseconds from a request to the packet that answered it; none before the first.
    std::optional<uint32_t> m_RoundTrip;
    // The partner's highest numbers last recorded as missing on its word alone: their packets
    // may have been on the way, so their arrival says nothing of the round trip.
    UdpPacketNumber m_TailFirst{0, true};
    UdpPacketNumber m_TailLast{0, true};
    bool m_GiveUpLogged = false;
    bool m_Stopped = false;
};

} // namespace rdasiolib
