// For tests of the HTTP tunnel's two ends: an HTTP carrier that records what its connection hands
// it, counts its ends and queues test bytes for the GET answers; and, while it lives, a stand-in
// for the remote-session layer that makes the server's sessions with such carriers and finds
// them by their tunnel IDs. Records are guarded; waits have a limit.
#pragma once

#include "transport/HttpCarrier.h"
#include "transport/ICmdBuffer.h"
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

class RecordingHttpCarrier : public rdasiolib::HttpCarrier {
public:
    using HttpCarrier::HttpCarrier;

    void ReceiveData(const std::shared_ptr<rdasiolib::ICmdBuffer>& bytes) override
    {
        std::lock_guard held(m_Lock);
        m_Received.append(reinterpret_cast<const char*>(bytes->Data()), bytes->Size());
        m_Changed.notify_all();
    }
    void EndCarrier(bool, std::function<void()>) override { ++m_Ended; }
    bool IsEndSessionSent() const override { return false; }
    bool IsEndSessionReceived() const override { return false; }
    bool IsEndSessionComplete() const override { return false; }
    void SendCommand(const rdhelper::CCommand&, CompletionHandlers, AckHandlers) override {}

    std::string Received() const
    {
        std::lock_guard held(m_Lock);
        return m_Received;
    }
    bool WaitForReceived(std::size_t count) const
    {
        std::unique_lock held(m_Lock);
        return m_Changed.wait_for(held, std::chrono::seconds(20), [&] { return m_Received.size() >= count; });
    }
    // For the peer's GET answers.
    void Queue(const std::string& bytes) { QueueGETData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), {}); }

    std::atomic<int> m_Ended{0};

private:
    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    std::string m_Received;
};

class RecordingHttpSession : public rdasiolib::RemoteSession {
public:
    RecordingHttpSession(Direction direction, RemoteSessionType type) : m_Direction(direction), m_Type(type) {}

    Direction GetDirection() const override { return m_Direction; }
    RemoteSessionType GetSessionType() const override { return m_Type; }
    std::shared_ptr<rdasiolib::Carrier> GetCarrierByIndex(uint32_t index) const override
    {
        return index == 1 ? m_Carrier : nullptr;
    }
    uint64_t GetSessionKey() const override { return 4713; }

    // A session of that direction and type with its carrier.
    static std::shared_ptr<RecordingHttpSession> Make(Direction direction, RemoteSessionType type)
    {
        auto session = std::make_shared<RecordingHttpSession>(direction, type);
        session->m_Carrier = std::make_shared<RecordingHttpCarrier>(session, 1);
        return session;
    }
    // Breaks the cycle of carrier and connections.
    void Release() { m_Carrier->GetConnectionContainer().Clear(); }

    std::shared_ptr<RecordingHttpCarrier> m_Carrier;

private:
    const Direction m_Direction;
    const RemoteSessionType m_Type;
};

// The sessions the tunnel server asks for, registered and found by ID until this goes.
class RecordingHttpSessions {
public:
    RecordingHttpSessions()
    {
        using rdasiolib::RemoteSession;
        RemoteSession::SetCreator([this](const std::shared_ptr<rdasiolib::IConnection>& connection, RemoteSession::Direction,
                                         RemoteSession::RemoteSessionType type, const rdasiolib::RemoteSessionHandlerFactories&) {
            auto session = RecordingHttpSession::Make(RemoteSession::Dir_Incoming, type);
            session->m_Carrier->AddConnection(connection, session->GetSizeByType());
            std::lock_guard held(m_Lock);
            m_Sessions.push_back(session);
            return session;
        });
        rdasiolib::RemoteSessionManager::SetSessionLookup([this](uint32_t id) -> std::shared_ptr<RemoteSession> {
            std::lock_guard held(m_Lock);
            for (const auto& session : m_Sessions)
                if (session->GetCurrentSessionID() == id)
                    return session;
            return nullptr;
        });
    }
    ~RecordingHttpSessions()
    {
        rdasiolib::RemoteSession::SetCreator(nullptr);
        rdasiolib::RemoteSessionManager::SetSessionLookup(nullptr);
        std::lock_guard held(m_Lock);
        for (const auto& session : m_Sessions)
            session->Release();
    }
    RecordingHttpSessions(const RecordingHttpSessions&) = delete;
    RecordingHttpSessions& operator=(const RecordingHttpSessions&) = delete;

    std::shared_ptr<RecordingHttpSession> Last() const
    {
        std::lock_guard held(m_Lock);
        return m_Sessions.empty() ? nullptr : m_Sessions.back();
    }
    std::size_t Count() const
    {
        std::lock_guard held(m_Lock);
        return m_Sessions.size();
    }

private:
    mutable std::mutex m_Lock;
    std::vector<std::shared_ptr<RecordingHttpSession>> m_Sessions;
};

} // namespace rdtest
