// The registry of one multi-participant session or meeting: who takes part and in which role, what
// each may do, which streams are registered and who receives them, and the session-wide settings.
// Every change is a meeting command (type 11, class 6): local changes are built here and applied
// through the same handlers as the partner side's, each asking the derived class first whether to
// apply it (and forward it). One recursive lock guards the registry; hooks, the derived class's
// validation and sending always run after it is released.
#pragma once

#include "core/BCommand.h"
#include "core/CParticipant.h"
#include "core/ParticipantIdentifier.h"
#include "session/CInteractionDefaults.h"
#include "session/DataStream.h"
#include "session/MeetingAccessControl.h"
#include "session/ParticipantDestination.h"
#include "session/PendingParticipantsList.h"
#include "session/RCAccessControl.h"

#include <boost/core/noncopyable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace rdhelper {
class LogRepeatLimiter;
}

namespace rdclientbase {

class CParticipantManagerBase : private boost::noncopyable {
public:
    using ParticipantIdentifier = rdhelper::ParticipantIdentifier;
    using IdentifierSet = ParticipantIdentifierSet;

    // What the registry-changing operations return.
    enum Status : uint32_t {
        StatusRefused = 1,
        StatusDone = 2,
        StatusNotAllowed = 3,
    };
    // 0: changes refused; 1: synchronisation under way, changes applied but the complete
    // registry not yet there; 2: synchronised.
    enum SyncState : uint32_t {
        SyncNone = 0,
        SyncRunning = 1,
        SyncDone = 2,
    };

    struct AudienceRule {
        uint32_t mode = 0;
        IdentifierSet listed;
    };
    // Audience rule modes: who a rule reaches.
    enum AudienceMode : uint32_t {
        AudienceNobody = 0,
        AudienceFirstPresenter = 1,
        AudienceOwner = 2,
        AudienceAllButOwner = 3,
        AudienceListed = 4,
        AudiencePrivileged = 5,
        AudienceEverybody = 6,
    };
    // The rule kind of participant visibility.
    static constexpr uint32_t kRuleKindVisibility = 4;

    struct RegisteredStream {
        ParticipantIdentifier source;
        uint32_t category = 0;
        rdhelper::DataStream stream;
        IdentifierSet subscribers;
    };

    // Meeting command: type, class, and the parameters every one carries.
    static constexpr uint8_t kMeetingCommandType = 11;
    static constexpr uint8_t kParamState = 101;   // 4 bytes, 1 in the commands built here
    static constexpr uint8_t kParamSubtype = 100; // 1 byte
    static constexpr uint8_t kParamZero = 4;      // 4 bytes, 0
    static constexpr uint32_t kLocalChange = 1;

    enum Subtype : uint8_t {
        SubtypePendingParticipant = 236,
        SubtypeSessionOptions = 237,
        SubtypeDefaultName = 238,
        SubtypeInteractionDefaults = 239,
        Subtype241 = 241,
        Subtype243 = 243,
        SubtypeMeetingAccessControl = 244,
        SubtypeMeetingSwitch = 245,
        SubtypeParticipantFlag = 247,
        SubtypeStreamAudienceRule = 249,
        SubtypeAudienceRule = 250,
        SubtypeParticipant = 252,
        SubtypeRights = 254,
    };

    // Parameters by subtype.
    static constexpr uint8_t kParamOptions = 205;
    static constexpr uint8_t kParamDefaultName = 200;
    static constexpr uint8_t kParamDefaultNameCounter = 201;
    static constexpr uint8_t kParamAccessParticipant = 170;
    static constexpr uint8_t kParamAccessRecord = 171;
    static constexpr uint8_t kParamSwitch = 160;
    static constexpr uint8_t kParamSwitchValue = 161;
    static constexpr uint8_t kParamFlagParticipant = 150;
    static constexpr uint8_t kParamFlag = 151;
    static constexpr uint8_t kParamFlagValue = 152;
    static constexpr uint8_t kParamStreamRuleParticipant = 140;
    static constexpr uint8_t kParamStreamRuleCategory = 141;
    static constexpr uint8_t kParamStreamRuleAction = 142;
    static constexpr uint8_t kParamStreamRuleMode = 143;
    static constexpr uint8_t kParamStreamRuleListed = 145;
    static constexpr uint8_t kParamRuleParticipant = 130;
    static constexpr uint8_t kParamRuleKind = 132;
    static constexpr uint8_t kParamRuleMode = 133;
    static constexpr uint8_t kParamRuleListed = 135;
    static constexpr uint8_t kParamParticipantId = 120;
    static constexpr uint8_t kParamRoles = 121;
    static constexpr uint8_t kParamPrivileged = 123;
    static constexpr uint8_t kParamName = 124;
    static constexpr uint8_t kParamStatus = 125;
    static constexpr uint8_t kParamStreamFeatures = 126;
    static constexpr uint8_t kParamVersion = 127;
    static constexpr uint8_t kParamAccountId = 128;
    static constexpr uint8_t kParamAccountName = 129;
    static constexpr uint8_t kParamRightsParticipant = 113;
    static constexpr uint8_t kParamRightsCategory = 110;
    static constexpr uint8_t kParamRightsBits = 111;
    static constexpr uint32_t kMaxNameLength = 50;

    // Stream subscription command (type 3, class 6).
    static constexpr uint8_t kSubscriptionCommandType = 3;
    static constexpr uint8_t kParamSubscriptionSource = 1;
    static constexpr uint8_t kParamSubscriptionParticipant = 2;
    static constexpr uint8_t kParamSubscriptionStream = 3;
    static constexpr uint8_t kParamSubscribe = 100;

    static constexpr uint32_t kDefaultSessionOptions = 127;
    static constexpr uint32_t kSessionOption4 = 16;
    static constexpr uint32_t kStreamTypeCount = 27;
    // The own participant's flag that lets it decide on join requests.
    static constexpr uint32_t kFlagDecidesJoinRequests = 7;

    // Right categories named by the fixed checks.
    enum Category : uint32_t {
        CategoryAudio = 3,
        CategoryVideo = 4,
        CategoryChat = 5,
        CategoryMarker = 8,
        CategoryWhiteboard = 10,
        CategoryShareFiles = 11,
    };

    // What partners can make the registry hold. A meeting has far fewer participants; a command
    // beyond a bound is refused (status 1) and logged. The own participant and its subscriptions
    // are let in beyond the bounds.
    static constexpr std::size_t kMaxParticipants = 1024;
    // Removed participants stay in the history; once it is full, newcomers are not recorded there.
    static constexpr std::size_t kMaxParticipantHistory = 4 * kMaxParticipants;
    static constexpr std::size_t kMaxRegisteredStreams = 1024;
    static constexpr std::size_t kMaxSubscribersPerStream = kMaxParticipants;
    // Entries of each keyed table: rights, flags, audience rules, access records, switches.
    static constexpr std::size_t kMaxTableEntries = 16 * kMaxParticipants;
    // Participants listed by the audience rules of one table, all rules together.
    static constexpr std::size_t kMaxListedParticipants = 16 * kMaxParticipants;

    explicit CParticipantManagerBase(uint32_t syncState);
    virtual ~CParticipantManagerBase();

    // Virtual operations: what the derived managers fill or override.
    virtual uint32_t RemoveParticipant(const ParticipantIdentifier& id);
    virtual RCAccessControl GetAccessControl() const = 0;
    virtual RCAccessControl::AccessValue GetAccess(RCAccessControl::WhatAccess subject) const = 0;
    virtual void ProcessWrappedCommand(const rdhelper::BCommand& command) = 0;
    virtual uint32_t HandleSyncStateUpdate(const rdhelper::BCommand& command);
    virtual void SetDefaultSessionOptions(bool clearOption4);
    virtual void OnRightsChanged(const ParticipantIdentifier& id, uint32_t category, uint32_t rightBits);
    // Applies a participant-data command (subtype 252): 2, or 3 while not synchronised.
    virtual uint32_t AddParticipant(const rdhelper::BCommand& command);
    virtual void OnParticipantChanged(const ParticipantIdentifier& id, const rdhelper::CParticipant& participant);
    virtual void OnAudienceRuleChanged(const ParticipantIdentifier& id, uint32_t ruleKind, uint32_t mode,
                                       const IdentifierSet& listed);
    virtual void OnStreamAudienceRuleChanged(const ParticipantIdentifier& id, uint32_t category, uint32_t action,
                                             uint32_t mode, const IdentifierSet& listed);
    // Flag 7 of the own participant switches the pending-participants list.
    virtual void OnParticipantFlagChanged(const ParticipantIdentifier& id, uint32_t flag, bool value);
    virtual uint32_t SetSessionOptions(uint32_t options);
    virtual void OnMeetingFlagChanged(uint32_t switchNumber, bool value);
    virtual void OnParticipantRoleChanged(const ParticipantIdentifier& id, uint32_t oldRoleBits, uint32_t newRoleBits);
    // True when the command is to be applied here; the derived class forwards it where needed.
    virtual bool ValidateAndDistributeCommand(const rdhelper::BCommand& command) = 0;
    virtual uint32_t HandleAdminUpdate(const rdhelper::BCommand& command);
    virtual bool AddRightsOfParticipantDefault(const ParticipantIdentifier& id, uint32_t roleWord);
    virtual void OnParticipantAdded(const ParticipantIdentifier& id);
    virtual void OnSessionOptionsChanged();
    // Sends a stream subscription command.
    virtual void SendCommand(const std::shared_ptr<rdhelper::BCommand>& command) = 0;
    virtual void SendWrappedCommand(const rdhelper::BCommand& command, uint32_t priority) = 0;
    // Replaces the access-control record unless the stored one has a higher priority.
    virtual void SetAccessControlWithPriority(const RCAccessControl& record, uint32_t priority);
    virtual void ReservedHook();

    // Participants.
    std::vector<ParticipantIdentifier> GetParticipantIdentifiers() const;
    unsigned GetParticipantCount() const;
    bool HasParticipant(const ParticipantIdentifier& id) const;
    // A copy; for an unknown participant a record of the invalid identifier.
    rdhelper::CParticipant GetParticipant(const ParticipantIdentifier& id) const;
    // Every participant ever added, the removed ones too.
    std::vector<ParticipantIdentifier> GetParticipantHistory() const;
    ParticipantIdentifier GetMyParticipantIdentifier() const;
    rdhelper::CParticipant GetMyParticipant() const;
    void SetMyParticipantIdentifier(const ParticipantIdentifier& id);
    uint32_t GetSyncState() const;

    bool IsPresenter(const ParticipantIdentifier& id) const;
    bool IsOrganizer(const ParticipantIdentifier& id) const;
    bool IsParticipantPresenter(const ParticipantIdentifier& id) const { return IsPresenter(id); }
    bool IsParticipantOrganizer(const ParticipantIdentifier& id) const { return IsOrganizer(id); }
    bool AmIPresenter() const;
    bool AmIOrganizer() const;
    ParticipantIdentifier GetFirstPresenter() const;
    // The first participant, in identifier order, with the presenter bit: in a controlling session
    // the partner. The zero identifier when there is none.
    ParticipantIdentifier FindFirstParticipantWithFlag() const { return GetFirstPresenter(); }
    // Kind 0, in identifier order: every participant whose role bits share a bit with the mask.
    ParticipantDestination GetParticipantsWithRole(uint32_t roleMask) const;
    // 2 visible, 1 not (or unknown).
    uint32_t IsParticipantVisible(const ParticipantIdentifier& id) const;
    std::vector<ParticipantIdentifier> GetVisibleParticipantIdentifiers() const;
    bool HasCurrentVersion(const ParticipantIdentifier& id) const;

    uint32_t SetParticipantRole(const ParticipantIdentifier& id, uint32_t roleBits);
    void SetParticipantStatus(const ParticipantIdentifier& id, uint32_t status);
    bool SetParticipantName(const ParticipantIdentifier& id, const std::wstring& name);
    bool SetMyAccountId(uint32_t accountId);
    bool SetMyAccountName(const std::string& accountName);
    // The own participant's account picture address; an equal address changes nothing.
    bool SetMyPictureURL(const std::string& url);

    // Rights.
    uint32_t GetRights(const ParticipantIdentifier& id, uint32_t category) const;
    bool HasRights(const ParticipantIdentifier& id, uint32_t category, uint32_t bits) const;
    uint32_t AddParticipantRights(const ParticipantIdentifier& id, uint32_t category, uint32_t bits);
    uint32_t RemoveParticipantRights(const ParticipantIdentifier& id, uint32_t category, uint32_t bits);
    uint32_t SendRightsCommand(const ParticipantIdentifier& id, uint32_t category, uint32_t bits);

    // Session-wide records and switches.
    uint32_t SetMeetingAccessControl(const ParticipantIdentifier& id, const MeetingAccessControl& access);
    // The participant's meeting access control, when it has one.
    bool GetMeetingAccessControl(const ParticipantIdentifier& id, MeetingAccessControl& access) const;
    uint32_t SetInteractionDefaults(const CInteractionDefaults& defaults);
    CInteractionDefaults GetInteractionDefaults() const;
    // A template that IsDefaultNameTemplate refuses is logged and changes nothing (1).
    uint32_t SetDefaultName(const std::wstring& name, uint32_t counter);
    // Whether a default-name template (boost::format, the counter its argument) may be kept: empty
    // (no default name), or at most kMaxNameLength characters with exactly one directive, which
    // formats the counter, and no width or precision beyond kMaxNameLength. Any other builds names
    // of any length, or none.
    static bool IsDefaultNameTemplate(const std::wstring& pattern);
    std::wstring GetDefaultName() const;
    uint32_t GetDefaultNameCounter() const;
    uint32_t GetSessionOptions() const;
    uint32_t GetAccessControlPriority() const;
    uint32_t SetMeetingSwitch(uint32_t switchNumber, bool value);
    bool IsMeetingSwitchSet(uint32_t switchNumber) const;
    uint32_t SetParticipantFlag(const ParticipantIdentifier& id, uint32_t flag, bool value);
    bool GetParticipantFlag(const ParticipantIdentifier& id, uint32_t flag) const;

    // Audience rules.
    uint32_t SetAudienceRule(const ParticipantIdentifier& id, uint32_t ruleKind, uint32_t mode,
                             const IdentifierSet& listed);
    uint32_t ResetAudienceRule(const ParticipantIdentifier& id, uint32_t ruleKind);
    uint32_t SetStreamAudienceRule(const ParticipantIdentifier& id, uint32_t category, uint32_t action, uint32_t mode,
                                   const IdentifierSet& listed);
    bool GetAudienceRule(const ParticipantIdentifier& id, uint32_t ruleKind, AudienceRule& rule) const;
    bool GetStreamAudienceRule(const ParticipantIdentifier& id, uint32_t category, uint32_t action,
                               AudienceRule& rule) const;
    bool IsAllowedByAudienceRule(const ParticipantIdentifier& owner, const ParticipantIdentifier& target,
                                 uint32_t ruleKind) const;

    // Streams.
    static uint32_t GetStreamCategory(uint32_t streamType);
    static std::vector<uint64_t> GetSupportedStreamFeatures();
    static std::vector<uint64_t> GetDefaultStreamFeatures();
    uint32_t AddRegStream(const rdhelper::DataStream& stream);
    uint32_t RemoveRegStream(uint32_t streamId);
    ParticipantIdentifier GetStreamSource(uint32_t streamId) const;
    uint32_t ModifySubscriber(const rdhelper::BCommand& command);
    void CheckAndSubscribeNewStream(const rdhelper::DataStream& stream);
    uint32_t GetRegisteredStream(uint32_t streamId, rdhelper::DataStream& stream) const;
    uint32_t GetStreamSubscribers(uint32_t streamId, IdentifierSet& subscribers) const;
    // A copy of every registered stream with its subscribers, by stream ID.
    std::map<uint32_t, RegisteredStream> GetRegisteredStreams() const;
    uint32_t FindStreamOfParticipant(const ParticipantIdentifier& source, uint32_t category) const;
    void UnsubscribeStream(uint32_t streamId);
    static std::shared_ptr<rdhelper::BCommand> BuildSubscriptionCommand(uint32_t streamId, bool subscribe);

    // Applies any meeting command of type 11.
    uint32_t UpdateManagerByCommand(const rdhelper::BCommand& command);
    // A fresh meeting command of the subtype, as the local changes are built, with room for
    // `bodyParams` more parameters.
    static rdhelper::BCommand BuildMeetingCommand(uint8_t subtype, std::size_t bodyParams = 0);

    bool CheckSessionOptions() const;
    bool HasMyAudioRight() const;

    // Join requests.
    void AcceptPendingParticipant(const ParticipantIdentifier& id);
    void DenyPendingParticipant(const ParticipantIdentifier& id);
    void AddAutoAcceptEntry(uint32_t number, bool isAccountId);
    boost::signals2::connection ConnectPendingParticipantAdded(const PendingParticipantsList::AddedSignal::slot_type& slot);
    boost::signals2::connection
    ConnectPendingParticipantRemoved(const PendingParticipantsList::RemovedSignal::slot_type& slot);
    PendingParticipantsList& GetPendingParticipants() { return m_pendingParticipants; }
    const PendingParticipantsList& GetPendingParticipants() const { return m_pendingParticipants; }

    // Fixed right and role checks.
    bool HasWhiteboardRight(const ParticipantIdentifier& id) const;
    bool HasMarkerRight(const ParticipantIdentifier& id) const;
    bool HasShareFilesRight(const ParticipantIdentifier& id) const;
    bool HasShareFilesRightForRole(const ParticipantIdentifier& id) const;
    bool HasShareFilesRight1(const ParticipantIdentifier& id) const;
    bool HasChatRight(const ParticipantIdentifier& id) const;
    bool HasChatRight2(const ParticipantIdentifier& id) const { return HasChatRight(id); }
    bool HasVideoRight(const ParticipantIdentifier& id) const;
    bool IsParticipantFlag6Granted(const ParticipantIdentifier& id) const;
    bool MayControlMyComputer(const ParticipantIdentifier& id) const;
    bool CanOrganizerActOn(const ParticipantIdentifier& actor, const ParticipantIdentifier& other) const;
    bool CanMakePresenter(const ParticipantIdentifier& actor, const ParticipantIdentifier& other) const;

    // For the lines a partner can cause once per command.
    rdhelper::LogRepeatLimiter& LogLimiter() const { return *m_logLimiter; }

protected:
    // The handlers of the subtypes, as UpdateManagerByCommand dispatches them.
    uint32_t ProcessSessionOptionsCommand(const rdhelper::BCommand& command);
    uint32_t ProcessDefaultNameCommand(const rdhelper::BCommand& command);
    uint32_t ProcessInteractionDefaultsCommand(const rdhelper::BCommand& command);
    uint32_t ProcessMeetingAccessControlCommand(const rdhelper::BCommand& command);
    uint32_t ProcessMeetingSwitchCommand(const rdhelper::BCommand& command);
    uint32_t ProcessParticipantFlagCommand(const rdhelper::BCommand& command);
    uint32_t ProcessStreamAudienceRuleCommand(const rdhelper::BCommand& command);
    uint32_t ProcessAudienceRuleCommand(const rdhelper::BCommand& command);
    uint32_t ProcessRightsCommand(const rdhelper::BCommand& command);

    // The subtype-252 command of a whole record, with room for `extraParams` more parameters.
    static rdhelper::BCommand BuildParticipantCommand(const rdhelper::CParticipant& participant,
                                                      std::size_t extraParams = 0);
    uint32_t SendParticipantCommand(const rdhelper::CParticipant& participant);
    // Logs, through the limiter, that a table named `what` refused a command.
    void LogBoundReached(const wchar_t* what) const;
    // The synchronisation state is the derived class's to move.
    void SetSyncState(uint32_t state);
    std::recursive_mutex& ManagerLock() const { return m_lock; }

    using RightsKey = std::pair<ParticipantIdentifier, uint32_t>;
    using RuleKey = std::pair<ParticipantIdentifier, uint32_t>;
    using StreamRuleKey = std::tuple<ParticipantIdentifier, uint32_t, uint32_t>;
    using FlagKey = std::pair<ParticipantIdentifier, uint32_t>;
    using ParticipantMap = std::map<ParticipantIdentifier, std::shared_ptr<rdhelper::CParticipant>>;

    ParticipantMap m_participants;
    ParticipantMap m_participantHistory;
    std::map<ParticipantIdentifier, MeetingAccessControl> m_meetingAccessControls;
    std::map<uint32_t, RegisteredStream> m_registeredStreams;
    std::map<RightsKey, uint32_t> m_rights;
    std::map<RuleKey, AudienceRule> m_audienceRules;
    std::map<StreamRuleKey, AudienceRule> m_streamAudienceRules;
    // The participants listed by the rules of both tables together.
    std::size_t m_listedInRules = 0;
    std::map<FlagKey, bool> m_participantFlags;
    std::map<uint32_t, bool> m_meetingSwitches;
    CInteractionDefaults m_interactionDefaults{0};
    uint32_t m_sessionOptions = kDefaultSessionOptions;
    mutable std::recursive_mutex m_lock;
    std::wstring m_defaultName;
    uint32_t m_defaultNameCounter = 0;
    ParticipantIdentifier m_ownParticipant;
    // The same, read without the lock: every row and event of a session asks for it.
    std::atomic<uint64_t> m_ownParticipantBits{0};
    uint32_t m_syncState;
    RCAccessControl m_accessControl{RCAccessControl::FullAccess};
    uint32_t m_accessControlPriority = 0;
    PendingParticipantsList m_pendingParticipants;
    std::unique_ptr<rdhelper::LogRepeatLimiter> m_logLimiter;
};

} // namespace rdclientbase
