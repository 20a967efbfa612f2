#include "network/DefaultRights.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "network/PersistentParticipantManager.h"
#include "network/RDSessionInformation.h"
#include "session/ParticipantDestination.h"

#include <boost/format.hpp>

namespace rdnetwork {

namespace DefaultRights {

namespace {

// Subjects 17-27 are 0 in every row.
constexpr std::array<std::array<uint8_t, 17>, kRoleRows> kStreamAccessBits = {{
    {},
    {0, 3, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
    {0, 3, 1, 3, 3, 3, 3, 1, 3, 1, 3, 3, 3, 1, 1, 1, 1},
    {0, 3, 1, 3, 3, 3, 3, 3, 3, 1, 3, 3, 3, 1, 1, 1, 1},
}};

// Bit n: general right n, participant flag n.
constexpr std::array<uint8_t, kRoleRows> kGeneralRights = {0, 0b011000, 0, 0b011110};
constexpr std::array<uint8_t, kRoleRows> kFlags = {0, 0b01000110, 0b01000010, 0b11111010};

// By stream type, bit n: right type n. Right type 0 is never granted.
constexpr uint8_t kOnly4 = 1u << 4;
constexpr uint8_t kAll = 0b11110;
constexpr std::array<std::array<uint8_t, 17>, kRoleRows> kStreamRights = {{
    {},
    {0, kOnly4, kAll, kOnly4, kOnly4, kOnly4, kOnly4, kAll, kAll, kAll, kAll, kAll, kAll, kAll, kAll, kAll, kAll},
    {0, kOnly4, kOnly4, kOnly4, kOnly4, kOnly4, kOnly4, kOnly4, kOnly4, kOnly4, kOnly4, kOnly4, kOnly4, kOnly4, kOnly4,
     kOnly4, kOnly4},
    {0, kOnly4, kAll, kAll, kAll, kAll, kAll, kAll, kAll, kAll, kAll, kOnly4, kOnly4, kOnly4, kAll, kAll, kAll},
}};

bool ValidRow(int roleIndex)
{
    return roleIndex > 0 && roleIndex < kRoleRows;
}

} // namespace

int RoleIndex(uint32_t roleWord)
{
    return rdhelper::CParticipant::RoleIndex(roleWord);
}

uint32_t StreamAccessBits(int roleIndex, uint32_t subject)
{
    return ValidRow(roleIndex) && subject < kStreamAccessBits[0].size() ? kStreamAccessBits[size_t(roleIndex)][subject]
                                                                        : 0;
}

bool GrantsGeneralRight(int roleIndex, uint32_t right)
{
    return ValidRow(roleIndex) && right < kGeneralRightCount && (kGeneralRights[size_t(roleIndex)] >> right) & 1u;
}

bool SetsFlag(int roleIndex, uint32_t flag)
{
    return ValidRow(roleIndex) && flag < kFlagCount && (kFlags[size_t(roleIndex)] >> flag) & 1u;
}

bool GrantsStreamRight(int roleIndex, uint32_t streamType, uint32_t rightType)
{
    return ValidRow(roleIndex) && streamType < kStreamRights[0].size() && rightType < kRightTypeCount &&
           (kStreamRights[size_t(roleIndex)][streamType] >> rightType) & 1u;
}

uint32_t InteractionAccessBits(int32_t value)
{
    return value == 0 || value == 2 ? 3 : 1;
}

} // namespace DefaultRights

using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

constexpr uint32_t kRolePresenter = CParticipant::RolePresenter;
constexpr uint32_t kRoleSpectator = CParticipant::RoleSpectator;
constexpr uint32_t kRoleOrganizer = CParticipant::RoleOrganizer;
constexpr int kPresenterRow = 1;
constexpr int kOrganizerRow = 3;
// What the presenter alone holds.
constexpr uint32_t kPresenterFlag = 2;
constexpr uint32_t kExclusivePresenterRight = 5;
constexpr uint32_t kPresenterAccessBits = 2 | 4;

} // namespace

uint32_t CPersistentParticipantManager::SetGeneralRight(const ParticipantIdentifier& participant, uint32_t right,
                                                        uint32_t value)
{
    // Built here rather than through the base's setter, which would keep the listed participants.
    BCommand command = BuildMeetingCommand(SubtypeAudienceRule);
    command.SetParamBuffer(kParamRuleParticipant, participant.ToBuffer());
    command.SetParamU32(kParamRuleKind, right);
    command.SetParamU32(kParamRuleMode, value);
    return ProcessAudienceRuleCommand(command);
}

// The row's general rights, stream rights and flags, in that order and by ascending numbers.
void CPersistentParticipantManager::SetRoleRows(const ParticipantIdentifier& participant, int roleIndex)
{
    using namespace DefaultRights;
    for (uint32_t right = 0; right < kGeneralRightCount; ++right)
        if (GrantsGeneralRight(roleIndex, right))
            SetGeneralRight(participant, right, kGranted);
    for (uint32_t type = 0; type < kStreamTypeCount; ++type)
        for (uint32_t rightType = 0; rightType < kRightTypeCount; ++rightType)
            if (GrantsStreamRight(roleIndex, type, rightType))
                SetStreamAudienceRule(participant, type, rightType, kGranted, {});
    for (uint32_t flag = 0; flag < kFlagCount; ++flag)
        if (SetsFlag(roleIndex, flag))
            SetParticipantFlag(participant, flag, true);
}

bool CPersistentParticipantManager::AddRightsOfParticipantDefault(const ParticipantIdentifier& participant,
                                                                  uint32_t roleWord)
{
    if (!IsAdmin())
        return CParticipantManagerBase::AddRightsOfParticipantDefault(participant, roleWord);
    if (!HasParticipant(participant)) {
        RD_LOG(rdhelper::LogLevel::Critical,
               boost::wformat(L"CParticipantManagerBase::AddRightsOfParticipantDefault called for invalid PID %1%") %
                   rdclientbase::ParticipantIdentifierText(participant));
        return false;
    }
    AddStreamAccessBitsForRole(participant, roleWord);
    SetRoleRows(participant, DefaultRights::RoleIndex(roleWord));
    return true;
}

void CPersistentParticipantManager::AddStreamAccessBitsForRole(const ParticipantIdentifier& participant,
                                                               uint32_t roleWord)
{
    using namespace DefaultRights;
    if (roleWord == kRoleOrganizer) {
        for (uint32_t subject = 0; subject < kSubjectCount; ++subject)
            AddParticipantRights(participant, subject, StreamAccessBits(kOrganizerRow, subject));
        return;
    }
    const int row = RoleIndex(roleWord);
    // Subject 6 takes the value of subject 2.
    const std::pair<uint32_t, uint32_t> fromTable[] = {{1, 1}, {2, 2}, {6, 2}, {7, 7}, {9, 9}, {12, 12}};
    for (const auto& [subject, column] : fromTable)
        AddParticipantRights(participant, subject, StreamAccessBits(row, column));
    const rdclientbase::CInteractionDefaults defaults = GetInteractionDefaults();
    const std::pair<uint32_t, int32_t> fromDefaults[] = {
        {CategoryChat, defaults.ChatAccess},         {CategoryAudio, defaults.AudioAccess},
        {CategoryVideo, defaults.VideoAccess},       {CategoryShareFiles, defaults.ShareFilesAccess},
        {CategoryMarker, defaults.MarkerAccess},     {CategoryWhiteboard, defaults.WhiteboardAccess}};
    for (const auto& [subject, value] : fromDefaults)
        AddParticipantRights(participant, subject, InteractionAccessBits(value));
}

void CPersistentParticipantManager::OnParticipantRoleChanged(const ParticipantIdentifier& participant,
                                                             uint32_t oldRoleWord, uint32_t newRoleWord)
{
    if (!IsAdmin())
        return;
    bool promoted = false;
    if (CheckSessionOptions() && newRoleWord == kRoleSpectator) {
        ChangeParticipantRole(participant, kRoleOrganizer);
        newRoleWord = kRoleOrganizer;
        promoted = true;
    }
    if ((oldRoleWord != 0 || promoted) && m_Session.IsMeeting) {
        BCommand changed(kTypeRoleChanged, BCommand::ClassMeeting);
        changed.SetParamU32(kParamNewRole, newRoleWord);
        changed.SetParamBuffer(kParamRoleParticipant, participant.ToBuffer());
        changed.SetParamU32(kParamZero, 0);
        SendMeetingCommand(std::make_shared<BCommand>(std::move(changed)));
    }
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"CPersistentParticipantManager::OnParticipantRoleChanged the participant %1% has changed "
                          L"the role from %2% to %3% ") %
               rdclientbase::ParticipantIdentifierText(participant) % oldRoleWord % newRoleWord);
    const uint32_t added = newRoleWord & ~oldRoleWord;
    if (oldRoleWord == 0) {
        // The Spectator defaults only for the Spectator bit alone.
        if (added == kRoleSpectator)
            AddRightsOfParticipantDefault(participant, kRoleSpectator);
        if (added & kRolePresenter)
            AddRightsOfParticipantDefault(participant, kRolePresenter);
        if (added & kRoleOrganizer)
            AddRightsOfParticipantDefault(participant, kRoleOrganizer);
        return;
    }
    if (added == kRoleOrganizer)
        GrantOrganizerRights(participant);
    else if (added == kRolePresenter)
        GrantPresenterRights(participant);
    else if ((oldRoleWord & ~newRoleWord) == kRolePresenter)
        RevokePresenterRights(participant, newRoleWord);
}

void CPersistentParticipantManager::GrantOrganizerRights(const ParticipantIdentifier& participant)
{
    using namespace DefaultRights;
    for (uint32_t subject = 0; subject < kSubjectCount; ++subject)
        if (subject != 2 && subject != 9)
            AddParticipantRights(participant, subject, StreamAccessBits(kOrganizerRow, subject));
    SetRoleRows(participant, kOrganizerRow);
}

void CPersistentParticipantManager::GrantPresenterRights(const ParticipantIdentifier& participant)
{
    using namespace DefaultRights;
    for (const uint32_t subject : {2u, 9u})
        AddParticipantRights(participant, subject, StreamAccessBits(kPresenterRow, subject));
    for (const uint32_t type : {2u, 8u, 9u, 10u})
        for (uint32_t rightType = 0; rightType < kRightTypeCount; ++rightType)
            if (GrantsStreamRight(kPresenterRow, type, rightType))
                SetStreamAudienceRule(participant, type, rightType, kGranted, {});
    for (const uint32_t right : {3u, 4u})
        SetGeneralRight(participant, right, kGranted);
    for (const ParticipantIdentifier& other : GetParticipantIdentifiers())
        SetGeneralRight(other, kExclusivePresenterRight, kWithdrawn);
    SetParticipantFlag(participant, kPresenterFlag, true);
}

void CPersistentParticipantManager::RevokePresenterRights(const ParticipantIdentifier& participant,
                                                          uint32_t newRoleWord)
{
    using namespace DefaultRights;
    for (const uint32_t subject : {2u, 9u, 13u})
        RemoveParticipantRights(participant, subject, kPresenterAccessBits);
    if (!(newRoleWord & kRoleOrganizer)) {
        for (const uint32_t type : {2u, 8u, 9u})
            for (uint32_t rightType = 0; rightType < kRightTypeCount; ++rightType)
                SetStreamAudienceRule(participant, type, rightType, kWithdrawn, {});
        for (const uint32_t right : {3u, 4u})
            SetGeneralRight(participant, right, kWithdrawn);
    }
    SetParticipantFlag(participant, kPresenterFlag, false);
}

bool CPersistentParticipantManager::ChangeParticipantRole(const ParticipantIdentifier& participant, uint32_t roleWord)
{
    Lock lock(ManagerLock());
    if (GetSyncState() != SyncDone)
        return false;
    if (roleWord == kRoleOrganizer && GetAdmin() == ParticipantIdentifier())
        NominateAsAdmin();
    return SetParticipantRole(participant, roleWord) == StatusDone;
}

} // namespace rdnetwork
