// The record of one session on the GUI side: session ID and connection mode, the partner's ID,
// versions and platform codes, the quality settings with their change signal, the access-control
// record, the meeting and support-session identifiers and the participant manager. Shared by the
// session object, its login, its participant manager, its partner information and the interface.
// An outgoing session's record leaves one line in "Connections.txt" when its last owner lets go.
#pragma once

#include "core/GenericSessionIdentifier.h"
#include "login/LoginValues.h"
#include "session/OutgoingConnectionValues.h"
#include "session/RCAccessControl.h"
#include "session/TQualitySettingsStruct.h"
#include "session/WindowHandle.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdmultimedia {
class MultiMediaChannels;
}

namespace rdshared {

class CConnectionSettings;
class CParticipantManager;
class ISessionManager;

// The routing values of a connection, as the network side creates sessions with them.
struct BuddyRouteInfo {
    uint32_t Value1 = 0;
    uint32_t Value2 = 0;
    uint32_t Value3 = 0;
    std::string Text;
    uint32_t BufferLength = 0;
    std::shared_ptr<uint8_t[]> Buffer;
    uint32_t Value4 = 0;
    std::wstring WideText;
};

// Read by the controlling side's authentication; the login fills it.
struct NearbyAccessInfo {
    bool Enabled = false;
    uint32_t Value = 0;
    std::wstring Text;
};

// The participants' least capacities, as the session kinds compute them for the remote audio.
struct SessionCapacity {
    uint32_t IsSet = 0;
    uint32_t Minimum1 = 0;
    uint32_t Minimum2 = 0;
};

class CConnectParam {
public:
    static constexpr const wchar_t* kConnectionLogName = L"Connections.txt";
    static constexpr std::size_t kLogColumnWidth = 30;
    // A field of the log as written at most: the partner's texts may be of any length.
    static constexpr std::size_t kMaxLogFieldLength = 1024;

    static constexpr uint32_t ModeRemoteControl = 1;
    static constexpr uint32_t ModeFileTransfer = 5;
    static constexpr uint32_t ModeVPN = 6;
    static constexpr uint32_t ModeSessionPlayer = 7;
    static constexpr uint32_t ModeMeeting = 9;
    static constexpr uint32_t ModeRemoteSupport = 10;

    static constexpr uint32_t DirectionAccepted = 1;
    static constexpr uint32_t DirectionChanged = 2;
    static constexpr uint32_t AnnouncedBySession = 1;
    static constexpr uint32_t MeetingOptionDefaultSession = 8;
    // The partner ID that selects the special connection mode (the special-partner flag); the
    // display names show it as the partner's ID.
    static constexpr uint32_t kSpecialPartnerID = 10101;

    // A record registered with the manager's registry; `logOnRelease` says whether it leaves its
    // line in the connection log.
    static std::shared_ptr<CConnectParam> CreateForIncoming(const std::shared_ptr<ISessionManager>& sessionManager,
                                                            bool logOnRelease);
    // The same with the partner text and the mode; logged on release unless it plays a recording.
    static std::shared_ptr<CConnectParam> CreateForOutgoing(const std::wstring& partnerText, uint32_t mode,
                                                            const std::shared_ptr<ISessionManager>& sessionManager);

    CConnectParam();
    // Writes the connection-log line when it is due; never throws.
    ~CConnectParam();
    CConnectParam(const CConnectParam&) = delete;
    CConnectParam& operator=(const CConnectParam&) = delete;

    // Remote control and meetings take their quality settings from the user's settings and
    // announce the change; a meeting also sets the meeting flag.
    void SetConnectionMode(uint32_t mode);
    uint32_t GetConnectionMode() const { return ConnectionMode; }

    bool IsLegacyPartner() const;
    bool IsPartnerLinuxOrMobile() const;
    int GetEffectiveQualityMode() const;

    void SetCapacity(const SessionCapacity& capacity);
    SessionCapacity GetCapacity() const;

    bool IsRemoteSupportSession() const { return !RemoteSupportList.empty() || RemoteSupportFlag; }
    bool GetRemoteSupportFlag() const { return RemoteSupportFlag; }
    void SetRemoteSupportFlag(bool flag) { RemoteSupportFlag = flag; }
    // A send-file request: the send-file flag, or files to send in the remote-support list.
    bool HasSessionMarker() const { return SendFileFlag || !RemoteSupportList.empty(); }

    // The line the record leaves in the log (line feed first), empty when it leaves none. The
    // current time and the local user are the second time and fourth field.
    std::wstring ConnectionLogEntry(const boost::posix_time::ptime& now, const std::wstring& localUser) const;
    // The folder of the connection log: the user's log folder, root's the machine's.
    static std::wstring ConnectionLogFolder();

    std::wstring PartnerText;
    std::wstring SecondText;
    std::wstring ThirdText; // connect-finished parameter 10
    TQualitySettingsStruct QualitySettings;
    boost::signals2::signal<void(const TQualitySettingsStruct& before, const TQualitySettingsStruct& after)>
        QualitySettingsChanged;
    bool UseConnectionSettingsQuality = true;
    rdclientbase::RCAccessControl AccessControl{rdclientbase::RCAccessControl::Undefined};
    BuddyRouteInfo RouteInfo;
    NearbyAccessInfo NearbyAccess;
    uint32_t DirectionState = 0;
    WindowHandle Window = WindowHandle::Null;
    bool AnnouncementFlag = false; // announcement parameter 10
    bool SpecialPartner = false;   // no log line for the fixed special partner
    bool AnnouncementFlag2 = false; // announcement parameter 13
    uint32_t PartnerID = 0;
    uint32_t OpeningValue = 0;
    uint32_t PartnerServerID = 0;
    std::wstring PartnerName;
    std::wstring PartnerSecondName;
    uint32_t LoginValue = 0;
    std::string LoginText;
    uint32_t LoginSendValue1 = 0;
    uint32_t LoginSendValue2 = 0;
    bool PartnerMultiUserSupport = false;
    int32_t PartnerMajorVersion = 0;
    int32_t PartnerMinorVersion = 0;
    // The partner's platform comes with the login's answer on the login thread and with the
    // network side's session information on the I/O thread.
    std::atomic<uint32_t> PartnerPlatform1{0};
    std::atomic<uint32_t> PartnerPlatform2{0};
    std::atomic<uint32_t> PartnerPlatform3{0};
    uint32_t OpeningValue2 = 0; // opening parameter 12
    // The network side's session information sets it on the I/O thread while the interface
    // names the participants by it.
    std::atomic<bool> DirectLAN{false};
    uint32_t AnnouncementValue = 0;
    // Written by a hand-over to a running session while its thread reads it.
    std::atomic<uint32_t> SessionID{0};
    uint32_t ConnectionValue = 0; // opening, connect-finished and reply parameter 24
    bool LegacyPartner = false;
    std::wstring InfoText39; // connect-finished parameter 11
    std::wstring InfoText2;
    bool Flag1 = false;
    std::wstring SessionText; // announcement parameter 11; the log line's last field
    std::wstring AnnouncementText;
    uint32_t Announced = 0;
    bool AuthenticationFlag = false;
    uint32_t AuthenticationValue = 0;
    std::wstring AuthenticationText;
    bool AnnouncementFlag14 = false;
    std::shared_ptr<CParticipantManager> ParticipantManager;
    bool Flag2 = false;
    bool LogOnRelease = false;
    boost::posix_time::ptime StartTime;
    rdhelper::MeetingIdentifier MeetingID{L""};
    std::wstring MeetingText;
    uint32_t MeetingFlagsWord = 0;
    bool MeetingFlag = false;
    // This side organizes the scheduled meeting that MeetingID names: it hosts it, as it hosts a
    // new one.
    bool HostsMeeting = false;
    // The session's commands travel on registered streams: a meeting's do, a classic session's
    // travel on the legacy selectors although it has a participant manager too.
    std::atomic<bool> PartnerUsesRegisteredStreams{false};
    uint32_t ConnectFinishedValue25 = 0;
    std::wstring ConnectFinishedText;
    std::shared_ptr<CConnectionSettings> ConnectionSettings;
    std::shared_ptr<rdmultimedia::MultiMediaChannels> MultiMediaChannels;
    std::list<std::wstring> ConferencePhoneNumbers;
    std::wstring ConferenceText1;
    std::wstring ConferenceText2;
    int32_t ConferenceValue = 4;
    bool ConferenceFlag = false;
    bool ConferenceFlag2 = false;
    uint32_t PartnerMeetingVersion = 0;
    uint32_t LoginValue12 = 0;
    uint32_t ReplyValue28 = 0;
    rdhelper::SupportSessionIdentifier SupportSessionID;
    uint32_t SupportSessionValue = 0;
    uint32_t LoginValue15 = 0;
    uint32_t LoginValue16 = 255;
    uint32_t CompanionValue1 = 0;
    uint32_t CompanionValue2 = 0;
    bool CompanionFlag1 = false;
    bool CompanionFlag2 = false;
    int32_t CompanionSigned = -1;
    uint64_t LoginValue23 = 0;
    std::shared_ptr<void> CompanionPointer;
    bool Flag3 = false;
    std::atomic<uint32_t> ConnectionMode{0};
    // The connection's GUID text, as a recording's header and the session comment name it: the
    // first text the service reports for the session (its session information and hand-over).
    // The service's reports set it on the IPC thread while the interface reads it.
    std::wstring ConnectionGuid() const;
    void SetConnectionGuid(const std::wstring& guid);

private:
    void WriteConnectionLog() const;

    SessionCapacity m_capacity;
    mutable std::mutex m_capacityLock;
    std::wstring m_connectionGuid;
    mutable std::mutex m_connectionGuidLock;

public:
    IncomingConnectionValues Incoming;
    // The partner's account, only once the account service has confirmed the partner's token;
    // 0 while unconfirmed or without one.
    uint32_t VerifiedAccountID = 0;
    PartnerLoginInfo PartnerInfo;
    OutgoingLoginValues OutgoingLogin;
    SessionInformationValues SessionInformation;
    bool SendFileFlag = false;
    // The partner runs the data transceiver (file transfer and sharing); set with the
    // participant-synchronisation flag from the partner's Info or the network side's hand-over.
    bool DataTransceiver = false;
    // Made by the interface for a session the service handed over before any login of its own.
    bool CreatedByHandOver = false;
    // Parallel logins of one group: when one succeeds the others are superseded.
    bool GroupFlag = false;
    uint32_t GroupID = 0;
    // How the connection was started; the session hands it on when it ends.
    int32_t ConnectionStartType = 0;
    bool RemoteSupportFlag = false;
    std::vector<std::wstring> RemoteSupportList;
    // Set by the incoming login: a restore-session token it may accept once (0 for none), the
    // flag of a remote-control mode, and whether a session password was set at authentication.
    uint32_t RestoreSessionToken = 0;
    bool ModeOneFlag = false;
    bool DynamicPasswordFlag = false;
    OutgoingConnectionValues Outgoing;
    // Incoming sessions, from the network side's announcement: the partner's commands are not
    // acted on. The participant list is synchronised in full: the partner speaks the meeting
    // protocols (on the controlling side its Info's flag says so, or the hand-over's), so media
    // go by the enabled channels and the file box is offered.
    bool IgnorePartnerCommands = false;
    bool ParticipantSynchronisation = false;
    // Where the connection parameters come from (5: an incoming session the network side announced).
    uint32_t OriginMarker = 0;
    // A meeting hosted here starts with remote control allowed only when this is set.
    bool RemoteControlAtStart = false;
    // The features this program offers in the session; every edition of it plays the partner's
    // computer sound.
    static constexpr uint32_t FeatureRemoteAudio = 0x20;
    uint32_t FeatureBits = FeatureRemoteAudio;
    bool HasFeature(uint32_t bit) const { return (FeatureBits & bit) != 0; }
};

} // namespace rdshared
