// The process connector of an in-process pair, used when the network layer runs inside the GUI
// process: sending copies the command straight into the other end's inbox, without framing or
// socket. CIntraProcessConnectorServer makes the network-side end of each pair.
#pragma once

#include "ipc/CProcessConnector.h"

#include <deque>
#include <memory>
#include <mutex>

namespace rdhelper {

class CIntraProcessConnector : public CProcessConnector {
public:
    static std::shared_ptr<CIntraProcessConnector> Create(EventFunction eventFunction);

    // Use Create.
    explicit CIntraProcessConnector(EventFunction eventFunction);
    ~CIntraProcessConnector() override;

    // Joins two ends; each then sends into the other's inbox.
    static void Pair(const std::shared_ptr<CIntraProcessConnector>& first,
                     const std::shared_ptr<CIntraProcessConnector>& second);

    // False without a peer.
    bool SendBCommand(const BCommand& command) override;
    std::shared_ptr<BCommand> ReadBCommand() override;
    // Tells both ends EventClosed, the peer after the data events of what was sent before; the pair
    // stays joined.
    void Stop() override;
    // Reports the code and drops the callback and this end's pointer to its peer; the peer can
    // still send to this end.
    void Close(EventFuncError code) override;
    int GetConnectorType() const override { return ConnectorTypeIntraProcess; }
    // The peer's strand, on which this end's events run; empty without a peer.
    std::shared_ptr<CStrand> GetEventStrand() const override;

    // Both ends live in this process.
    std::optional<uint32_t> GetVerifiedUserID() const override;
    std::optional<int32_t> GetVerifiedProcessID() const override;

private:
    std::shared_ptr<CIntraProcessConnector> GetPeer() const;

    // Guards the inbox and the peer pointer; never held while an event runs.
    mutable std::mutex m_lock;
    std::deque<std::shared_ptr<BCommand>> m_inbox;
    std::weak_ptr<CIntraProcessConnector> m_peer;
    const std::shared_ptr<CStrand> m_strand;
};

} // namespace rdhelper
