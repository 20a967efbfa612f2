#include "core/CParticipant.h"

#include "core/BCommand.h"
#include "core/LittleEndian.h"
#include "core/MeetingVersion.h"
#include "core/ParticipantValue.h"

#include <array>
#include <mutex>

namespace rdhelper {

namespace {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

constexpr uint32_t kEntrySize = 8;

std::vector<uint64_t> UnpackEntries(const ByteArrayTuple& list)
{
    std::vector<uint64_t> entries(list.length / kEntrySize);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = ReadLittleEndian<uint64_t>(list.data.get() + i * kEntrySize);
    return entries;
}

ByteArrayTuple PackEntries(const std::vector<uint64_t>& entries)
{
    ByteArrayTuple list = ByteArrayTuple::Allocate(uint32_t(entries.size() * kEntrySize));
    for (size_t i = 0; i < entries.size(); ++i)
        WriteLittleEndian(list.data.get() + i * kEntrySize, entries[i]);
    return list;
}

} // namespace

CParticipant::CParticipant(const ParticipantIdentifier& id, uint32_t roles, std::wstring name,
                           std::optional<uint32_t> accountId, bool elevated, uint32_t level,
                           std::vector<uint64_t> entries, uint32_t meetingVersion, std::string pictureBaseUrl)
    : m_id(id), m_roles(roles), m_name(std::move(name)), m_accountId(accountId), m_elevated(elevated), m_level(level),
      m_entries(std::move(entries)), m_meetingVersion(meetingVersion), m_pictureBaseUrl(std::move(pictureBaseUrl))
{
}

CParticipant::CParticipant(const ParticipantIdentifier& id) : m_id(id) {}

CParticipant::CParticipant(const BCommand& command)
{
    ReadFromCommand(command);
}

CParticipant::CParticipant(const CParticipant& other)
{
    ReadLock lock(other.m_lock);
    m_id = other.m_id;
    m_roles = other.m_roles;
    m_name = other.m_name;
    m_accountId = other.m_accountId;
    m_elevated = other.m_elevated;
    m_level = other.m_level;
    m_entries = other.m_entries;
    m_meetingVersion = other.m_meetingVersion;
    m_pictureBaseUrl = other.m_pictureBaseUrl;
    m_accountName = other.m_accountName;
}

CParticipant& CParticipant::operator=(const CParticipant& other)
{
    if (this == &other)
        return *this;
    // Two records assigned to each other on two threads must not lock in opposite orders.
    WriteLock mine(m_lock, std::defer_lock);
    ReadLock theirs(other.m_lock, std::defer_lock);
    std::lock(mine, theirs);
    m_id = other.m_id;
    m_roles = other.m_roles;
    m_name = other.m_name;
    m_accountId = other.m_accountId;
    m_elevated = other.m_elevated;
    m_level = other.m_level;
    m_entries = other.m_entries;
    m_meetingVersion = other.m_meetingVersion;
    m_pictureBaseUrl = other.m_pictureBaseUrl;
    m_accountName = other.m_accountName;
    return *this;
}

void CParticipant::ReadFromCommand(const BCommand& command)
{
    WriteLock lock(m_lock);
    m_roles = RoleSpectator;
    if (command.GetType() != CommandType)
        return;
    if (const auto roles = command.GetParamU32(ParamRoles); roles.length != 0)
        m_roles = roles.value;
    if (auto name = command.GetParamString(ParamName); name.length != 0)
        m_name = std::move(name.value);
    if (const auto account = command.GetParamU32(ParamAccountId); account.length != 0)
        m_accountId = account.value;
    if (const ByteArrayTuple id = command.GetParam(ParamId); id.length != 0)
        m_id = ParticipantIdentifier::FromBuffer(id);
    if (const auto elevated = command.GetParamBool(ParamElevated); elevated.length != 0)
        m_elevated = elevated.value;
    if (const auto level = command.GetParamU32(ParamLevel); level.length != 0)
        m_level = static_cast<uint32_t>(ParticipantValueFromWire(level.value));
    m_entries = UnpackEntries(command.GetParam(ParamEntries));
    m_meetingVersion = command.GetParamU32(ParamMeetingVersion).value;
    if (auto url = command.GetParamByteString(ParamPictureBaseUrl); url.length != 0)
        m_pictureBaseUrl = std::move(url.value);
}

bool CParticipant::AddToCommand(BCommand& command) const
{
    if (command.GetType() != CommandType)
        return false;
    ReadLock lock(m_lock);
    command.SetParamBuffer(ParamId, m_id.ToBuffer());
    command.SetParamU32(ParamRoles, m_roles);
    command.SetParamString(ParamName, m_name);
    if (m_accountId)
        command.SetParamU32(ParamAccountId, *m_accountId);
    command.SetParamBool(ParamElevated, m_elevated);
    command.SetParamU32(ParamLevel, m_level);
    if (!m_entries.empty())
        command.SetParamBuffer(ParamEntries, PackEntries(m_entries));
    command.SetParamU32(ParamMeetingVersion, m_meetingVersion);
    if (!m_pictureBaseUrl.empty())
        command.SetParamByteString(ParamPictureBaseUrl, m_pictureBaseUrl);
    return true;
}

ParticipantIdentifier CParticipant::GetId() const
{
    ReadLock lock(m_lock);
    return m_id;
}

std::wstring CParticipant::GetName() const
{
    ReadLock lock(m_lock);
    return m_name;
}

uint32_t CParticipant::GetRoles() const
{
    ReadLock lock(m_lock);
    return m_roles;
}

std::optional<uint32_t> CParticipant::GetAccountId() const
{
    ReadLock lock(m_lock);
    return m_accountId;
}

bool CParticipant::GetElevated() const
{
    ReadLock lock(m_lock);
    return m_elevated;
}

uint32_t CParticipant::GetLevel() const
{
    ReadLock lock(m_lock);
    return m_level;
}

std::string CParticipant::GetPictureBaseUrl() const
{
    ReadLock lock(m_lock);
    return m_pictureBaseUrl;
}

void CParticipant::SetName(const std::wstring& name)
{
    WriteLock lock(m_lock);
    m_name = name;
}

void CParticipant::SetRoles(uint32_t roles)
{
    WriteLock lock(m_lock);
    m_roles = roles;
}

void CParticipant::SetAccountId(uint32_t accountId)
{
    WriteLock lock(m_lock);
    m_accountId = accountId;
}

void CParticipant::SetElevated(bool elevated)
{
    WriteLock lock(m_lock);
    m_elevated = elevated;
}

void CParticipant::SetLevel(uint32_t level)
{
    WriteLock lock(m_lock);
    m_level = level;
}

void CParticipant::SetPictureBaseUrl(const std::string& url)
{
    WriteLock lock(m_lock);
    m_pictureBaseUrl = url;
}

std::string CParticipant::GetAccountName() const
{
    ReadLock lock(m_lock);
    return m_accountName;
}

void CParticipant::SetAccountName(const std::string& accountName)
{
    WriteLock lock(m_lock);
    m_accountName = accountName;
}

std::vector<uint64_t> CParticipant::GetEntries() const
{
    ReadLock lock(m_lock);
    return m_entries;
}

void CParticipant::SetEntries(std::vector<uint64_t> entries)
{
    WriteLock lock(m_lock);
    m_entries = std::move(entries);
}

uint32_t CParticipant::GetMeetingVersion() const
{
    ReadLock lock(m_lock);
    return m_meetingVersion;
}

void CParticipant::SetMeetingVersion(uint32_t meetingVersion)
{
    WriteLock lock(m_lock);
    m_meetingVersion = meetingVersion;
}

void CParticipant::SetRoleBit(uint32_t bit, bool set)
{
    WriteLock lock(m_lock);
    m_roles = set ? (m_roles | bit) : (m_roles & ~bit);
}

void CParticipant::SetPresenter(bool presenter)
{
    SetRoleBit(RolePresenter, presenter);
}

void CParticipant::SetOrganizer(bool organizer)
{
    SetRoleBit(RoleOrganizer, organizer);
}

bool CParticipant::IsPresenter() const
{
    return HasAnyRole(RolePresenter);
}

bool CParticipant::IsOrganizer() const
{
    return HasAnyRole(RoleOrganizer);
}

bool CParticipant::HasAnyRole(uint32_t mask) const
{
    ReadLock lock(m_lock);
    return (m_roles & mask) != 0;
}

bool CParticipant::HasValidId() const
{
    ReadLock lock(m_lock);
    return m_id != ParticipantIdentifier();
}

uint64_t CParticipant::GetEntry(int32_t index) const
{
    ReadLock lock(m_lock);
    if (index <= 0 || size_t(index) >= m_entries.size())
        return 0;
    return m_entries[size_t(index)];
}

bool CParticipant::MatchesMeetingVersion(uint32_t flags) const
{
    ReadLock lock(m_lock);
    return MeetingVersionsMatch(flags, m_meetingVersion);
}

int32_t CParticipant::RoleIndex(uint32_t roles)
{
    if (roles & RolePresenter)
        return 1;
    if (roles & RoleSpectator)
        return 2;
    if (roles & RoleOrganizer)
        return 3;
    return 0;
}

std::wstring ParticipantRoleName(uint32_t roles, bool withPrefix)
{
    static const std::wstring prefix = L"Role_";
    static const std::array<std::pair<uint32_t, std::wstring>, 3> names = {{
        {CParticipant::RolePresenter, L"Presenter"},
        {CParticipant::RoleSpectator, L"Spectator"},
        {CParticipant::RoleOrganizer, L"Organizer"},
    }};
    static const std::wstring unknown = L"Unknown";

    std::wstring text;
    for (const auto& [bit, name] : names) {
        if (!(roles & bit))
            continue;
        if (!text.empty())
            text += L", ";
        if (withPrefix)
            text += prefix;
        text += name;
    }
    if (text.empty())
        return withPrefix ? prefix + unknown : unknown;
    return text;
}

} // namespace rdhelper
