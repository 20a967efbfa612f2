// A TCP carrier and its remote session for connection tests: the carrier records what the
// connection hands it (received bytes, removal, ends, the peer's address) and frames the commands
// it is asked to send as V1 commands onto its connection, like the real carrier does. The session
// reports the direction and type the test gives it. Records are guarded; waits have a limit.
#pragma once

#include "core/CCommand.h"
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

class FakeRemoteSession : public rdasiolib::RemoteSession {
public:
    FakeRemoteSession(Direction direction, RemoteSessionType type) : m_Direction(direction), m_Type(type) {}

    Direction GetDirection() const override { return m_Direction; }
    RemoteSessionType GetSessionType() const override { return m_Type; }
    std::shared_ptr<rdasiolib::Carrier> GetCarrierByIndex(uint32_t index) const override
    {
        return index == 1 ? m_Carrier.lock() : nullptr;
    }
    uint64_t GetSessionKey() const override { return 4711; }
    void SendCmd(const rdhelper::CCommand&, Handler, Handler, uint32_t) override {}

    std::weak_ptr<rdasiolib::Carrier> m_Carrier;

private:
    const Direction m_Direction;
    const RemoteSessionType m_Type;
};

class FakeCarrier : public rdasiolib::TcpCarrierBase {
public:
    static constexpr std::chrono::seconds kWaitLimit{20};

    explicit FakeCarrier(std::shared_ptr<FakeRemoteSession> session, CarrierType type = Type_Tcp)
        : m_Session(std::move(session)), m_Type(type)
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
    bool UsesShortIdleTimeout() override { return m_ShortIdle; }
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
    void SetRemoteIp(uint32_t address) override { m_RemoteIp = address; }
    void EndCarrier(bool, std::function<void()>) override { Note(m_Ended); }
    void RemoveConnection(const std::shared_ptr<rdasiolib::IConnection>&) override { Note(m_Removed); }
    bool IsEndSessionSent() const override { return m_EndSessionSent; }
    bool IsEndSessionReceived() const override { return false; }
    bool IsEndSessionComplete() const override { return false; }
    std::shared_ptr<rdasiolib::RemoteSession> GetRemoteSession() const override { return m_Session; }

    void SendCommand(const rdhelper::CCommand& command, CompletionHandlers completion, AckHandlers) override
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
        if (connection)
            connection->SendData(rdasiolib::CmdBufferImpl::CopyOf(frame.data(), frame.size()), std::move(completion));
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

    std::atomic<bool> m_ShortIdle{false};
    std::atomic<bool> m_EndSessionSent{false};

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
