// A remote-support session: its life cycle (Setup, Running, Teardown, Ending, Ended under three
// watchdogs), the data streams its remote-support commands travel on (one per stream type,
// registered with the participant manager; what is sent before the partner subscribes waits in a
// bounded cache), the requests that still await the partner's answer, the teardown exchange, the
// exchange of access controls and the hand-over of module commands to the module manager. The
// derived class owns the module manager and the set-up conversation.
#pragma once

#include "core/RSCommandType.h"
#include "remotesupport/IRSModuleSession.h"
#include "session/CServerClientBase.h"
#include "session/CTimedCallback.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace rdhelper {
class BCommand;
class DataStream;
class LogRepeatLimiter;
class ParticipantIdentifier;
class RecurringTimer;
} // namespace rdhelper

namespace rdshared {
struct StreamRegistrationRequest;
}

namespace rddatatransceiver {
class DataTransceiverManager;
}

namespace rdremotesupport {

class IRSModuleFactory;
class RSModuleManager_Base;

// Who started a teardown.
namespace TeardownSource {
constexpr uint32_t None = 0;
constexpr uint32_t Local = 1;
constexpr uint32_t Remote = 2;
constexpr uint32_t Timeout = 3;
} // namespace TeardownSource

class CRemoteSupportSession : public rdshared::CConnectionHandler,
                              public IRSModuleSession,
                              public std::enable_shared_from_this<CRemoteSupportSession> {
public:
    static constexpr std::chrono::seconds kSetupTimeout{10};
    static constexpr std::chrono::seconds kTeardownTimeout{10};
    static constexpr std::chrono::seconds kSessionEndTimeout{3};
    // The remote-support stream types.
    static constexpr uint32_t kFirstStreamType = 14;
    static constexpr uint32_t kLastStreamType = 23;
    static constexpr uint32_t kLogsStreamType = 20;
    // A partner may keep a request of ours unanswered for ever; past this many the oldest is
    // given up as timed out.
    static constexpr std::size_t kMaxPendingRequests = 64;
    // What one stream may hold back until the partner subscribes to it; a partner that never
    // subscribes gets the session torn down instead of this side's memory.
    static constexpr std::size_t kMaxCachedCommands = 256;
    static constexpr std::size_t kMaxCachedBytes = 1024 * 1024;
    // The parameter of a remote-support command that names its stream.
    static constexpr uint8_t kParamStreamId = 246;
    static constexpr uint8_t kParamTeardownSource = 1;
    // The IPC command sent to every process when the session has ended (class 2).
    static constexpr uint8_t kTerminateSessionType = 4;
    static constexpr uint32_t kAllProcessTypes = 4095;
    // Event 1015's values for a remote-support session.
    static constexpr uint32_t kEndEventSessionMode = 10;
    static constexpr uint32_t kEndEventReason = 3;

    // Negotiated flag bits: the partner speaks version 2 (access controls are exchanged), and the
    // edition's support kind is sent during the negotiation. Nothing above the low five bits is
    // ever negotiated.
    static constexpr uint64_t kFlagVersion2 = 2;
    static constexpr uint64_t kFlagSupportKind = 16;
    static constexpr uint64_t kNegotiableFlags = 31;
    // The classic sessions' access-control command (class 4), which a partner without version 2
    // may send along.
    static constexpr uint8_t kClassicAccessControlType = 23;

    // The own access control is the one loaded for the session into the connection parameters
    // (the incoming side's settings when they hold none); it is also the effective one until the
    // partner's has been applied.
    explicit CRemoteSupportSession(std::shared_ptr<rdshared::CConnectParam> connectParam,
                                   std::shared_ptr<IRSModuleFactory> moduleFactory = nullptr);
    ~CRemoteSupportSession() override;

    // The state machine. setState is one compare-and-set: a request for the current state, and
    // any request once Ended, changes nothing; otherwise it stores the state and then runs the
    // state's effects on the calling thread. Returns the state before.
    uint32_t getState() const override;
    uint32_t setState(uint32_t newState);
    uint32_t getTeardownSource() const;

    // Arms the setup watchdog (its creator does, once the session is set up to receive).
    void StartSetupTimeoutTimer();
    // Asks the partner to end the session; in Setup or Running only.
    void SendSessionTeardown() override;
    // The socket closed or failed: the session ends at once, without the end exchange.
    void SocketClosed();

    // A remote-support command of the partner (class 12): answers clear their pending request,
    // the teardown exchange is handled here, and what cannot belong to this session in its state
    // is logged (rate-limited) and dropped. True when the command was taken (handled or dropped);
    // false leaves it to the derived class. Never throws.
    virtual bool ProcessRSCommand(const rdhelper::BCommand& command);

    // Streams. ConnectStreamSignals follows the participant manager's new streams and
    // subscriptions (replayed when it is synchronised already) for the session's lifetime.
    void ConnectStreamSignals();
    // Starts the registration of the stream of the type, at most once per type. False when
    // nothing was sent.
    bool CreateModuleStream(uint32_t streamType) override;
    // A registration was started and the partner has not subscribed yet.
    bool IsModuleStreamPending(uint32_t streamType) const;
    bool IsModuleStreamReady(uint32_t streamType) const;
    std::size_t GetCachedCommandCount(uint32_t streamType) const;
    virtual void NewStream(const rdhelper::DataStream& stream);
    virtual void RemoteSupportStreamSubscribed(const rdhelper::DataStream& stream,
                                               const rdhelper::ParticipantIdentifier& subscriber, bool subscribed);

    // The module layer's view.
    void SendCommandOnStream(rdhelper::BCommand& command, uint32_t streamType) override;
    void SendCommandAwaitingResponse(rdhelper::BCommand& command, uint32_t streamType) override;
    rdclientbase::RCAccessControl GetEffectiveAccessControl() const override;
    rdclientbase::RCAccessControl GetOwnAccessControl() const;
    rdclientbase::RCAccessControl GetPartnerAccessControl() const;
    uint64_t GetNegotiatedFlags() const override;
    bool IsAutomatedSendFileSession() const override;
    std::wstring GetPartnerDisplayName() const override;
    uint32_t GetNegotiatedVersion() const { return m_negotiatedVersion.load(); }
    std::vector<uint8_t> GetPendingRequests() const;
    const std::shared_ptr<rddatatransceiver::DataTransceiverManager>& GetDataTransceiverManager() const
    {
        return m_dataTransceiverManager;
    }
    const std::shared_ptr<IRSModuleFactory>& GetModuleFactory() const { return m_moduleFactory; }

    // The session's module manager; empty when it has none (any more).
    virtual std::shared_ptr<RSModuleManager_Base> GetModuleManager() const = 0;
    // Hands the command to the module manager when the session's state is in the mask; false,
    // logged, otherwise or without a manager.
    bool ForwardToModuleManager(const rdhelper::BCommand& command, uint32_t stateMask);
    // A session command (class 4) of the partner: for the modules, while Running only.
    bool ProcessRDCommand(const rdhelper::BCommand& command);

    // The access-control exchange (version 2 only). Apply takes the partner's record, makes the
    // effective one the more restrictive of the two, creates the modules the result permits and
    // marks the access controls applied; Send tells the partner the own record.
    bool ApplyRemoteAccessControls(const rdhelper::BCommand& command);
    void SendAccessControls();
    bool AreModulesDiscovered() const { return m_modulesDiscovered.load(); }
    bool AreAccessControlsApplied() const { return m_accessControlsApplied.load(); }

protected:
    // Final step of a teardown, on entering Ending.
    virtual bool TeardownSession();
    // On entering Ended: raises event 1015.
    virtual bool DestroySession();
    rdhelper::LogRepeatLimiter& PartnerLog() const { return *m_log; }
    // Only the low five bits are taken.
    void SetNegotiated(uint32_t version, uint64_t flags);
    void SetModulesDiscovered() { m_modulesDiscovered.store(true); }
    // Replaces the own record, and the effective one with it (before the exchange only).
    void SetOwnAccessControl(const rdclientbase::RCAccessControl& record);

private:
    struct StreamMetaData {
        uint32_t streamId = 0;
        bool registrationPending = true;
        // The held-back commands' wire forms one after another, in caching order: a command kept
        // as an object holds allocations of its own that the flush would free one by one, and
        // over twice the memory to walk.
        std::vector<uint8_t> cached;
        std::size_t cachedCount = 0;
        // The cache ran over: the session is being torn down and the stream takes nothing more.
        bool overflowed = false;
    };
    enum class Watchdog { Setup, Teardown, SessionEnd };

    // setState limited to the states of `fromMask`: a transition that lost its race to another
    // changes nothing. Returns the state before.
    uint32_t ChangeState(uint32_t newState, uint32_t fromMask);
    void OnStateChanged(uint32_t state);
    void SetTeardownSource(uint32_t source);
    bool TrySessionTeardown();
    bool Received_SessionTeardown();
    bool Received_SessionEnd();
    void SendSessionTeardownResponse();
    void SendSessionEnd();
    void SendTerminateToProcesses() const;
    void RaiseStateChanged(uint32_t state) const;
    void ShowSetupTimeoutMessage() const;
    // Removes the first pending request the command answers; true when one was removed.
    bool RemovePendingCommand(uint8_t answerType);
    void AddPendingCommand(uint8_t requestType);
    bool HasPendingRequests() const;

    void StartWatchdog(Watchdog kind, std::chrono::seconds duration, void (CRemoteSupportSession::*callback)());
    void StopWatchdog(Watchdog kind);
    void TimerCallbackSessionSetup();
    void TimerCallbackSessionTeardown();
    void TimerCallbackSessionEnd();

    void RegisterStream(uint32_t streamType);
    void StreamRegisteredCallback(uint32_t streamType, const rdhelper::BCommand& answer,
                                  rdclientbase::ECallbackResult result);
    // The stream ID to send on now, or false (the command was cached, or dropped).
    bool GetStreamIDForStreamTypeWithCaching(uint32_t streamType, uint32_t& streamId,
                                             const rdhelper::BCommand& command);
    void SendBCommand(rdhelper::BCommand& command, uint32_t streamId);
    // Whether a received command's stream parameter names a stream of this session.
    bool IsSessionStream(uint32_t streamId) const;
    rdhelper::ParticipantIdentifier OwnParticipant() const;

    mutable std::mutex m_stateLock;
    uint32_t m_state = StatefulSessionState::Setup;
    mutable std::mutex m_teardownSourceLock;
    uint32_t m_teardownSource = TeardownSource::None;
    std::atomic<uint64_t> m_negotiatedFlags{0};
    std::atomic<uint32_t> m_negotiatedVersion{0};
    std::atomic<bool> m_modulesDiscovered{false};
    std::atomic<bool> m_accessControlsApplied{false};

    mutable std::mutex m_accessLock;
    rdclientbase::RCAccessControl m_ownAccess;
    rdclientbase::RCAccessControl m_partnerAccess;
    rdclientbase::RCAccessControl m_effectiveAccess;

    const std::shared_ptr<rddatatransceiver::DataTransceiverManager> m_dataTransceiverManager;
    const std::shared_ptr<IRSModuleFactory> m_moduleFactory;

    const rdhelper::RSCommandAnswerTable m_answerTable;
    mutable std::mutex m_pendingLock;
    std::deque<uint8_t> m_pending;

    mutable std::mutex m_timerLock;
    std::shared_ptr<rdhelper::RecurringTimer> m_setupTimer;
    std::shared_ptr<rdhelper::RecurringTimer> m_teardownTimer;
    std::shared_ptr<rdhelper::RecurringTimer> m_endTimer;

    mutable std::mutex m_streamsLock;
    std::map<uint32_t, StreamMetaData> m_streams;
    // The partner's remote-support streams that this side subscribed to, by ID.
    std::set<uint32_t> m_partnerStreams;
    const std::map<uint32_t, std::shared_ptr<rdshared::StreamRegistrationRequest>> m_streamProperties;
    boost::signals2::scoped_connection m_newStreamConnection;
    boost::signals2::scoped_connection m_subscribedConnection;

    // A partner can make the session log once per command it sends.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
};

} // namespace rdremotesupport
