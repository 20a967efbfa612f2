// The two senders through which a session's pseudo router reaches its meeting's participants: the
// loopback sender delivers into the session itself (its own participant), on a strand of its own
// so that deliveries keep the order of the sends; the relay sender hands commands to the session's
// ordinary connection to the router (the partner). Every accepted send completes each non-empty
// handler exactly once, with an error when nothing was delivered.
#pragma once

#include "network/IRemoteSender.h"

#include "core/CCommand.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rdhelper {
class CStrand;
} // namespace rdhelper

namespace rdasiolib {
struct PriorizedCommmand;
} // namespace rdasiolib

namespace rdnetwork {

class RDSessionInformation;

class CPseudoRemoteSender : public rdasiolib::IRemoteSender, public std::enable_shared_from_this<CPseudoRemoteSender> {
public:
    // The AsioLib code with which a command of a type the sender does not carry completes.
    static constexpr int kNotDeliveredError = 16;

    explicit CPseudoRemoteSender(std::weak_ptr<RDSessionInformation> session);
    ~CPseudoRemoteSender() override;
    CPseudoRemoteSender(const CPseudoRemoteSender&) = delete;
    CPseudoRemoteSender& operator=(const CPseudoRemoteSender&) = delete;

    // Queues SendInternal for the strand; the selector is not used. The sender must be owned by a
    // shared pointer (bad_weak_ptr otherwise).
    virtual void Send(const rdhelper::CCommand& command, Handler handler, Handler ackHandler, uint32_t carrierSelector);
    // Send of a routed record's command with the record's handlers. The record never changes, so
    // the queue keeps it rather than a copy of its bytes.
    virtual void SendRouted(const std::shared_ptr<rdasiolib::PriorizedCommmand>& routed);
    void PostSend(const rdhelper::CCommand& command, Handler handler, Handler ackHandler, uint32_t carrierSelector);
    uint64_t GetRemoteSessionID() const { return 0; }

    // The meeting control's face of the sender.
    void SendCommand(const rdhelper::CCommand& command, Handler completion, Handler ackHandler,
                     uint32_t carrierSelector) override;
    // Each command is sent in order; each handler is completed once, after the last command, with
    // the first failure or success.
    void SendCommands(const std::shared_ptr<const Commands>& commands, Handler completion, Handler ackHandler,
                      uint32_t carrierSelector) override;
    void Disconnect(uint32_t) override {}
    uint64_t GetRemoteSessionId() const override { return GetRemoteSessionID(); }

    // Null once the session's record has gone.
    std::shared_ptr<RDSessionInformation> LockSession() const { return m_Session.lock(); }

protected:
    // `session` is the record as LockSession found it, once for a whole batch.
    virtual void SendInternal(const std::shared_ptr<RDSessionInformation>& session, const rdhelper::CCommand& command,
                              Handler handler, Handler ackHandler) = 0;
    rdhelper::CStrand& GetStrand() const { return *m_Strand; }

private:
    // A send waiting for the strand: a routed record, or a command of its own with its handlers.
    struct Queued {
        std::shared_ptr<rdasiolib::PriorizedCommmand> routed;
        rdhelper::CCommand command;
        Handler handler;
        Handler ackHandler;
    };
    // The room, in sends, that the strand's vector keeps once a batch is delivered.
    static constexpr std::size_t kKeptQueueRoom = 256;
    void Enqueue(Queued&& entry);
    // On the strand: delivers what was queued when it started, then leaves the strand to others
    // before the next batch.
    void Drain();

    std::unique_ptr<rdhelper::CStrand> m_Strand;
    const std::weak_ptr<RDSessionInformation> m_Session;
    // The sends take one strand handler per batch, not one each; both vectors keep their room.
    std::mutex m_QueueLock;
    std::vector<Queued> m_Queue;
    bool m_DrainPosted = false;
    std::vector<Queued> m_Draining; // the strand's own
};

// This side's own participant: meeting-control and stream commands go into the session as if the
// router had sent them.
class CLoopbackSender : public CPseudoRemoteSender {
public:
    using CPseudoRemoteSender::CPseudoRemoteSender;
    // Ends the session's transport.
    void Disconnect(uint32_t reason) override;

protected:
    // On the strand. A type that is not delivered completes with kNotDeliveredError, a gone
    // session with the AsioLib "no gateway session" error.
    void SendInternal(const std::shared_ptr<RDSessionInformation>& session, const rdhelper::CCommand& command,
                      Handler handler, Handler ackHandler) override;
};

// The partner behind the router: commands go out over the session's connection, in the caller's
// thread (possibly under the pseudo router's lock); their completions are posted.
class CRelaySender : public CPseudoRemoteSender {
public:
    using CPseudoRemoteSender::CPseudoRemoteSender;
    // Runs SendInternal at once; the selector is not used.
    void Send(const rdhelper::CCommand& command, Handler handler, Handler ackHandler, uint32_t carrierSelector) override;
    void SendRouted(const std::shared_ptr<rdasiolib::PriorizedCommmand>& routed) override;

protected:
    void SendInternal(const std::shared_ptr<RDSessionInformation>& session, const rdhelper::CCommand& command,
                      Handler handler, Handler ackHandler) override;
};

} // namespace rdnetwork
