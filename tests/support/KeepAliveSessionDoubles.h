// Doubles for the tests of the keep-alive sessions: a Router carrier that holds every batch handed
// to it with its handlers until the test completes it, a keep-alive session whose readiness the
// test sets, and an outgoing keep-alive session whose remote sessions are such held sessions, each
// creation recorded with its five connection handlers so that the test plays the connection. The
// records are guarded; the handlers may be called from the test thread.
#pragma once

#include "core/CCommand.h"
#include "support/FakeRemoteSession.h"
#include "transport/Carrier.h"
#include "transport/KeepAliveSessionOutgoing.h"
#include "transport/RemoteSession.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace rdtest {

class HeldBatchCarrier : public StubStreamCarrier<rdasiolib::Carrier> {
public:
    struct Batch {
        std::vector<rdhelper::CCommand> commands;
        Handler completion;
        Handler ackHandler;
    };

    // The transport kind stands for the connection it would run over (0 TCP, 1 HTTP, 2 HTTPFast).
    explicit HeldBatchCarrier(const std::shared_ptr<rdasiolib::RemoteSession>& session, uint32_t transportKind = 0)
        : StubStreamCarrier(session, session->GetStrand()), m_TransportKind(transportKind)
    {
    }

    CarrierType GetType() const override { return Type_Tcp; }
    uint32_t GetTransportKind() const override { return m_TransportKind; }
    bool CanReconnect() override { return false; }
    rdhelper::CarrierType GetCarrierKind() const override { return rdhelper::CarrierType::Router; }

    std::size_t BatchCount() const
    {
        std::lock_guard held(m_Lock);
        return m_Batches.size();
    }
    // The payload lengths of each batch's commands.
    std::vector<std::vector<uint32_t>> Lengths() const
    {
        std::lock_guard held(m_Lock);
        std::vector<std::vector<uint32_t>> lengths;
        for (const Batch& batch : m_Batches) {
            lengths.emplace_back();
            for (const rdhelper::CCommand& command : batch.commands)
                lengths.back().push_back(command.GetLength());
        }
        return lengths;
    }
    // The command types of all batches in the order handed over.
    std::vector<uint16_t> Types() const
    {
        std::lock_guard held(m_Lock);
        std::vector<uint16_t> types;
        for (const Batch& batch : m_Batches)
            for (const rdhelper::CCommand& command : batch.commands)
                types.push_back(command.GetType());
        return types;
    }
    // Calls a batch's write or acknowledgement handler with the error (once each).
    void Write(std::size_t batch, const boost::system::error_code& error = {}) { Call(batch, false, error); }
    void Ack(std::size_t batch, const boost::system::error_code& error = {}) { Call(batch, true, error); }

protected:
    bool QueueCommand(const rdhelper::CCommand& command, Handler, Handler, bool) override
    {
        std::lock_guard held(m_Lock);
        m_Open.push_back(command);
        return true;
    }
    void SetQueuedHandlers(Handler completion, Handler ackHandler) override
    {
        std::lock_guard held(m_Lock);
        m_Batches.push_back({std::exchange(m_Open, {}), std::move(completion), std::move(ackHandler)});
    }
    // Something is always queued while a batch is being handed over.
    bool IsSendQueueEmpty() const override
    {
        std::lock_guard held(m_Lock);
        return m_Open.empty() && m_Batches.empty();
    }

private:
    void Call(std::size_t batch, bool ack, const boost::system::error_code& error)
    {
        Handler handler;
        {
            std::lock_guard held(m_Lock);
            Batch& entry = m_Batches.at(batch);
            handler = std::exchange(ack ? entry.ackHandler : entry.completion, {});
        }
        if (handler)
            handler(error);
    }

    const uint32_t m_TransportKind;
    mutable std::mutex m_Lock;
    std::vector<rdhelper::CCommand> m_Open;
    std::vector<Batch> m_Batches;
};

// A session of the main keep-alive type with a HeldBatchCarrier in the Router slot.
struct HeldKeepAliveConnection {
    std::shared_ptr<rdasiolib::RemoteSession> session;
    std::shared_ptr<HeldBatchCarrier> carrier;

    static HeldKeepAliveConnection Make(uint32_t transportKind = 0)
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](rdasiolib::RemoteSession& made) {
            return std::make_unique<FakeCommandHandler>(made);
        };
        factories.carrierProducerContainer = [](rdasiolib::RemoteSession&) { return nullptr; };
        HeldKeepAliveConnection made;
        made.session = std::make_shared<rdasiolib::RemoteSession>(rdasiolib::RemoteSession::Dir_Outgoing, factories);
        made.session->setSessionType(rdasiolib::RemoteSession::SessionType_MainKeepAliveConnection);
        made.carrier = std::make_shared<HeldBatchCarrier>(made.session, transportKind);
        made.session->AddCarrier(made.carrier);
        return made;
    }
};

// One creation of a keep-alive connection, with the handlers through which the test plays it.
struct HeldAttempt {
    using SessionHandler = rdasiolib::KeepAliveSessionOutgoing::SessionHandler;
    std::string address;
    uint16_t port = 0;
    HeldKeepAliveConnection connection;
    SessionHandler connectSuccess, ended, failure, reconnect, channelInitialized;
};

// An outgoing keep-alive session or client (Base) whose every connection is a held session,
// recorded as an attempt; its Router carrier reports the transport kind set here.
template <class Base>
class HeldConnecting : public Base {
public:
    using Base::Base;
    using SessionHandler = HeldAttempt::SessionHandler;

    std::vector<HeldAttempt> Attempts() const
    {
        std::lock_guard held(m_AttemptLock);
        return m_Attempts;
    }
    // Drops the recorded handlers, which hold this session.
    void ForgetAttempts()
    {
        std::lock_guard held(m_AttemptLock);
        m_Attempts.clear();
    }
    std::atomic<uint32_t> carrierKind{0};

protected:
    std::shared_ptr<rdasiolib::RemoteSession> CreateKeepAliveConnection(const std::string& address, uint16_t port,
                                                                       SessionHandler connectSuccess,
                                                                       SessionHandler ended, SessionHandler failure,
                                                                       SessionHandler reconnect,
                                                                       SessionHandler channelInitialized) override
    {
        HeldAttempt attempt{address,
                            port,
                            HeldKeepAliveConnection::Make(carrierKind),
                            std::move(connectSuccess),
                            std::move(ended),
                            std::move(failure),
                            std::move(reconnect),
                            std::move(channelInitialized)};
        std::lock_guard held(m_AttemptLock);
        m_Attempts.push_back(attempt);
        return attempt.connection.session;
    }

private:
    mutable std::mutex m_AttemptLock;
    std::vector<HeldAttempt> m_Attempts;
};

class ReadyKeepAliveSession : public rdasiolib::KeepAliveSession {
public:
    bool IsChannelReady() const override { return m_Ready; }
    std::atomic<bool> m_Ready{true};
};

// Records its hooks by name with the state they ran in; every creation of a keep-alive connection is an attempt the test
// answers through its handlers, unless the test made the next creations fail.
class ScriptedOutgoingSession : public rdasiolib::KeepAliveSessionOutgoing {
public:
    struct Attempt {
        std::string address;
        uint16_t port = 0;
        HeldKeepAliveConnection connection;
        SessionHandler connectSuccess, ended, failure, reconnect, channelInitialized;
    };

    ScriptedOutgoingSession() : KeepAliveSessionOutgoing(L"router.test", 5938) {}

    std::vector<std::string> Hooks() const
    {
        std::lock_guard held(m_Lock);
        return m_Hooks;
    }
    std::size_t AttemptCount() const
    {
        std::lock_guard held(m_Lock);
        return m_Attempts.size();
    }
    Attempt LastAttempt() const
    {
        std::lock_guard held(m_Lock);
        return m_Attempts.back();
    }
    // Drops the recorded handlers, which hold this session.
    void Forget()
    {
        std::lock_guard held(m_Lock);
        m_Attempts.clear();
    }
    std::atomic<bool> m_CreateFails{false};

protected:
    void OnChannelInitialized() override { Note("OnChannelInitialized"); }
    void HandleKeepAliveInitialized() override { Note("HandleKeepAliveInitialized"); }
    void HandleKeepAliveEnded() override { Note("HandleKeepAliveEnded"); }
    void OnReconnectStarting() override { Note("OnReconnectStarting"); }
    void OnRouterPingTimeout(const std::shared_ptr<rdasiolib::RemoteSession>&) override { Note("OnRouterPingTimeout"); }
    void HandleConnectFailure() override { Note("HandleConnectFailure"); }

    std::shared_ptr<rdasiolib::RemoteSession> CreateKeepAliveConnection(const std::string& address, uint16_t port,
                                                                       SessionHandler connectSuccess,
                                                                       SessionHandler ended, SessionHandler failure,
                                                                       SessionHandler reconnect,
                                                                       SessionHandler channelInitialized) override
    {
        Note("Create");
        if (m_CreateFails)
            return nullptr;
        Attempt attempt{address,
                        port,
                        HeldKeepAliveConnection::Make(),
                        std::move(connectSuccess),
                        std::move(ended),
                        std::move(failure),
                        std::move(reconnect),
                        std::move(channelInitialized)};
        std::lock_guard held(m_Lock);
        m_Attempts.push_back(attempt);
        return attempt.connection.session;
    }

private:
    void Note(const std::string& hook)
    {
        std::lock_guard held(m_Lock);
        m_Hooks.push_back(hook + " " + std::to_string(static_cast<uint32_t>(GetState())));
    }

    mutable std::mutex m_Lock;
    std::vector<std::string> m_Hooks;
    std::vector<Attempt> m_Attempts;
};

} // namespace rdtest
