#include "network/BlockInformationStore.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/InterProcessBase.h"
#include "network/IPCHandler.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "platform/MonotonicClock.h"
#include "platform/UserAccount.h"

#include <boost/format.hpp>

#include <algorithm>
#include <memory>

namespace rdnetwork {

using rdclientbase::BlockInformation;
using Command = rdclientbase::BlockInformationCommand;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;

namespace {

// The login processes take their times from the same clock.
uint32_t NowSeconds()
{
    return static_cast<uint32_t>(rdplatform::MonotonicClock::NowMilliseconds() / 1000);
}

bool IsBlockInForce(const BlockInformation& record, uint32_t now)
{
    return record.GetBlockedUntil() > now;
}

// What a record without failures or a block in force may still hold: the level of the next block.
bool HoldsNothing(const BlockInformation& record, uint32_t now)
{
    return !IsBlockInForce(record, now) && record.GetFailedAttempts() <= 0 && record.GetBlockLevel() == 0;
}

bool RunsLogins(uint32_t processType)
{
    return processType == InterProcessBase::ProcessTypeGUI || processType == InterProcessBase::ProcessTypeDesktop;
}

BCommand Answer(const BCommand& command, uint32_t id)
{
    BCommand answer(Command::Type, BCommand::ClassIpcControl, std::make_shared<BCommand>(command));
    answer.SetParamU32(Command::ParamPartnerId, id);
    return answer;
}

BCommand Refusal(const BCommand& command, uint32_t id)
{
    BCommand answer = Answer(command, id);
    answer.SetParamU8(Command::ParamRefused, 1);
    return answer;
}

} // namespace

BlockInformationStore::BlockInformationStore(LoweringCheck mayLower)
    : m_mayLower(mayLower ? std::move(mayLower) : LoweringCheck(ServesIncomingSession))
{
}

bool BlockInformationStore::ServesIncomingSession(uint32_t uid)
{
    if (uid == rdplatform::EffectiveUserId())
        return true;
    const auto registry = RDSessionInformationManager::GetInstance();
    if (!registry)
        return false;
    for (const auto& session : registry->GetSessions(static_cast<int32_t>(uid)))
        if (session->Direction == IPCHandler::kIncomingDirection)
            return true;
    return false;
}

void BlockInformationStore::LogLoweringRefused(Sender sender, uint32_t id, const wchar_t* what)
{
    RD_LOG_LIMITED(m_loweringLog, L"lowering refused", rdhelper::LogLevel::Error,
                   boost::wformat(L"BlockInformationStore: %1% for %2% by a process of type %3% of user %4% ignored: "
                                  L"that user's session serves no incoming session") %
                       what % id % sender.processType % sender.uid);
}

std::optional<BCommand> BlockInformationStore::Receive(const BCommand& command, Sender sender)
{
    const auto action = command.GetParamU8(Command::ParamAction);
    if (action.length == 0)
        return std::nullopt;
    const uint32_t id = command.GetParamU32(Command::ParamPartnerId).value;
    const uint8_t key = command.GetParamU8(Command::ParamKey).value;
    if (key != Command::KeyPartnerId && key != Command::KeyCallerAddress && key != Command::KeyClaimedId)
        return std::nullopt;
    const bool asks = action.value == Command::ActionQuery || action.value == Command::ActionAttempt;
    if (!RunsLogins(sender.processType)) {
        RD_LOG_LIMITED(m_senderLog, L"not a login process", rdhelper::LogLevel::Error,
                       boost::wformat(L"BlockInformationStore: a process of type %1% of user %2% runs no logins; its "
                                      L"command is refused") %
                           sender.processType % sender.uid);
        if (asks)
            return Refusal(command, id);
        return std::nullopt;
    }

    // Asked before the lock: the check may look at the session registry.
    const bool mayLower = action.value == Command::ActionReturn || action.value == Command::ActionSucceeded ||
                                  action.value == Command::ActionUpdate
                              ? m_mayLower(sender.uid)
                              : false;
    BlockInformation record(id);
    {
        std::lock_guard held(m_lock);
        const auto found = Locate(sender.uid, key, id);
        switch (action.value) {
        case Command::ActionUpdate:
            Update(found, sender, mayLower, key, id, command);
            return std::nullopt;
        case Command::ActionReturn:
            if (found != m_records.end()) {
                if (mayLower) {
                    found->record.ReturnAttempt(command.GetParamU32(Command::ParamBlockLevel).value);
                    RD_LOG_LIMITED(m_attemptLog, L"attempt returned", rdhelper::LogLevel::Info,
                                   boost::wformat(L"BlockInformationStore: partner %1%: attempt returned, %2% failed") %
                                       id % found->record.GetFailedAttempts());
                } else
                    LogLoweringRefused(sender, id, L"a returned attempt");
            }
            return std::nullopt;
        case Command::ActionSucceeded:
            // Without a record there is nothing a removal could take.
            if (found != m_records.end()) {
                if (mayLower)
                    found->succeededFor = sender.uid;
                else
                    LogLoweringRefused(sender, id, L"a success");
            }
            return std::nullopt;
        case Command::ActionAttempt: {
            BlockInformation* counted = nullptr;
            if (found != m_records.end()) {
                // A failure since the success: the success no longer lets the record go.
                found->succeededFor.reset();
                counted = &found->record;
            } else {
                counted = Add(sender.uid, key, id);
            }
            if (!counted)
                return Refusal(command, id);
            counted->CountAttempt();
            record = *counted;
            RD_LOG_LIMITED(m_attemptLog, L"attempt counted", rdhelper::LogLevel::Info,
                           boost::wformat(L"BlockInformationStore: partner %1%: attempt counted, %2% failed") % id %
                               record.GetFailedAttempts());
            break;
        }
        case Command::ActionQuery:
            if (found != m_records.end())
                record = found->record;
            break;
        default:
            return std::nullopt;
        }
    }
    BCommand answer = Answer(command, id);
    answer.SetParamU32(Command::ParamBlockedUntil, record.GetBlockedUntil());
    answer.SetParamU32(Command::ParamBlockLevel, record.GetBlockLevel());
    answer.SetParamInt32(Command::ParamFailedAttempts, record.GetFailedAttempts());
    return answer;
}

BlockInformationStore::Entries::iterator BlockInformationStore::Locate(uint32_t uid, uint8_t key, uint32_t id)
{
    return std::find_if(m_records.begin(), m_records.end(), [&](const Entry& entry) {
        return entry.uid == uid && entry.key == key && entry.record.IsForPartner(id);
    });
}

BlockInformation* BlockInformationStore::Add(uint32_t uid, uint8_t key, uint32_t id)
{
    const uint32_t now = NowSeconds();
    const auto own = [uid](const Entry& entry) { return entry.uid == uid; };
    const std::size_t owned = std::size_t(std::count_if(m_records.begin(), m_records.end(), own));
    Entries::iterator gone = m_records.end();
    if (owned >= kMaxRecordsPerUser) {
        // The user's oldest that holds nothing at all, else its oldest that holds only the level
        // of its next block; none when each blocks or counts failures.
        gone = std::find_if(m_records.begin(), m_records.end(),
                            [&](const Entry& entry) { return own(entry) && HoldsNothing(entry.record, now); });
        if (gone == m_records.end())
            gone = std::find_if(m_records.begin(), m_records.end(), [&](const Entry& entry) {
                return own(entry) && !IsBlockInForce(entry.record, now) && entry.record.GetFailedAttempts() <= 0;
            });
        if (gone == m_records.end()) {
            RD_LOG_LIMITED(m_fullLog, L"store full", rdhelper::LogLevel::Error,
                           boost::wformat(L"BlockInformationStore: %1% records of user %2% that all block or count "
                                          L"failures; none is added for %3%") %
                               owned % uid % id);
            return nullptr;
        }
    }
    if (gone != m_records.end())
        m_records.erase(gone);
    m_records.push_back({key, uid, std::nullopt, BlockInformation(id)});
    return &m_records.back().record;
}

bool BlockInformationStore::MayRemove(const Entry& entry, Sender sender, uint32_t id)
{
    const wchar_t* refused = nullptr;
    if (sender.processType != InterProcessBase::ProcessTypeGUI)
        refused = L"only a GUI process may";
    else if (entry.succeededFor != sender.uid)
        refused = L"no login of the partner got in for that user since its last failure";
    if (!refused)
        return true;
    RD_LOG_LIMITED(m_removalLog, L"removal refused", rdhelper::LogLevel::Error,
                   boost::wformat(L"BlockInformationStore: removal of the record of %1% by a process of type %2% of "
                                  L"user %3% refused: %4%") %
                       id % sender.processType % sender.uid % refused);
    return false;
}

void BlockInformationStore::Update(Entries::iterator found, Sender sender, bool mayLower, uint8_t key, uint32_t id,
                                   const BCommand& command)
{
    const uint32_t timeGrowth = command.GetParamU32(Command::ParamBlockedUntil).value;
    const uint32_t levelGrowth = command.GetParamU32(Command::ParamBlockLevel).value;
    const auto failedAttempts = command.GetParamInt32(Command::ParamFailedAttempts);
    // A count below none would give the partner attempts beyond its budget.
    const int32_t failed = std::max(failedAttempts.value, int32_t(0));
    const bool remove = command.GetParamU8(Command::ParamRemove).value != 0;
    const uint32_t now = NowSeconds();

    if (remove) {
        if (found == m_records.end())
            return;
        // A desktop process's login that got in: the record, with the level of its blocks, stays
        // for a GUI process to drop, while the partner's failures start afresh.
        if (sender.processType == InterProcessBase::ProcessTypeDesktop && found->succeededFor == sender.uid) {
            found->record.SetFailedAttempts(0);
            return;
        }
        // A refused removal changes nothing else either: its count of none would lift the budget.
        if (MayRemove(*found, sender, id))
            m_records.erase(found);
        return;
    }
    if (found == m_records.end()) {
        // A login that ends with nothing to keep leaves no record behind.
        BlockInformation given(id);
        given.GrowBlock(timeGrowth, levelGrowth, now);
        given.SetFailedAttempts(failed);
        if (HoldsNothing(given, now))
            return;
        if (BlockInformation* added = Add(sender.uid, key, id))
            *added = given;
        return;
    }
    if (timeGrowth != 0 || levelGrowth != 0)
        found->succeededFor.reset();
    // Logins that ran out of attempts at once each grow the record from the level they read;
    // the level they aim at is reached once. The level given only ever lessens the growth.
    uint32_t levelAdded = levelGrowth;
    if (const auto grownFrom = command.GetParamU32(Command::ParamGrownFromLevel); grownFrom.length) {
        const uint32_t aim = BlockInformation::SaturatedAdd(grownFrom.value, levelGrowth);
        const uint32_t level = found->record.GetBlockLevel();
        levelAdded = std::min(levelGrowth, aim > level ? aim - level : 0);
    }
    found->record.GrowBlock(timeGrowth, levelAdded, now);
    // Without the value the count stays as the attempts of the running logins made it. A new
    // block in force replaces the failures that led to it; otherwise only a user who may lower the
    // count does.
    if (failedAttempts.length) {
        const bool blocks = levelGrowth != 0 && IsBlockInForce(found->record, now);
        if (failed >= found->record.GetFailedAttempts() || blocks || mayLower)
            found->record.SetFailedAttempts(failed);
        else
            LogLoweringRefused(sender, id, L"a lower count of failures");
    }
}

std::optional<BlockInformation> BlockInformationStore::Find(uint32_t uid, uint32_t partnerId, uint8_t key) const
{
    std::lock_guard held(m_lock);
    for (const Entry& entry : m_records)
        if (entry.uid == uid && entry.key == key && entry.record.IsForPartner(partnerId))
            return entry.record;
    return std::nullopt;
}

std::size_t BlockInformationStore::Size() const
{
    std::lock_guard held(m_lock);
    return m_records.size();
}

} // namespace rdnetwork
