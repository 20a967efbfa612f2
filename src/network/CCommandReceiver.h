// The first stop for every transport command that the partner's side sends inside a session:
// observers and filters see it, the session-level commands are handled here, the others go to
// the member that owns them. The legacy data receiver puts numbered data packets back in order,
// asks for what is missing, acknowledges, and hands the in-order payload on.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"
#include "network/CommandFilter.h"
#include "network/RDSessionInformationMember.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace rdhelper {
class CCommand;
}

namespace rdnetwork {

class RDSessionInformation;
class LegacyDataAccumulator;
class PacketQueue;

// What the receiver reads of a CMD_PARTNERRECONNECT record.
struct PartnerReconnectRecord {
    static constexpr uint32_t kSize = 16;
    // The older form: the first word alone, participant id 0.
    static constexpr uint32_t kShortSize = 4;

    uint16_t state = 0;
    rdhelper::ParticipantIdentifier participant;

    // None for a length below 4 or from 5 to 15.
    static std::optional<PartnerReconnectRecord> Read(const uint8_t* data, uint32_t length);
    bool operator==(const PartnerReconnectRecord&) const = default;
};

class CCommandReceiver : public RDSessionInformationMember {
public:
    using Notify = boost::signals2::signal<void(const rdhelper::CCommand&)>;
    using Filter = boost::signals2::signal<bool(const rdhelper::CCommand&),
                                           CommandFilter<const rdhelper::CCommand&>::ConsumeFirstFulfilled>;

    explicit CCommandReceiver(RDSessionInformation& session);

    // True when the command was taken here or by a filter.
    virtual bool ReceiveCCommand(const rdhelper::CCommand& command);

    void ReceivedCmdSessionMode(const rdhelper::CCommand& command);
    void ReceivedCmdMeetingAuthentication(const rdhelper::CCommand& command);
    void CmdPartnerReconnect(const rdhelper::CCommand& command);

    Notify NotifySignal;
    Filter FilterSignal;
    Notify UnhandledSignal;

    // Also for the lines that the session's other handlers of the partner's commands log.
    rdhelper::LogRepeatLimiter& GetLogLimiter() { return m_LogLimiter; }

protected:
    RDSessionInformation& m_Session;
    // For the lines the partner can cause once per command.
    rdhelper::LogRepeatLimiter m_LogLimiter;
};

class LegacyDataCmdReceiver : public CCommandReceiver {
public:
    // Ids up to LastPacketReceived + kReorderWindow - 1 are queued; later ones are dropped.
    static constexpr int32_t kReorderWindow = 20;
    static constexpr uint32_t kData3HeaderSize = 8;
    static constexpr uint32_t kData4HeaderSize = 12;
    static constexpr uint32_t kResendRecordSize = 16;
    static constexpr uint32_t kAckRecordSize = 8;
    // While lost packets are recovered (LegacyDataCmdSender::RecoversLosses) an in-order packet is
    // acknowledged at once when more than this many have come since the last acknowledgement.
    static constexpr int32_t kAckAfterPackets = 6;
    // The check timer asks for missing packets this often while lost packets are recovered.
    static constexpr uint32_t kCheckIntervalMs = 300;

    explicit LegacyDataCmdReceiver(RDSessionInformation& session);
    ~LegacyDataCmdReceiver() override;

    // Types 98 to 101 and 106.
    bool ReceiveCCommand(const rdhelper::CCommand& command) override;
    bool HandleCCommand(const rdhelper::CCommand& command);
    // Each returns the command's ack value, 0 when the command was refused.
    int32_t CmdData(const rdhelper::CCommand& command);
    int32_t CmdAckPacket(const rdhelper::CCommand& command);
    int32_t CmdResendPackets(const rdhelper::CCommand& command);

    // The next data packet is queued however far ahead it is, unless one past the window is
    // already queued.
    void AcceptNextPacketOutOfWindow();
    // A directed payload, straight to the accumulator.
    void AddDirectedData(const uint8_t* data, uint32_t length, bool encrypted, uint32_t sendClass);

    void Initialize() override;
    void Shutdown() override;

    // Packets ahead of order and placeholders for the missing ids.
    PacketQueue& GetReorderQueue();
    LegacyDataAccumulator& GetAccumulator();

private:
    struct State;
    // Under the reorder queue's lock: placeholders up to before id (within the window), and a
    // resend request for the gap.
    void RequestMissing(int32_t id);
    // Under the reorder queue's lock.
    void DeliverQueued();
    void CheckMissing();

    std::unique_ptr<State> m_State;
};

} // namespace rdnetwork
