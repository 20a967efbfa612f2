// The session's senders of BCommand traffic to the partner: the legacy one (numbered legacy data
// commands, acknowledged and resent on request) and the streamed one (the stream manager's
// streams). The record's CurrentDataCmdSender names the one in use.
#pragma once

#include "network/RDSessionInformationMember.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
}

namespace rdnetwork {

class PacketQueue;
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
    // Unsolicited acknowledgements over the direct UDP carrier: soon while anything is
    // outstanding in either direction, rarely when all is quiet.
    static constexpr uint32_t kAckDelayBusyMs = 250;
    static constexpr uint32_t kAckDelayIdleMs = 8000;

    explicit LegacyDataCmdSender(RDSessionInformation& session);
    ~LegacyDataCmdSender() override;

    void SendBCommand(rdhelper::BCommand& command) override;
    // Sends what was queued while the encryption was not ready.
    void SendAllData();
    // Large packets are held back to stay under this rate; 0 sends without a limit.
    void SetBandwidthLimit(uint32_t bytesPerSecond);

    // The acknowledgement protocol, called by the receiver and by the ack timer.
    // Frees the sent packets up to and including ack.
    void RemoveAcknowledged(int32_t ack);
    // Sends the kept packets from first to last again; returns how many ids of the range the send
    // queue can hold (the range bounded by its lowest and highest id).
    int32_t ResendPackets(int32_t first, int32_t last);
    // Asks the partner to send first to last again.
    void RequestResend(int32_t first, int32_t last);
    void SendAckPacket();
    // Arms the ack timer over the direct UDP carrier, unless shut down.
    void StartAckTimer();
    void HandleAckTimer(const boost::system::error_code& error);

    // Sent data packets not yet acknowledged, with their encrypted payloads.
    PacketQueue& GetSendQueue();

    // Ends the ack timer for good.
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
