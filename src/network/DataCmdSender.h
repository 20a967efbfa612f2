// The session's senders of BCommand traffic to the partner: the legacy one (numbered legacy data
// commands, acknowledged and resent on request) and the streamed one (the stream manager's
// streams). The record's CurrentDataCmdSender names the one in use.
#pragma once

#include "network/RDSessionInformationMember.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

class RDSessionInformation;

class DataCmdSender : public RDSessionInformationMember {
public:
    explicit DataCmdSender(RDSessionInformation& session) : m_Session(session) {}

    // Queues one command for the partner.
    virtual void SendBCommand(rdhelper::BCommand& command) = 0;
    // The largest legacy data command (header included) the session's transport takes now.
    uint32_t GetMaxPacketSize() const;

protected:
    RDSessionInformation& m_Session;
};

class LegacyDataCmdSender : public DataCmdSender {
public:
    explicit LegacyDataCmdSender(RDSessionInformation& session);
    ~LegacyDataCmdSender() override;

    void SendBCommand(rdhelper::BCommand& command) override;
    // Sends what was queued while the encryption was not ready.
    void SendAllData();

    // The acknowledgement protocol, called by the receiver and by the ack timer.
    // Frees the sent packets up to and including ack.
    void RemoveAcknowledged(int32_t ack);
    // Sends the kept packets from first to last again.
    void ResendPackets(int32_t first, int32_t last);
    // Asks the partner to send first to last again.
    void RequestResend(int32_t first, int32_t last);
    void SendAckPacket();

    void Shutdown() override;

private:
    struct State;
    std::unique_ptr<State> m_State;
};

class StreamedDataCmdSender : public DataCmdSender {
public:
    using DataCmdSender::DataCmdSender;
    // To the stream manager.
    void SendBCommand(rdhelper::BCommand& command) override;
};

} // namespace rdnetwork
