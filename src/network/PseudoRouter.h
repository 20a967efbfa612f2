// The local pseudo router of one session: a meeting control inside the network process that routes
// the session's meeting while the routing decision is open, reaching the own participant through
// a loopback sender and the partner through a relay sender. Until its first start it keeps what
// arrives in a bounded queue and replays it at the start in arrival order; on a hand-over it gives
// its configuration to the real router (StreamSendHandler.cpp holds that half).
#pragma once

#include "core/CCommand.h"
#include "network/MeetingControl.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdnetwork {

class CLoopbackSender;
class CPseudoRemoteSender;
class CRelaySender;
class CStreamSendHandler;
class RDSessionInformation;

// The meeting control that the pseudo router routes with.
class CPseudoRoutingSession : public rdasiolib::CMeetingControl {
public:
    // Meeting-authentication type 14: a participant became organizer.
    static constexpr uint8_t kAuthenticationClass = 8;
    static constexpr uint8_t kTypeBecameOrganizer = 14;
    static constexpr uint8_t kParamIsOrganizer = 100;
    static constexpr uint8_t kParamIsLocal = 101;
    // The carrier of type Router.
    static constexpr uint32_t kSelectorRouter = 1;
    static constexpr uint32_t kRoleOrganizer = 4;

    CPseudoRoutingSession(uint32_t meetingControlNumber, uint32_t optionValue,
                          std::shared_ptr<CLoopbackSender> loopbackSender, std::shared_ptr<CRelaySender> relaySender);
    ~CPseudoRoutingSession() override;

    // A join from the relay that names the own participant is refused: the partner would take the
    // own participant's place here and, at a hand-over, at the router. The partner's join keeps
    // the Presenter and Spectator roles it names; it is an Organizer only when the router's
    // admission of this side named it the meeting's organizer.
    void CmdMeetingControl(const rdhelper::CCommand& command, const SenderPtr& sender, const SenderPtr& partner,
                           bool replay, Handler first, Handler second) override;
    std::wstring GetConnectionDescription(const SenderPtr& sender) override;
    void OnBecameOrganizer(const RouterPtr& participant) override;

    uint32_t GetOptionValue() const { return GetReportTag(); }
    const std::shared_ptr<CLoopbackSender>& GetLoopbackSender() const { return m_LoopbackSender; }
    const std::shared_ptr<CRelaySender>& GetRelaySender() const { return m_RelaySender; }

    // True for the first caller only: a routing session hands its meeting over once, however many
    // hand-over commands reach it (several may wait in the queue for the start).
    bool TakeHandOver() { return !m_HandedOver.exchange(true); }

    // The participant lock, for the hand-over's walk of participants, streams and subscribers;
    // recursive, so the look-ups may be called under it.
    std::unique_lock<std::recursive_mutex> LockParticipants() const
    {
        return std::unique_lock<std::recursive_mutex>(m_ParticipantLock);
    }

private:
    const std::shared_ptr<CLoopbackSender> m_LoopbackSender;
    const std::shared_ptr<CRelaySender> m_RelaySender;
    std::atomic<bool> m_HandedOver{false};
};

class CPseudoRouter : public std::enable_shared_from_this<CPseudoRouter> {
public:
    using Handler = rdasiolib::CMeetingControl::Handler;

    // One command that waits for the first start.
    struct PendingCommand {
        rdhelper::CCommand command;
        // The loopback sender for the session's own commands, the relay sender for the router's.
        std::shared_ptr<CPseudoRemoteSender> sender;
        Handler handler;
        Handler ackHandler;
    };

    // What the pending queue holds at most: the router and local processes fill it until the
    // decision, so beyond this the session ends.
    static constexpr std::size_t kMaxPendingCommands = 1024;
    static constexpr std::size_t kMaxPendingBytes = std::size_t(4) << 20;
    // The reason of an overflowing meeting queue; 17 would show the router's refusal to the user.
    static constexpr uint32_t kEndReasonPendingOverflow = 22;
    // The routing session's modes.
    static constexpr uint32_t kModeRouting = 0;
    static constexpr uint32_t kModeHandingOver = 1;
    // AsioLib codes of sends that delivered nothing: no session (or participant) to send through,
    // and a command type that the path does not carry.
    static constexpr int kErrorNoSession = 14;
    static constexpr int kErrorUnsupportedCommand = 16;

    // Throws bad_weak_ptr when the record is not owned by a shared pointer; make with make_shared.
    explicit CPseudoRouter(RDSessionInformation& session);
    ~CPseudoRouter();
    CPseudoRouter(const CPseudoRouter&) = delete;
    CPseudoRouter& operator=(const CPseudoRouter&) = delete;

    // A new routing session (the previous one goes with its state), then the queue's replay.
    void Start(uint32_t meetingControlNumber, uint32_t optionValue);
    // Pending, or routing in mode 0.
    bool IsActive() const;
    // The session's own command; while pending it also goes to the router at once, with its
    // handlers, and the queued copy carries none.
    void SendFromLocal(const rdhelper::CCommand& command, Handler handler, Handler ackHandler);
    void ReceiveFromRouter(const rdhelper::CCommand& command);
    // ReceiveFromRouter when active; false, with nothing done, otherwise. One look at the
    // routing session serves both.
    bool ReceiveFromRouterIfActive(const rdhelper::CCommand& command);
    void ExecuteCommand(const rdhelper::CCommand& command, const std::shared_ptr<CPseudoRemoteSender>& sender,
                        Handler handler, Handler ackHandler);
    // The router's half of a stop, once the handler has let go of it: router-side entries are
    // delivered locally in arrival order, the handlers of the rest complete with operation_aborted.
    void Stop();

    // The hand-over (StreamSendHandler.cpp).
    void CommitToRouter();
    void SendConfigToRouter(bool carrierSwitchSucceeded);

    std::shared_ptr<CPseudoRoutingSession> GetRoutingSession() const;
    std::shared_ptr<CStreamSendHandler> GetCommitHandler() const;
    const std::shared_ptr<CLoopbackSender>& GetLoopbackSender() const { return m_LoopbackSender; }
    const std::shared_ptr<CRelaySender>& GetRelaySender() const { return m_RelaySender; }
    RDSessionInformation* GetSessionInformation() const { return &m_Session; }
    bool IsPending() const { return m_Pending.load(); }
    std::size_t GetPendingCount() const;

private:
    void ExecuteOn(const std::shared_ptr<CPseudoRoutingSession>& routing, const rdhelper::CCommand& command,
                   const rdasiolib::CMeetingControl::SenderPtr& sender, Handler handler, Handler ackHandler);
    void QueueOrExecute(const rdhelper::CCommand& command, const std::shared_ptr<CPseudoRemoteSender>& sender,
                        Handler handler, Handler ackHandler);
    void FlushPendingQueue();
    // Ends the session once, outside the mutex.
    void EndSessionOverPendingBound(std::size_t commands, std::size_t bytes);
    // Delivers the router-side commands a stop left, outside the mutex: the session's receivers
    // send to the meeting under their own locks, which reach this mutex. One caller delivers at a
    // time, so they stay in arrival order.
    void DeliverAfterStop();

    // Guards the routing session and the commit handler, held only to copy them: ExecuteCommand
    // runs under m_Mutex and reaches the hand-over, which reads both.
    mutable std::mutex m_SessionLock;
    std::shared_ptr<CPseudoRoutingSession> m_RoutingSession;
    std::weak_ptr<CStreamSendHandler> m_CommitHandler;

    const std::shared_ptr<CLoopbackSender> m_LoopbackSender;
    const std::shared_ptr<CRelaySender> m_RelaySender;
    // The relay as the meeting control takes its senders, made once rather than per packet.
    const rdasiolib::CMeetingControl::SenderPtr m_RelayFace;
    // Read first without the mutex, then again under it.
    std::atomic<bool> m_Pending{true};
    std::deque<PendingCommand> m_PendingQueue;
    std::size_t m_PendingBytes = 0;
    // Set by Stop; callers that loaded the router before it take the ordinary way.
    bool m_Stopped = false;
    std::deque<rdhelper::CCommand> m_StopDeliveries;
    bool m_Delivering = false;
    std::atomic<bool> m_OverBound{false};
    mutable std::mutex m_Mutex;
    RDSessionInformation& m_Session;
};

} // namespace rdnetwork
