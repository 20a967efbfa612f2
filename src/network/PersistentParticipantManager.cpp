#include "network/PersistentParticipantManager.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "ipc/InterProcessBase.h"
#include "network/IPCHandler.h"
#include "network/MeetingAuthenticationSender.h"
#include "network/DataCmdSender.h"
#include "network/RDSessionInformation.h"
#include "network/TrackedConnection.h"
#include "session/CommandAccessControlHelpers.h"
#include "session/HelperFuncs.h"
#include "session/MeetingAccessControl.h"
#include "session/ParticipantDestination.h"
#if defined(RD_TEST_FEATURES)
#include "gui/testfeature/PrivateStreamTestFeature.h"
#endif

#include <boost/algorithm/string/trim.hpp>
#include <boost/format.hpp>

#include <vector>

namespace rdnetwork {

using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

std::wstring JoinerNameField(const std::wstring& name)
{
    return rdclientbase::HelperFuncs::LogField(name, CPersistentParticipantManager::kMaxNameLength);
}

// The update being applied on this thread that came from the meeting network, with its sender:
// the base hands the same command on to the validation, which must know a request from the
// meeting from one made here.
struct NetworkOrigin {
    const void* manager;
    const BCommand* update;
    ParticipantIdentifier sender;
    NetworkOrigin* previous;
};
thread_local NetworkOrigin* t_origin = nullptr;

class OriginScope {
public:
    OriginScope(const void* manager, const BCommand& update, const ParticipantIdentifier& sender)
        : m_origin{manager, &update, sender, t_origin}
    {
        t_origin = &m_origin;
    }
    ~OriginScope() { t_origin = m_origin.previous; }
    OriginScope(const OriginScope&) = delete;
    OriginScope& operator=(const OriginScope&) = delete;

private:
    NetworkOrigin m_origin;
};

const NetworkOrigin* OriginOf(const void* manager, const BCommand& update)
{
    for (const NetworkOrigin* origin = t_origin; origin; origin = origin->previous)
        if (origin->manager == manager && origin->update == &update)
            return origin;
    return nullptr;
}

ParticipantIdentifier ReadIdentifier(const BCommand& command, uint8_t id)
{
    return ParticipantIdentifier::FromBuffer(command.GetParam(id));
}

// Through a local array: a buffer of its own would cost an allocation per identifier.
void WriteIdentifier(BCommand& command, uint8_t id, const ParticipantIdentifier& participant)
{
    uint8_t bytes[ParticipantIdentifier::BufferSize];
    participant.WriteTo(bytes);
    command.SetParam(id, bytes, int32_t(sizeof bytes));
}

constexpr ParticipantIdentifier kBroadcast(0xFFFFFFFFu, -1);

std::wstring Text(const ParticipantIdentifier& participant)
{
    return rdclientbase::ParticipantIdentifierText(participant);
}

// The parameter naming the participant an update changes; 0 for updates of the meeting, and for
// participant data, which is how participants enter the registry.
uint8_t NamedParticipantParam(uint8_t code)
{
    using Base = rdclientbase::CParticipantManagerBase;
    switch (code) {
    case Base::SubtypeMeetingAccessControl: return Base::kParamAccessParticipant;
    case Base::SubtypeParticipantFlag: return Base::kParamFlagParticipant;
    case Base::SubtypeStreamAudienceRule: return Base::kParamStreamRuleParticipant;
    case Base::SubtypeAudienceRule: return Base::kParamRuleParticipant;
    case Base::SubtypeRights: return Base::kParamRightsParticipant;
    default: return 0;
    }
}

// An update of the full synchronisation: thousands are made under the manager lock. Each is built
// in ascending parameter order, as the command keeps them, so that every parameter is appended
// into room reserved at once: the head here, then `bodyParams` of the caller's, then the session
// and the class that SendInOrder closes it with.
constexpr std::size_t kUpdateHeadParams = 4;
constexpr std::size_t kClosingParams = 2;

BCommand SynchronisationUpdate(uint8_t code, uint32_t state, const ParticipantIdentifier& destination,
                               std::size_t bodyParams)
{
    using Base = rdclientbase::CParticipantManagerBase;
    BCommand command(Base::kMeetingCommandType);
    command.ReserveParams(kUpdateHeadParams + bodyParams + kClosingParams);
    WriteIdentifier(command, CPersistentParticipantManager::kParamDestination, destination);
    command.SetParamU32(Base::kParamZero, 0);
    command.SetParamU8(Base::kParamSubtype, code);
    command.SetParamU32(Base::kParamState, state);
    return command;
}

constexpr uint32_t kModeRemoteControl = 1;
constexpr uint32_t kModeRemoteSupport = 10;

const void* Address(const CPersistentParticipantManager* manager)
{
    return static_cast<const void*>(manager);
}

// A meeting's registry is shared through the meeting network. So is a classic session's once it
// runs on streams: a remote-support session, whose modules speak on them, in the meeting its
// router keeps for it; a remote-control session, routed by the serving side's pseudo router; and,
// with the test build's setting, any classic session.
bool SharesThroughMeeting(const RDSessionInformation& session)
{
#if defined(RD_TEST_FEATURES)
    if (session.StreamsStarted && rdgui::testfeature::ClassicSessionsOnStreams())
        return true;
#endif
    const DataCmdSender* const streamed = session.StreamedDataCmdSenderMember.get();
    const bool classicOnStreams =
        session.ConnectionMode == kModeRemoteSupport || session.ConnectionMode == kModeRemoteControl;
    if (classicOnStreams && streamed && session.GetCurrentDataCmdSender() == streamed)
        return true;
    return session.IsMeeting;
}

} // namespace

CPersistentParticipantManager::CPersistentParticipantManager(RDSessionInformation& session)
    : CParticipantManagerBase(SyncDone), m_Session(session)
{
    m_accessControl = rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess);
    m_accessControlPriority = 0;
    GetPendingParticipants().ConnectChanged(
        [this](const ParticipantIdentifier& participant, rdclientbase::PendingParticipantsList::Action action) {
            OnPendingParticipantChanged(participant, action);
        });
}

CPersistentParticipantManager::~CPersistentParticipantManager() = default;

void CPersistentParticipantManager::SessionStarted()
{
    IPCHandler* const ipc = m_Session.IPCHandlerMember.get();
    if (!ipc)
        return;
    ConnectTracked(m_Session, ipc->MeetingFilterSignal,
                   [this](BCommand& command) { return FilterSubscriberMeetingCommand(command); });
}

// Sending.

void CPersistentParticipantManager::SendToDestinations(BCommand command, uint32_t destinations)
{
    if (destinations != kToMeeting)
        command.SetParamU32(kParamGuiSession, m_Session.RDSessionID);
    Deliver(command, destinations);
}

// The session (252) and the class (254) are the greatest ids a synchronisation command carries:
// set last, they are appended rather than inserted.
void CPersistentParticipantManager::SendInOrder(BCommand&& command, uint8_t commandClass, uint32_t destinations)
{
    if (destinations != kToMeeting)
        command.SetParamU32(kParamGuiSession, m_Session.RDSessionID);
    command.SetParamU8(BCommand::ParamCommandClass, commandClass);
    Deliver(command, destinations);
}

void CPersistentParticipantManager::Deliver(BCommand& command, uint32_t destinations)
{
    if (destinations == kToMeeting) {
        if (SharesThroughMeeting(m_Session) && ReadIdentifier(command, kParamDestination) != GetMyParticipantIdentifier())
            SendToMeeting(std::move(command));
        return;
    }
    // What the registry and the meeting hand the processes is this side's word: a process's own
    // mark on a command the meeting echoes (a stream registration's answer) must not survive it.
    using rdinterprocessbase::InterProcessBase;
    command.SetParamU32(InterProcessBase::ParamSenderType, InterProcessBase::ProcessTypeService);
    if (m_Session.IPCHandlerMember)
        m_Session.IPCHandlerMember->SendCommand(command, destinations, false);
}

void CPersistentParticipantManager::SendToMeeting(BCommand command)
{
    if (m_Session.MeetingCommandSenderMember)
        m_Session.MeetingCommandSenderMember->ProcessBCommand(command);
}

void CPersistentParticipantManager::SendToSynchronisedSubscribers(const BCommand& command)
{
    uint32_t subscribers = 0;
    {
        Lock lock(ManagerLock());
        subscribers = m_SynchronisedSubscribers;
    }
    if (subscribers != 0)
        SendToDestinations(command, subscribers);
}

void CPersistentParticipantManager::SendMeetingCommand(const std::shared_ptr<BCommand>& command)
{
    Log.Record("SendMeetingCommand");
    if (command && SharesThroughMeeting(m_Session))
        SendToMeeting(*command);
}

void CPersistentParticipantManager::SendWrappedCommand(const BCommand& command, uint32_t value)
{
    BCommand wrapped(kTypeWrappedCommand, BCommand::ClassSessionControl);
    wrapped.SetParamBuffer(kParamWrapped, command.Serialize());
    wrapped.SetParamU32(kParamWrappedValue, value);
    SendToSynchronisedSubscribers(wrapped);
}

void CPersistentParticipantManager::SendToAdmission(BCommand command)
{
    if (m_Session.MeetingAuthenticationSenderMember)
        m_Session.MeetingAuthenticationSenderMember->ProcessBCommand(command);
}

// Synchronisation of the subscriber processes.

void CPersistentParticipantManager::StartSynchronisations(uint32_t processTypes)
{
    Log.Record("StartSynchronisations");
    // A process of no known type cannot be addressed.
    if (processTypes == 0)
        return;
    Lock lock(ManagerLock());
    if (m_SynchronisedWithMeeting) {
        Synchronize(processTypes);
        return;
    }
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"CPersistentParticipantManager::StartSynchronisations: m_toUpdateDestinations |= %1%, %2%") %
               processTypes % Address(this));
    m_PendingDestinations |= processTypes;
}

void CPersistentParticipantManager::Synchronize(uint32_t processTypes)
{
    Lock lock(ManagerLock());
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"CPersistentParticipantManager::Synchronize: -start- subscr=%1%, rdSession=%2%, %3%") %
               processTypes % m_Session.RDSessionID % Address(this));
    SendFullSynchronisation(GetMyParticipantIdentifier(), processTypes);
    SendPMSynchronizationComplete(processTypes, m_Session.RDSessionID);
    m_SynchronisedSubscribers |= processTypes;
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"CPersistentParticipantManager::Synchronize: -end- subscr=%1%, rdSession=%2%, %3%") %
               processTypes % m_Session.RDSessionID % Address(this));
}

// Whenever the manager comes to hold the meeting's state, the processes that asked before get it.
void CPersistentParticipantManager::SynchronizePendingDestinations()
{
    Lock lock(ManagerLock());
    if (m_PendingDestinations == 0)
        return;
    const uint32_t pending = m_PendingDestinations;
    m_PendingDestinations = 0;
    Synchronize(pending);
}

void CPersistentParticipantManager::SendPMSynchronizationComplete(uint32_t destinations, uint32_t guiSession)
{
    BCommand complete(kTypeSynchronisationComplete, BCommand::ClassMeeting);
    complete.SetParamU32(kParamZero, 0);
    complete.SetParamU32(kParamGuiSession, guiSession);
    SendToDestinations(std::move(complete), destinations);
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"CPersistentParticipantManager::SendPMSynchronizationComplete %1%") % Address(this));
}

void CPersistentParticipantManager::RemoveSubscriberProcess(uint32_t processTypes)
{
    Log.Record("RemoveSubscriberProcess");
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"CPersistentParticipantManager::RemoveSubscriberProcess: process type=%1%") % processTypes);
    Lock lock(ManagerLock());
    m_SynchronisedSubscribers &= ~processTypes;
}

// The whole state, under the lock so that no change interleaves. A remote destination is a
// participant that has just joined, reached through the meeting network. The helpers below take
// the registry's entries as they walk them and run only from here, under this lock.
void CPersistentParticipantManager::SendFullSynchronisation(const ParticipantIdentifier& destination,
                                                            uint32_t destinations)
{
    const bool remote = destinations == kToMeeting;
    // Nothing would leave: only a meeting sends to the meeting network.
    if (remote && (!SharesThroughMeeting(m_Session) || destination == GetMyParticipantIdentifier()))
        return;
    Lock lock(ManagerLock());
    const auto update = [&destination](uint8_t code, uint32_t state, std::size_t bodyParams) {
        return SynchronisationUpdate(code, state, destination, bodyParams);
    };
    const auto send = [this, destinations](BCommand& command) {
        SendInOrder(std::move(command), BCommand::ClassMeeting, destinations);
    };

    if (remote) {
        BCommand admin = update(Subtype243, kStateValidated, 1);
        WriteIdentifier(admin, kParamAdmin, GetMyParticipantIdentifier());
        send(admin);
        BCommand defaults = update(SubtypeInteractionDefaults, kStateRequested, 0);
        m_interactionDefaults.WriteToBCommand(defaults);
        send(defaults);
    } else {
        BCommand start(kTypeStartSynchronisations, BCommand::ClassSessionControl);
        start.SetParamU32(kParamGuiSession, m_Session.RDSessionID);
        SendToDestinations(std::move(start), destinations);
    }

    const ParticipantIdentifier own = GetMyParticipantIdentifier();
    if (const auto found = m_participants.find(own); found != m_participants.end())
        SendParticipantData(destination, *found->second, destinations);
    for (const auto& entry : m_participants)
        if (entry.first != own)
            SendParticipantData(destination, *entry.second, destinations);

    if (!remote)
        for (const auto& [streamId, registered] : m_registeredStreams)
            SendStream(streamId, registered, destinations);

    SendTableEntries(destination, destinations);
    SendMeetingFlags(destination, destinations);

    BCommand name = update(SubtypeDefaultName, kStateValidated, 2);
    name.SetParamString(kParamDefaultName, m_defaultName);
    name.SetParamU32(kParamDefaultNameCounter, m_defaultNameCounter);
    send(name);

    if (!remote) {
        BCommand record(rdclientbase::RDCommandAccessControlHelper::RDCmdSendAccessControl,
                        BCommand::ClassSessionControl);
        rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlToRDCommand(m_accessControl, record);
        BCommand wrapped(kTypeWrappedCommand, BCommand::ClassSessionControl);
        wrapped.SetParamBuffer(kParamWrapped, record.Serialize());
        wrapped.SetParamU32(kParamWrappedValue, m_accessControlPriority);
        SendToDestinations(std::move(wrapped), destinations);
    }

    BCommand options = update(SubtypeSessionOptions, kStateValidated, 1);
    options.SetParamU32(kParamOptions, m_sessionOptions);
    send(options);

    SendPendingParticipants(destination, destinations);

    if (remote) {
        BCommand complete = update(Subtype241, kStateValidated, 1);
        complete.SetParamU32(kParamSyncState, SyncDone);
        send(complete);
    }
}

// Access controls (state 1), then stream access bits, general rights, stream rights and
// participant flags (state 3). Each update's parameters in ascending order.
void CPersistentParticipantManager::SendTableEntries(const ParticipantIdentifier& destination, uint32_t destinations)
{
    const auto update = [&destination](uint8_t code, uint32_t state, std::size_t bodyParams) {
        return SynchronisationUpdate(code, state, destination, bodyParams);
    };
    const auto send = [this, destinations](BCommand& command) {
        SendInOrder(std::move(command), BCommand::ClassMeeting, destinations);
    };
    for (const auto& [participant, access] : m_meetingAccessControls) {
        BCommand command = update(SubtypeMeetingAccessControl, kStateRequested, 2);
        WriteIdentifier(command, kParamAccessParticipant, participant);
        access.WriteToBCommand(kParamAccessRecord, command);
        send(command);
    }
    for (const auto& [key, bits] : m_rights) {
        BCommand command = update(SubtypeRights, kStateValidated, 3);
        command.SetParamU32(kParamRightsCategory, key.second);
        command.SetParamU32(kParamRightsBits, bits);
        WriteIdentifier(command, kParamRightsParticipant, key.first);
        send(command);
    }
    for (const auto& [key, rule] : m_audienceRules) {
        BCommand command = update(SubtypeAudienceRule, kStateValidated, 4);
        WriteIdentifier(command, kParamRuleParticipant, key.first);
        command.SetParamU32(kParamRuleKind, key.second);
        command.SetParamU32(kParamRuleMode, rule.mode);
        rdclientbase::SetParticipantSetParam(command, kParamRuleListed, rule.listed);
        send(command);
    }
    for (const auto& [key, rule] : m_streamAudienceRules) {
        BCommand command = update(SubtypeStreamAudienceRule, kStateValidated, 5);
        WriteIdentifier(command, kParamStreamRuleParticipant, std::get<0>(key));
        command.SetParamU32(kParamStreamRuleCategory, std::get<1>(key));
        command.SetParamU32(kParamStreamRuleAction, std::get<2>(key));
        command.SetParamU32(kParamStreamRuleMode, rule.mode);
        rdclientbase::SetParticipantSetParam(command, kParamStreamRuleListed, rule.listed);
        send(command);
    }
    for (const auto& [key, value] : m_participantFlags) {
        BCommand command = update(SubtypeParticipantFlag, kStateValidated, 3);
        WriteIdentifier(command, kParamFlagParticipant, key.first);
        command.SetParamU32(kParamFlag, key.second);
        command.SetParamBool(kParamFlagValue, value);
        send(command);
    }
}

void CPersistentParticipantManager::SendParticipantData(const ParticipantIdentifier& destination,
                                                        const CParticipant& participant, uint32_t destinations)
{
    // Room for the destination and the session added here besides the participant's own.
    BCommand command = BuildParticipantCommand(participant, 2);
    command.SetParamU32(kParamState, kStateValidated);
    WriteIdentifier(command, kParamDestination, destination);
    SendToDestinations(std::move(command), destinations);
}

// The registration, then its subscribers.
void CPersistentParticipantManager::SendStream(uint32_t streamId, const RegisteredStream& registered,
                                              uint32_t destinations)
{
    constexpr std::size_t kStreamParams = 12;
    const rdhelper::DataStream& stream = registered.stream;
    BCommand command(kTypeStreamRegistered);
    command.ReserveParams(kStreamParams + kClosingParams);
    WriteIdentifier(command, kParamSender, stream.source);
    command.SetParamU32(3, stream.streamId);
    command.SetParamU32(kParamZero, 0);
    command.SetParamU32(100, stream.type);
    command.SetParamU8(101, stream.priority);
    command.SetParamBool(102, stream.flag102);
    command.SetParamBool(104, stream.isPrivate);
    command.SetParamBool(106, stream.isCached);
    command.SetParamUInt64(107, stream.requiredFeatures);
    command.SetParamU32(108, stream.value108);
    command.SetParamBool(240, stream.flag240);
    if (stream.requestNumber != 0)
        command.SetParamU32(BCommand::ParamAnsweredRequest, stream.requestNumber);
    SendInOrder(std::move(command), BCommand::ClassMeeting, destinations);

    constexpr std::size_t kSubscriberParams = 4;
    for (const ParticipantIdentifier& subscriber : registered.subscribers) {
        BCommand subscription(kTypeSubscriber);
        subscription.ReserveParams(kSubscriberParams + kClosingParams);
        WriteIdentifier(subscription, kParamSender, subscriber);
        subscription.SetParamU32(kParamSubscriptionStream, streamId);
        subscription.SetParamU32(kParamZero, 0);
        subscription.SetParamBool(kParamSubscribe, true);
        SendInOrder(std::move(subscription), BCommand::ClassMeeting, destinations);
    }
}

void CPersistentParticipantManager::SendMeetingFlags(const ParticipantIdentifier& destination, uint32_t destinations)
{
    constexpr uint32_t kFirstKey = 3;
    const auto send = [&](uint32_t key, bool value) {
        BCommand command = SynchronisationUpdate(SubtypeMeetingSwitch, kStateValidated, destination, 2);
        command.SetParamU32(kParamSwitch, key);
        command.SetParamBool(kParamSwitchValue, value);
        SendInOrder(std::move(command), BCommand::ClassMeeting, destinations);
    };
    // Key 3 first: the keys 1 and 2 are taken only while it is set.
    if (const auto first = m_meetingSwitches.find(kFirstKey); first != m_meetingSwitches.end())
        send(first->first, first->second);
    for (const auto& [key, value] : m_meetingSwitches)
        if (key != kFirstKey)
            send(key, value);
}

void CPersistentParticipantManager::SendPendingParticipants(const ParticipantIdentifier& destination,
                                                            uint32_t destinations)
{
    for (BCommand command : GetPendingParticipants().GetWaitingRequestCommands()) {
        WriteIdentifier(command, kParamDestination, destination);
        SendToDestinations(std::move(command), destinations);
    }
}

// Validation and distribution.

void CPersistentParticipantManager::RefuseNetworkUpdate(const wchar_t* why, const BCommand& update) const
{
    RD_LOG_LIMITED(LogLimiter(), why, rdhelper::LogLevel::Warning,
                   boost::wformat(L"CPersistentParticipantManager[%1%]: update %2% from %3% refused: %4%") %
                       m_Session.RemoteSessionID % unsigned(update.GetParamU8(kParamSubtype).value) %
                       Text(ReadIdentifier(update, kParamSender)) % why);
}

bool CPersistentParticipantManager::ValidateAndDistributeCommand(const BCommand& update)
{
    const auto state = update.GetParamU32(kParamState);
    if (!state.length || state.value == 0) {
        RD_LOG_LIMITED(LogLimiter(), L"ValidateAndDistributeCommand invalid state", rdhelper::LogLevel::Warning,
                       L"CPersistentParticipantManager::ValidateAndDistributeCommand command with invalid state "
                       L"received");
        return false;
    }
    const NetworkOrigin* const origin = OriginOf(Address(this), update);
    const ParticipantIdentifier own = GetMyParticipantIdentifier();
    const ParticipantIdentifier admin = GetAdmin();
    BCommand shown = update;
    if (state.value == kStateRequested || state.value == kStateForwarded) {
        if (admin != ParticipantIdentifier() && admin == own) {
            if (origin && !MayRequest(origin->sender, update)) {
                RefuseNetworkUpdate(L"the requester may not make this change", update);
                return false;
            }
            shown.SetParamU32(kParamState, kStateValidated);
            BCommand broadcast = shown;
            WriteIdentifier(broadcast, kParamDestination, kBroadcast);
            WriteIdentifier(broadcast, kParamSender, own);
            if (SharesThroughMeeting(m_Session))
                SendToMeeting(std::move(broadcast));
        } else {
            if (admin == ParticipantIdentifier())
                return false;
            // Requests go to the admin: the only ones that reach another manager are the ones the
            // admin's own synchronisation carries, and those the admin has already.
            if (origin && origin->sender != admin) {
                RefuseNetworkUpdate(L"a request that did not come from the admin", update);
                return false;
            }
            shown.SetParamU32(kParamState, kStateForwarded);
            if (!origin) {
                BCommand forwarded = shown;
                WriteIdentifier(forwarded, kParamDestination, admin);
                WriteIdentifier(forwarded, kParamSender, own);
                if (SharesThroughMeeting(m_Session))
                    SendToMeeting(std::move(forwarded));
            }
        }
    } else if (origin && (admin == ParticipantIdentifier() || origin->sender != admin)) {
        RefuseNetworkUpdate(L"a validated update that did not come from the admin", update);
        return false;
    }
    shown.SetParamU32(kParamGuiSession, m_Session.RDSessionID);
    SendToSynchronisedSubscribers(shown);
    return true;
}

// What the admin takes from another participant: changes of others and of the meeting need an
// Organizer that may act on them, making a presenter needs the right to; on itself a participant
// may only give rights up.
bool CPersistentParticipantManager::MayRequest(const ParticipantIdentifier& requester, const BCommand& update) const
{
    Lock lock(ManagerLock());
    if (!HasParticipant(requester))
        return false;
    const auto onOther = [&](uint8_t param) {
        const ParticipantIdentifier target = ReadIdentifier(update, param);
        return target != requester && CanOrganizerActOn(requester, target);
    };
    const auto onSelf = [&](uint8_t param) { return ReadIdentifier(update, param) == requester; };
    switch (update.GetParamU8(kParamSubtype).value) {
    case SubtypeSessionOptions:
    case SubtypeDefaultName:
    case SubtypeInteractionDefaults:
    case SubtypeMeetingSwitch: return IsOrganizer(requester);
    // The own access-control record says what others may do to the requester.
    case SubtypeMeetingAccessControl: return onSelf(kParamAccessParticipant) || onOther(kParamAccessParticipant);
    case SubtypeParticipantFlag:
        return onOther(kParamFlagParticipant) ||
               (onSelf(kParamFlagParticipant) && !update.GetParamBool(kParamFlagValue).value);
    case SubtypeStreamAudienceRule:
        return onOther(kParamStreamRuleParticipant) ||
               (onSelf(kParamStreamRuleParticipant) && update.GetParamU32(kParamStreamRuleMode).value == 0);
    case SubtypeAudienceRule:
        return onOther(kParamRuleParticipant) ||
               (onSelf(kParamRuleParticipant) && update.GetParamU32(kParamRuleMode).value == 0);
    case SubtypeRights: {
        if (onOther(kParamRightsParticipant))
            return true;
        const uint32_t held = GetRights(requester, update.GetParamU32(kParamRightsCategory).value);
        return onSelf(kParamRightsParticipant) && (update.GetParamU32(kParamRightsBits).value & ~held) == 0;
    }
    case SubtypeParticipant: {
        const ParticipantIdentifier target = ReadIdentifier(update, kParamParticipantId);
        if (!HasParticipant(target))
            return false;
        const CParticipant current = GetParticipant(target);
        const uint32_t oldRoles = current.GetRoles();
        const uint32_t newRoles = update.GetParamU32(kParamRoles).value;
        if (target == requester)
            return (newRoles & ~oldRoles) == 0 &&
                   (current.GetElevated() || !update.GetParamBool(kParamPrivileged).value);
        if (newRoles == (oldRoles | CParticipant::RolePresenter) && newRoles != oldRoles)
            return CanMakePresenter(requester, target);
        return CanOrganizerActOn(requester, target);
    }
    default: return false;
    }
}

// Admin.

bool CPersistentParticipantManager::IsAdmin() const
{
    Lock lock(ManagerLock());
    return m_Admin != ParticipantIdentifier() && m_Admin == GetMyParticipantIdentifier();
}

ParticipantIdentifier CPersistentParticipantManager::GetAdmin() const
{
    Lock lock(ManagerLock());
    return m_Admin;
}

void CPersistentParticipantManager::NominateAsAdmin()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"The PersistentParticipantManager has been nominated as admin pm");
    SendAdminNomination(GetMyParticipantIdentifier());
}

void CPersistentParticipantManager::SendAdminNomination(const ParticipantIdentifier& participant)
{
    BCommand nomination = BuildMeetingCommand(Subtype243);
    WriteIdentifier(nomination, kParamAdmin, participant);
    HandleAdminUpdate(nomination);
}

bool CPersistentParticipantManager::HasGreaterOrganizer(const ParticipantIdentifier& candidate) const
{
    Lock lock(ManagerLock());
    for (const auto& [id, participant] : m_participants)
        if (candidate < id && (participant->GetRoles() & CParticipant::RoleOrganizer))
            return true;
    return false;
}

void CPersistentParticipantManager::CheckAdminClaim()
{
    if (!AmIOrganizer())
        return;
    if (!HasGreaterOrganizer(GetMyParticipantIdentifier()))
        NominateAsAdmin();
}

// A claim from the meeting: the known admin may name anyone; otherwise a participant claims for
// itself, and only while no admin is known, as the Organizer with the greatest identifier. A
// manager that holds no one but its own participant has just joined: the admin's synchronisation
// opens with its claim, ahead of its record, and replaces the claim the joiner made for itself,
// once: a later claim inside that synchronisation is not the admin's. When the router introduced
// the others, the claim must come from one of the introduced Organizers.
bool CPersistentParticipantManager::AcceptsAdminClaim(const ParticipantIdentifier& sender,
                                                       const ParticipantIdentifier& claimed) const
{
    Lock lock(ManagerLock());
    const ParticipantIdentifier own = GetMyParticipantIdentifier();
    // Claims are made for oneself only, the admin's too: a claim naming another would change the
    // admin here while its distribution, no longer from the admin, reached no local process.
    if (claimed != sender || claimed == ParticipantIdentifier())
        return false;
    if (m_Admin != ParticipantIdentifier() && m_Admin != own && sender == m_Admin)
        return true;
    const bool alone = m_participants.empty() || (m_participants.size() == 1 && m_participants.count(own) != 0);
    if (alone && (m_Admin == ParticipantIdentifier() || m_Admin == own))
        return m_IntroducedOrganizers.empty() || m_IntroducedOrganizers.count(claimed) != 0;
    return m_Admin == ParticipantIdentifier() && IsOrganizer(claimed) && !HasGreaterOrganizer(claimed);
}

uint32_t CPersistentParticipantManager::HandleAdminUpdate(const BCommand& update)
{
    const ParticipantIdentifier claimed = ReadIdentifier(update, kParamAdmin);
    const NetworkOrigin* const origin = OriginOf(Address(this), update);
    const bool accepted = origin ? AcceptsAdminClaim(origin->sender, claimed) : true;
    if (!accepted || (!origin && IsAdmin() && claimed != GetMyParticipantIdentifier())) {
        // The admin drops a competing claim; the Organizer with the greatest identifier claims anew.
        if (IsAdmin() && claimed != GetMyParticipantIdentifier())
            CheckAdminClaim();
        else if (!accepted)
            RefuseNetworkUpdate(L"an admin claim that does not hold", update);
        return StatusDone;
    }
    {
        Lock lock(ManagerLock());
        m_Admin = claimed;
    }
    ValidateAndDistributeCommand(update);
    if (origin)
        TakeHeldUpdates(claimed);
    return StatusDone;
}

uint32_t CPersistentParticipantManager::HandleSyncStateUpdate(const BCommand& update)
{
    if (const NetworkOrigin* origin = OriginOf(Address(this), update); origin && origin->sender != GetAdmin()) {
        RefuseNetworkUpdate(L"a synchronisation state that did not come from the admin", update);
        return StatusDone;
    }
    if (update.GetParamU32(kParamSyncState).value == SyncDone) {
        Lock lock(ManagerLock());
        m_SynchronisedWithMeeting = true;
        SynchronizePendingDestinations();
    }
    return StatusDone;
}

uint32_t CPersistentParticipantManager::RemoveParticipant(const ParticipantIdentifier& participant)
{
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"CPersistentParticipantManager::RemoveParticipant: %1%") % Text(participant));
    const uint32_t status = CParticipantManagerBase::RemoveParticipant(participant);
    bool adminLeft = false;
    {
        Lock lock(ManagerLock());
        if (status == StatusDone && participant == m_Admin) {
            m_Admin = ParticipantIdentifier();
            adminLeft = true;
        }
        // Out of the meeting: a join after this is a newcomer's again.
        if (status == StatusDone && participant == GetMyParticipantIdentifier()) {
            m_OwnJoin = OwnJoin::Pending;
            m_IntroducedOrganizers.clear();
            m_HeldUpdates.clear();
            m_HeldBytes = 0;
        }
    }
    if (adminLeft)
        CheckAdminClaim();
    return status;
}

// Commands of the subscribers and of the meeting.

// The lists of participants that general and stream rights carry are read only after the update
// was validated and distributed: one that does not parse is refused before it goes anywhere.
bool CPersistentParticipantManager::ListsReadable(const BCommand& update) const
{
    try {
        for (const uint8_t list : {kParamRuleListed, kParamStreamRuleListed})
            if (update.HasParam(list))
                rdclientbase::GetParticipantSetParam(update, list);
        return true;
    } catch (const rdhelper::CException&) {
        return false;
    }
}

void CPersistentParticipantManager::ApplyUpdate(const BCommand& update)
{
    if (!ListsReadable(update)) {
        RefuseNetworkUpdate(L"an update whose participant list does not parse", update);
        return;
    }
    try {
        UpdateManagerByCommand(update);
    } catch (const rdhelper::CException& error) {
        RD_LOG_LIMITED(LogLimiter(), L"update not readable", rdhelper::LogLevel::Warning,
                       boost::wformat(L"CPersistentParticipantManager[%1%]: update %2% not readable: %3%") %
                           m_Session.RemoteSessionID % unsigned(update.GetParamU8(kParamSubtype).value) %
                           error.what());
    }
}

bool CPersistentParticipantManager::FilterSubscriberMeetingCommand(BCommand& command)
{
    if (command.GetType() != kMeetingCommandType)
        return false;
    ApplyUpdate(command);
    return true;
}

void CPersistentParticipantManager::ProcessNetworkMeetingCommand(const BCommand& command)
{
    if (command.GetType() != kMeetingCommandType) {
        SendToSynchronisedSubscribers(command);
        return;
    }
    const ParticipantIdentifier sender = ReadIdentifier(command, kParamSender);
    if (sender == ParticipantIdentifier() || !command.GetParamU8(kParamSubtype).length) {
        RefuseNetworkUpdate(L"an update without sender or code", command);
        return;
    }
    if (HoldsUntilAdminKnown(command))
        return;
    // The base takes waiting participants without validation: only the admin's count.
    if (command.GetParamU8(kParamSubtype).value == SubtypePendingParticipant && sender != GetAdmin()) {
        RefuseNetworkUpdate(L"a waiting participant that did not come from the admin", command);
        return;
    }
    if (const uint8_t named = NamedParticipantParam(command.GetParamU8(kParamSubtype).value);
        named != 0 && !HasParticipant(ReadIdentifier(command, named))) {
        RefuseNetworkUpdate(L"an update for a participant not in the registry", command);
        return;
    }
    const OriginScope scope(Address(this), command, sender);
    ApplyUpdate(command);
}

bool CPersistentParticipantManager::HoldsUntilAdminKnown(const BCommand& command)
{
    const uint8_t code = command.GetParamU8(kParamSubtype).value;
    if (code == Subtype243 || command.GetParamU32(kParamState).value != kStateValidated)
        return false;
    {
        Lock lock(ManagerLock());
        if (m_Admin != ParticipantIdentifier() || m_SynchronisedWithMeeting)
            return false;
        const uint64_t bytes = command.GetSerializedSize64();
        if (m_HeldUpdates.size() < kMaxHeldUpdates && m_HeldBytes + bytes <= kMaxHeldBytes) {
            m_HeldUpdates.push_back(command);
            m_HeldBytes += bytes;
            return true;
        }
    }
    RefuseNetworkUpdate(L"a validated update while no admin is known, more than the held ones", command);
    return true;
}

void CPersistentParticipantManager::TakeHeldUpdates(const ParticipantIdentifier& admin)
{
    std::vector<BCommand> held;
    {
        Lock lock(ManagerLock());
        held.swap(m_HeldUpdates);
        m_HeldBytes = 0;
    }
    for (const BCommand& update : held) {
        if (ReadIdentifier(update, kParamSender) == admin)
            ProcessNetworkMeetingCommand(update);
        else
            RefuseNetworkUpdate(L"a validated update that did not come from the admin", update);
    }
}

// Admission.

uint32_t CPersistentParticipantManager::AddParticipant(const BCommand& command)
{
    if (command.GetType() == CParticipant::CommandType)
        return AdmitParticipant(command);
    return AddParticipantData(command);
}

uint32_t CPersistentParticipantManager::AdmitParticipant(const BCommand& join)
{
    CParticipant participant(join);
    // The name is the joiner's own, and joins come as often as joiners like.
    RD_LOG_LIMITED(LogLimiter(), L"AddParticipant", rdhelper::LogLevel::Info,
                   boost::wformat(L"CPersistentParticipantManager::AddParticipant: %1% type=%2% name=%3%") %
                       Text(participant.GetId()) % participant.GetRoles() % JoinerNameField(participant.GetName()));
    if (!participant.HasValidId())
        return StatusRefused;
    const ParticipantIdentifier own = GetMyParticipantIdentifier();
    const bool isOwn = participant.GetId() == own;
    OwnJoin phase = OwnJoin::Pending;
    {
        Lock lock(ManagerLock());
        phase = m_OwnJoin;
        if (isOwn && m_OwnJoin != OwnJoin::Echoed)
            m_OwnJoin = m_OwnJoin == OwnJoin::Pending ? OwnJoin::Made : OwnJoin::Echoed;
    }
    // A classic session's meeting holds the pair alone: the partner's join that overtakes the echo
    // of this side's own introduces no admin, and the Organizer stays the admin that admits it.
    const bool pairPartner = !m_Session.IsMeeting && !participant.IsOrganizer();
    if (!isOwn && phase == OwnJoin::Made && SharesThroughMeeting(m_Session) && !pairPartner) {
        // An introduction: the meeting was there before this side, and its admin's
        // synchronisation follows. A claim made for itself at the own join gives way to it.
        Lock lock(ManagerLock());
        if (m_InitState == kInitialInitState)
            m_InitState = 1;
        if (participant.IsOrganizer() && m_IntroducedOrganizers.size() < kMaxIntroducedOrganizers)
            m_IntroducedOrganizers.insert(participant.GetId());
        if (m_Admin == own) {
            RD_LOG(rdhelper::LogLevel::Verbose,
                   L"CPersistentParticipantManager: introduced to a meeting, the own admin claim gives way");
            m_Admin = ParticipantIdentifier();
        }
        return StatusDone;
    }
    if (GetAdmin() == ParticipantIdentifier() && isOwn && phase == OwnJoin::Pending && participant.IsOrganizer()) {
        SendAdminNomination(own);
        if (join.HasParam(kParamJoinInteractionDefaults)) {
            try {
                rdclientbase::CInteractionDefaults defaults(0);
                defaults.ReadFromParameter(kParamJoinInteractionDefaults, join);
                SetInteractionDefaults(defaults);
            } catch (const rdhelper::CException&) {
                RD_LOG_LIMITED(LogLimiter(), L"AddParticipant interaction defaults", rdhelper::LogLevel::Warning,
                               L"CPersistentParticipantManager::AddParticipant: interaction defaults not readable");
            }
        }
    }
    {
        Lock lock(ManagerLock());
        if (!isOwn && m_InitState == kInitialInitState)
            m_InitState = 1;
    }
    if (!IsAdmin())
        return StatusDone;

    RD_LOG_LIMITED(LogLimiter(), L"AddParticipant as admin", rdhelper::LogLevel::Verbose,
                   boost::wformat(L"CPersistentParticipantManager as admin add new participant %1% (ID %2%) with role "
                                  L"%3%") %
                       JoinerNameField(participant.GetName()) % Text(participant.GetId()) % participant.GetRoles());
    if (HasParticipant(participant.GetId()))
        return StatusDone;
    GiveDefaultName(participant);
    if (participant.GetEntries().empty())
        participant.SetEntries(GetDefaultStreamFeatures());
    const uint32_t status = SendParticipantCommand(participant);
    if (status != StatusDone)
        return status;
    if (join.HasParam(kParamJoinAccessControl))
        SetMeetingAccessControl(participant.GetId(), MeetingAccessControl(kParamJoinAccessControl, join));
    if (isOwn) {
        {
            Lock lock(ManagerLock());
            m_SynchronisedWithMeeting = true;
        }
        SetAdminMeetingFlags();
        SynchronizePendingDestinations();
    }
    SendFullSynchronisation(participant.GetId(), kToMeeting);
    return status;
}

void CPersistentParticipantManager::GiveDefaultName(CParticipant& participant)
{
    if (!boost::algorithm::trim_copy(participant.GetName()).empty())
        return;
    std::wstring pattern;
    uint32_t counter = 0;
    {
        Lock lock(ManagerLock());
        pattern = m_defaultName;
        counter = m_defaultNameCounter + 1;
    }
    if (pattern.empty())
        return;
    SetDefaultName(pattern, counter);
    try {
        // The template is checked where it arrives; a name is still never longer than a name.
        std::wstring name = (boost::wformat(pattern) % counter).str();
        if (name.size() > kMaxNameLength)
            name.resize(kMaxNameLength);
        participant.SetName(name);
    } catch (const std::exception& error) {
        RD_LOG_LIMITED(LogLimiter(), L"Bad format in defaultName", rdhelper::LogLevel::Error,
                       boost::wformat(L"CPersistentParticipantManager :Bad format in defaultName string %1%") %
                           error.what());
    }
}

// The admin keeps display names apart before the record is broadcast.
uint32_t CPersistentParticipantManager::AddParticipantData(const BCommand& update)
{
    if (!IsAdmin())
        return CParticipantManagerBase::AddParticipant(update);
    BCommand named = update;
    const ParticipantIdentifier participant = ReadIdentifier(update, kParamParticipantId);
    {
        Lock lock(ManagerLock());
        std::vector<CParticipant> others;
        for (const auto& [id, record] : m_participants)
            if (id != participant)
                others.emplace_back(*record);
        m_NameReservations.MakeUniqueName(named, others);
    }
    uint32_t status = StatusDone;
    if (const NetworkOrigin* origin = OriginOf(Address(this), update)) {
        const OriginScope scope(Address(this), named, origin->sender);
        status = CParticipantManagerBase::AddParticipant(named);
    } else {
        status = CParticipantManagerBase::AddParticipant(named);
    }
    Lock lock(ManagerLock());
    m_NameReservations.Forget(participant);
    return status;
}

void CPersistentParticipantManager::SetAdminMeetingFlags()
{
    for (const uint32_t key : {1u, 2u, 3u, 4u})
        SetMeetingSwitch(key, true);
    const rdclientbase::CInteractionDefaults defaults = GetInteractionDefaults();
    SetMeetingSwitch(3, defaults.SeeAllParticipantsAccess != 1);
    SetMeetingSwitch(1, defaults.ChatAccess == 2);
    SetMeetingSwitch(2, defaults.ShareFilesAccess == 2);
}

// Two-party sessions: this side is the admin Organizer, the partner Presenter and Spectator.
void CPersistentParticipantManager::SetUpClassicSession(const CParticipant& partner)
{
    {
        Lock lock(ManagerLock());
        if (m_InitState != kInitialInitState)
            return;
        m_InitState = 0;
    }
    const MeetingAccessControl access(MeetingAccessControl::MeetingDenyAll);
    const CParticipant own(GetMyParticipantIdentifier(), CParticipant::RoleSpectator | CParticipant::RoleOrganizer,
                           m_Session.ParticipantName, std::nullopt, true, kClassicLevel, GetDefaultStreamFeatures(), 0,
                           std::string());
    BCommand ownJoin(CParticipant::CommandType, BCommand::ClassMeeting);
    own.AddToCommand(ownJoin);
    ownJoin.SetParamU32(kParamZero, 0);
    ownJoin.SetParamU32(kParamJoinMeetingVersion, kClassicMeetingVersion);
    access.WriteToBCommand(kParamJoinAccessControl, ownJoin);
    AddParticipant(ownJoin);
    {
        // No router: the partner is no introduction.
        Lock lock(ManagerLock());
        m_OwnJoin = OwnJoin::Echoed;
    }
    NominateAsAdmin();

    BCommand partnerJoin(CParticipant::CommandType, BCommand::ClassMeeting);
    partner.AddToCommand(partnerJoin);
    partnerJoin.SetParamU32(kParamZero, 0);
    access.WriteToBCommand(kParamJoinAccessControl, partnerJoin);
    AddParticipant(partnerJoin);

    SynchronizePendingDestinations();
}

void CPersistentParticipantManager::SetInitState(uint8_t value)
{
    Lock lock(ManagerLock());
    m_InitState = value;
}

int32_t CPersistentParticipantManager::GetInitState() const
{
    Lock lock(ManagerLock());
    return m_InitState;
}

// Waiting participants.

void CPersistentParticipantManager::OnPendingParticipantChanged(const ParticipantIdentifier& participant,
                                                                rdclientbase::PendingParticipantsList::Action action)
{
    if (!IsAdmin())
        return;
    BCommand changed(kTypeWaitingParticipantChanged, kClassAdmission);
    WriteIdentifier(changed, kParamAdmissionParticipant, participant);
    changed.SetParamU32(kParamAdmissionAction, uint32_t(action));
    SendToAdmission(std::move(changed));
}

void CPersistentParticipantManager::ProcessPendingParticipantCommand(const BCommand& command)
{
    Log.Record("ProcessPendingParticipantCommand");
    using List = rdclientbase::PendingParticipantsList;
    BCommand update = BuildMeetingCommand(List::kSubtype);
    update.SetParamU32(List::kParamAction, command.GetParamU32(kParamAdmissionAction).value);
    update.SetParamBuffer(List::kParamParticipant, command.GetParam(kParamAdmissionParticipant));
    update.SetParamString(List::kParamName, command.GetParamString(kParamAdmissionName).value);
    update.SetParamU32(List::kParamUnused, command.GetParamU32(103).value);
    update.SetParamU32(List::kParamAccountId, command.GetParamU32(104).value);
    if (command.HasParam(105))
        update.SetParamBuffer(List::kParamPicture, command.GetParam(105));
    GetPendingParticipants().PendingParticipantChanged(update);
}

void CPersistentParticipantManager::OnMeetingFlagChanged(uint32_t key, bool value)
{
    constexpr uint32_t kAdmissionKey = 5;
    if (key != kAdmissionKey || !IsAdmin())
        return;
    BCommand changed(kTypeMeetingFlag5Changed, kClassAdmission);
    changed.SetParamBool(kParamAdmissionAction, value);
    SendToAdmission(std::move(changed));
}

// The access-control record and the settings.

void CPersistentParticipantManager::ProcessWrappedCommand(const BCommand& command)
{
    Log.Record("ProcessWrappedCommand");
    if (!command.HasParam(kParamWrapped))
        return;
    BCommand inner;
    const rdhelper::ByteArrayTuple bytes = command.GetParam(kParamWrapped);
    if (bytes.length == 0 || bytes.length > uint32_t(INT32_MAX) ||
        inner.TryDeserialize(bytes.data.get(), int32_t(bytes.length)) != int32_t(bytes.length) ||
        inner.GetType() != rdclientbase::RDCommandAccessControlHelper::RDCmdSendAccessControl)
        return;
    rdclientbase::RCAccessControl record(rdclientbase::RCAccessControl::FullAccess);
    rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlFromRDCommand(record, inner);
    SetAccessControlWithPriority(record, command.GetParamU32(kParamWrappedValue).value);
}

rdclientbase::RCAccessControl CPersistentParticipantManager::GetAccessControl() const
{
    Lock lock(ManagerLock());
    return m_accessControl;
}

rdclientbase::RCAccessControl::AccessValue
CPersistentParticipantManager::GetAccess(rdclientbase::RCAccessControl::WhatAccess subject) const
{
    Lock lock(ManagerLock());
    return m_accessControl.getAccess(subject);
}

void CPersistentParticipantManager::SetDefaultSessionOptions(bool restrict)
{
    Lock lock(ManagerLock());
    if (m_SynchronisedWithMeeting) {
        CParticipantManagerBase::SetDefaultSessionOptions(restrict);
        return;
    }
    m_sessionOptions = restrict ? kRestrictedSessionOptions : kDefaultSessionOptions;
}

void CPersistentParticipantManager::SetDefaultNameTemplate(const std::wstring& text)
{
    if (!IsDefaultNameTemplate(text)) {
        RD_LOG_LIMITED(LogLimiter(), L"default-name template refused", rdhelper::LogLevel::Warning,
                       boost::wformat(L"CPersistentParticipantManager: default-name template refused (%1% characters): "
                                      L"%2%") %
                           text.size() % JoinerNameField(text));
        return;
    }
    Lock lock(ManagerLock());
    m_defaultName = text;
}

bool CPersistentParticipantManager::IsSynchronisedWithMeeting() const
{
    Lock lock(ManagerLock());
    return m_SynchronisedWithMeeting;
}

uint32_t CPersistentParticipantManager::GetSynchronisedSubscribers() const
{
    Lock lock(ManagerLock());
    return m_SynchronisedSubscribers;
}

uint32_t CPersistentParticipantManager::GetPendingDestinations() const
{
    Lock lock(ManagerLock());
    return m_PendingDestinations;
}

std::optional<CParticipant> CPersistentParticipantManager::FindParticipant(const ParticipantIdentifier& participant) const
{
    Lock lock(ManagerLock());
    if (!HasParticipant(participant))
        return std::nullopt;
    return GetParticipant(participant);
}

bool CPersistentParticipantManager::IsStreamRegistered(uint32_t streamId) const
{
    Lock lock(ManagerLock());
    return m_registeredStreams.count(streamId) != 0;
}

} // namespace rdnetwork
