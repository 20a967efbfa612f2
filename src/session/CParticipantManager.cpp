#include "session/CParticipantManager.h"

#include "core/CParticipant.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "screen/CNameCache.h"
#include "session/CommandAccessControlHelpers.h"
#include "session/HelperFuncs.h"
#include "session/ParticipantLess.h"

#include <boost/format.hpp>

#include <algorithm>
#include <functional>

namespace rdshared {

using rdclientbase::RCAccessControl;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

namespace participantmanager {

int64_t EventValueOf(const ParticipantIdentifier& id)
{
    return static_cast<int64_t>(id.ToUInt64());
}

void Raise(eEventType type, const std::shared_ptr<CEventProperties>& properties)
{
    CEventHub::GetInstance()->RaiseEvent(type, properties);
}

// Whether a wrapped command came through the service: the service marks what it forwards from
// another local process with that process's type, and leaves its own commands unmarked.
bool RelayedByService(const BCommand& command)
{
    const auto sender = command.GetParamU32(BCommand::ParamSenderProcessMask);
    return !sender.length || sender.value == rdinterprocessbase::InterProcessBase::ProcessTypeService;
}

// A participant without a meeting access record is refused nothing by it.
bool MeetingAccessAllows(const CParticipantManager& manager, const ParticipantIdentifier& id, uint32_t index)
{
    MeetingAccessControl access(MeetingAccessControl::MeetingFullAccess);
    return !manager.GetMeetingAccessControl(id, access) ||
           access.GetValue(index) != CParticipantManager::kMeetingRefused;
}

} // namespace participantmanager

CParticipantManager::CParticipantManager() : CParticipantManagerBase(SyncNone)
{
    // Nothing is allowed before the service hands over the session's record.
    m_accessControl = RCAccessControl(RCAccessControl::DenyAccess);
    m_accessControlPriority = 0;
}

CParticipantManager::~CParticipantManager() = default;

void CParticipantManager::SetConnectParams(std::weak_ptr<CConnectParam> params)
{
    std::lock_guard lock(ManagerLock());
    m_connectParams = std::move(params);
}

std::shared_ptr<CConnectParam> CParticipantManager::LockConnectParams() const
{
    std::lock_guard lock(ManagerLock());
    return m_connectParams.lock();
}

void CParticipantManager::SendToService(BCommand& command, ResponseCallback callback, uint32_t timeoutSeconds)
{
    const auto link = InterProcessSharedInstance.Get();
    if (!link)
        return;
    rdinterprocessbase::InterProcessBase::ReplyCallback reply;
    if (callback)
        reply = [callback = std::move(callback)](const std::shared_ptr<BCommand>& answer, uint32_t result) {
            callback(answer ? *answer : BCommand(), static_cast<rdclientbase::ECallbackResult>(result));
        };
    link->SendCommand(command, kDestinationService, std::move(reply), timeoutSeconds, false);
}

// Synchronisation

void CParticipantManager::StartFullSynchronisation(uint32_t sessionId)
{
    {
        std::lock_guard lock(ManagerLock());
        if (GetSyncState() != SyncNone)
            return;
        SetSyncState(SyncRunning);
    }
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"CParticipantManager::StartFullSynchronisation: session=%1%, this=%2%") % sessionId %
               static_cast<const void*>(this));
    BCommand request(kFullSynchronisationType, BCommand::ClassSessionControl);
    request.SetParamU32(BCommand::ParamSessionId, sessionId);
    SendToService(request);
}

void CParticipantManager::MarkFullSynchronisationStarted()
{
    std::lock_guard lock(ManagerLock());
    if (GetSyncState() == SyncNone)
        SetSyncState(SyncRunning);
}

void CParticipantManager::SynchronizationComplete()
{
    uint32_t session = 0;
    {
        std::lock_guard lock(ManagerLock());
        SetSyncState(SyncDone);
        session = OwnSessionId();
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"CParticipantManager::SynchronizationComplete: session=%1%, this=%2%") % session %
                   static_cast<const void*>(this));
    }
    auto properties = std::make_shared<CEventProperties>();
    properties->SetInt(EventParam::SessionID, static_cast<int32_t>(session));
    participantmanager::Raise(EVENT_MEETING_PARTICIPANT_MANAGER_SYNCHRONIZED, properties);
}

void CParticipantManager::ApplyClosesReceivedDuringSynchronisation()
{
    std::set<uint32_t> closed;
    {
        std::lock_guard lock(ManagerLock());
        closed.swap(m_closedDuringSynchronisation);
    }
    // Nobody was told of these streams yet, so nobody is told of their close.
    for (const uint32_t streamId : closed)
        RemoveRegStream(streamId);
}

void CParticipantManager::PublishRegisteredStreams()
{
    std::lock_guard publication(m_publicationLock);
    ApplyClosesReceivedDuringSynchronisation();
    for (const auto& [streamId, registered] : GetRegisteredStreams()) {
        m_streamRegistered(registered.stream);
        IdentifierSet subscribers;
        if (GetStreamSubscribers(streamId, subscribers) != StatusDone)
            continue;
        for (const auto& subscriber : subscribers)
            m_subscriptionChanged(registered.stream, subscriber, true);
    }
}

boost::signals2::connection CParticipantManager::ConnectStreamRegistered(const StreamSlot& slot)
{
    std::lock_guard publication(m_publicationLock);
    std::lock_guard lock(ManagerLock());
    // A copy: the slot may change the registry while it is replayed.
    if (GetSyncState() == SyncDone)
        for (const auto& [streamId, registered] : GetRegisteredStreams())
            slot(registered.stream);
    return m_streamRegistered.connect(slot);
}

boost::signals2::connection CParticipantManager::ConnectSubscriptionChanged(const SubscriptionSlot& slot)
{
    std::lock_guard publication(m_publicationLock);
    std::lock_guard lock(ManagerLock());
    if (GetSyncState() == SyncDone)
        for (const auto& [streamId, registered] : GetRegisteredStreams())
            for (const auto& subscriber : registered.subscribers)
                slot(registered.stream, subscriber, true);
    return m_subscriptionChanged.connect(slot);
}

boost::signals2::connection CParticipantManager::ConnectPresenterChanged(const PresenterSlot& slot)
{
    return m_presenterChanged.connect(slot);
}

boost::signals2::connection CParticipantManager::ConnectStreamClosed(const StreamSlot& slot)
{
    std::lock_guard publication(m_publicationLock);
    std::lock_guard lock(ManagerLock());
    return m_streamClosed.connect(slot);
}

// Forwarding

bool CParticipantManager::ValidateAndDistributeCommand(const BCommand& command)
{
    const auto state = command.GetParamU32(kParamState);
    if (state.length && state.value == kLocalChange) {
        const auto params = LockConnectParams();
        if (!params)
            return false;
        BCommand forwarded(command);
        forwarded.SetParamU32(BCommand::ParamSessionId, params->SessionID);
        SendToService(forwarded);
        return true;
    }
    if (!state.length || state.value == 0)
        RD_LOG_LIMITED(LogLimiter(), L"ValidateAndDistributeCommand invalid state", rdhelper::LogLevel::Warning,
                       L"CParticipantManager::ValidateAndDistributeCommandm command with invalid state recevied");
    return true;
}

void CParticipantManager::SendCommand(const std::shared_ptr<BCommand>& command)
{
    const auto params = LockConnectParams();
    if (!params || !command)
        return;
    BCommand forwarded(*command);
    forwarded.SetParamU32(BCommand::ParamSessionId, params->SessionID);
    SendToService(forwarded);
}

void CParticipantManager::SendWrappedCommand(const BCommand& command, uint32_t priority)
{
    const auto params = LockConnectParams();
    if (!params)
        return;
    BCommand wrapper(kWrappedCommandType, BCommand::ClassSessionControl);
    wrapper.SetParamBuffer(kParamWrappedCommand, command.Serialize());
    wrapper.SetParamU32(kParamWrappedPriority, priority);
    wrapper.SetParamU32(BCommand::ParamSessionId, params->SessionID);
    SendToService(wrapper);
}

void CParticipantManager::ProcessWrappedCommand(const BCommand& command)
{
    const auto params = LockConnectParams();
    if (!params || command.GetType() != kWrappedCommandType ||
        command.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSessionControl ||
        !participantmanager::RelayedByService(command))
        return;
    const auto session = command.GetParamU32(BCommand::ParamSessionId);
    if (!session.length || session.value != params->SessionID)
        return;
    const auto wrapped = command.GetParam(kParamWrappedCommand);
    if (wrapped.length == 0)
        return;
    const int32_t priority = command.GetParamInt32(kParamWrappedPriority).value;
    if (priority < kMinWrappedPriority)
        return;
    BCommand inner;
    if (inner.TryDeserialize(wrapped.data.get(), static_cast<int32_t>(wrapped.length)) !=
            static_cast<int32_t>(wrapped.length) ||
        inner.GetType() != kAccessControlCommandType)
        return;
    RCAccessControl received(RCAccessControl::Undefined);
    rdclientbase::RDCommandAccessControlHelper::ApplyAccessControlFromRDCommand(received, inner);
    // The partner's record can narrow what this session allows, never widen it.
    SetAccessControlWithPriority(RCAccessControl::MostRestrictive(received, params->AccessControl),
                                 static_cast<uint32_t>(priority));
}

RCAccessControl CParticipantManager::GetAccessControl() const
{
    std::lock_guard lock(ManagerLock());
    return m_accessControl;
}

RCAccessControl::AccessValue CParticipantManager::GetAccess(RCAccessControl::WhatAccess subject) const
{
    std::lock_guard lock(ManagerLock());
    return m_accessControl.getAccess(subject);
}

// Events

void CParticipantManager::OnRightsChanged(const ParticipantIdentifier& id, uint32_t category, uint32_t rightBits)
{
    const auto params = LockConnectParams();
    if (!params)
        return;
    auto properties = std::make_shared<CEventProperties>();
    properties->SetInt(EventParam::SessionID, static_cast<int32_t>(params->SessionID));
    properties->SetInt(EventParam::StreamType, static_cast<int32_t>(category));
    properties->SetInt(EventParam::StreamRights, static_cast<int32_t>(rightBits));
    properties->SetInt64(EventParam::ParticipantID, participantmanager::EventValueOf(id));
    participantmanager::Raise(EVENT_MEETING_MODIFY_STREAM_RIGHT, properties);
}

void CParticipantManager::OnParticipantChanged(const ParticipantIdentifier& id,
                                               const rdhelper::CParticipant& participant)
{
    const auto params = LockConnectParams();
    if (!params)
        return;
    auto properties = std::make_shared<CEventProperties>();
    properties->SetInt(EventParam::SessionID, static_cast<int32_t>(params->SessionID));
    properties->SetInt64(EventParam::ParticipantID, participantmanager::EventValueOf(id));
    properties->SetInt(EventParam::ParticipantRole, static_cast<int32_t>(participant.GetRoles()));
    properties->SetBool(EventParam::ParticipantVisible, participant.GetElevated());
    participantmanager::Raise(EVENT_MEETING_PROPERTY_CHANGE, properties);
}

void CParticipantManager::OnParticipantFlagChanged(const ParticipantIdentifier& id, uint32_t flag, bool value)
{
    CParticipantManagerBase::OnParticipantFlagChanged(id, flag, value);
    const auto params = LockConnectParams();
    if (!params)
        return;
    auto properties = std::make_shared<CEventProperties>();
    properties->SetInt(EventParam::SessionID, static_cast<int32_t>(params->SessionID));
    properties->SetInt(EventParam::GeneralRight, static_cast<int32_t>(flag));
    properties->SetBool(EventParam::GeneralRightValue, value);
    properties->SetInt64(EventParam::ParticipantID, participantmanager::EventValueOf(id));
    participantmanager::Raise(EVENT_MEETING_MODIFY_GENERAL_RIGHT, properties);
}

void CParticipantManager::OnMeetingFlagChanged(uint32_t switchNumber, bool value)
{
    const auto params = LockConnectParams();
    if (!params)
        return;
    auto properties = std::make_shared<CEventProperties>();
    properties->SetInt(EventParam::SessionID, static_cast<int32_t>(params->SessionID));
    properties->SetInt(EventParam::MeetingSetting, static_cast<int32_t>(switchNumber));
    properties->SetBool(EventParam::MeetingSettingValue, value);
    participantmanager::Raise(EVENT_MEETING_SETTINGS_CHANGE, properties);
}

void CParticipantManager::OnParticipantAdded(const ParticipantIdentifier& id)
{
    if (const auto cache = CNameCache::GetInstance())
        cache->NoteParticipant(static_cast<uint32_t>(id.GetHigh()));
    const auto params = LockConnectParams();
    if (!params) {
        RD_LOG(rdhelper::LogLevel::Error, L"CParticipantManager::OnParticipantAdded connect params NULL");
        return;
    }
    const rdhelper::CParticipant participant = GetParticipant(id);
    // The name is the joiner's own, and joins come as often as joiners like.
    RD_LOG_LIMITED(LogLimiter(), L"New Participant added", rdhelper::LogLevel::Info,
                   boost::wformat(L"New Participant added in CParticipantManager %1% (%2%)") %
                       rdclientbase::HelperFuncs::LogField(participant.GetName(), kMaxNameLength) %
                       rdclientbase::ParticipantIdentifierText(id));
    auto properties = std::make_shared<CEventProperties>();
    properties->SetInt(EventParam::SessionID, static_cast<int32_t>(params->SessionID));
    properties->SetInt64(EventParam::ParticipantID, participantmanager::EventValueOf(id));
    properties->SetInt(EventParam::ParticipantRole, static_cast<int32_t>(participant.GetRoles()));
    participantmanager::Raise(EVENT_MEETING_NEW_PARTICIPANT, properties);
}

void CParticipantManager::OnParticipantRoleChanged(const ParticipantIdentifier& id, uint32_t oldRoleBits,
                                                   uint32_t newRoleBits)
{
    // Not under the publication lock: a role set here is applied, and this called, while the
    // caller may hold the registry's lock, which the publication lock must come before.
    if ((oldRoleBits ^ newRoleBits) & rdhelper::CParticipant::RolePresenter)
        m_presenterChanged(id);
}

// Queries

std::vector<ParticipantIdentifier> CParticipantManager::GetSortedParticipantIdentifiers() const
{
    std::vector<ParticipantSortKey> keys;
    {
        std::lock_guard lock(ManagerLock());
        keys.reserve(m_participants.size());
        for (const auto& [id, participant] : m_participants)
            keys.push_back(ParticipantSortKey::Of(*participant));
    }
    std::sort(keys.begin(), keys.end(), [](const ParticipantSortKey& a, const ParticipantSortKey& b) {
        return CompareParticipantsForDisplay(MakeNameLessComparer(), a, b);
    });
    std::vector<ParticipantIdentifier> ids;
    ids.reserve(keys.size());
    for (const auto& key : keys)
        ids.push_back(key.id);
    return ids;
}

ParticipantIdentifier CParticipantManager::GetPartnerIdentifier() const
{
    std::lock_guard lock(ManagerLock());
    const ParticipantIdentifier own = GetMyParticipantIdentifier();
    const ParticipantIdentifier presenter = GetFirstPresenter();
    if (presenter != ParticipantIdentifier() && presenter != own)
        return presenter;
    if (m_participants.size() == 2)
        for (const auto& [id, participant] : m_participants)
            if (id != own)
                return id;
    return {};
}

ParticipantIdentifier CParticipantManager::GetPresenterIdentifier() const
{
    std::lock_guard lock(ManagerLock());
    const ParticipantIdentifier own = GetMyParticipantIdentifier();
    const ParticipantIdentifier presenter = GetFirstPresenter();
    if (presenter != ParticipantIdentifier() && presenter != own)
        return presenter;
    if (GetSyncState() == SyncDone)
        for (const auto& [id, participant] : m_participants)
            if (id != own)
                return id;
    return {};
}

bool CParticipantManager::HasShareMyFilesRight(const ParticipantIdentifier& id) const
{
    if (!HasRights(id, CategoryShareFiles, kRightShareMyFiles))
        return false;
    return participantmanager::MeetingAccessAllows(*this, id, kMeetingShareMyFiles);
}

bool CParticipantManager::HasShareMyFilesRightForRole(const ParticipantIdentifier& id) const
{
    if (!HasParticipant(id) || !HasRights(id, CategoryShareFiles, kRightShareMyFiles))
        return false;
    if (!IsOrganizer(id) && !IsMeetingSwitchSet(kSwitchFileSharingWithAll))
        return false;
    return participantmanager::MeetingAccessAllows(*this, id, kMeetingShareMyFiles);
}

bool CParticipantManager::HasShareFilesWithMeRight(const ParticipantIdentifier& id) const
{
    if (!HasRights(id, CategoryShareFiles, kRightShareFilesWithMe))
        return false;
    return participantmanager::MeetingAccessAllows(*this, id, kMeetingShareFilesWithMe);
}

bool CParticipantManager::HasAnyFileSharingRight(const ParticipantIdentifier& id) const
{
    return HasShareFilesWithMeRight(id) || HasShareMyFilesRight(id) || HasShareMyFilesRightForRole(id);
}

} // namespace rdshared
