// The stream manager every session record holds: the registered streams of CStreamManager with
// the operations bound to the session's transport. The send pump and the receiving of stream
// packets come with the packet format; until then streams with data wait in the send set, and
// packets fed back for a subscribed stream wait here.
#pragma once

#include "network/CStreamManager.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace rdnetwork {

class StreamManagerAsio : public CStreamManager {
public:
    // The packets kept for the receiving side; past this the oldest go.
    static constexpr std::size_t kMaxPostedPackets = 256;
    // The carrier type whose sends the rate limits and the congestion state apply to.
    static constexpr int32_t kRouterCarrierType = 1;

    explicit StreamManagerAsio(RDSessionInformation& session);
    ~StreamManagerAsio() override;

    uint32_t GetOutgoingPacket(uint32_t sizeBudget, uint32_t reserved, GetOutgoingPacketResult& result) override;
    void PostIncomingStreamCommand(const rdhelper::CCommand& packet, bool fromCache) override;
    // To the session's command path on the active carrier, without a completion.
    void SendCommand(rdhelper::CCommand& command) override;
    void SendData() override;
    void TriggerSendData() override { SendData(); }
    bool UsesFirstCarrier() override;

    // What PostIncomingStreamCommand kept, oldest first; the list empties.
    std::vector<rdhelper::CCommand> TakePostedPackets();
    // How often the pump was asked to run.
    uint32_t SendRequests() const { return m_SendRequests.load(); }

private:
    std::mutex m_PostedLock;
    std::deque<rdhelper::CCommand> m_Posted;
    std::atomic<uint32_t> m_SendRequests{0};
};

} // namespace rdnetwork
