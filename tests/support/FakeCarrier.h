// A TCP carrier for connection tests, with a FakeRemoteSession: the carrier records what the
// connection hands it (received bytes, removal, ends, the peer's address) and frames the commands
// it is asked to send as V1 commands onto its connection, like the real carrier does. Records are
// guarded; waits have a limit.
#pragma once

#include "core/CCommand.h"
#include "support/FakeRemoteSession.h"
#include "transport/Carrier.h"
#include "transport/CmdBufferImpl.h"
#include "transport/IConnection.h"
#include "transport/RemoteSession.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdtest {

class FakeCarrier : public StubStreamCarrier<rdasiolib::TcpCarrierBase> {
public:
    static constexpr std::chrono::seconds kWaitLimit{20};

    explicit FakeCarrier(std::shared_ptr<FakeRemoteSession> session, CarrierType type = Type_Tcp)
        : StubStreamCarrier(session, session->GetStrand()), m_Session(std::move(session)), m_Type(type)
    {
    }

    // A carrier of a new session of that direction and type.
    static std::shared_ptr<FakeCarrier> Make(rdasiolib::RemoteSession::Direction direction,
                                             rdasiolib::RemoteSession::RemoteSessionType type,
                                             CarrierType carrierType = Type_Tcp)
    {
        auto session = std::make_shared<FakeRemoteSession>(direction, type);
        auto carrier = std::make_shared<FakeCarrier>(session, carrierType);
        session->m_Carrier = carrier;
        return carrier;
    }

    CarrierType GetType() const override { return m_Type; }
    bool CanReconnect() override { return m_ShortIdle; }
    rdhelper::CarrierType GetCarrierKind() const override { return rdhelper::CarrierType::Router; }
    void AddConnection(const std::shared_ptr<rdasiolib::IConnection>& connection, uint32_t) override
    {
        std::lock_guard held(m_Lock);
        m_Connection = connection;
    }
    void ReceiveData(const std::shared_ptr<rdasiolib::ICmdBuffer>& bytes) override
    {
        std::lock_guard held(m_Lock);
        m_Received.append(reinterpret_cast<const char*>(bytes->Data()), bytes->Size());
        m_Changed.notify_all();
    }
    void UpdatePeerAddress(uint32_t address) override { m_RemoteIp = address; }
    void EndCarrier(bool, std::shared_ptr<rdasiolib::IConnection>) override { Note(m_Ended); }
    void ConnectionRemoved(const std::shared_ptr<rdasiolib::IConnection>&) override { Note(m_Removed); }

    // Writes the command as a V1 frame straight onto the connection; nothing stays queued.
    bool QueueCommand(const rdhelper::CCommand& command, Handler completion, Handler, bool) override
    {
        std::shared_ptr<rdasiolib::IConnection> connection;
        {
            std::lock_guard held(m_Lock);
            m_SentTypes.push_back(command.GetType());
            connection = m_Connection.lock();
            m_Changed.notify_all();
        }
        std::vector<uint8_t> frame;
        command.WriteV1ToBuffer(frame);
        rdasiolib::IConnection::CompletionHandlers handlers;
        if (completion)
            handlers.push_back(std::move(completion));
        if (connection)
            connection->SendData(rdasiolib::CmdBufferImpl::CopyOf(frame.data(), frame.size()), std::move(handlers));
        return false;
    }

    std::string Received() const
    {
        std::lock_guard held(m_Lock);
        return m_Received;
    }
    bool WaitForReceived(std::size_t count) const
    {
        std::unique_lock held(m_Lock);
        return m_Changed.wait_for(held, kWaitLimit, [&] { return m_Received.size() >= count; });
    }
    std::vector<uint16_t> SentTypes() const
    {
        std::lock_guard held(m_Lock);
        return m_SentTypes;
    }
    bool WaitForSent(std::size_t count) const
    {
        std::unique_lock held(m_Lock);
        return m_Changed.wait_for(held, kWaitLimit, [&] { return m_SentTypes.size() >= count; });
    }
    int Removed() const { return m_Removed; }
    int Ended() const { return m_Ended; }
    uint32_t RemoteIp() const { return m_RemoteIp; }

    // The answer of CanReconnect, which picks the short idle time-out of an incoming connection.
    std::atomic<bool> m_ShortIdle{false};
    using Carrier::m_EndSessionSent;

private:
    void Note(std::atomic<int>& count)
    {
        ++count;
        std::lock_guard held(m_Lock);
        m_Changed.notify_all();
    }

    const std::shared_ptr<FakeRemoteSession> m_Session;
    const CarrierType m_Type;
    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    std::string m_Received;
    std::vector<uint16_t> m_SentTypes;
    std::weak_ptr<rdasiolib::IConnection> m_Connection;
    std::atomic<int> m_Removed{0};
    std::atomic<int> m_Ended{0};
    std::atomic<uint32_t> m_RemoteIp{0};
};

} // namespace rdtest
