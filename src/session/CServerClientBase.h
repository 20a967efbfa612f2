// The base of every session object of the GUI process, on either side: it holds the session's
// connection parameters, its pseudo socket to the service, the session manager that made it and
// the partner's information, and gives all session kinds the same session-level operations:
// answers to the partner's access-control requests, removing a meeting participant, starting VPN,
// the entry point of the IPC commands addressed to the session, the quality settings and read
// access to what the partner told about itself.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "ipc/IIpcCommandHandler.h"
#include "session/InfoCommandHandlerBase.h"
#include "session/RCAccessControl.h"
#include "session/TQualitySettingsStruct.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rdshared {

class CConnectParam;
class CParticipantManager;
class CPseudoSocket;
class IMessageBox;
class ISessionManager;

// The three things a session owns. The remote-support session derives from it directly.
class CConnectionHandler {
public:
    explicit CConnectionHandler(std::shared_ptr<CConnectParam> connectParam = {});
    virtual ~CConnectionHandler();
    CConnectionHandler(const CConnectionHandler&) = delete;
    CConnectionHandler& operator=(const CConnectionHandler&) = delete;

    // Gives the participant manager the own identifier (own ID high, session ID low) and starts
    // its full synchronisation with the service; a meeting also sets the default session options.
    // Without connection parameters or a participant manager it logs and does nothing.
    virtual void InitParticipantManager();
    virtual void SetSocket(std::shared_ptr<CPseudoSocket> socket);
    virtual void SetSessionManager(std::weak_ptr<ISessionManager> sessionManager);

    const std::shared_ptr<CConnectParam>& GetConnectParam() const { return m_connectParam; }
    // Whether the session's connection is a meeting's.
    bool IsMeetingConnection() const;
    const std::shared_ptr<CPseudoSocket>& GetSocket() const { return m_socket; }
    std::weak_ptr<ISessionManager> GetSessionManager() const { return m_sessionManager; }
    // 0 without connection parameters.
    uint32_t GetSessionID() const;

    // The own ID of a session: the first local IPv4 address on the direct-LAN path, otherwise
    // the client setting "ClientIdOfSession".
    static uint32_t OwnIdOfSession(const CConnectParam& connectParam);

private:
    std::shared_ptr<CConnectParam> m_connectParam;
    std::weak_ptr<ISessionManager> m_sessionManager;
    std::shared_ptr<CPseudoSocket> m_socket;
};

class CServerClientBase : public CConnectionHandler, public rdinterprocessbase::IIpcCommandHandler {
public:
    using WhatAccess = rdclientbase::RCAccessControl::WhatAccess;
    using QualitySlot = std::function<void(const TQualitySettingsStruct& before, const TQualitySettingsStruct& after)>;

    // The access-control answer to the partner (session command, class 4).
    static constexpr uint8_t AnswerCommandType = 22;
    static constexpr uint8_t ParamAnswerSubject = 1;
    static constexpr uint8_t ParamAnswerGranted = 2;
    static constexpr uint8_t ParamAnswerTarget = 3;
    static constexpr uint8_t ParamAnswerError = 4;
    static constexpr uint32_t AnswerFormPlain = 2;
    static constexpr uint32_t AnswerFormParticipant = 1;
    // Sent to the service after a granted answer while the session has no presenter.
    static constexpr uint8_t NoPresenterCommandType = 9;
    static constexpr uint32_t NoPresenterValue = 4;
    // Meeting command that removes a participant, and its parameters.
    static constexpr uint8_t RemoveParticipantCommandType = 5;
    static constexpr uint8_t ParamForceEndMeeting = 100;
    static constexpr uint8_t ParamVictim = 101;
    // Session-control command that starts VPN.
    static constexpr uint8_t StartVpnCommandType = 8;
    // Session-control command that terminates the session.
    static constexpr uint8_t TerminateCommandType = 4;
    // Meeting command types dispatched to the session once applied.
    static constexpr uint8_t MeetingRemoveParticipant = 5;
    static constexpr uint8_t MeetingPresenterChange = 6;
    static constexpr uint8_t MeetingRequestPresenterHandover = 18;
    // Event properties of the new-client event.
    static constexpr int32_t PropertySession = 1000;
    static constexpr int32_t PropertyParticipant = 1001;

    explicit CServerClientBase(std::shared_ptr<CConnectParam> connectParam = {});
    ~CServerClientBase() override;

    // 1 the incoming side, 2 the controlling side.
    virtual int GetSessionSide() = 0;
    virtual bool StartDirectionChange(bool flag, uint64_t value);

    // The answer to an access-control request of the partner, in the plain form, the participant
    // form and the form that follows a message box. Without a socket nothing is sent (logged).
    virtual void SendAnswer(WhatAccess what, bool granted);
    virtual void SendAnswer(WhatAccess what, bool granted, const rdhelper::ParticipantIdentifier& participant);
    virtual void SendAnswer(WhatAccess what, bool granted, const rdhelper::ParticipantIdentifier& requester,
                            const rdhelper::ParticipantIdentifier& target, const std::shared_ptr<IMessageBox>& box);
    // The participant form for the requester with the target added; sent once.
    void SendAnswer(WhatAccess what, bool granted, const rdhelper::ParticipantIdentifier& requester,
                    const rdhelper::ParticipantIdentifier& target);

    // Stores the new settings in the connection parameters and announces (old, new), also when
    // nothing changed. Nothing without connection parameters.
    virtual void SetQualitySettings(const TQualitySettingsStruct& settings);
    // True only for a meeting command (class 6) and the terminate command (class 2, type 4).
    virtual bool ProcessIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    // Hands the session event of parameter 1 to the partner information; always false.
    virtual bool ReceivedPartnerSessionEvent(const rdhelper::BCommand& command);
    virtual void Received_MeetingRemoveParticipant(const std::shared_ptr<rdhelper::BCommand>& command);
    virtual void HandlePresenterChange(const std::shared_ptr<rdhelper::BCommand>& command);
    virtual void Received_MeetingRequestPresenterHandover(const std::shared_ptr<rdhelper::BCommand>& command);
    virtual void HandleSessionTerminate(const std::shared_ptr<rdhelper::BCommand>& command);

    // The IPC entry: ProcessIpcCommand on the whole object.
    bool HandleIpcCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    // A session registers with no class dispatcher: the GUI's handler offers it the commands of
    // its session ID.
    void GetCommandsToRegister(rdinterprocessbase::IpcCommandTable& table) override;

    // Whether the session has finished starting (an incoming session: the partner's information
    // has been handled). A session that does not follow its start counts as started.
    virtual bool IsSessionActive() const { return true; }
    // Whether the partner takes version-1 voice: a meeting always does; a session that does not
    // track the partner's capabilities takes it that the partner does.
    virtual bool IsFeatureSupported() const { return true; }

    // Empty without connection parameters.
    std::shared_ptr<CParticipantManager> GetParticipantManager() const;
    // The invalid identifier (logged) without connection parameters or participant manager.
    rdhelper::ParticipantIdentifier GetMyParticipantIdentifier() const;
    // The defaults without connection parameters.
    TQualitySettingsStruct GetQualitySettings() const;
    // An empty connection without connection parameters.
    boost::signals2::connection ConnectQualitySettingsChanged(const QualitySlot& slot);

    // The participant's display name in the session's participant manager; without one the text
    // of "IDS_UNKNOWN_REMOTE_PARTNER_NAME".
    static std::wstring GetParticipantDisplayNameOf(const std::shared_ptr<CServerClientBase>& session,
                                                    const rdhelper::ParticipantIdentifier& participant, int flags);
    static std::wstring GetParticipantNameOf(const std::shared_ptr<CServerClientBase>& session, int flags);

    // Asks the service to remove the victim (the invalid identifier: the own participant) or, with
    // forceEndMeeting, to end the meeting. Nothing without a socket.
    void SendRemoveParticipant(bool forceEndMeeting, const rdhelper::ParticipantIdentifier& victim);
    // Starts VPN with every pending participant that subscribes to the own VPN stream and whose
    // VPN stream the own participant subscribes to; the others stay pending.
    void SendStartVpnIfAvailable();
    void AddPendingVpnParticipant(const rdhelper::ParticipantIdentifier& participant);
    std::set<rdhelper::ParticipantIdentifier> GetPendingVpnParticipants() const;

    void SetSessionStatistics(uint64_t first, uint64_t second, const std::wstring& connectionType);
    void SetStatisticsFlag(bool flag);
    uint64_t GetFirstTrafficCounter() const;
    uint64_t GetSecondTrafficCounter() const;
    std::wstring GetConnectionTypeText() const;
    bool GetStatisticsFlag() const;

    // Raises the new-client event with the session ID and the participant of parameter 248.
    void RaiseNewClientUpAndRunningEvent(const std::shared_ptr<rdhelper::BCommand>& command);

    // The participants that added an audio or video source; the list only grows, up to
    // kMaxMediaSources (a partner names the participants). The first announcement of a
    // participant raises the event that a source was added (session ID, participant); the
    // recorder asks only these participants for consent.
    static constexpr std::size_t kMaxMediaSources = 256;
    void AnnounceMediaSource(const rdhelper::ParticipantIdentifier& participant);
    bool IsMediaSourceKnown(const rdhelper::ParticipantIdentifier& participant) const;
    // The record as Custom, its SwitchSides taken from the outgoing side's view-desktop value when
    // outgoing connections are allowed, else Denied.
    static rdclientbase::RCAccessControl AccessControlForSwitchSides(const rdclientbase::RCAccessControl& record);

    // The partner information; set by the session kinds.
    void SetPartnerInformation(std::shared_ptr<InfoCommandHandlerBase> info);
    const std::shared_ptr<InfoCommandHandlerBase>& GetPartnerInformation() const { return m_partnerInformation; }

    // Forwarders to the partner information. Without it (or without connection parameters where
    // the answer needs them) they log and answer what an unknown partner answers.
    int32_t GetPartnerPlatform() const;
    std::wstring GetPartnerVersionText() const;
    std::wstring GetPartnerUpdateVersionText() const;
    windowssessionevent::WindowsSessionEventValues GetPartnerLogonState() const;
    windowssessionevent::WindowsSessionEventValues GetPartnerLockState() const;
    bool IsPartnerPhoneConferenceSupported() const;
    bool IsPartnerAudioSupported() const;
    bool IsPartnerVideoSupported() const;
    bool IsPartnerFileBoxSupported() const;
    std::wstring GetPartnerAccountText() const;
    std::wstring GetPartnerNameText() const;
    void SetPartnerSessionEvent(uint32_t event);

    // The last answer sent for the presenter hand-over and the check state of its message box.
    bool GetPresenterHandoverGranted() const { return m_presenterHandoverGranted.load(); }
    // The grant for one presenter switch: true once for each yes sent.
    bool TakePresenterHandoverGranted() { return m_presenterHandoverGranted.exchange(false); }
    bool GetPresenterHandoverCheckState() const { return m_presenterHandoverCheckState; }

private:
    // The participant form's command, not yet sent.
    rdhelper::BCommand BuildParticipantAnswer(WhatAccess what, bool granted,
                                              const rdhelper::ParticipantIdentifier& participant);
    void ApplyMeetingCommand(std::shared_ptr<rdhelper::BCommand> command);
    // The partner information, logged when missing.
    const InfoCommandHandlerBase* PartnerInformation(const char* operation) const;

    mutable std::mutex m_mediaSourcesLock;
    std::set<rdhelper::ParticipantIdentifier> m_mediaSources;
    mutable std::recursive_mutex m_pendingVpnLock;
    std::set<rdhelper::ParticipantIdentifier> m_pendingVpn;
    mutable std::mutex m_statisticsLock;
    uint64_t m_firstTrafficCounter = 0;
    uint64_t m_secondTrafficCounter = 0;
    std::wstring m_connectionTypeText;
    bool m_statisticsFlag = false;
    // Set by the answer (main thread), taken by the meeting's switch (IPC thread).
    std::atomic<bool> m_presenterHandoverGranted{false};
    bool m_presenterHandoverCheckState = false;
    std::shared_ptr<InfoCommandHandlerBase> m_partnerInformation;
};

} // namespace rdshared

namespace rdhelper {
// "[high,low]" in decimal.
std::wostream& operator<<(std::wostream& out, const ParticipantIdentifier& participant);
} // namespace rdhelper
