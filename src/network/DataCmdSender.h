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
    // Unsolicited acknowledgements while lost packets are recovered (RecoversLosses): soon while
    // anything is outstanding in either direction, rarely when all is quiet.
    static constexpr uint32_t kAckDelayBusyMs = 250;
    static constexpr uint32_t kAckDelayIdleMs = 8000;
    // Commands above this size count against the bandwidth limit, over this span.
    static constexpr uint32_t kLargePacketBytes = 8192;
    static constexpr uint32_t kSendWindowMs = 3000;
    // The raw bytes of the version greeting; other classes come from parameter 251.
    static constexpr uint32_t kRawSendClass = 128;
    // Level selector of the compressed class streams.
    static constexpr uint32_t kCompressionLevel = 2;
    // Partners above this protocol version take CMD_DATA4.
    static constexpr uint32_t kLastData3Version = 34;
    static constexpr uint32_t kDirectedHeaderSize = 16;
    // Payload bytes of sent packets kept for the partner's resend requests. Over TCP a partner
    // acknowledges only with data of its own, so one that sends none would have every packet of
    // the session kept: past this the oldest are forgotten.
    static constexpr uint32_t kMaxUnacknowledgedBytes = 16u << 20;

    explicit LegacyDataCmdSender(RDSessionInformation& session);
    ~LegacyDataCmdSender() override;

    // Appends the command to the stream of its send class and sends what the packet size allows.
    void SendBCommand(rdhelper::BCommand& command) override;
    // Uncompressed bytes ahead of every command stream: the version greeting.
    void SendRawData(const uint8_t* data, uint32_t length);
    // Sends the next packet unless one is in flight or the bandwidth wait runs; each completed
    // write sends the next, highest send class first. Called again once the encryption is ready.
    void SendAllData();
    // Large packets are held back to stay under this rate; 0 sends without a limit.
    void SetBandwidthLimit(uint32_t bytesPerSecond);
    uint32_t GetBandwidthLimit() const;
    // The bandwidth of a limit in packets per second (the master's route answer gives one): that
    // many of the largest packets a second, kLargestPacketBytes each; 0 stays no limit, and a rate
    // past 32 bits of bytes is the largest limit rather than a wrapped one.
    static constexpr uint32_t kLargestPacketBytes = 32768;
    static uint32_t BandwidthOfPacketRate(uint32_t packetsPerSecond);

    // Completions of a data command's write and of the bandwidth wait.
    void HandleWrite(const std::shared_ptr<RDSessionInformation>& session, const boost::system::error_code& error,
                     bool large);
    void HandleWait(const boost::system::error_code& error);

    // The acknowledgement protocol, called by the receiver and by the ack timer.
    // Frees the sent packets up to and including ack.
    void RemoveAcknowledged(int32_t ack);
    // Sends the kept packets from first to last again, but none whose copy sent again earlier is
    // still being written; returns how many ids of the range the send queue can hold (the range
    // bounded by its lowest and highest id).
    int32_t ResendPackets(int32_t first, int32_t last);
    // Asks the partner to send first to last again.
    void RequestResend(int32_t first, int32_t last);
    void SendAckPacket();
    // Arms the ack timer while lost packets are recovered, unless shut down.
    void StartAckTimer();

    // Whether data packets of the session can be lost on their way, so that this side acknowledges
    // on its own and asks again for what is missing: the active carrier is the direct UDP carrier
    // to the partner, or a UDP carrier to the router runs (neither numbers data packets), or the
    // partner has shown that its side recovers them, by an acknowledgement or a resend request of
    // its own. A side on the router's TCP
    // carrier cannot see its partner's UDP leg behind the router: without the partner's word it
    // would never tell the partner of a lost last packet.
    bool RecoversLosses() const;
    // The partner acknowledged or asked for packets: from now on this side recovers too.
    void PartnerRecoversLosses();
    void HandleAckTimer(const boost::system::error_code& error);

    // Sent data packets not yet acknowledged, with their encrypted payloads.
    PacketQueue& GetSendQueue();

    // Ends the ack timer for good.
    void Shutdown() override;

private:
    struct State;
    // One packet of the highest class that has data; false when nothing was handed on.
    bool SendNextPacket();
    // Under the stream lock: after a write, whether the bandwidth limit holds the next pass back;
    // if so the wait timer is armed.
    bool StartWaitIfOverLimit();

    std::unique_ptr<State> m_State;
};

class StreamedDataCmdSender : public DataCmdSender {
public:
    using DataCmdSender::DataCmdSender;
    // To the stream manager.
    void SendBCommand(rdhelper::BCommand& command) override;
};

} // namespace rdnetwork
