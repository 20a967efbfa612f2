/*
 * Keeps a meeting's registry in memory (participants, rights, switches, flags, audience rules,
 * streams with their subscribers) and changes most of it by applying meeting commands. A local
 * setter builds such a command and hands it to the same processing method that
 * UpdateManagerByCommand picks for a received one, so both kinds of change take one path. On that
 * path ValidateAndDistributeCommand comes first and may end the work, then the tables change under
 * m_lock, then a change hook, where there is one, runs after that lock scope has ended. The lock
 * is recursive because methods that hold it call other locking methods. The synchronisation state
 * gates most changes: in SyncNone they are not allowed, and removing a participant or a stream
 * needs SyncDone. The tables are bounded, and a new entry beyond a bound is logged and refused.
 */
#include "session/CParticipantManagerBase.h"

#include "core/CException.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>

#include <algorithm>

namespace rdclientbase {

namespace {

using rdhelper::BCommand;
using rdhelper::CParticipant;
using rdhelper::ParticipantIdentifier;
using Lock = std::lock_guard<std::recursive_mutex>;

// Upper end of the participant status. AddParticipant cuts larger values down to it and also takes
// it when the command carries no status: 7 becomes 2, a missing one becomes 2, 1 stays 1.
constexpr uint32_t kMaxStatus = 2;

// Does not tell a missing parameter from a present one. A caller that has to know checks the
// length itself first, as ModifySubscriber does with its test for 8 bytes.
ParticipantIdentifier ReadIdentifier(const BCommand& command, uint8_t id)
{
    return ParticipantIdentifier::FromBuffer(command.GetParam(id));
}

void WriteIdentifier(BCommand& command, uint8_t id, const ParticipantIdentifier& participant)
{
    command.SetParamBuffer(id, participant.ToBuffer());
}

// Reads 64-bit masks stored one after the other, lowest byte first, whatever the byte order of the
// machine. The division drops an incomplete tail: 20 bytes give two masks and the last 4 bytes are
// ignored. A zero length gives an empty list.
std::vector<uint64_t> ReadFeatureMasks(const BCommand& command, uint8_t id)
{
    const rdhelper::ByteArrayTuple bytes = command.GetParam(id);
    std::vector<uint64_t> masks(bytes.length / 8);
    for (size_t i = 0; i < masks.size(); ++i) {
        uint64_t value = 0;
        // Goes from the highest byte down, so the first byte of the group ends up lowest: 0F
        // followed by seven zero bytes gives 15.
        for (int b = 7; b >= 0; --b)
            value = (value << 8) | bytes.data[i * 8 + size_t(b)];
        masks[i] = value;
    }
    return masks;
}

// Counterpart of ReadFeatureMasks and bound to the same layout. An empty list writes no parameter
// at all.
void WriteFeatureMasks(BCommand& command, uint8_t id, const std::vector<uint64_t>& masks)
{
    if (masks.empty())
        return;
    std::vector<uint8_t> bytes(masks.size() * 8);
    // Byte b holds bits 8*b to 8*b+7 of the mask, so 0x0102 is written as 02, 01 and six zero
    // bytes.
    for (size_t i = 0; i < masks.size(); ++i)
        for (size_t b = 0; b < 8; ++b)
            bytes[i * 8 + b] = uint8_t(masks[i] >> (8 * b));
    command.SetParam(id, bytes.data(), int32_t(bytes.size()));
}

// Whether a keyed table may take the entry: a present key is replaced, a new one needs room.
template <class Table, class Key>
bool HasRoom(const Table& table, const Key& key, std::size_t limit)
{
    // The answer holds only as long as the table stays as it is, so the caller keeps the
    // registry's lock from this test until it has inserted the entry.
    return table.size() < limit || table.count(key) != 0;
}

// Stores the rule under the key unless the table or the participants listed by all rules would
// pass their bounds; `listedTotal` counts the latter.
template <class Table, class Key>
bool StoreRule(Table& table, const Key& key, const CParticipantManagerBase::AudienceRule& rule,
               std::size_t& listedTotal)
{
    // Both bounds are tested before anything is written, so a refusal leaves the table and the
    // counter as they were.
    const auto found = table.find(key);
    // The list being replaced is taken out of the total before the new one is added, or an update
    // would count twice. With a total of 100, an old list of 10 and a new one of 15, the total
    // becomes 105. The subtraction cannot wrap below zero as long as each removal of a listed
    // participant also lowers the counter.
    const std::size_t replaced = found == table.end() ? 0 : found->second.listed.size();
    if ((found == table.end() && table.size() >= CParticipantManagerBase::kMaxTableEntries) ||
        listedTotal - replaced + rule.listed.size() > CParticipantManagerBase::kMaxListedParticipants)
        return false;
    listedTotal = listedTotal - replaced + rule.listed.size();
    table[key] = rule;
    return true;
}

// An overlong name is shortened rather than refused. It is applied both when a participant command
// is built and when one is read, so the stored name keeps the bound whoever sent it.
std::wstring Truncated(std::wstring name)
{
    if (name.size() > CParticipantManagerBase::kMaxNameLength)
        name.resize(CParticipantManagerBase::kMaxNameLength);
    return name;
}

std::wstring ParticipantNameField(const std::wstring& name)
{
    return rdclientbase::HelperFuncs::LogField(name, CParticipantManagerBase::kMaxNameLength);
}

// The digits at `at`, saturated well above any bound they are held to; false without a digit.
bool ReadTemplateNumber(const std::wstring& pattern, std::size_t& at, uint32_t& value)
{
    // Leaves the position behind the last digit, or where it was when there is none, with the
    // value 0. Holding the value at 1000000 in each round also keeps the arithmetic in range: the
    // largest intermediate result is 10000009, which fits 32 bits however many digits follow.
    const std::size_t start = at;
    value = 0;
    for (; at < pattern.size() && pattern[at] >= L'0' && pattern[at] <= L'9'; ++at)
        value = std::min<uint32_t>(value * 10 + uint32_t(pattern[at] - L'0'), 1000000);
    return at != start;
}

} // namespace

// The list of join requests receives a reference to an object that is still being built. Its
// constructor may keep the reference but must not rely on virtual operations of the manager, since
// the derived part does not exist yet.
CParticipantManagerBase::CParticipantManagerBase(uint32_t syncState)
    : m_syncState(syncState), m_pendingParticipants(*this),
      m_logLimiter(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"CParticipantManagerBase"); }))
{
}

// The refusal of a command that would pass one of the registry's bounds.
void CParticipantManagerBase::LogBoundReached(const wchar_t* what) const
{
    // The text serves as the limiter's key as well as the message, so each bound needs a text of
    // its own to be limited apart from the others.
    RD_LOG_LIMITED(*m_logLimiter, what, rdhelper::LogLevel::Warning,
                   boost::wformat(L"CParticipantManagerBase: %1% at its limit, command refused") % what);
}

// Defined here, where LogRepeatLimiter is a complete type: the std::unique_ptr that owns it needs
// the full type to delete it.
CParticipantManagerBase::~CParticipantManagerBase() = default;

// Room for the head at once; the class (254) goes in with the head, so the body's parameters
// are inserted before it, each a move of that one entry.
BCommand CParticipantManagerBase::BuildMeetingCommand(uint8_t subtype, std::size_t bodyParams)
{
    // Has to match the four parameters set below. A participant command, with its nine body
    // parameters, thus reserves 13 places plus the extra ones its caller asks for.
    constexpr std::size_t kHeadParams = 4;
    BCommand command(kMeetingCommandType);
    command.ReserveParams(kHeadParams + bodyParams);
    command.SetParamU32(kParamZero, 0);
    command.SetParamU8(kParamSubtype, subtype);
    // Marks the change as made here. The derived manager has a separate state, kDistributedChange,
    // for changes that came from the service, so that those are not sent back to the meeting as
    // local ones.
    command.SetParamU32(kParamState, kLocalChange);
    command.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassMeeting);
    return command;
}

// Names the stream and the wish but no participant, and changes nothing in the registry. The
// subscriber set changes when a command that does name the participant reaches ModifySubscriber.
std::shared_ptr<BCommand> CParticipantManagerBase::BuildSubscriptionCommand(uint32_t streamId, bool subscribe)
{
    auto command = std::make_shared<BCommand>(kSubscriptionCommandType, BCommand::ClassMeeting);
    command->SetParamU32(kParamSubscriptionStream, streamId);
    command->SetParamU32(kParamZero, 0);
    command->SetParamBool(kParamSubscribe, subscribe);
    return command;
}

// Virtual operations with a body of their own.

uint32_t CParticipantManagerBase::RemoveParticipant(const ParticipantIdentifier& id)
{
    {
        // Removal needs the complete registry, so it is not allowed while synchronisation is still
        // running. An unknown participant is refused before any of the dependent tables is
        // touched.
        Lock lock(m_lock);
        if (m_syncState != SyncDone)
            return StatusNotAllowed;
        if (m_participants.erase(id) == 0)
            return StatusRefused;
    }
    Lock lock(m_lock);
    // The lock was released in between, so the state is read again. If it has gone back to
    // SyncNone, the participant is gone and the dependent tables are left alone.
    if (m_syncState == SyncNone)
        return StatusDone;
    // The key is the pair of participant and category, so one participant can have several
    // entries. Erasing invalidates the current iterator, which is why the loop goes on with the
    // one that erase returns.
    for (auto it = m_rights.begin(); it != m_rights.end();)
        it = it->first.first == id ? m_rights.erase(it) : std::next(it);
    // The participant can occur here in two ways: as owner of a rule, which then goes with its
    // whole list, or as a name in somebody else's list, which loses that name. m_listedInRules has
    // to follow both. With a total of 12, an own rule listing 3 and two other rules listing the
    // participant, 7 remain.
    for (auto it = m_audienceRules.begin(); it != m_audienceRules.end();) {
        if (it->first.first == id) {
            m_listedInRules -= it->second.listed.size();
            it = m_audienceRules.erase(it);
            continue;
        }
        // Lists are looked at only in this mode, the one in which IsAllowedByAudienceRule consults
        // them. The erase returns 0 or 1, so the counter falls only if the participant was really
        // listed.
        if (it->second.mode == AudienceListed)
            m_listedInRules -= it->second.listed.erase(id);
        ++it;
    }
    for (auto it = m_streamAudienceRules.begin(); it != m_streamAudienceRules.end();) {
        // The first part of the three-part key is the owner. The rest follows the loop above,
        // because both rule tables share one counter.
        if (std::get<0>(it->first) == id) {
            m_listedInRules -= it->second.listed.size();
            it = m_streamAudienceRules.erase(it);
            continue;
        }
        if (it->second.mode == AudienceListed)
            m_listedInRules -= it->second.listed.erase(id);
        ++it;
    }
    for (auto it = m_participantFlags.begin(); it != m_participantFlags.end();)
        it = it->first.first == id ? m_participantFlags.erase(it) : std::next(it);
    // The participant history is not touched, so GetParticipantHistory still names somebody who
    // has left. Streams are not touched either; they leave the registry through RemoveRegStream.
    m_meetingAccessControls.erase(id);
    return StatusDone;
}

// Reports done without changing anything, so unless an override does more, a command of Subtype241
// counts as handled and does not end in the error for unknown commands.
uint32_t CParticipantManagerBase::HandleSyncStateUpdate(const BCommand&)
{
    return StatusDone;
}

uint32_t CParticipantManagerBase::HandleAdminUpdate(const BCommand&)
{
    return StatusDone;
}

void CParticipantManagerBase::SetDefaultSessionOptions(bool clearOption4)
{
    // CheckSessionOptions requires kSessionOption4 to be clear, so this argument decides whether
    // the default options can pass that check.
    SetSessionOptions(clearOption4 ? kDefaultSessionOptions & ~kSessionOption4 : kDefaultSessionOptions);
}

// The hooks do nothing here, so a derived class fills just those it needs. The methods above and
// below call them after the new value is stored and their own lock scope has ended. An override
// can therefore read the new state from the registry, but another thread may already have changed
// it again.
void CParticipantManagerBase::OnRightsChanged(const ParticipantIdentifier&, uint32_t, uint32_t) {}
void CParticipantManagerBase::OnParticipantChanged(const ParticipantIdentifier&, const CParticipant&) {}
void CParticipantManagerBase::OnAudienceRuleChanged(const ParticipantIdentifier&, uint32_t, uint32_t,
                                                    const IdentifierSet&)
{
}
void CParticipantManagerBase::OnStreamAudienceRuleChanged(const ParticipantIdentifier&, uint32_t, uint32_t, uint32_t,
                                                          const IdentifierSet&)
{
}
void CParticipantManagerBase::OnMeetingFlagChanged(uint32_t, bool) {}
void CParticipantManagerBase::OnParticipantRoleChanged(const ParticipantIdentifier&, uint32_t, uint32_t) {}
void CParticipantManagerBase::OnParticipantAdded(const ParticipantIdentifier&) {}
void CParticipantManagerBase::OnSessionOptionsChanged() {}
void CParticipantManagerBase::ReservedHook() {}

// Only the own participant's flag matters: it switches the handling of join requests on or off. An
// override has to call this body as well, or the list of pending participants does not learn of
// the change.
void CParticipantManagerBase::OnParticipantFlagChanged(const ParticipantIdentifier& id, uint32_t flag, bool value)
{
    if (flag == kFlagDecidesJoinRequests && id == GetMyParticipantIdentifier())
        m_pendingParticipants.SetActive(value);
}

// Shows the pattern of the setters: build the command, then run it through the method that handles
// a received one. The status is not passed on because ProcessSessionOptionsCommand returns done on
// both of its paths.
uint32_t CParticipantManagerBase::SetSessionOptions(uint32_t options)
{
    BCommand command = BuildMeetingCommand(SubtypeSessionOptions);
    command.SetParamU32(kParamOptions, options);
    ProcessSessionOptionsCommand(command);
    return StatusDone;
}

// Grants nothing itself and ignores the second argument. The result just says whether the
// participant is known, and an unknown one is logged as critical.
bool CParticipantManagerBase::AddRightsOfParticipantDefault(const ParticipantIdentifier& id, uint32_t)
{
    if (HasParticipant(id))
        return true;
    RD_LOG(rdhelper::LogLevel::Critical,
           boost::wformat(L"CParticipantManagerBase::AddRightsOfParticipantDefault called for invalid PID %1%") %
               ParticipantIdentifierText(id));
    return false;
}

// A record replaces the present one when its priority is equal or higher, so the stored priority
// never falls here. With 2 stored, a record of priority 1 is dropped without notice and one of 2
// or 3 is taken; after 3, a record of 2 no longer gets in.
void CParticipantManagerBase::SetAccessControlWithPriority(const RCAccessControl& record, uint32_t priority)
{
    Lock lock(m_lock);
    if (priority < m_accessControlPriority)
        return;
    m_accessControl = record;
    m_accessControlPriority = priority;
}

// Adds a participant or updates a known one; the setters for name, role, status and account end
// here too. Done does not prove a local change: it is also the answer when
// ValidateAndDistributeCommand returns false and nothing is applied here.
uint32_t CParticipantManagerBase::AddParticipant(const BCommand& command)
{
    if (!ValidateAndDistributeCommand(command))
        return StatusDone;
    const ParticipantIdentifier id = ReadIdentifier(command, kParamParticipantId);
    const uint32_t roles = command.GetParamU32(kParamRoles).value;
    const std::wstring name = Truncated(command.GetParamString(kParamName).value);
    const bool privileged = command.GetParamBool(kParamPrivileged).value;
    const auto statusParam = command.GetParamU32(kParamStatus);
    const uint32_t status = statusParam.length ? std::min(statusParam.value, kMaxStatus) : kMaxStatus;
    std::vector<uint64_t> masks = ReadFeatureMasks(command, kParamStreamFeatures);
    const uint32_t version = command.GetParamU32(kParamVersion).value;
    const std::string accountName = command.GetParamByteString(kParamAccountName).value;
    // Kept together with its length, so that a missing account ID can be told from an ID of 0.
    const auto accountId = command.GetParamU32(kParamAccountId);

    bool added = false;
    uint32_t oldRoles = 0;
    std::shared_ptr<CParticipant> record;
    {
        Lock lock(m_lock);
        if (m_syncState == SyncNone)
            return StatusNotAllowed;
        const auto found = m_participants.find(id);
        if (found == m_participants.end()) {
            // The own participant always finds room: without it the session cannot take part.
            if (m_participants.size() >= kMaxParticipants && id != m_ownParticipant) {
                // Refused under the lock before a record is built, so no hook runs for a
                // participant that finds no room.
                LogBoundReached(L"participants");
                return StatusRefused;
            }
            added = true;
        } else {
            // The record is changed in place. The history holds the same shared object if it had
            // room for it, so it shows the new values as well. Feature masks and version are not
            // taken over here: a known participant keeps those it was added with.
            record = found->second;
            record->SetElevated(privileged);
            record->SetName(name);
            // Account ID and account name are taken together or not at all. Without an ID in the
            // command, both stored values stay.
            if (accountId.length) {
                record->SetAccountId(accountId.value);
                record->SetAccountName(accountName);
            }
            // Has to be read before the new roles are set, since the comparison further down and
            // the hook need the old value.
            oldRoles = record->GetRoles();
            record->SetRoles(roles);
            record->SetLevel(status);
        }
    }
    if (added) {
        RD_LOG_LIMITED(*m_logLimiter, L"participant added", rdhelper::LogLevel::Info,
                       boost::wformat(L"CParticipantManagerBase participant %1% (ID %2%) was added with the role %3%") %
                           ParticipantNameField(name) % ParticipantIdentifierText(id) % roles);
        // Built outside the lock. This is the only place where the masks and the version of the
        // command enter a record.
        record = std::make_shared<CParticipant>(
            id, roles, name, accountId.length ? std::optional<uint32_t>(accountId.value) : std::nullopt, privileged,
            status, std::move(masks), version, std::string());
        record->SetAccountName(accountName);
        {
            Lock lock(m_lock);
            m_participants[id] = record;
            // A full history costs the participant just its entry there. It is already in the
            // registry at this point and the hooks below still run.
            if (HasRoom(m_participantHistory, id, kMaxParticipantHistory))
                m_participantHistory[id] = record;
            else
                LogBoundReached(L"participant history");
        }
        // The order tells a listener of the participant first, then of its role, then of its data.
        // For a new participant the role is announced as a change from 0 even when the new role
        // bits are 0 too.
        OnParticipantAdded(id);
        OnParticipantRoleChanged(id, 0, roles);
    } else if (oldRoles != roles) {
        OnParticipantRoleChanged(id, oldRoles, roles);
    }
    // Runs for each applied command, even one that repeats the stored values, and hands the hook a
    // copy, not the registry's own record.
    OnParticipantChanged(id, CParticipant(*record));
    return StatusDone;
}

// Participants.

std::vector<ParticipantIdentifier> CParticipantManagerBase::GetParticipantIdentifiers() const
{
    // The result is a snapshot. A participant in it may be gone when the caller gets round to it,
    // so later lookups by these identifiers have to cope with an unknown one.
    Lock lock(m_lock);
    std::vector<ParticipantIdentifier> ids;
    ids.reserve(m_participants.size());
    for (const auto& entry : m_participants)
        ids.push_back(entry.first);
    return ids;
}

std::vector<ParticipantIdentifier> CParticipantManagerBase::GetParticipantHistory() const
{
    Lock lock(m_lock);
    std::vector<ParticipantIdentifier> ids;
    for (const auto& entry : m_participantHistory)
        ids.push_back(entry.first);
    return ids;
}

unsigned CParticipantManagerBase::GetParticipantCount() const
{
    Lock lock(m_lock);
    return unsigned(m_participants.size());
}

bool CParticipantManagerBase::HasParticipant(const ParticipantIdentifier& id) const
{
    Lock lock(m_lock);
    return m_participants.count(id) != 0;
}

// Returns a copy, so changing it has no effect on the registry until it goes through
// SendParticipantCommand. For an unknown participant the copy carries the default identifier,
// which callers recognise with HasValidId.
CParticipant CParticipantManagerBase::GetParticipant(const ParticipantIdentifier& id) const
{
    Lock lock(m_lock);
    const auto found = m_participants.find(id);
    return found == m_participants.end() ? CParticipant(ParticipantIdentifier()) : CParticipant(*found->second);
}

// Works without the lock. Both halves travel in one atomic value, so a reader cannot see the low
// half of one identifier with the high half of another. The unpacking has to fit ToUInt64: the
// value 0x0000000200000005 gives low 5 and high 2.
ParticipantIdentifier CParticipantManagerBase::GetMyParticipantIdentifier() const
{
    const uint64_t bits = m_ownParticipantBits.load(std::memory_order_acquire);
    return {uint32_t(bits), int32_t(uint32_t(bits >> 32))};
}

CParticipant CParticipantManagerBase::GetMyParticipant() const
{
    // Held over both steps, so the own identifier and the record looked up with it belong to the
    // same state of the registry.
    Lock lock(m_lock);
    return GetParticipant(m_ownParticipant);
}

void CParticipantManagerBase::SetMyParticipantIdentifier(const ParticipantIdentifier& id)
{
    // An identifier with a zero half is reported but stored all the same.
    if (id.GetLow() == 0 || id.GetHigh() == 0)
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"CParticipantManagerBase::SetMyParticipantIdentifier(): pID invalid: %1%") %
                   ParticipantIdentifierText(id));
    Lock lock(m_lock);
    m_ownParticipant = id;
    // The same identifier is kept twice, for code that holds the lock and for
    // GetMyParticipantIdentifier, which does not take it. Both have to change together here. The
    // release store pairs with the acquire load there.
    m_ownParticipantBits.store(id.ToUInt64(), std::memory_order_release);
}

uint32_t CParticipantManagerBase::GetSyncState() const
{
    Lock lock(m_lock);
    return m_syncState;
}

// Stores the value and nothing more: no table is cleared and no transition is checked.
void CParticipantManagerBase::SetSyncState(uint32_t state)
{
    Lock lock(m_lock);
    m_syncState = state;
}

bool CParticipantManagerBase::IsPresenter(const ParticipantIdentifier& id) const
{
    Lock lock(m_lock);
    const auto found = m_participants.find(id);
    return found != m_participants.end() && (found->second->GetRoles() & CParticipant::RolePresenter);
}

bool CParticipantManagerBase::IsOrganizer(const ParticipantIdentifier& id) const
{
    Lock lock(m_lock);
    const auto found = m_participants.find(id);
    return found != m_participants.end() && (found->second->GetRoles() & CParticipant::RoleOrganizer);
}

bool CParticipantManagerBase::AmIPresenter() const
{
    Lock lock(m_lock);
    return IsPresenter(m_ownParticipant);
}

bool CParticipantManagerBase::AmIOrganizer() const
{
    Lock lock(m_lock);
    return IsOrganizer(m_ownParticipant);
}

// The first one in the order of the table, not the one who became presenter first. Without a
// presenter it returns the default identifier, and that is what AudienceFirstPresenter is then
// compared with.
ParticipantIdentifier CParticipantManagerBase::GetFirstPresenter() const
{
    Lock lock(m_lock);
    for (const auto& [id, participant] : m_participants)
        if (participant->GetRoles() & CParticipant::RolePresenter)
            return id;
    return {};
}

// One common bit is enough: roles 4 match a mask of 6. A mask of 0 matches nobody and gives an
// empty list.
ParticipantDestination CParticipantManagerBase::GetParticipantsWithRole(uint32_t roleMask) const
{
    ParticipantDestination destination(ParticipantDestination::KindList);
    Lock lock(m_lock);
    for (const auto& [id, participant] : m_participants)
        if (participant->GetRoles() & roleMask)
            destination.Add(id);
    return destination;
}

// The answer is a number, not a truth value: 2 means visible, 1 means not visible or unknown. Any
// one of three grounds will do: the participant is elevated, meeting switch 3 is on, or the
// visibility rule of the own participant admits it.
uint32_t CParticipantManagerBase::IsParticipantVisible(const ParticipantIdentifier& id) const
{
    Lock lock(m_lock);
    const CParticipant participant = GetParticipant(id);
    if (!participant.HasValidId())
        return 1;
    if (participant.GetElevated() || IsMeetingSwitchSet(3) ||
        IsAllowedByAudienceRule(m_ownParticipant, id, kRuleKindVisibility))
        return 2;
    return 1;
}

std::vector<ParticipantIdentifier> CParticipantManagerBase::GetVisibleParticipantIdentifiers() const
{
    Lock lock(m_lock);
    std::vector<ParticipantIdentifier> ids;
    // The comparison with 2 is essential. The answer for an invisible participant is 1, which
    // would count as true in a plain condition.
    for (const auto& entry : m_participants)
        if (IsParticipantVisible(entry.first) == 2)
            ids.push_back(entry.first);
    return ids;
}

// Passes versions that have the bit of value 2 or of value 4, and 25 besides. Versions 2, 3, 4 and
// 10 pass, 1, 8 and 24 do not. 25 is 16 + 8 + 1 and has neither bit, so it needs the separate
// test. An unknown participant gives false.
bool CParticipantManagerBase::HasCurrentVersion(const ParticipantIdentifier& id) const
{
    Lock lock(m_lock);
    const auto found = m_participants.find(id);
    if (found == m_participants.end())
        return false;
    const uint32_t version = found->second->GetMeetingVersion();
    return version == 25 || (version & 6u) != 0;
}

// Carries the participant's whole record, not just the changed field, because AddParticipant
// overwrites name, roles, privilege and status on an update and a value left out would not be
// kept.
BCommand CParticipantManagerBase::BuildParticipantCommand(const CParticipant& participant, std::size_t extraParams)
{
    // Counts the nine parameters written below, of which the feature masks and the account ID can
    // be missing. The number only sizes the reservation.
    constexpr std::size_t kParticipantParams = 9;
    BCommand command = BuildMeetingCommand(SubtypeParticipant, kParticipantParams + extraParams);
    WriteIdentifier(command, kParamParticipantId, participant.GetId());
    command.SetParamU32(kParamRoles, participant.GetRoles());
    command.SetParamBool(kParamPrivileged, participant.GetElevated());
    command.SetParamString(kParamName, Truncated(participant.GetName()));
    command.SetParamU32(kParamStatus, participant.GetLevel());
    WriteFeatureMasks(command, kParamStreamFeatures, participant.GetEntries());
    command.SetParamU32(kParamVersion, participant.GetMeetingVersion());
    // Left out when there is none, which tells AddParticipant to leave the stored account data of
    // a known participant alone.
    if (const auto accountId = participant.GetAccountId())
        command.SetParamU32(kParamAccountId, *accountId);
    command.SetParamByteString(kParamAccountName, participant.GetAccountName());
    return command;
}

uint32_t CParticipantManagerBase::SendParticipantCommand(const CParticipant& participant)
{
    return AddParticipant(BuildParticipantCommand(participant));
}

// The bits replace the present role, they are not added to it. A copy is taken under the lock and
// changed and sent after its release; the registry's own record changes in AddParticipant.
uint32_t CParticipantManagerBase::SetParticipantRole(const ParticipantIdentifier& id, uint32_t roleBits)
{
    CParticipant copy(id);
    {
        Lock lock(m_lock);
        if (m_syncState == SyncNone)
            return StatusNotAllowed;
        const auto found = m_participants.find(id);
        if (found == m_participants.end())
            return StatusRefused;
        copy = *found->second;
    }
    copy.SetRoles(roleBits);
    // Privilege follows the role: presenter or organizer makes the participant elevated, and a
    // role with neither bit takes the elevation away even if it was set before.
    copy.SetElevated((roleBits & CParticipant::RolePresenter) ? true : (roleBits & CParticipant::RoleOrganizer) != 0);
    return SendParticipantCommand(copy);
}

// Reports nothing back: an unknown participant is ignored and the status of the command is
// dropped. A value above 2 is cut down in AddParticipant.
void CParticipantManagerBase::SetParticipantStatus(const ParticipantIdentifier& id, uint32_t status)
{
    CParticipant copy(id);
    {
        Lock lock(m_lock);
        const auto found = m_participants.find(id);
        if (found == m_participants.end())
            return;
        copy = *found->second;
    }
    copy.SetLevel(status);
    SendParticipantCommand(copy);
}

// An unknown participant's copy carries the invalid identifier: sending it would register a
// participant nobody is. So the setters below change only participants that are present.
bool CParticipantManagerBase::SetParticipantName(const ParticipantIdentifier& id, const std::wstring& name)
{
    CParticipant copy = GetParticipant(id);
    if (!copy.HasValidId())
        return false;
    // An unchanged name counts as success and sends no command, which spares the meeting a change
    // that is none.
    if (copy.GetName() == name)
        return true;
    copy.SetName(name);
    return SendParticipantCommand(copy) == StatusDone;
}

bool CParticipantManagerBase::SetMyAccountId(uint32_t accountId)
{
    CParticipant copy = GetMyParticipant();
    if (!copy.HasValidId())
        return false;
    // The stored ID is optional, and an empty optional is unequal to any number. So even an
    // account ID of 0 is sent when none is stored yet.
    if (copy.GetAccountId() == accountId)
        return true;
    copy.SetAccountId(accountId);
    return SendParticipantCommand(copy) == StatusDone;
}

bool CParticipantManagerBase::SetMyAccountName(const std::string& accountName)
{
    CParticipant copy = GetMyParticipant();
    if (!copy.HasValidId())
        return false;
    if (copy.GetAccountName() == accountName)
        return true;
    copy.SetAccountName(accountName);
    return SendParticipantCommand(copy) == StatusDone;
}

// The participant command has no field for the picture, so the own record is changed here and
// the change announced to the listeners.
bool CParticipantManagerBase::SetMyPictureURL(const std::string& url)
{
    std::shared_ptr<CParticipant> record;
    ParticipantIdentifier id;
    {
        Lock lock(m_lock);
        id = m_ownParticipant;
        const auto found = m_participants.find(id);
        if (found == m_participants.end())
            return false;
        if (found->second->GetPictureBaseUrl() == url)
            return true;
        // The pointer keeps the record alive for the hook below, which runs after the lock scope
        // has ended.
        record = found->second;
        record->SetPictureBaseUrl(url);
    }
    OnParticipantChanged(id, CParticipant(*record));
    return true;
}

// Rights.

uint32_t CParticipantManagerBase::GetRights(const ParticipantIdentifier& id, uint32_t category) const
{
    // No entry and an entry of 0 look the same to the caller; an unknown participant has no
    // rights.
    Lock lock(m_lock);
    const auto found = m_rights.find({id, category});
    return found == m_rights.end() ? 0 : found->second;
}

// All the bits asked for have to be present: with 5 stored, 4 passes and 6 does not. Asking for 0
// passes if there is an entry and fails if there is none.
bool CParticipantManagerBase::HasRights(const ParticipantIdentifier& id, uint32_t category, uint32_t bits) const
{
    Lock lock(m_lock);
    const auto found = m_rights.find({id, category});
    return found != m_rights.end() && (found->second & bits) == bits;
}

// The rights command carries the complete bits of a category, so the present ones are read first
// and combined: 1 stored and 2 added sends 3. Sending only the new bits would take the others
// away.
uint32_t CParticipantManagerBase::AddParticipantRights(const ParticipantIdentifier& id, uint32_t category, uint32_t bits)
{
    uint32_t newBits = 0;
    {
        Lock lock(m_lock);
        newBits = GetRights(id, category) | bits;
    }
    // The real status: a refused or not-yet-allowed change is not reported as done.
    return SendRightsCommand(id, category, newBits);
}

uint32_t CParticipantManagerBase::RemoveParticipantRights(const ParticipantIdentifier& id, uint32_t category,
                                                          uint32_t bits)
{
    uint32_t newBits = 0;
    {
        Lock lock(m_lock);
        // Clears just the given bits and sends what is left: 3 stored with 2 removed sends 1, and
        // bits that were not set change nothing.
        newBits = GetRights(id, category) & ~bits;
    }
    return SendRightsCommand(id, category, newBits);
}

uint32_t CParticipantManagerBase::SendRightsCommand(const ParticipantIdentifier& id, uint32_t category, uint32_t bits)
{
    BCommand command = BuildMeetingCommand(SubtypeRights);
    WriteIdentifier(command, kParamRightsParticipant, id);
    command.SetParamU32(kParamRightsCategory, category);
    command.SetParamU32(kParamRightsBits, bits);
    return ProcessRightsCommand(command);
}

// Records, switches and flags.

uint32_t CParticipantManagerBase::SetMeetingAccessControl(const ParticipantIdentifier& id,
                                                          const MeetingAccessControl& access)
{
    BCommand command = BuildMeetingCommand(SubtypeMeetingAccessControl);
    WriteIdentifier(command, kParamAccessParticipant, id);
    access.WriteToBCommand(kParamAccessRecord, command);
    return ProcessMeetingAccessControlCommand(command);
}

// On false the caller's record is left as it was, so the result has to be checked before it is
// used.
bool CParticipantManagerBase::GetMeetingAccessControl(const ParticipantIdentifier& id,
                                                      MeetingAccessControl& access) const
{
    Lock lock(m_lock);
    const auto found = m_meetingAccessControls.find(id);
    if (found == m_meetingAccessControls.end())
        return false;
    access = found->second;
    return true;
}

uint32_t CParticipantManagerBase::SetInteractionDefaults(const CInteractionDefaults& defaults)
{
    BCommand command = BuildMeetingCommand(SubtypeInteractionDefaults);
    defaults.WriteToBCommand(command);
    return ProcessInteractionDefaultsCommand(command);
}

CInteractionDefaults CParticipantManagerBase::GetInteractionDefaults() const
{
    Lock lock(m_lock);
    return m_interactionDefaults;
}

uint32_t CParticipantManagerBase::SetDefaultName(const std::wstring& name, uint32_t counter)
{
    BCommand command = BuildMeetingCommand(SubtypeDefaultName);
    command.SetParamString(kParamDefaultName, name);
    command.SetParamU32(kParamDefaultNameCounter, counter);
    return ProcessDefaultNameCommand(command);
}

// boost::format's directives: "%%", "%N%", "%|spec|" and the printf form "%spec", where spec is
// [N$][flags][width][.precision][type] (the type optional between the bars). Only the forms
// listed here are taken; tabulations, '*' and anything unknown are refused.
bool CParticipantManagerBase::IsDefaultNameTemplate(const std::wstring& pattern)
{
    // Empty: no default name.
    if (pattern.empty())
        return true;
    // Bounds the pattern itself. The numbers inside need their own checks below, because a short
    // pattern such as "%99999d" can expand to a very long name.
    if (pattern.size() > kMaxNameLength)
        return false;
    const std::wstring flags = L"-+ #0";
    const std::wstring types = L"diouxXeEfgGcs";
    // Counts the places where the counter is inserted; exactly one is required. "PC-%1%" has one
    // and passes, "100%%" has none, and "%1%-%1%" has two, so both are refused.
    std::size_t counters = 0;
    std::size_t at = 0;
    while (at < pattern.size()) {
        if (pattern[at++] != L'%')
            continue;
        // A doubled percent sign is literal text and takes no argument, so it is not counted.
        if (at < pattern.size() && pattern[at] == L'%') {
            ++at;
            continue;
        }
        const bool bars = at < pattern.size() && pattern[at] == L'|';
        if (bars)
            ++at;
        uint32_t number = 0;
        // The digits may be an argument position or a width, and only the next character decides.
        // "%1%" and "%1$" make it a position, which has to be 1 as there is one argument. In
        // "%05d" the zero is read as part of the number 5, which then stands as the width.
        bool haveNumber = ReadTemplateNumber(pattern, at, number);
        if (!bars && haveNumber && at < pattern.size() && pattern[at] == L'%') {
            if (number != 1)
                return false;
            ++at;
            ++counters;
            continue;
        }
        if (haveNumber && at < pattern.size() && pattern[at] == L'$') {
            if (number != 1)
                return false;
            ++at;
            // The number was the position, so flags and width are still to be read. In "%1$05d"
            // the 1 is used up here, the flag loop below takes the 0, and the width is 5.
            haveNumber = false;
        }
        if (!haveNumber) {
            while (at < pattern.size() && flags.find(pattern[at]) != std::wstring::npos)
                ++at;
            // Sets the number to 0 when no width follows, so an argument position read earlier is
            // not mistaken for one in the check below.
            ReadTemplateNumber(pattern, at, number);
        }
        if (number > kMaxNameLength)
            return false;
        if (at < pattern.size() && pattern[at] == L'.') {
            ++at;
            // A point without digits is accepted. A precision is held to the same limit as the
            // width.
            if (ReadTemplateNumber(pattern, at, number) && number > kMaxNameLength)
                return false;
        }
        // The type may be missing between bars, where the closing bar marks the end. Without bars
        // the type letter ends the directive, so it has to be there.
        if (at < pattern.size() && types.find(pattern[at]) != std::wstring::npos)
            ++at;
        else if (!bars)
            return false;
        // Also steps over the closing bar. "%|03d|" reads the width 3, the type d and then this
        // bar, and counts as one place.
        if (bars && (at >= pattern.size() || pattern[at++] != L'|'))
            return false;
        ++counters;
    }
    return counters == 1;
}

std::wstring CParticipantManagerBase::GetDefaultName() const
{
    Lock lock(m_lock);
    return m_defaultName;
}

uint32_t CParticipantManagerBase::GetDefaultNameCounter() const
{
    Lock lock(m_lock);
    return m_defaultNameCounter;
}

uint32_t CParticipantManagerBase::GetSessionOptions() const
{
    Lock lock(m_lock);
    return m_sessionOptions;
}

uint32_t CParticipantManagerBase::GetAccessControlPriority() const
{
    Lock lock(m_lock);
    return m_accessControlPriority;
}

uint32_t CParticipantManagerBase::SetMeetingSwitch(uint32_t switchNumber, bool value)
{
    BCommand command = BuildMeetingCommand(SubtypeMeetingSwitch);
    command.SetParamU32(kParamSwitch, switchNumber);
    command.SetParamBool(kParamSwitchValue, value);
    return ProcessMeetingSwitchCommand(command);
}

bool CParticipantManagerBase::IsMeetingSwitchSet(uint32_t switchNumber) const
{
    Lock lock(m_lock);
    const auto found = m_meetingSwitches.find(switchNumber);
    return found != m_meetingSwitches.end() && found->second;
}

uint32_t CParticipantManagerBase::SetParticipantFlag(const ParticipantIdentifier& id, uint32_t flag, bool value)
{
    BCommand command = BuildMeetingCommand(SubtypeParticipantFlag);
    WriteIdentifier(command, kParamFlagParticipant, id);
    command.SetParamU32(kParamFlag, flag);
    command.SetParamBool(kParamFlagValue, value);
    return ProcessParticipantFlagCommand(command);
}

bool CParticipantManagerBase::GetParticipantFlag(const ParticipantIdentifier& id, uint32_t flag) const
{
    Lock lock(m_lock);
    const auto found = m_participantFlags.find({id, flag});
    return found != m_participantFlags.end() && found->second;
}

// Audience rules.

uint32_t CParticipantManagerBase::SetAudienceRule(const ParticipantIdentifier& id, uint32_t ruleKind, uint32_t mode,
                                                  const IdentifierSet& listed)
{
    // The new names are added to those already stored for the rule: with A stored, a call with B
    // sends A and B. The lock ends before the command is processed, which takes it again itself.
    IdentifierSet merged = listed;
    {
        Lock lock(m_lock);
        if (const auto found = m_audienceRules.find({id, ruleKind}); found != m_audienceRules.end())
            merged.insert(found->second.listed.begin(), found->second.listed.end());
    }
    BCommand command = BuildMeetingCommand(SubtypeAudienceRule);
    WriteIdentifier(command, kParamRuleParticipant, id);
    command.SetParamU32(kParamRuleKind, ruleKind);
    command.SetParamU32(kParamRuleMode, mode);
    SetParticipantSetParam(command, kParamRuleListed, merged);
    return ProcessAudienceRuleCommand(command);
}

uint32_t CParticipantManagerBase::ResetAudienceRule(const ParticipantIdentifier& id, uint32_t ruleKind)
{
    // This mode has no case in IsAllowedByAudienceRule and falls to its default, which admits
    // nobody.
    return SetAudienceRule(id, ruleKind, AudienceNobody, {});
}

uint32_t CParticipantManagerBase::SetStreamAudienceRule(const ParticipantIdentifier& id, uint32_t category,
                                                        uint32_t action, uint32_t mode, const IdentifierSet& listed)
{
    // Unlike SetAudienceRule, this sends the list just as given, so it replaces the stored one.
    BCommand command = BuildMeetingCommand(SubtypeStreamAudienceRule);
    WriteIdentifier(command, kParamStreamRuleParticipant, id);
    command.SetParamU32(kParamStreamRuleCategory, category);
    command.SetParamU32(kParamStreamRuleAction, action);
    command.SetParamU32(kParamStreamRuleMode, mode);
    SetParticipantSetParam(command, kParamStreamRuleListed, listed);
    return ProcessStreamAudienceRuleCommand(command);
}

bool CParticipantManagerBase::GetAudienceRule(const ParticipantIdentifier& id, uint32_t ruleKind,
                                              AudienceRule& rule) const
{
    Lock lock(m_lock);
    const auto found = m_audienceRules.find({id, ruleKind});
    if (found == m_audienceRules.end())
        return false;
    rule = found->second;
    return true;
}

bool CParticipantManagerBase::GetStreamAudienceRule(const ParticipantIdentifier& id, uint32_t category,
                                                    uint32_t action, AudienceRule& rule) const
{
    Lock lock(m_lock);
    const auto found = m_streamAudienceRules.find({id, category, action});
    if (found == m_streamAudienceRules.end())
        return false;
    rule = found->second;
    return true;
}

// Answers whether the owner's rule of this kind admits the target. Without a rule the answer is
// no, so an owner has to set one before it admits anybody.
bool CParticipantManagerBase::IsAllowedByAudienceRule(const ParticipantIdentifier& owner,
                                                      const ParticipantIdentifier& target, uint32_t ruleKind) const
{
    Lock lock(m_lock);
    const auto found = m_audienceRules.find({owner, ruleKind});
    if (found == m_audienceRules.end())
        return false;
    const AudienceRule& rule = found->second;
    switch (rule.mode) {
    case AudienceFirstPresenter: return target == GetFirstPresenter();
    case AudienceOwner: return target == owner;
    case AudienceAllButOwner: return target != owner;
    case AudienceListed: return rule.listed.count(target) != 0;
    case AudiencePrivileged: {
        const auto participant = m_participants.find(target);
        return participant != m_participants.end() && participant->second->GetElevated();
    }
    case AudienceEverybody: return true;
    // The mode is stored as it arrives in a command, without a check of its range, so unknown
    // values do reach this switch. They admit nobody.
    default: return false;
    }
}

// Streams.

uint32_t CParticipantManagerBase::GetStreamCategory(uint32_t streamType)
{
    // The listed types have fixed categories. Of the others, 1 to 7 are their own category and the
    // rest get 0, which stands for none. AddRegStream stores the result with the stream, and
    // FindStreamOfParticipant compares with that stored value.
    switch (streamType) {
    case BCommand::StreamType_FileBox: return 11;
    case BCommand::StreamType_DragDrop: return 12;
    case BCommand::StreamType_ScreenVideo: return 2;
    case BCommand::StreamType_RemoteAudio: return 14;
    case BCommand::StreamType_RemoteAudioControl: return 15;
    case BCommand::StreamType_Print: return 16;
    case BCommand::StreamType_RemoteSupport: return 17;
    case BCommand::StreamType_VoIP_Control: return 26;
    case BCommand::StreamType_VoIP_Data: return 27;
    default: return streamType >= 1 && streamType <= 7 ? streamType : 0;
    }
}

std::vector<uint64_t> CParticipantManagerBase::GetSupportedStreamFeatures()
{
    // The index is the stream type and each set bit is a supported feature. Most types get bit 0
    // alone, the excluded ones get nothing, and the two screen types get 15, the four lowest bits.
    std::vector<uint64_t> masks(kStreamTypeCount, 1);
    for (const uint32_t none : {BCommand::StreamType_Unknown, BCommand::StreamType_VPN, BCommand::StreamType_DragDrop,
                                BCommand::StreamType_Print})
        masks[none] = 0;
    masks[BCommand::StreamType_Screen] = 15;
    masks[BCommand::StreamType_ScreenVideo] = 15;
    return masks;
}

std::vector<uint64_t> CParticipantManagerBase::GetDefaultStreamFeatures()
{
    // Laid out like the table of GetSupportedStreamFeatures, with other types excluded and no type
    // going beyond bit 0.
    std::vector<uint64_t> masks(kStreamTypeCount, 1);
    for (const uint32_t none : {BCommand::StreamType_Unknown, BCommand::StreamType_RemoteAudio,
                                BCommand::StreamType_RemoteAudioControl, BCommand::StreamType_Print})
        masks[none] = 0;
    return masks;
}

uint32_t CParticipantManagerBase::AddRegStream(const rdhelper::DataStream& stream)
{
    {
        Lock lock(m_lock);
        // An invalid source is only logged; the stream is registered all the same if the checks
        // below pass.
        if (stream.source == ParticipantIdentifier())
            RD_LOG_LIMITED(*m_logLimiter, L"AddRegStream invalid source", rdhelper::LogLevel::Warning,
                           L"CParticipantManagerBase::AddRegStream() Stream source is invalid.");
        if (m_syncState == SyncNone)
            return StatusNotAllowed;
        // The first registration of an ID wins. A second one does not replace the stream or its
        // subscribers, and is refused with a warning after the lock is released.
        if (!m_registeredStreams.count(stream.streamId)) {
            if (m_registeredStreams.size() >= kMaxRegisteredStreams) {
                LogBoundReached(L"registered streams");
                return StatusRefused;
            }
            // The category is worked out once from the type, and the subscriber set starts empty.
            m_registeredStreams.emplace(stream.streamId,
                                        RegisteredStream{stream.source, GetStreamCategory(stream.type), stream, {}});
            return StatusDone;
        }
    }
    RD_LOG_LIMITED(*m_logLimiter, L"AddRegStream exists", rdhelper::LogLevel::Warning,
                   boost::wformat(L"CParticipantManagerBase::AddRegStream(): Stream already exists: %1%, this=%2%") %
                       stream.streamId % static_cast<const void*>(this));
    return StatusRefused;
}

uint32_t CParticipantManagerBase::RemoveRegStream(uint32_t streamId)
{
    {
        Lock lock(m_lock);
        // Stricter than AddRegStream, which also works while the registry is still arriving. The
        // derived manager therefore remembers closes received during synchronisation and applies
        // them when it is complete.
        if (m_syncState != SyncDone)
            return StatusNotAllowed;
        if (m_registeredStreams.erase(streamId))
            return StatusDone;
    }
    RD_LOG_LIMITED(*m_logLimiter, L"RemoveRegStream unknown", rdhelper::LogLevel::Warning,
           boost::wformat(L"CParticipantManagerBase::RemoveRegStream(): Stream doesn't exist: %1%") % streamId);
    return StatusRefused;
}

ParticipantIdentifier CParticipantManagerBase::GetStreamSource(uint32_t streamId) const
{
    ParticipantIdentifier source;
    {
        Lock lock(m_lock);
        if (const auto found = m_registeredStreams.find(streamId); found != m_registeredStreams.end())
            source = found->second.source;
    }
    // The default identifier stands for an unknown stream, so a stream registered with that source
    // is reported the same way.
    if (source == ParticipantIdentifier())
        RD_LOG(rdhelper::LogLevel::Warning,
               boost::wformat(L"CParticipantManagerBase::GetStreamSource(): Stream doesn't exist: %1%") % streamId);
    return source;
}

uint32_t CParticipantManagerBase::ModifySubscriber(const BCommand& command)
{
    Lock lock(m_lock);
    if (m_syncState == SyncNone)
        return StatusNotAllowed;
    const uint32_t streamId = command.GetParamU32(kParamSubscriptionStream).value;
    // The subscriber is normally named in its own parameter. When that does not hold the 8 bytes
    // of an identifier, the source parameter of the command is taken as the subscriber.
    const uint8_t participantParam = command.GetParam(kParamSubscriptionParticipant).length == 8
                                         ? kParamSubscriptionParticipant
                                         : kParamSubscriptionSource;
    const ParticipantIdentifier participant = ReadIdentifier(command, participantParam);
    const bool subscribe = command.GetParamBool(kParamSubscribe).value;
    const auto found = m_registeredStreams.find(streamId);
    if (found == m_registeredStreams.end()) {
        RD_LOG_LIMITED(*m_logLimiter, L"ModifySubscriber unknown stream", rdhelper::LogLevel::Error,
               boost::wformat(L"CParticipantManagerBase::ModifySubscriber: unknown streamID=%1%") % streamId);
        return StatusRefused;
    }
    IdentifierSet& subscribers = found->second.subscribers;
    if (subscribe) {
        // Two cases pass a full set: the own participant, who can still subscribe, and one already
        // in the set, who then gets the answer for a repeat below and not the one for a full set.
        if (subscribers.size() >= kMaxSubscribersPerStream && participant != m_ownParticipant &&
            !subscribers.count(participant)) {
            LogBoundReached(L"subscribers of a stream");
            return StatusRefused;
        }
        // Done means the set really changed. A repeated subscription, like the end of one that
        // does not exist, is refused, so the caller can tell a change from a repeat by the status.
        if (subscribers.insert(participant).second)
            return StatusDone;
        RD_LOG_LIMITED(*m_logLimiter, L"ModifySubscriber already subscribed", rdhelper::LogLevel::Warning,
               boost::wformat(L"CParticipantManagerBase::ModifySubscriber: streamID=%1%, participant %2% already "
                              L"subscribed!") %
                   streamId % ParticipantIdentifierText(participant));
        return StatusRefused;
    }
    if (subscribers.erase(participant) == 1)
        return StatusDone;
    RD_LOG_LIMITED(*m_logLimiter, L"ModifySubscriber not in set", rdhelper::LogLevel::Warning,
           boost::wformat(L"CParticipantManagerBase::ModifySubscriber: streamID=%1%, participant %2% not in set!") %
               streamId % ParticipantIdentifierText(participant));
    return StatusRefused;
}

void CParticipantManagerBase::CheckAndSubscribeNewStream(const rdhelper::DataStream& stream)
{
    // A type beyond the table supports nothing, so any required feature keeps it unsubscribed.
    static const std::vector<uint64_t> supportedTable = GetSupportedStreamFeatures();
    const uint64_t supported = stream.type < supportedTable.size() ? supportedTable[stream.type] : 0;
    const uint64_t required = stream.requiredFeatures;
    // Keeps the required bits that are not supported; a single one rules the stream out. Required
    // 5 with supported 1 leaves 4 and the stream is skipped, required 1 leaves 0 and it is
    // subscribed. A stream that requires nothing passes for any type.
    if (required & ~supported) {
        RD_LOG_LIMITED(*m_logLimiter, L"CheckAndSubscribeNewStream unsupported", rdhelper::LogLevel::Info,
               boost::wformat(L"CParticipantManagerBase::CheckAndSubscribeNewStream(): Stream requires unsupported "
                              L"features! streamID=%1% type=%2% required=%3% supported=%4%") %
                   stream.streamId % stream.type % required % supported);
        return;
    }
    RD_LOG_LIMITED(*m_logLimiter, L"CheckAndSubscribeNewStream subscribe", rdhelper::LogLevel::Info,
           boost::wformat(L"CParticipantManagerBase::CheckAndSubscribeNewStream(): Subscribe stream now streamID=%1% "
                          L"type=%2% required=%3% supported=%4%") %
               stream.streamId % stream.type % required % supported);
    // Only asks for the subscription. The own participant is not entered as a subscriber at this
    // point.
    SendCommand(BuildSubscriptionCommand(stream.streamId, true));
}

// Answers only when synchronisation is complete. With any status but done the caller's stream is
// left unchanged.
uint32_t CParticipantManagerBase::GetRegisteredStream(uint32_t streamId, rdhelper::DataStream& stream) const
{
    Lock lock(m_lock);
    if (m_syncState != SyncDone)
        return StatusNotAllowed;
    const auto found = m_registeredStreams.find(streamId);
    if (found == m_registeredStreams.end())
        return StatusRefused;
    stream = found->second.stream;
    return StatusDone;
}

uint32_t CParticipantManagerBase::GetStreamSubscribers(uint32_t streamId, IdentifierSet& subscribers) const
{
    Lock lock(m_lock);
    if (m_syncState != SyncDone)
        return StatusNotAllowed;
    const auto found = m_registeredStreams.find(streamId);
    if (found == m_registeredStreams.end())
        return StatusRefused;
    subscribers = found->second.subscribers;
    return StatusDone;
}

std::map<uint32_t, CParticipantManagerBase::RegisteredStream> CParticipantManagerBase::GetRegisteredStreams() const
{
    // Copies the whole table under the lock, so the caller can walk through it without holding the
    // lock. There is no check of the synchronisation state, so during synchronisation the copy
    // holds what has arrived so far.
    Lock lock(m_lock);
    return m_registeredStreams;
}

// The table is ordered by stream ID, so the lowest matching one is returned when a participant has
// several streams of a category. 0 means none was found.
uint32_t CParticipantManagerBase::FindStreamOfParticipant(const ParticipantIdentifier& source, uint32_t category) const
{
    Lock lock(m_lock);
    for (const auto& [id, stream] : m_registeredStreams)
        if (stream.source == source && stream.category == category)
            return id;
    return 0;
}

void CParticipantManagerBase::UnsubscribeStream(uint32_t streamId)
{
    SendCommand(BuildSubscriptionCommand(streamId, false));
}

// Applying meeting commands.

uint32_t CParticipantManagerBase::UpdateManagerByCommand(const BCommand& command)
{
    // Leads a received command to the method that the local setter for the same subject uses too.
    // For the first three subtypes the answer is done whatever the handler did; a refused
    // default-name template shows in the log alone.
    switch (command.GetParamU8(kParamSubtype).value) {
    case SubtypePendingParticipant: m_pendingParticipants.PendingParticipantChanged(command); return StatusDone;
    case SubtypeSessionOptions: ProcessSessionOptionsCommand(command); return StatusDone;
    case SubtypeDefaultName: ProcessDefaultNameCommand(command); return StatusDone;
    case SubtypeInteractionDefaults: return ProcessInteractionDefaultsCommand(command);
    case Subtype241: return HandleSyncStateUpdate(command);
    case Subtype243: return HandleAdminUpdate(command);
    case SubtypeMeetingAccessControl: return ProcessMeetingAccessControlCommand(command);
    case SubtypeMeetingSwitch: return ProcessMeetingSwitchCommand(command);
    case SubtypeParticipantFlag: return ProcessParticipantFlagCommand(command);
    case SubtypeStreamAudienceRule: return ProcessStreamAudienceRuleCommand(command);
    case SubtypeAudienceRule: return ProcessAudienceRuleCommand(command);
    case SubtypeParticipant: return AddParticipant(command);
    case SubtypeRights: return ProcessRightsCommand(command);
    default:
        RD_LOG_LIMITED(*m_logLimiter, L"UpdateManagerByCommand unknown", rdhelper::LogLevel::Error,
                       L"CParticipantManagerBase::UpdateManagerByCommand unknown command received");
        return StatusRefused;
    }
}

uint32_t CParticipantManagerBase::ProcessSessionOptionsCommand(const BCommand& command)
{
    if (!ValidateAndDistributeCommand(command))
        return StatusDone;
    {
        Lock lock(m_lock);
        m_sessionOptions = command.GetParamU32(kParamOptions).value;
    }
    // Called after the lock scope, so an override that asks for the options gets the new ones.
    // This method does not look at the synchronisation state, so options are also taken before
    // synchronisation has begun.
    OnSessionOptionsChanged();
    return StatusDone;
}

uint32_t CParticipantManagerBase::ProcessDefaultNameCommand(const BCommand& command)
{
    // Checked where it arrives, before it goes on: the admin builds names from it.
    const std::wstring name = command.GetParamString(kParamDefaultName).value;
    if (!IsDefaultNameTemplate(name)) {
        RD_LOG_LIMITED(*m_logLimiter, L"default-name template refused", rdhelper::LogLevel::Warning,
                       boost::wformat(L"CParticipantManagerBase: default-name template refused (%1% characters): %2%") %
                           name.size() % ParticipantNameField(name));
        return StatusRefused;
    }
    if (!ValidateAndDistributeCommand(command))
        return StatusDone;
    const uint32_t counter = command.GetParamU32(kParamDefaultNameCounter).value;
    Lock lock(m_lock);
    m_defaultName = name;
    m_defaultNameCounter = counter;
    return StatusDone;
}

uint32_t CParticipantManagerBase::ProcessInteractionDefaultsCommand(const BCommand& command)
{
    // Distribution comes before the check of the synchronisation state, here as in the methods
    // below. StatusNotAllowed therefore speaks of the local registry alone: the command may
    // already have been passed on.
    if (!ValidateAndDistributeCommand(command))
        return StatusDone;
    const CInteractionDefaults defaults(command);
    Lock lock(m_lock);
    if (m_syncState == SyncNone)
        return StatusNotAllowed;
    m_interactionDefaults = defaults;
    RD_LOG_LIMITED(*m_logLimiter, L"InteractionDefaults arrived", rdhelper::LogLevel::Info,
                   L"CParticipantManagerBase InteractionDefaults arrived : " + defaults.ToString());
    return StatusDone;
}

uint32_t CParticipantManagerBase::ProcessMeetingAccessControlCommand(const BCommand& command)
{
    if (!ValidateAndDistributeCommand(command))
        return StatusDone;
    const ParticipantIdentifier id = ReadIdentifier(command, kParamAccessParticipant);
    const MeetingAccessControl access(kParamAccessRecord, command);
    Lock lock(m_lock);
    if (m_syncState == SyncNone)
        return StatusNotAllowed;
    if (!HasRoom(m_meetingAccessControls, id, kMaxTableEntries)) {
        LogBoundReached(L"meeting access controls");
        return StatusRefused;
    }
    // Replaces the participant's whole record; nothing of the earlier one is merged in.
    m_meetingAccessControls.insert_or_assign(id, access);
    return StatusDone;
}

uint32_t CParticipantManagerBase::ProcessMeetingSwitchCommand(const BCommand& command)
{
    if (!ValidateAndDistributeCommand(command))
        return StatusDone;
    const uint32_t number = command.GetParamU32(kParamSwitch).value;
    const bool value = command.GetParamBool(kParamSwitchValue).value;
    // Collects the switches that fall together with switch 3, so that their hooks can run after
    // the lock is released.
    std::vector<uint32_t> turnedOff;
    {
        // Covers the test of switch 3 and the write that depends on it. Turning on switch 1 or 2
        // while 3 is off ends with done, but nothing is stored or announced.
        Lock lock(m_lock);
        if (m_syncState == SyncNone)
            return StatusNotAllowed;
        // Chat and file sharing among all need every participant to see all the others.
        if ((number == 1 || number == 2) && value && !IsMeetingSwitchSet(3))
            return StatusDone;
        if (!HasRoom(m_meetingSwitches, number, kMaxTableEntries)) {
            LogBoundReached(L"meeting switches");
            return StatusRefused;
        }
        m_meetingSwitches[number] = value;
        // Keeps the rule that 1 and 2 are on only while 3 is. With all three on, turning off 3
        // clears 1 and 2 as well and puts both in the list; one that is already off is not
        // announced again.
        if (number == 3 && !value)
            for (const uint32_t dependent : {1u, 2u})
                if (IsMeetingSwitchSet(dependent)) {
                    m_meetingSwitches[dependent] = false;
                    turnedOff.push_back(dependent);
                }
    }
    for (const uint32_t dependent : turnedOff)
        OnMeetingFlagChanged(dependent, false);
    // The named switch is announced last, after the dependent ones, and also when its value did
    // not change. By then the table already holds the final values for all of them.
    OnMeetingFlagChanged(number, value);
    return StatusDone;
}

uint32_t CParticipantManagerBase::ProcessParticipantFlagCommand(const BCommand& command)
{
    if (!ValidateAndDistributeCommand(command))
        return StatusDone;
    const ParticipantIdentifier id = ReadIdentifier(command, kParamFlagParticipant);
    const uint32_t flag = command.GetParamU32(kParamFlag).value;
    const bool value = command.GetParamBool(kParamFlagValue).value;
    {
        Lock lock(m_lock);
        if (m_syncState == SyncNone)
            return StatusNotAllowed;
        if (!HasRoom(m_participantFlags, FlagKey{id, flag}, kMaxTableEntries)) {
            LogBoundReached(L"participant flags");
            return StatusRefused;
        }
        m_participantFlags[{id, flag}] = value;
    }
    // Called even if the flag had this value before, unlike the hook for rights. The base body of
    // this hook is what switches the handling of join requests.
    OnParticipantFlagChanged(id, flag, value);
    return StatusDone;
}

uint32_t CParticipantManagerBase::ProcessStreamAudienceRuleCommand(const BCommand& command)
{
    if (!ValidateAndDistributeCommand(command))
        return StatusDone;
    const ParticipantIdentifier id = ReadIdentifier(command, kParamStreamRuleParticipant);
    const uint32_t category = command.GetParamU32(kParamStreamRuleCategory).value;
    const uint32_t action = command.GetParamU32(kParamStreamRuleAction).value;
    AudienceRule rule;
    rule.mode = command.GetParamU32(kParamStreamRuleMode).value;
    rule.listed = GetParticipantSetParam(command, kParamStreamRuleListed);
    {
        Lock lock(m_lock);
        if (m_syncState == SyncNone)
            return StatusNotAllowed;
        // Both rule tables count into the same m_listedInRules, so long lists in one leave less
        // room in the other.
        if (!StoreRule(m_streamAudienceRules, StreamRuleKey{id, category, action}, rule, m_listedInRules)) {
            LogBoundReached(L"stream audience rules");
            return StatusRefused;
        }
    }
    // Works with the local rule, not the stored one, which another thread could change once the
    // lock is released.
    OnStreamAudienceRuleChanged(id, category, action, rule.mode, rule.listed);
    return StatusDone;
}

uint32_t CParticipantManagerBase::ProcessAudienceRuleCommand(const BCommand& command)
{
    if (!ValidateAndDistributeCommand(command))
        return StatusDone;
    const ParticipantIdentifier id = ReadIdentifier(command, kParamRuleParticipant);
    const uint32_t kind = command.GetParamU32(kParamRuleKind).value;
    AudienceRule rule;
    // Taken without a range check; IsAllowedByAudienceRule treats an unknown mode as admitting
    // nobody.
    rule.mode = command.GetParamU32(kParamRuleMode).value;
    rule.listed = GetParticipantSetParam(command, kParamRuleListed);
    {
        Lock lock(m_lock);
        if (m_syncState == SyncNone)
            return StatusNotAllowed;
        if (!StoreRule(m_audienceRules, RuleKey{id, kind}, rule, m_listedInRules)) {
            LogBoundReached(L"audience rules");
            return StatusRefused;
        }
    }
    OnAudienceRuleChanged(id, kind, rule.mode, rule.listed);
    return StatusDone;
}

uint32_t CParticipantManagerBase::ProcessRightsCommand(const BCommand& command)
{
    if (!ValidateAndDistributeCommand(command))
        return StatusDone;
    const ParticipantIdentifier id = ReadIdentifier(command, kParamRightsParticipant);
    const uint32_t category = command.GetParamU32(kParamRightsCategory).value;
    const uint32_t bits = command.GetParamU32(kParamRightsBits).value;
    bool changed = false;
    {
        Lock lock(m_lock);
        if (m_syncState == SyncNone)
            return StatusNotAllowed;
        // Rights are kept only for participants in the registry, so a participant has to be added
        // before its rights arrive. For an unknown one any leftover entry is removed and the
        // answer is done, without a hook.
        if (!m_participants.count(id)) {
            m_rights.erase({id, category});
        } else if (!HasRoom(m_rights, RightsKey{id, category}, kMaxTableEntries)) {
            LogBoundReached(L"rights");
            return StatusRefused;
        } else {
            // A missing entry is created with 0. A first command with the bits 0 therefore stores
            // an entry but counts as no change and calls no hook.
            uint32_t& stored = m_rights[{id, category}];
            changed = stored != bits;
            stored = bits;
        }
    }
    if (changed)
        OnRightsChanged(id, category, bits);
    return StatusDone;
}

bool CParticipantManagerBase::CheckSessionOptions() const
{
    Lock lock(m_lock);
    // Both of the two lowest bits have to be set and kSessionOption4 has to be clear. Comparing
    // with 3 matters: a plain test for non-zero would accept one bit of the two.
    return (m_sessionOptions & 3u) == 3u && (m_sessionOptions & kSessionOption4) == 0;
}

bool CParticipantManagerBase::HasMyAudioRight() const
{
    Lock lock(m_lock);
    // Tests the bit of value 2, so stored rights of 2 or 3 pass and 1 does not. The checks below
    // for chat, video and file sharing use the same bit in their own categories.
    return (GetRights(m_ownParticipant, CategoryAudio) & 2u) != 0;
}

// Join requests.

void CParticipantManagerBase::AcceptPendingParticipant(const ParticipantIdentifier& id)
{
    m_pendingParticipants.Accept(id);
}

void CParticipantManagerBase::DenyPendingParticipant(const ParticipantIdentifier& id)
{
    m_pendingParticipants.Deny(id);
}

void CParticipantManagerBase::AddAutoAcceptEntry(uint32_t number, bool isAccountId)
{
    m_pendingParticipants.AddAutoAcceptEntry(number, isAccountId);
}

// The caller has to keep the returned connection to end the notifications. A plain Boost
// connection does not disconnect when it is destroyed.
boost::signals2::connection
CParticipantManagerBase::ConnectPendingParticipantAdded(const PendingParticipantsList::AddedSignal::slot_type& slot)
{
    return m_pendingParticipants.ConnectAdded(slot);
}

boost::signals2::connection
CParticipantManagerBase::ConnectPendingParticipantRemoved(const PendingParticipantsList::RemovedSignal::slot_type& slot)
{
    return m_pendingParticipants.ConnectRemoved(slot);
}

// Fixed checks.

bool CParticipantManagerBase::HasWhiteboardRight(const ParticipantIdentifier& id) const
{
    Lock lock(m_lock);
    // A presenter needs no stored right. For others the bit of value 2 in the whiteboard category
    // decides.
    return IsPresenter(id) || (GetRights(id, CategoryWhiteboard) & 2u);
}

bool CParticipantManagerBase::HasMarkerRight(const ParticipantIdentifier& id) const
{
    Lock lock(m_lock);
    if (IsPresenter(id))
        return true;
    // Compares the whole role value, so a spectator who has another role bit as well does not
    // count as one here.
    const bool spectator = HasParticipant(id) && GetParticipant(id).GetRoles() == CParticipant::RoleSpectator;
    // The stored bit alone is not enough: the participant also has to be an organizer or a pure
    // spectator. Presenters were let through above without the bit.
    return (IsOrganizer(id) || spectator) && (GetRights(id, CategoryMarker) & 2u);
}

bool CParticipantManagerBase::HasShareFilesRight(const ParticipantIdentifier& id) const
{
    return (GetRights(id, CategoryShareFiles) & 2u) != 0;
}

bool CParticipantManagerBase::HasShareFilesRightForRole(const ParticipantIdentifier& id) const
{
    Lock lock(m_lock);
    // Adds two conditions to HasShareFilesRight: the participant is in the registry, and it is an
    // organizer unless switch 2 opens file sharing to all. Since switch 2 falls with switch 3,
    // turning off 3 can take this away from ordinary participants.
    return HasParticipant(id) && (GetRights(id, CategoryShareFiles) & 2u) && (IsOrganizer(id) || IsMeetingSwitchSet(2));
}

bool CParticipantManagerBase::HasShareFilesRight1(const ParticipantIdentifier& id) const
{
    // Looks at the bit of value 1, where HasShareFilesRight looks at the one of value 2. Stored
    // rights of 1 pass only here, 2 only there, and 3 passes both.
    return (GetRights(id, CategoryShareFiles) & 1u) != 0;
}

bool CParticipantManagerBase::HasChatRight(const ParticipantIdentifier& id) const
{
    return (GetRights(id, CategoryChat) & 2u) != 0;
}

bool CParticipantManagerBase::HasVideoRight(const ParticipantIdentifier& id) const
{
    return (GetRights(id, CategoryVideo) & 2u) != 0;
}

bool CParticipantManagerBase::IsParticipantFlag6Granted(const ParticipantIdentifier& id) const
{
    Lock lock(m_lock);
    const auto mine = m_meetingAccessControls.find(m_ownParticipant);
    const auto theirs = m_meetingAccessControls.find(id);
    if (mine == m_meetingAccessControls.end() || theirs == m_meetingAccessControls.end())
        return false;
    // Both sides have to agree: value 1 in the own record and value 0 in the other participant's
    // must be 0, and flag 6 must be set for the other. If either record is missing, the answer was
    // already no.
    return mine->second.GetValue(1) == 0 && theirs->second.GetValue(0) == 0 && GetParticipantFlag(id, 6);
}

bool CParticipantManagerBase::MayControlMyComputer(const ParticipantIdentifier& id) const
{
    Lock lock(m_lock);
    const auto mine = m_meetingAccessControls.find(m_ownParticipant);
    const auto theirs = m_meetingAccessControls.find(id);
    if (mine == m_meetingAccessControls.end() || theirs == m_meetingAccessControls.end())
        return false;
    // Takes one value from each side, 3 from the own record and 2 from the other participant's.
    // Anything but 0 in either refuses control, as does a missing record.
    return mine->second.GetValue(3) == 0 && theirs->second.GetValue(2) == 0;
}

bool CParticipantManagerBase::CanOrganizerActOn(const ParticipantIdentifier& actor,
                                                const ParticipantIdentifier& other) const
{
    Lock lock(m_lock);
    const auto access = m_meetingAccessControls.find(other);
    // Here only the value 1 refuses, where the two checks above accept nothing but 0. The other
    // participant must have a record, and must not be an organizer; so organizers cannot act on
    // each other or on themselves.
    return access != m_meetingAccessControls.end() && access->second.GetValue(7) != 1 && IsOrganizer(actor) &&
           !IsOrganizer(other);
}

bool CParticipantManagerBase::CanMakePresenter(const ParticipantIdentifier& actor,
                                               const ParticipantIdentifier& other) const
{
    Lock lock(m_lock);
    // Nobody who is presenter already can be made one again. An absent participant counts as no
    // presenter here, so its presence in the registry is for the caller to check.
    return !IsPresenter(other) && (IsOrganizer(actor) || IsPresenter(actor));
}

} // namespace rdclientbase
