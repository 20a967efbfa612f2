// One network session's information record: its identifiers, what the master and the partner told
// about it, the transport session that carries it, the session key, and the 28 members that each
// look after one concern of the session. Only the registry makes records and always hands them out
// through shared pointers; the record holds its transport session weakly, and members reach one
// another through the record, which owns them. Every record gets every member; a member decides
// from the record's fields whether it has anything to do.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/GenericSessionIdentifier.h"
#include "network/RDSessionInformationMember.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace rdasiolib {
class RemoteSession;
}

namespace rdhelper {
class CAESEncryption;
}

class MeetingAccessControl;

namespace rdclientbase {
class CInteractionDefaults;
}

namespace rdnetwork {

class RDSessionInformationManager;

// The session members, in the record's order.
class CCommandSender;
class LegacyDataCmdSender;
class StreamedDataCmdSender;
class MeetingAuthenticationSender;
class MeetingCommandSender;
class RSCommandSender;
class RDCommandSender;
class CCommandReceiver;
class LegacyDataCmdReceiver;
class MeetingAuthenticationReceiver;
class MeetingCommandReceiver;
class RSCommandReceiver;
class RDCommandReceiver;
class AskConfirmationWatcher;
class BandwidthTest;
class CarrierControl;
class LocalConnectionGuard;
class SessionControl;
class DirectionControl;
class IPCHandler;
class MeetingAuthentication;
class MeetingInfo;
class MeetingRouterAuthentication;
class CPersistentParticipantManager;
class PseudoRoutableCmdHandler;
class SessionStatistics;
class StreamManagerAsio;
class RDConsoleHandler;

class DataCmdSender;
class PacketTracer;

// The session-mode block: what the master's route answer gives the outgoing side and the partner
// sends as CMD_SESSIONMODE to the incoming side. 28 bytes on the wire, little-endian.
struct tSessionMode {
    static constexpr std::size_t kSize = 28;
    // The older form without the last two words.
    static constexpr std::size_t kShortSize = 20;

    uint32_t Word0 = 0;
    // Bytes per second for the legacy data sender; 0 for no limit.
    uint32_t BandwidthLimit = 0;
    uint32_t Word8 = 0;
    // The last word of CMD_REQUESTCONNECT.
    uint32_t ActionID = 0;
    uint8_t Byte16 = 0;
    uint8_t Byte17 = 0;
    // Zero as this side writes it; a partner's bytes are kept as they came, since the block is
    // handed on unchanged.
    std::array<uint8_t, 2> Bytes18{};
    uint32_t Word20 = 0;
    uint32_t Word24 = 0;

    std::array<uint8_t, kSize> ToBytes() const;
    // The first kSize bytes; a shorter block leaves the rest zero.
    static tSessionMode FromBytes(const uint8_t* data, std::size_t length);
    bool operator==(const tSessionMode&) const = default;
};

// What meetings keep in the record; written by the session creators and the meeting members.
struct SessionMeetingBlock {
    SessionMeetingBlock();
    ~SessionMeetingBlock();

    rdhelper::MeetingIdentifier Identifier;
    // The number of the meeting control that routes the session's meeting (its cache files and
    // its statistics report carry it); 0 until the master has named the meeting.
    uint32_t MeetingControlNumber = 0;
    // The identifier's number: 0 for a new meeting the master has not named yet.
    uint32_t MeetingNumber() const { return static_cast<uint32_t>(Identifier.GetNumber()); }
    // Hand-over parameter 17.
    std::wstring Text;
    std::shared_ptr<rdclientbase::CInteractionDefaults> InteractionDefaults;
    std::shared_ptr<MeetingAccessControl> AccessControl;
    // Not 0: the session's legacy data go out as directed data for that session.
    uint64_t DirectedSessionID = 0;

    // What a meeting's connect request and the master's answer give; bit 0 of the flags: the
    // meeting is password-protected. The password stays in memory only and is never logged.
    static constexpr uint32_t kFlagPassword = 1;
    uint32_t Flags = 0;
    std::wstring Password;
    // The salt of the password proof; then the one the master's answer names.
    uint32_t SaltWord = 0;
    // Not 0: the master gave the session a session mode (the host's side).
    uint32_t SessionModeFlag = 0;
    // The client ID of the meeting's organizer as the router's admission of this side named it
    // (the authentication result); 0 on the host's side and before the admission. A pseudo router
    // of this session makes a partner an Organizer only when it is this one.
    std::atomic<uint32_t> OrganizerClientID{0};
    uint32_t AccountID = 0;
    // The GUI's logged-in account and its picture (a serialised command, the address in
    // parameter 100).
    uint32_t LoggedInAccountID = 0;
    rdhelper::ByteArrayTuple AccountPicture;
    bool RequestValue23 = false;

    // The router's latest meeting information, handed to the GUI with every meeting state; empty
    // until the router sends some.
    rdhelper::ByteArrayTuple MeetingInfoBytes;
    // Whether the GUI may be told the meeting password with the meeting states. Nothing sets it
    // yet.
    bool CredentialsReportFlag = false;
    // Handed to the GUI with the session after its login; nothing sets it yet.
    uint32_t ForwardedValueA = 0;
};

// Instant-support values of the record.
struct SessionSupportBlock {
    static constexpr uint32_t kCallingSide = 1;
    static constexpr uint32_t kProviderSide = 2;

    // The case texts: 0 to 9 the custom fields, then the API text, creation and expiry times, the
    // note and the end customer's name and e-mail.
    static constexpr std::size_t kCaseTextCount = 16;
    static constexpr std::size_t kTextCustomAPI = 10;
    static constexpr std::size_t kTextCreatedAt = 11;
    static constexpr std::size_t kTextValidUntil = 12;
    static constexpr std::size_t kTextNote = 13;
    static constexpr std::size_t kTextEndCustomerName = 14;
    static constexpr std::size_t kTextEndCustomerEmail = 15;

    rdhelper::SupportSessionIdentifier Identifier;
    uint32_t SupportSessionFlags = 0;
    // The provider side checks the caller's password against these.
    rdhelper::ByteArrayTuple PasswordVerifier;
    rdhelper::ByteArrayTuple Salt;
    uint32_t SupportAccountID = 0;
    uint32_t SupportCompanyID = 0;
    // 0: the case is assigned to no account.
    uint32_t AssignedAccount = 0;
    std::wstring AssignedAt;
    std::array<std::wstring, kCaseTextCount> CaseTexts;
};

class RDSessionInformation : public RemoteSessionOwner {
public:
    ~RDSessionInformation() override;
    RDSessionInformation(const RDSessionInformation&) = delete;
    RDSessionInformation& operator=(const RDSessionInformation&) = delete;

    std::weak_ptr<rdasiolib::RemoteSession> GetRemoteSession() const override { return RemoteSession; }

    // EncryptionStatus 1 or 2.
    bool IsEncryptionReady() const;
    // The session key's crypt of the first (encrypt) or second (decrypt) direction context, in
    // place; false without a key.
    bool EncryptWithSessionKey(uint8_t* data, uint32_t length, uint32_t position);
    bool DecryptWithSessionKey(uint8_t* data, uint32_t length, uint32_t position);

    // Member 1 to 28 in declaration order (1 the command sender, 28 the console handler); null
    // for an empty slot or another number.
    RDSessionInformationMember* GetMember(int number) const;

    // The sender in use; set once the members exist and swapped when the streams start.
    DataCmdSender* GetCurrentDataCmdSender() const { return CurrentDataCmdSender.load(); }
    DataCmdSender* ExchangeCurrentDataCmdSender(DataCmdSender* sender) { return CurrentDataCmdSender.exchange(sender); }

    // Set by the registry when it wraps the new record.
    std::weak_ptr<RDSessionInformation> WeakThis;
    tSessionMode SessionMode;
    bool PartnerInfoReceived = false;
    uint32_t ConnectionMode = 0;
    // The mode an incoming session's partner logs in with, as it says: for the incoming-connection
    // log only, never for what the session may do.
    uint32_t PartnerConnectionMode = 0;
    // UTC, seconds.
    int64_t CreationTime = 0;
    bool IsLanSession = false;
    bool DirectionFlag = false;
    bool HasConnectData = false;
    uint8_t RouteAnswerFlag = 0;
    std::optional<uint32_t> PresetValue;
    // The attached transport session's ID; the number in the per-session log prefixes.
    uint64_t RemoteSessionID = 0;
    // "{...}", made with the record.
    std::wstring SessionGuid;
    // This client's own ID.
    uint32_t OwnID = 0;
    // The ID the connection was made to on this side.
    uint32_t TargetID = 0;
    bool IsOutgoing = false;
    // The OS user session whose processes serve the session; -1 for none.
    int32_t OSSessionID = -1;
    // The registry's key; travels as parameter 252 between the service and the GUI processes.
    uint32_t RDSessionID = 0;
    // 2 outgoing, 4 incoming: also the process types that serve the session.
    uint32_t Direction = 0;
    std::wstring ParticipantName;
    bool StreamsStarted = false;
    // The partner's client ID as its identification, the connection request or the route answer
    // named it.
    uint32_t PartnerID = 0;
    // The partner ID as dialled.
    uint32_t DialledPartnerID = 0;
    // The partner's ID as dialled, or, until an incoming partner's information names it, as its
    // connection named it.
    uint32_t KnownPartnerID() const { return DialledPartnerID != 0 ? DialledPartnerID : PartnerID; }
    std::array<std::wstring, 3> PartnerTexts;
    bool IsMeeting = false;
    std::wstring RouterText;
    uint32_t PartnerProtocolVersion = 0;
    // Bit 16 selects the second encryption negotiation.
    uint32_t PartnerCapabilities = 0;
    // 0 no key yet, 1 key in place both ways, 2 set by the meeting and gateway set-up, 3 the
    // initiator waits for the partner's confirmation.
    std::atomic<uint32_t> EncryptionStatus{0};
    // An incoming session announced to its processes whose login has not succeeded yet: nothing
    // has proved the partner, so its partial commands are held to the small bound below.
    std::atomic<bool> LoginPending{false};
    // The partial commands of the legacy data and of the streams together.
    std::atomic<uint64_t> PartialCommandBytes{0};
    static constexpr uint64_t kMaxPartialBytesBeforeLogin = 1u << 20;
    bool PartialCommandsPastLoginBound() const
    {
        return LoginPending.load() && PartialCommandBytes.load() > kMaxPartialBytesBeforeLogin;
    }
    // Set by whichever receiver (legacy data or streams) first ends the session over partial
    // commands, so that the session gets one line and one end.
    std::atomic<bool> PartialCommandsEnding{false};
    std::shared_ptr<rdhelper::CAESEncryption> SessionKey;
    // The partner's legacy public key from the route answer.
    rdhelper::ByteArrayTuple RouteBuffer;
    // The partner's legacy signature key from the connection request.
    rdhelper::ByteArrayTuple RequestBuffer;
    // Route-answer parameters 27 and 28.
    uint32_t RouteWord1 = 0;
    uint32_t RouteWord2 = 0;
    // Parameter 25 of the connect request of an outgoing session to a client ID; kept for later use.
    uint32_t ConnectRequestValue = 0;

    // Meeting admission. Role 2: the record only carries one participant's admission on the
    // organizer's side; it shares the organizer's transport, and its end is the admission's end.
    std::atomic<uint32_t> SessionRole{0};
    // The organizer's record that admits this one (role 2 only).
    std::weak_ptr<RDSessionInformation> AdmittingSession;
    // Set once the meeting's authentication has handed the session over.
    std::atomic<bool> Authenticated{false};
    // Seconds; 0 for none.
    uint32_t SessionTimeLimit = 0;
    // What the router proof sends beside the connect-session value.
    uint32_t ClassicSessionValue = 0;

    SessionMeetingBlock MeetingBlock;
    SessionSupportBlock SupportBlock;

    // Members, in declaration order; destroyed in reverse, after the transport session and the
    // packet tracer are dropped.
    std::unique_ptr<CCommandSender> CCommandSenderMember;
    std::unique_ptr<LegacyDataCmdSender> LegacyDataCmdSenderMember;
    std::unique_ptr<StreamedDataCmdSender> StreamedDataCmdSenderMember;
    std::unique_ptr<MeetingAuthenticationSender> MeetingAuthenticationSenderMember;
    std::unique_ptr<MeetingCommandSender> MeetingCommandSenderMember;
    std::unique_ptr<RSCommandSender> RSCommandSenderMember;
    std::unique_ptr<RDCommandSender> RDCommandSenderMember;
    std::unique_ptr<CCommandReceiver> CCommandReceiverMember;
    std::unique_ptr<LegacyDataCmdReceiver> LegacyDataCmdReceiverMember;
    std::unique_ptr<MeetingAuthenticationReceiver> MeetingAuthenticationReceiverMember;
    std::unique_ptr<MeetingCommandReceiver> MeetingCommandReceiverMember;
    std::unique_ptr<RSCommandReceiver> RSCommandReceiverMember;
    std::unique_ptr<RDCommandReceiver> RDCommandReceiverMember;
    std::unique_ptr<AskConfirmationWatcher> AskConfirmationWatcherMember;
    std::unique_ptr<BandwidthTest> BandwidthTestMember;
    std::unique_ptr<CarrierControl> CarrierControlMember;
    std::unique_ptr<LocalConnectionGuard> LocalConnectionGuardMember;
    std::unique_ptr<SessionControl> SessionControlMember;
    std::unique_ptr<DirectionControl> DirectionControlMember;
    std::unique_ptr<IPCHandler> IPCHandlerMember;
    std::unique_ptr<MeetingAuthentication> MeetingAuthenticationMember;
    std::unique_ptr<MeetingInfo> MeetingInfoMember;
    std::unique_ptr<MeetingRouterAuthentication> MeetingRouterAuthenticationMember;
    std::unique_ptr<CPersistentParticipantManager> ParticipantManagerMember;
    std::unique_ptr<PseudoRoutableCmdHandler> PseudoRoutableCmdHandlerMember;
    std::unique_ptr<SessionStatistics> SessionStatisticsMember;
    std::unique_ptr<StreamManagerAsio> StreamManagerMember;
    std::unique_ptr<RDConsoleHandler> ConsoleHandlerMember;

    std::atomic<DataCmdSender*> CurrentDataCmdSender{nullptr};
    std::shared_ptr<PacketTracer> PacketTracerInstance;
    // Attached when the session's connection is made; a failed lock means there is none.
    std::weak_ptr<rdasiolib::RemoteSession> RemoteSession;

private:
    friend class RDSessionInformationManager;
    RDSessionInformation();
};

// Fills a new record's empty member slots, initialises the members once all exist, and shuts
// them down at the session's end.
class RDSessionInfoInitializer {
public:
    static constexpr int kMemberCount = 28;
    static constexpr int kStatisticsMember = 26;
    // The order CreateMembers makes the members in: 1 to 23, 25, 28, 27, then the participant
    // manager; never the statistics.
    static constexpr std::array<int, kMemberCount - 1> kCreationOrder = {
        1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
        15, 16, 17, 18, 19, 20, 21, 22, 23, 25, 28, 27, 24};

    virtual ~RDSessionInfoInitializer() = default;
    // Every empty slot in creation order; the legacy sender becomes the current data sender as
    // soon as the streamed one exists. Then the packet tracer, when there is none.
    virtual void CreateMembers(RDSessionInformation& session);
    // Members 1 to 28 in declaration order.
    virtual void InitializeMembers(RDSessionInformation& session);
    virtual void ShutdownMembers(RDSessionInformation& session);

protected:
    // Makes member `number` when its slot is empty.
    virtual void CreateMember(RDSessionInformation& session, int number);
};

// What the program uses: this platform's session control and statistics first, then the rest.
class RDSessionInfoInitializerLinux : public RDSessionInfoInitializer {
public:
    void CreateMembers(RDSessionInformation& session) override;
};

} // namespace rdnetwork
