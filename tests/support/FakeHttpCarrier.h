// HTTP tunnel sessions for tests of the tunnel connections: an HTTP carrier that records what it
// receives and frames the commands it sends as V1 commands into its GET queue, a session that owns
// it, and a registry that stands in for the remote-session layer (creation and registration in
// the session register) while it lives. Records are guarded; waits have a limit.
#pragma once

#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "support/FakeRemoteSession.h"
#include "support/StrandWork.h"
#include "transport/HttpCarrier.h"
#include "transport/ICmdBuffer.h"
#include "transport/IConnection.h"
#include "transport/RemoteSession.h"
#include "transport/RemoteSessionManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdtest {

class FakeHttpCarrier : public StubStreamCarrier<rdasiolib::HttpCarrier> {
public:
    static constexpr std::chrono::seconds kWaitLimit{20};

    using StubStreamCarrier::StubStreamCarrier;

    void ReceiveData(const std::shared_ptr<rdasiolib::ICmdBuffer>& bytes) override
    {
        std::lock_guard held(m_RecordLock);
        m_Received.append(reinterpret_cast<const char*>(bytes->Data()), bytes->Size());
        if (m_KeepDeliveries)
            m_Deliveries.push_back(bytes);
        m_Changed.notify_all();
    }
    void EndCarrier(bool, std::shared_ptr<rdasiolib::IConnection>) override { ++m_Ended; }
    // Frames the command as V1 into the GET queue; nothing stays queued here.
    bool QueueCommand(const rdhelper::CCommand& command, Handler completion, Handler, bool) override
    {
        std::vector<uint8_t> frame;
        command.WriteV1ToBuffer(frame);
        {
            std::lock_guard held(m_RecordLock);
            m_SentTypes.push_back(command.GetType());
        }
        CompletionHandlers handlers;
        if (completion)
            handlers.push_back(std::move(completion));
        AppendToGETSendBuffer(frame.data(), frame.size(), std::move(handlers));
        return false;
    }

    std::string Received() const
    {
        std::lock_guard held(m_RecordLock);
        return m_Received;
    }
    // From now on the delivered buffers are kept, as a carrier may keep them; HeldDeliveries
    // gives what they hold now.
    void KeepDeliveries()
    {
        std::lock_guard held(m_RecordLock);
        m_KeepDeliveries = true;
    }
    std::string HeldDeliveries() const
    {
        std::lock_guard held(m_RecordLock);
        std::string bytes;
        for (const auto& delivery : m_Deliveries)
            bytes.append(reinterpret_cast<const char*>(delivery->Data()), delivery->Size());
        return bytes;
    }
    bool WaitForReceived(std::size_t count) const
    {
        std::unique_lock held(m_RecordLock);
        return m_Changed.wait_for(held, kWaitLimit, [&] { return m_Received.size() >= count; });
    }
    std::vector<uint16_t> SentTypes() const
    {
        std::lock_guard held(m_RecordLock);
        return m_SentTypes;
    }
    // Records the peer address as a new connection would, before returning.
    void TakePeerAddress(uint32_t address)
    {
        UpdatePeerAddress(address);
        std::promise<void> done;
        GetRemoteSession()->GetStrand().Post([&done] { done.set_value(); });
        done.get_future().wait_for(kWaitLimit);
    }
    void Queue(const std::string& bytes)
    {
        AppendToGETSendBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), {});
    }

    using Carrier::m_EndSessionSent;
    std::atomic<int> m_Ended{0};

private:
    mutable std::mutex m_RecordLock;
    mutable std::condition_variable m_Changed;
    std::string m_Received;
    bool m_KeepDeliveries = false;
    std::vector<std::shared_ptr<rdasiolib::ICmdBuffer>> m_Deliveries;
    std::vector<uint16_t> m_SentTypes;
};

class FakeHttpSession : public rdasiolib::RemoteSession {
public:
    explicit FakeHttpSession(RemoteSessionType type) : m_Type(type) {}

    Direction GetDirection() const override { return Dir_Incoming; }
    RemoteSessionType GetSessionType() const override { return m_Type; }
    std::shared_ptr<rdasiolib::Carrier> GetCarrierByIndex(uint32_t index) const override
    {
        return index == 1 ? m_Carrier : nullptr;
    }
    uint64_t GetSessionKey() const override { return 4712; }
    uint32_t GetRemoteAddress(uint32_t selector) const override
    {
        return selector == kRouterSlot && m_Carrier ? m_Carrier->GetRemoteIp() : 0;
    }
    rdhelper::CStrand& GetStrand() override { return m_Strand; }
    void ProcessCommand(const rdhelper::CCommand&, rdhelper::CarrierType) override {}
    void RemoveCarrier(rdhelper::CarrierType, const std::shared_ptr<rdasiolib::CarrierDeactivationState>&,
                       bool) override
    {
    }

    std::atomic<RemoteSessionType> m_Type;
    std::shared_ptr<FakeHttpCarrier> m_Carrier;

private:
    rdhelper::CStrand m_Strand{*rdhelper::CIOService::GetIOService()};
};

// Installs the remote-session hooks for its lifetime; sessions it made stay registered until then.
class HttpSessionRegistry {
public:
    explicit HttpSessionRegistry(rdasiolib::RemoteSession::RemoteSessionType type =
                                     rdasiolib::RemoteSession::SessionType_Unknown)
        : m_Type(type)
    {
        using rdasiolib::RemoteSession;
        RemoteSession::SetCreator([this](const std::shared_ptr<rdasiolib::IConnection>& connection,
                                         RemoteSession::Direction, RemoteSession::RemoteSessionType,
                                         const rdasiolib::RemoteSessionHandlerFactories&) {
            std::shared_ptr<FakeHttpSession> session = Make();
            session->m_Carrier->AddConnection(connection, session->GetSizeByType());
            return session;
        });
    }
    // A carrier whose last connection just closed arms its container's timer on the session's
    // strand: the containers are cleared there, once that work has run, and without the lock,
    // which the creator takes on the I/O thread. The cancelled wait still holds its carrier until
    // its handler has run, which must not happen in the next test.
    ~HttpSessionRegistry()
    {
        rdasiolib::RemoteSession::SetCreator(nullptr);
        std::vector<std::shared_ptr<FakeHttpSession>> sessions;
        {
            std::lock_guard held(m_Lock);
            sessions.swap(m_Sessions);
        }
        for (const auto& session : sessions) {
            rdasiolib::RemoteSessionManager::RemoveRemoteSession(session);
            SettleStrand(session->GetStrand());
            RunOnStrand(session->GetStrand(), [&session] { session->m_Carrier->GetConnectionContainer().Clear(); });
            SettleStrand(session->GetStrand());
        }
    }
    HttpSessionRegistry(const HttpSessionRegistry&) = delete;
    HttpSessionRegistry& operator=(const HttpSessionRegistry&) = delete;

    // A registered session with its carrier, as a new-session request makes one.
    std::shared_ptr<FakeHttpSession> Make()
    {
        auto session = std::make_shared<FakeHttpSession>(m_Type);
        session->m_Carrier = std::make_shared<FakeHttpCarrier>(session, 1);
        rdasiolib::RemoteSessionManager::AddRemoteSession(session);
        std::lock_guard held(m_Lock);
        m_Sessions.push_back(session);
        return session;
    }
    std::shared_ptr<FakeHttpSession> Last() const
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
    const rdasiolib::RemoteSession::RemoteSessionType m_Type;
    mutable std::mutex m_Lock;
    std::vector<std::shared_ptr<FakeHttpSession>> m_Sessions;
};

} // namespace rdtest
